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
#include <cstdint>
#include <string_view>

#include "lib/json_value.h"
#include "lib/output_buffer.h"

namespace tarnwick {

// The escape set, defined here once. Inside a string the writer copies as
// they are the ASCII bytes copiedAsIs tells, and every well-formed
// non-ASCII character except U+2028 and U+2029; it escapes the rest
// (escapedCharacter). The reader marks strings that need no escapes by
// these, and byte_scan.h scans for the same bytes many at a time.
constexpr bool copiedAsIs(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
// Whether the writer escapes the character cp (a scalar value).
constexpr bool escapedCharacter(uint32_t cp) {
  return cp < 0x80 ? !copiedAsIs(static_cast<unsigned char>(cp)) : cp == 0x2028 || cp == 0x2029;
}

// Appends the text of root (an object, or null for an absent document) and
// the final newline to out, and flushes it.
void writeDocument(const Value& root, OutputBuffer& out);

}  // namespace tarnwick
