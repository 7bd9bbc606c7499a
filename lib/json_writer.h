#pragma once
// The document writer: one fixed, canonical text for every document.
//
// An object is "{", each member on a line of its own, then "}" on a line of
// its own; an array likewise with "[" and "]". Lines inside are indented by
// one tab per level; a member is its name, ": " and its value; "," follows
// every member or element but the last. Empty containers are "{}" and "[]".
// Members come in ascending byte order of their names (the order objects
// keep). The document ends with exactly one "\n"; an absent document is
// "null\n".

#include <cstddef>
#include <string_view>

#include "lib/json_value.h"
#include "lib/output_buffer.h"

namespace tarnwick {

// Appends the text of root (an object, or null for an absent document) and
// the final newline to out, and flushes it.
void writeDocument(const Value& root, OutputBuffer& out);

}  // namespace tarnwick
