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
#include <vector>

#include "lib/json_value.h"
#include "lib/output_buffer.h"

namespace tarnwick {

// A place in a document's text, between two items: before item `next` of
// the innermost of `depth` open containers, `offset` bytes into the text.
// Depth 0 stands for the start (as a `from`) or the end (as a `to`) of the
// whole text. The frames point into the document whose text it is: a place
// is only good for the root object it was found in.
struct TextPosition {
  struct Frame {
    const Value* container;
    size_t next;
  };
  size_t depth = 0;
  Frame frames[2] = {};
  size_t offset = 0;
};

// Appends the text of root (an object, or null for an absent document) and
// the final newline to out, and flushes it.
void writeDocument(const Value& root, OutputBuffer& out);

// The number of bytes writeDocument writes for root, found without writing.
// Containers that know their text's size are not looked into. With cuts,
// also up to parts - 1 places, in order and each different, that cut the
// text into parts of about equal length, where several writers can share
// it: places before an item of the root or of a container in the root,
// each the nearest to its share of the text (none when there is no such
// place).
size_t documentLength(const Value& root, std::vector<TextPosition>* cuts = nullptr, size_t parts = 2);

// The length of the written text of a value that is no container or an
// empty one; of a string's bytes written with escapes, quotes included; and
// of a string, quick when it is clean (written as it is).
size_t plainTextLength(const Value& v);
size_t escapedTextLength(std::string_view s);
inline size_t textLengthOfString(const Value& v) {
  return v.cleanString() ? v.size() + 2 : escapedTextLength(v.asString());
}

// The written length of a value (see TextSize), where a container's is
// known or it is empty.
inline TextSize itemTextSize(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
    case Kind::kTrue: return {4, 0};
    case Kind::kFalse: return {5, 0};
    case Kind::kNumber:
      if (!v.numberText().empty()) return {v.numberText().size(), 0};
      return {plainTextLength(v), 0};
    case Kind::kString: return {textLengthOfString(v), 0};
    case Kind::kArray:
    case Kind::kObject:
      if (v.knowsTextSize()) return v.textSize();
      return {plainTextLength(v), 0};  // empty
  }
  return {0, 0};
}

// The written length of a non-empty object or array from those of its
// members or elements, which must be known.
inline TextSize membersTextSize(const Member* members, size_t n) {
  TextSize size{3, 1 + n};
  for (size_t i = 0; i < n; ++i) {
    const TextSize item = itemTextSize(members[i].value);
    size.fixed += (i == 0 ? 1 : 2) + 1 + textLengthOfString(members[i].name) + 2 + item.fixed + item.lines;
    size.lines += item.lines;
  }
  return size;
}
inline TextSize elementsTextSize(const Value* elements, size_t n) {
  TextSize size{3, 1 + n};
  for (size_t i = 0; i < n; ++i) {
    const TextSize item = itemTextSize(elements[i]);
    size.fixed += (i == 0 ? 1 : 2) + 1 + item.fixed + item.lines;
    size.lines += item.lines;
  }
  return size;
}

// Appends the part of root's text between from and to, and flushes it.
void writeText(const Value& root, const TextPosition& from, const TextPosition& to, OutputBuffer& out);

}  // namespace tarnwick
