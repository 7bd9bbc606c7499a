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

// The two ways through a document's text: TextOut writes it, LengthOut
// counts it.
struct TextOut {
  OutputBuffer& out;
  void append(std::string_view s) { out.append(s); }
  void indent(size_t depth) { writeIndent(depth, out); }
  void string(const Value& v) { writeString(v, out); }
  void number(const Value& v) {
    if (std::string_view text = v.numberText(); !text.empty()) {
      out.append(text);
      return;
    }
    char* o = out.reserve(kMaxNumberText);
    out.commit(o + formatNumber(v.asNumber(), o));
  }
};

struct LengthOut {
  size_t n = 0;
  void append(std::string_view s) { n += s.size(); }
  void indent(size_t depth) { n += depth; }
  void string(const Value& v) { n += escapedLength(v); }
  void number(const Value& v) {
    if (std::string_view text = v.numberText(); !text.empty()) {
      n += text.size();
      return;
    }
    char buf[kMaxNumberText];
    n += formatNumber(v.asNumber(), buf);
  }
};

// Writes a scalar, an empty container, or a container's opening bracket
// (then pushes a frame for its contents).
template <class Out>
void openValue(const Value& v, Out& out, std::vector<TextPosition::Frame>& frames) {
  switch (v.kind()) {
    case Kind::kNull: out.append("null"); return;
    case Kind::kFalse: out.append("false"); return;
    case Kind::kTrue: out.append("true"); return;
    case Kind::kNumber: out.number(v); return;
    case Kind::kString: out.string(v); return;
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

// Goes through the text of root from `from` (the start when its depth is
// 0) up to `to` (the end when its depth is 0), and returns where it stopped.
template <class Out>
void walk(const Value& root, const TextPosition& from, const TextPosition& to, Out& out) {
  std::vector<TextPosition::Frame> frames(from.frames, from.frames + from.depth);
  if (from.depth == 0) openValue(root, out, frames);
  const size_t stopDepth = to.depth;
  const TextPosition::Frame stop = to.depth == 0 ? TextPosition::Frame{} : to.frames[to.depth - 1];
  while (!frames.empty()) {
    TextPosition::Frame& f = frames.back();
    const Value& c = *f.container;
    if (frames.size() == stopDepth && f.next == stop.next && f.container == stop.container) return;
    if (f.next == c.size()) {
      out.append("\n");
      out.indent(frames.size() - 1);
      out.append(c.isObject() ? "}" : "]");
      frames.pop_back();
      continue;
    }
    out.append(f.next == 0 ? "\n" : ",\n");
    out.indent(frames.size());
    const Value* v;
    if (c.isObject()) {
      const Member& m = c.members()[f.next];
      out.string(m.name);
      out.append(": ");
      v = &m.value;
    } else {
      v = &c.elements()[f.next];
    }
    ++f.next;
    openValue(*v, out, frames);  // may push, so f is not used after this
  }
  out.append("\n");
}

// The first byte of root's source text that v's contents point into, or
// nullptr: a member's name, or the first string or kept number text found
// in v's first items.
const char* firstTextAddress(const Value& v) {
  const Value* p = &v;
  for (int depth = 0; depth < 8; ++depth) {
    switch (p->kind()) {
      case Kind::kString: return p->asString().data();
      case Kind::kNumber: return p->numberText().empty() ? nullptr : p->numberText().data();
      case Kind::kObject:
        if (p->size() == 0) return nullptr;
        return p->members()[0].name.asString().data();
      case Kind::kArray:
        if (p->size() == 0) return nullptr;
        p = &p->elements()[0];
        break;
      default: return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

void writeDocument(const Value& root, OutputBuffer& out) { writeText(root, TextPosition(), TextPosition(), out); }

void writeText(const Value& root, const TextPosition& from, const TextPosition& to, OutputBuffer& out) {
  TextOut text{out};
  walk(root, from, to, text);
  out.flush();
}

size_t documentLength(const Value& root) { return textLength(root, TextPosition(), TextPosition()); }

size_t textLength(const Value& root, const TextPosition& from, const TextPosition& to) {
  LengthOut length;
  walk(root, from, to, length);
  return length.n;
}

TextPosition textMiddle(const Value& root, std::string_view source) {
  // Items of the root and of the root's containers, but not the first of
  // their container, are places to cut. The one whose source text starts
  // nearest the middle of the source is taken: unchanged parts of the
  // document are written about as long as they were read.
  TextPosition best;
  if (!root.isObject() || source.empty()) return best;
  const char* const middle = source.data() + source.size() / 2;
  size_t bestDistance = source.size();
  auto consider = [&](const TextPosition& at, const Value& item, const Member* member) {
    const char* p = member != nullptr ? member->name.asString().data() : firstTextAddress(item);
    if (p == nullptr || p < source.data() || p >= source.data() + source.size()) return;
    const size_t distance = p > middle ? static_cast<size_t>(p - middle) : static_cast<size_t>(middle - p);
    if (distance < bestDistance) {
      best = at;
      bestDistance = distance;
    }
  };
  for (size_t i = 0; i < root.size(); ++i) {
    const Member& m = root.members()[i];
    if (i > 0) {
      TextPosition at;
      at.depth = 1;
      at.frames[0] = {&root, i};
      consider(at, m.value, &m);
    }
    const Value& c = m.value;
    if (!c.isObject() && !c.isArray()) continue;
    for (size_t j = 1; j < c.size(); ++j) {
      TextPosition at;
      at.depth = 2;
      at.frames[0] = {&root, i + 1};
      at.frames[1] = {&c, j};
      if (c.isObject()) {
        consider(at, c.members()[j].value, &c.members()[j]);
      } else {
        consider(at, c.elements()[j], nullptr);
      }
    }
  }
  return best;
}

}  // namespace tarnwick
