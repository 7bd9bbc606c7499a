#include "lib/json_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/byte_scan.h"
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
    for (int c = 0; c < 0x20; ++c) action[c] = 'u';
    action['\b'] = 'b';
    action['\f'] = 'f';
    action['\n'] = 'n';
    action['\r'] = 'r';
    action['\t'] = 't';
    action['"'] = '"';
    action['\\'] = '\\';
    action['<'] = 'u';
    action['>'] = 'u';
    action['&'] = 'u';
    for (int c = 0x80; c < 0x100; ++c) action[c] = 'x';
  }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";


char* writeUnicodeEscape(char* o, uint32_t cp) {
  std::memcpy(o, "\\u", 2);
  o[2] = kHex[cp >> 12 & 15];
  o[3] = kHex[cp >> 8 & 15];
  o[4] = kHex[cp >> 4 & 15];
  o[5] = kHex[cp & 15];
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
  while (p < end) {
    const char* run = p;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (const uint64_t special = specialBytes(w); special != 0) {
        p += std::countr_zero(special) / 8;
        break;
      }
      p += 8;
    }
    while (p < end && kEscape.action[static_cast<unsigned char>(*p)] == 0) ++p;
    out.copy(run, static_cast<size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    const char action = kEscape.action[c];
    if (action == 'x') {
      const size_t len = utf8SequenceLength(p, end);
      if (len == 0) {
        out.unicodeEscape(kReplacementCharacter);
        ++p;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                 (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        out.unicodeEscape(utf8Decode(p, 3));
        p += 3;
      } else {
        out.copy(p, len);
        p += len;
      }
    } else if (action == 'u') {
      out.unicodeEscape(c);
      ++p;
    } else {
      out.shortEscape(action);
      ++p;
    }
  }
}

// Writes the escaped bytes into reserved room.
struct EscapeWriter {
  char* o;
  void copy(const char* p, size_t n) {
    std::memcpy(o, p, n);
    o += n;
  }
  void shortEscape(char c) {
    o[0] = '\\';
    o[1] = c;
    o += 2;
  }
  void unicodeEscape(uint32_t cp) { o = writeUnicodeEscape(o, cp); }
};

// Counts the escaped bytes.
struct EscapeCounter {
  size_t n = 0;
  void copy(const char*, size_t len) { n += len; }
  void shortEscape(char) { n += 2; }
  void unicodeEscape(uint32_t) { n += 6; }
};

void writeString(const Value& v, OutputBuffer& out) {
  const std::string_view s = v.asString();
  // Each byte takes at most 6 (\u00xx, or \ufffd for a stray byte).
  char* o = out.reserve((v.cleanString() ? s.size() : s.size() * 6) + 2);
  *o++ = '"';
  if (v.cleanString()) {
    std::memcpy(o, s.data(), s.size());
    o += s.size();
  } else {
    EscapeWriter w{o};
    escapeString(s, w);
    o = w.o;
  }
  *o++ = '"';
  out.commit(o);
}

// The length writeString gives v, without writing it.
size_t escapedLength(const Value& v) {
  const std::string_view s = v.asString();
  if (v.cleanString()) return s.size() + 2;
  EscapeCounter c;
  escapeString(s, c);
  return c.n + 2;
}

void writeIndent(size_t depth, OutputBuffer& out) {
  static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  char* o = out.reserve(depth < 16 ? 16 : depth);
  if (depth <= 16) {
    std::memcpy(o, kTabs, 16);  // reserved; what lies past depth is overwritten next
  } else {
    std::memset(o, '\t', depth);
  }
  out.commit(o + depth);
}

struct Frame {
  const Value* container;
  size_t next;
};

// Writes a scalar, an empty container, or a container's opening bracket
// (then pushes a frame for its contents).
void writeOpen(const Value& v, OutputBuffer& out, std::vector<Frame>& frames) {
  switch (v.kind()) {
    case Kind::kNull: out.append("null"); return;
    case Kind::kFalse: out.append("false"); return;
    case Kind::kTrue: out.append("true"); return;
    case Kind::kNumber: {
      if (std::string_view text = v.numberText(); !text.empty()) {
        out.append(text);
        return;
      }
      char* o = out.reserve(kMaxNumberText);
      out.commit(o + formatNumber(v.asNumber(), o));
      return;
    }
    case Kind::kString: writeString(v, out); return;
    case Kind::kArray:
    case Kind::kObject: {
      const bool object = v.isObject();
      if (v.size() == 0) {
        out.append(object ? "{}" : "[]");
        return;
      }
      out.append(object ? "{" : "[");
      frames.push_back({&v, 0});
      return;
    }
  }
}

}  // namespace

void writeDocument(const Value& root, OutputBuffer& out) {
  std::vector<Frame> frames;
  writeOpen(root, out, frames);
  while (!frames.empty()) {
    Frame& f = frames.back();
    const Value& c = *f.container;
    if (f.next == c.size()) {
      out.append("\n");
      writeIndent(frames.size() - 1, out);
      out.append(c.isObject() ? "}" : "]");
      frames.pop_back();
      continue;
    }
    out.append(f.next == 0 ? "\n" : ",\n");
    writeIndent(frames.size(), out);
    const Value* v;
    if (c.isObject()) {
      const Member& m = c.members()[f.next];
      writeString(m.name, out);
      out.append(": ");
      v = &m.value;
    } else {
      v = &c.elements()[f.next];
    }
    ++f.next;
    writeOpen(*v, out, frames);  // may push, so f is not used after this
  }
  out.append("\n");
  out.flush();
}

}  // namespace tarnwick

namespace tarnwick {

size_t documentLength(const Value& root) {
  // Mirrors writeDocument: per container, the brackets, a line break and
  // indentation per item and before the closing bracket, ",\n" between items.
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> frames;
  size_t n = 1;  // the final newline
  auto open = [&](const Value& v) {
    switch (v.kind()) {
      case Kind::kNull: n += 4; return;
      case Kind::kFalse: n += 5; return;
      case Kind::kTrue: n += 4; return;
      case Kind::kNumber: {
        if (std::string_view text = v.numberText(); !text.empty()) {
          n += text.size();
          return;
        }
        char buf[kMaxNumberText];
        n += formatNumber(v.asNumber(), buf);
        return;
      }
      case Kind::kString: n += escapedLength(v); return;
      case Kind::kArray:
      case Kind::kObject:
        n += v.size() == 0 ? 2 : 1;
        if (v.size() > 0) frames.push_back({&v, 0});
        return;
    }
  };
  open(root);
  while (!frames.empty()) {
    Frame& f = frames.back();
    const Value& c = *f.container;
    const size_t depth = frames.size();
    if (f.next == c.size()) {
      n += 1 + (depth - 1) + 1;
      frames.pop_back();
      continue;
    }
    n += (f.next == 0 ? 1 : 2) + depth;
    const Value* v;
    if (c.isObject()) {
      const Member& m = c.members()[f.next];
      n += escapedLength(m.name) + 2;
      v = &m.value;
    } else {
      v = &c.elements()[f.next];
    }
    ++f.next;
    open(*v);
  }
  return n;
}

}  // namespace tarnwick
