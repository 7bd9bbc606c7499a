#pragma once
// The document reader: strict JSON (RFC 8259) into a Document.
//
// Only the first value is read: reading stops at the end of the top-level
// value and nothing after it is examined. The whole value is checked for
// syntax before any other error is reported, so a syntax error anywhere wins
// over a value of the wrong kind or a number out of range. The top level
// must be an object; a top-level null leaves the document absent.

#include <string_view>

#include "lib/error.h"
#include "lib/json_value.h"

namespace tarnwick {

// Deepest nesting of objects and arrays that reads.
inline constexpr size_t kMaxDepth = 10000;

// A place in a document's text: a 1-based line and a 1-based byte column.
struct TextPlace {
  size_t line = 0;
  size_t column = 0;
  bool noValue = false;  // the input held no value at all ("EOF")
};

// Reads the document from doc.input(), which must have been started.
// Returns none on success; otherwise the reader's error, or the "read"
// path error text for path when the file itself could not be read. place,
// when given, is set for a syntax error, "unexpected EOF" and nesting too
// deep to the offending byte (the end of the input for an unexpected end),
// and marked noValue for an input without a value; it is left alone
// otherwise.
Error readDocument(Document& doc, std::string_view path, TextPlace* place = nullptr);

// The text shown for a byte in a syntax error, quotes included: 'a', '\'',
// '\x00', '\u0080', 'ï'.
std::string displayByte(unsigned char c);

}  // namespace tarnwick
