#include "lib/json_writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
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
#ifdef __SSE2__
    while (end - p >= 16) {
      if (const uint32_t special = specialBytes16(p); special != 0) {
        p += std::countr_zero(special);
        goto found;
      }
      p += 16;
    }
#endif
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
#ifdef __SSE2__
  found:
#endif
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
[[gnu::noinline]] size_t escapedLengthSlow(const Value& v) {
  EscapeCounter c;
  escapeString(v.asString(), c);
  return c.n + 2;
}
inline size_t escapedLength(const Value& v) { return v.cleanString() ? v.size() + 2 : escapedLengthSlow(v); }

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
  // The start of an item's line: the line break (after a comma unless it
  // is the first item), the indentation, and for a member its name and
  // ": ". In one piece for the common case of a clean name, not deep.
  void itemStart(bool first, size_t depth, const Value* name) {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    if (depth > 16 || (name != nullptr && !name->cleanString())) {
      append(first ? "\n" : ",\n");
      indent(depth);
      if (name != nullptr) {
        string(*name);
        append(": ");
      }
      return;
    }
    const size_t nameSize = name != nullptr ? name->size() : 0;
    char* o = out.reserve(2 + 16 + nameSize + 4);
    if (!first) *o++ = ',';
    *o++ = '\n';
    std::memcpy(o, kTabs, 16);  // reserved; what lies past depth is overwritten next
    o += depth;
    if (name != nullptr) {
      *o++ = '"';
      std::memcpy(o, name->asString().data(), nameSize);
      o += nameSize;
      std::memcpy(o, "\": ", 3);
      o += 3;
    }
    out.commit(o);
  }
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
  // The containers this part of the text stops inside: their text is
  // counted item by item, even when they know its size.
  const Value* stopsIn[2] = {nullptr, nullptr};
  void append(std::string_view s) { n += s.size(); }
  void indent(size_t depth) { n += depth; }
  void string(const Value& v) { n += escapedLength(v); }
  void itemStart(bool first, size_t depth, const Value* name) {
    n += (first ? 1 : 2) + depth;
    if (name != nullptr) n += escapedLength(*name) + 2;
  }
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
  if constexpr (std::is_same_v<Out, LengthOut>) {
    if (v.knowsTextSize() && &v != out.stopsIn[0] && &v != out.stopsIn[1]) {
      out.n += v.textSize().fixed + v.textSize().lines * frames.size();
      return;
    }
  }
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
    const Value* v;
    if (c.isObject()) {
      const Member& m = c.members()[f.next];
      out.itemStart(f.next == 0, frames.size(), &m.name);
      v = &m.value;
    } else {
      out.itemStart(f.next == 0, frames.size(), nullptr);
      v = &c.elements()[f.next];
    }
    ++f.next;
    openValue(*v, out, frames);  // may push, so f is not used after this
  }
  out.append("\n");
}

// Where the source text of v (a member's value or an element) begins and
// ends, as far as its contents point into source: the first and the last
// text in source order, found by going down the first and the last items
// (an object's members are in name order, so the first and last are the
// ones whose names lie first and last in source). nullptr when v holds no
// text in source.
class SourceSpan {
 public:
  explicit SourceSpan(std::string_view source) : begin_(source.data()), end_(source.data() + source.size()) {}

  const char* first(const Value& v) const {
    const Value* p = &v;
    for (int depth = 0; depth < 16; ++depth) {
      switch (p->kind()) {
        case Kind::kString: return inSource(p->asString().data());
        case Kind::kNumber: return p->numberText().empty() ? nullptr : inSource(p->numberText().data());
        case Kind::kObject: {
          const Member* m = extremeMember(*p, true);
          return m == nullptr ? nullptr : m->name.asString().data();
        }
        case Kind::kArray:
          if (p->size() == 0) return nullptr;
          p = &p->elements()[0];
          break;
        default: return nullptr;
      }
    }
    return nullptr;
  }

  const char* end(const Value& v) const {
    const Value* p = &v;
    const char* found = nullptr;  // the end of the last name passed on the way
    for (int depth = 0; depth < 16; ++depth) {
      switch (p->kind()) {
        case Kind::kString: return inSource(p->asString().data()) ? p->asString().data() + p->size() : found;
        case Kind::kNumber: {
          const std::string_view text = p->numberText();
          return !text.empty() && inSource(text.data()) ? text.data() + text.size() : found;
        }
        case Kind::kObject: {
          const Member* m = extremeMember(*p, false);
          if (m == nullptr) return found;
          found = m->name.asString().data() + m->name.size();
          p = &m->value;
          break;
        }
        case Kind::kArray:
          if (p->size() == 0) return found;
          p = &p->elements()[p->size() - 1];
          break;
        default: return found;
      }
    }
    return found;
  }

  // The source text a member or element spans, in bytes; 0 when unknown.
  size_t weight(const char* first, const Value& v) const {
    const char* e = end(v);
    if (first == nullptr || e == nullptr || e < first) return 0;
    return static_cast<size_t>(e - first);
  }

 private:
  const char* inSource(const char* p) const { return p >= begin_ && p < end_ ? p : nullptr; }
  // The member of o whose name lies first (or last) in source.
  const Member* extremeMember(const Value& o, bool firstOne) const {
    const Member* best = nullptr;
    for (size_t i = 0; i < o.size(); ++i) {
      const Member& m = o.members()[i];
      const char* p = inSource(m.name.asString().data());
      if (p == nullptr) continue;
      if (best == nullptr || (firstOne ? p < best->name.asString().data() : p > best->name.asString().data())) best = &m;
    }
    return best;
  }

  const char* begin_;
  const char* end_;
};

}  // namespace

size_t stringTextLength(const Value& v) { return escapedLength(v); }

size_t plainTextLength(const Value& v) {
  LengthOut length;
  std::vector<TextPosition::Frame> none;
  switch (v.kind()) {
    case Kind::kArray:
    case Kind::kObject: return 2;
    default: openValue(v, length, none); return length.n;
  }
}

void writeDocument(const Value& root, OutputBuffer& out) { writeText(root, TextPosition(), TextPosition(), out); }

void writeText(const Value& root, const TextPosition& from, const TextPosition& to, OutputBuffer& out) {
  TextOut text{out};
  walk(root, from, to, text);
  out.flush();
}

size_t documentLength(const Value& root) { return textLength(root, TextPosition(), TextPosition()); }

size_t textLength(const Value& root, const TextPosition& from, const TextPosition& to) {
  LengthOut length;
  for (size_t i = 0; i < to.depth; ++i) length.stopsIn[i] = to.frames[i].container;
  walk(root, from, to, length);
  return length.n;
}

TextPosition textMiddle(const Value& root, std::string_view source) {
  // Items of the root and of the root's containers, but not the first of
  // their container, are places to cut. Each item weighs as much as the
  // source text it was read from (unchanged parts of a document are written
  // about as long as they were read; what was not read from source weighs
  // nothing), and the cut goes where half the weight lies before it.
  TextPosition best;
  if (!root.isObject() || source.empty()) return best;
  const SourceSpan span(source);
  auto itemWeight = [&](const Value& c, size_t i) {
    if (c.isArray()) return span.weight(span.first(c.elements()[i]), c.elements()[i]);
    const Member& m = c.members()[i];
    const char* name = m.name.asString().data();
    return span.weight(name >= source.data() && name < source.data() + source.size() ? name : nullptr, m.value);
  };
  double total = 0;
  for (size_t i = 0; i < root.size(); ++i) total += static_cast<double>(itemWeight(root, i));
  const double half = total / 2;
  double before = 0;  // the weight before the item looked at
  double bestDistance = total;
  auto consider = [&](const TextPosition& at) {
    const double distance = before > half ? before - half : half - before;
    if (distance < bestDistance) {
      best = at;
      bestDistance = distance;
    }
  };
  for (size_t i = 0; i < root.size() && before <= half; ++i) {
    if (i > 0) consider({1, {{&root, i}, {}}});
    const Value& c = root.members()[i].value;
    const double own = static_cast<double>(itemWeight(root, i));
    double inside = 0;
    if (c.isObject() || c.isArray()) {
      for (size_t j = 0; j < c.size(); ++j) inside += static_cast<double>(itemWeight(c, j));
    }
    if (inside == 0) {
      before += own;
      continue;
    }
    // The container's own weight is shared out over its items (the text
    // between them counts with them).
    const double scale = own > inside ? own / inside : 1;
    const double end = before + scale * inside;
    for (size_t j = 0; j < c.size() && before <= half; ++j) {
      if (j > 0) consider({2, {{&root, i + 1}, {&c, j}}});
      before += scale * static_cast<double>(itemWeight(c, j));
    }
    before = end;
  }
  if (total == 0) best = TextPosition();
  return best;
}

}  // namespace tarnwick
