#include "lib/json_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/byte_scan.h"
#include "lib/hex_digits.h"
#include "lib/number.h"
#include "lib/utf8.h"

namespace tarnwick {

namespace {

// What the writer does with each byte of a string: 0 copies it, 'u' writes
// \u00XX, 'x' looks at a non-ASCII sequence, any other letter is the
// character after a backslash.
struct EscapeTable {
  char action[256];
  constexpr EscapeTable() : action() {
    for (int c = 0; c < 0x80; ++c) action[c] = copiedAsIs(static_cast<unsigned char>(c)) ? 0 : 'u';
    action[static_cast<unsigned char>('\b')] = 'b';
    action[static_cast<unsigned char>('\f')] = 'f';
    action[static_cast<unsigned char>('\n')] = 'n';
    action[static_cast<unsigned char>('\r')] = 'r';
    action[static_cast<unsigned char>('\t')] = 't';
    action[static_cast<unsigned char>('"')] = '"';
    action[static_cast<unsigned char>('\\')] = '\\';
    for (int c = 0x80; c < 0x100; ++c) action[c] = 'x';
  }
};
constexpr EscapeTable kEscape;

char* writeUnicodeEscape(char* o, uint32_t cp) {
  std::memcpy(o, "\\u", 2);
  o[2] = kHexDigits[cp >> 12 & 15];
  o[3] = kHexDigits[cp >> 8 & 15];
  o[4] = kHexDigits[cp >> 4 & 15];
  o[5] = kHexDigits[cp & 15];
  return o + 6;
}

// Strings are written between double quotes. Escaped: " and \ as \" and
// \\; \b \f \n \r \t; other bytes below 0x20 as \u00xx; <, > and & as
// \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029; a byte
// that is not part of well-formed UTF-8 as \ufffd. Everything else,
// the slash, DEL and other non-ASCII characters included, is copied.
//
// escapeString walks the bytes of s and hands each piece to out: copy()
// for bytes written as they are, shortEscape() for a backslash pair,
// unicodeEscape() for a \uXXXX escape.
template <class Emit>
void escapeString(std::string_view s, Emit& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // the bytes from here to p are copied as they are, in one piece
  while (p < end) {
    p = skipPlainBytes(p, end);
    while (p < end && kEscape.action[static_cast<unsigned char>(*p)] == 0) ++p;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    const char action = kEscape.action[c];
    if (action == 'x') {
      const size_t len = utf8SequenceLength(p, end);
      const bool escaped = len == 3 && escapedCharacter(utf8Decode(p, 3));
      if (len != 0 && !escaped) {  // a character copied as it is: the run goes on
        p += len;
        continue;
      }
      out.copy(run, static_cast<size_t>(p - run));
      if (len == 0) {
        out.unicodeEscape(kReplacementCharacter);
        ++p;
      } else {
        out.unicodeEscape(utf8Decode(p, 3));
        p += 3;
      }
    } else {
      out.copy(run, static_cast<size_t>(p - run));
      if (action == 'u') {
        out.unicodeEscape(c);
      } else {
        out.shortEscape(action);
      }
      ++p;
    }
    run = p;
  }
  out.copy(run, static_cast<size_t>(p - run));
}

// Appends n bytes in pieces of at most a chunk, so a long string never
// needs room for all of it at once.
void appendLong(OutputBuffer& out, const char* p, size_t n) {
  while (n > OutputBuffer::kChunk) {
    out.append(std::string_view(p, OutputBuffer::kChunk));
    p += OutputBuffer::kChunk;
    n -= OutputBuffer::kChunk;
  }
  out.append(std::string_view(p, n));
}

// Writes the escaped pieces to the output, making room piece by piece.
struct EscapeWriter {
  OutputBuffer& out;
  void copy(const char* p, size_t n) { appendLong(out, p, n); }
  void shortEscape(char c) {
    char* o = out.reserve(2);
    o[0] = '\\';
    o[1] = c;
    out.commit(o + 2);
  }
  void unicodeEscape(uint32_t cp) { out.commit(writeUnicodeEscape(out.reserve(6), cp)); }
};

// Writes a string's bytes with escapes, quotes included; a long clean one
// as it is, in pieces.
[[gnu::noinline]] void writeEscapedString(std::string_view s, OutputBuffer& out, bool clean) {
  out.append("\"");
  if (clean) {
    appendLong(out, s.data(), s.size());
  } else {
    EscapeWriter w{out};
    escapeString(s, w);
  }
  out.append("\"");
}
// Writes a string, quotes included: a short clean one copied as it is,
// inline; any other through writeEscapedString.
inline void writeString(const Value& v, OutputBuffer& out) {
  if (!v.cleanString() || v.size() > OutputBuffer::kChunk) {
    writeEscapedString(v.asString(), out, v.cleanString());
    return;
  }
  char* o = out.reserve(v.size() + 2);
  *o++ = '"';
  copyBytes(o, v.asString().data(), v.size());
  o += v.size();
  *o++ = '"';
  out.commit(o);
}

// Sixteen tabs: up to sixteen levels of indentation in one copy.
constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

void writeIndent(size_t depth, OutputBuffer& out) {
  char* o = out.reserve(depth < 16 ? 16 : depth);
  if (depth <= 16) {
    std::memcpy(o, kTabs, 16);  // reserved; what lies past depth is overwritten next
  } else {
    std::memset(o, '\t', depth);
  }
  out.commit(o + depth);
}

// The text of a document, into an output buffer.
struct TextOut {
  OutputBuffer& out;
  void append(std::string_view s) { out.append(s); }
  void indent(size_t depth) { writeIndent(depth, out); }
  void string(const Value& v) { writeString(v, out); }
  // The start of an item's line: the line break (after a comma unless it
  // is the first item), the indentation, and for a member its name and
  // ": ". In one piece for the common case of a clean name, not deep.
  void itemStart(bool first, size_t depth, const Name* name) {
    if (depth > 16 || (name != nullptr && !name->shortAndClean())) {
      append(first ? "\n" : ",\n");
      indent(depth);
      if (name != nullptr) {
        string(name->value());
        append(": ");
      }
      return;
    }
    const size_t nameSize = name != nullptr ? name->shortSize() : 0;
    char* o = out.reserve(2 + 16 + nameSize + 4);
    if (!first) *o++ = ',';
    *o++ = '\n';
    std::memcpy(o, kTabs, 16);  // reserved; what lies past depth is overwritten next
    o += depth;
    if (name != nullptr) {
      *o++ = '"';
      copyBytes(o, name->shortData(), nameSize);
      o += nameSize;
      std::memcpy(o, "\": ", 3);
      o += 3;
    }
    out.commit(o);
  }
  // A number in its written form, from the text it was read from where
  // it has one.
  void number(const Value& v) {
    char* o = out.reserve(kNumberRoom);
    const std::string_view text = v.numberText();
    out.commit(o + (text.empty() ? formatNumber(v.asNumber(), o) : formatNumberText(text, o, v.numberParts())));
  }
};

// Writes a scalar, an empty container, or a container's opening bracket
// (then pushes a frame for its contents and returns true).
struct Frame {
  const Value* container;
  size_t next;  // the item to write next
};

[[gnu::always_inline]] inline bool openValue(const Value& v, TextOut& out, std::vector<Frame>& frames) {
  switch (v.kind()) {
    case Kind::kNull: out.append("null"); return false;
    case Kind::kFalse: out.append("false"); return false;
    case Kind::kTrue: out.append("true"); return false;
    case Kind::kNumber: out.number(v); return false;
    case Kind::kString: out.string(v); return false;
    case Kind::kArray:
    case Kind::kObject: {
      const bool object = v.isObject();
      if (v.size() == 0) {
        out.append(object ? "{}" : "[]");
        return false;
      }
      out.append(object ? "{" : "[");
      frames.push_back({&v, 0});
      return true;
    }
  }
  return false;
}

// Writes root's text, with explicit frames so that deep documents need no
// deep call stack.
void walk(const Value& root, TextOut& out) {
  std::vector<Frame> frames;
  openValue(root, out, frames);
  while (!frames.empty()) {
    // The items of the innermost container, up to its end, until one is a
    // container to go into.
    Frame& f = frames.back();
    const Value& c = *f.container;
    const size_t depth = frames.size();
    const size_t end = c.size();
    bool entered = false;
    if (c.isObject()) {
      const Member* members = c.members();
      while (f.next < end) {
        const Member& m = members[f.next];
        out.itemStart(f.next == 0, depth, &m.name);
        ++f.next;
        if (openValue(m.value, out, frames)) {  // f is not used after a push
          entered = true;
          break;
        }
      }
    } else {
      const Value* elements = c.elements();
      while (f.next < end) {
        const Value& e = elements[f.next];
        out.itemStart(f.next == 0, depth, nullptr);
        ++f.next;
        if (openValue(e, out, frames)) {
          entered = true;
          break;
        }
      }
    }
    if (entered) continue;
    out.append("\n");
    out.indent(depth - 1);
    out.append(c.isObject() ? "}" : "]");
    frames.pop_back();
  }
  out.append("\n");
}

}  // namespace

void writeDocument(const Value& root, OutputBuffer& out) {
  TextOut text{out};
  walk(root, text);
  out.flush();
}

}  // namespace tarnwick
