#pragma once
// The document reader: strict JSON (RFC 8259) into a Document.
//
// Only the first value is read: reading stops at the end of the top-level
// value and nothing after it is examined. The whole value is checked for
// syntax before any other error is reported, so a syntax error anywhere wins
// over a value of the wrong kind or a number out of range. The top level
// must be an object; a top-level null leaves the document absent.

#include <span>
#include <string_view>

#include "lib/error.h"
#include "lib/json_value.h"

namespace tarnwick {

// Deepest nesting of objects and arrays that reads.
inline constexpr size_t kMaxDepth = 10000;

// Reads the document from doc.input(), which must have been started.
// Returns none on success; otherwise the reader's error, or the "read"
// path error text for path when the file itself could not be read.
// A large file that doc.input() reads with a loader thread is read in parts
// by two threads at once, with the same result.
Error readDocument(Document& doc, std::string_view path);

// Reads as readDocument does, but always in parts, cut at the first
// places at or after each offset of cuts (ascending) and read first on this
// thread: the reading of large files in parts, made repeatable for tests.
// REQUIRES: the whole input is in memory (InputBuffer::startFromMemory).
// *joined, when given, tells whether some part was taken (rather than read
// again by the first reader).
Error readDocumentInParts(Document& doc, std::string_view path, std::span<const size_t> cuts,
                          bool* joined = nullptr);

// The text shown for a byte in a syntax error, quotes included: 'a', '\'',
// '\x00', '\u0080', 'ï'.
std::string displayByte(unsigned char c);

}  // namespace tarnwick
