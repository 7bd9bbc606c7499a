#include "lib/json_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/byte_scan.h"
#include "lib/number.h"
#include "lib/os_error.h"
#include "lib/utf8.h"

namespace tarnwick {

namespace {

// Where in the grammar an offending byte arrived.
enum class Context : uint8_t {
  kValueStart,
  kKeyStart,
  kAfterKey,
  kAfterMember,
  kAfterElement,
  kInString,
  kInEscape,
  kInUnicodeEscape,
  kInNumber,
  kAfterPoint,
  kInExponent,
  kMaxDepth,
  kInLiteral,
};

const char* contextText(Context c) {
  switch (c) {
    case Context::kValueStart: return "looking for beginning of value";
    case Context::kKeyStart: return "looking for beginning of object key string";
    case Context::kAfterKey: return "after object key";
    case Context::kAfterMember: return "after object key:value pair";
    case Context::kAfterElement: return "after array element";
    case Context::kInString: return "in string literal";
    case Context::kInEscape: return "in string escape code";
    case Context::kInUnicodeEscape: return "in \\u hexadecimal character escape";
    case Context::kInNumber: return "in numeric literal";
    case Context::kAfterPoint: return "after decimal point in numeric literal";
    case Context::kInExponent: return "in exponent of numeric literal";
    case Context::kMaxDepth: return "exceeded max depth";
    case Context::kInLiteral: break;
  }
  return "";
}

enum class Failure : uint8_t { kNone, kEof, kUnexpectedEof, kSyntax, kRead };

// Byte classes: white space, and the bytes a string scan passes over
// without a second look (ASCII that neither ends the string, starts an
// escape, nor is escaped when written).
constexpr uint8_t kSpace = 1;
constexpr uint8_t kCleanStringByte = 2;
struct ByteClassTable {
  uint8_t c[256];
  constexpr ByteClassTable() : c() {
    for (int i = 0x20; i < 0x80; ++i) c[i] = kCleanStringByte;
    c['"'] = c['\\'] = c['<'] = c['>'] = c['&'] = 0;
    c[' '] |= kSpace;
    c['\n'] = c['\r'] = c['\t'] = kSpace;
  }
  constexpr uint8_t operator[](unsigned char i) const { return c[i]; }
};
constexpr ByteClassTable kByteClass;

constexpr bool isSpace(unsigned char c) { return kByteClass[c] & kSpace; }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


class Reader {
 public:
  Reader(Document& doc) : in_(doc.input()), arena_(doc.arena()), p_(in_.begin()), end_(in_.end()) {}

  // Reads the first value into *out. On false, failure_ says why.
  bool run(Value* out);

  Failure failure_ = Failure::kNone;
  unsigned char badByte_ = 0;
  Context context_ = Context::kValueStart;
  const char* literal_ = nullptr;  // for kInLiteral: the literal's text
  size_t literalIndex_ = 0;        // and the position of the expected letter
  std::string typeError_;          // first number out of range, if any

 private:
  struct Frame {
    bool object;
    size_t start;  // first index in members_ or values_
  };

  // The byte at p_, reading more when the buffer is used up; -1 at the end.
  int peek() {
    if (p_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*p_);
  }
  int peekNonSpace() {
    for (;;) {
      // Indentation comes in runs of spaces or tabs: skip them by words.
      if (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) {
        ++p_;
        while (end_ - p_ >= 8) {
          uint64_t w;
          std::memcpy(&w, p_, 8);
          if (w != 0x2020202020202020ull && w != 0x0909090909090909ull) break;
          p_ += 8;
        }
      }
      while (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
      if (p_ < end_) return static_cast<unsigned char>(*p_);
      if (!refill()) return -1;
    }
  }
  bool refill() {
    if (!in_.more()) return false;
    end_ = in_.end();
    return true;
  }

  bool syntax(int c, Context ctx) {
    failure_ = Failure::kSyntax;
    badByte_ = static_cast<unsigned char>(c);
    context_ = ctx;
    return false;
  }
  bool atEnd() {
    failure_ = in_.error() != 0 ? Failure::kRead : started_ ? Failure::kUnexpectedEof : Failure::kEof;
    return false;
  }
  // An end (c < 0) or a syntax error at c.
  bool fail(int c, Context ctx) { return c < 0 ? atEnd() : syntax(c, ctx); }

  bool scanString(Value* out);
  bool scanNumber(Value* out);
  bool scanLiteral(const char* text, Value v, Value* out);
  Value decodeString(const char* from, const char* to);
  Value closeObject();
  Value closeArray();

  InputBuffer& in_;
  Arena& arena_;
  const char* p_;
  const char* end_;
  bool started_ = false;
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::vector<Value> values_;
};

bool Reader::run(Value* out) {
  Value v;
  int c;
value:
  c = peekNonSpace();
  if (c < 0) return atEnd();
  started_ = true;
  switch (c) {
    case '{':
      if (frames_.size() == kMaxDepth) return syntax(c, Context::kMaxDepth);
      ++p_;
      frames_.push_back({true, members_.size()});
      c = peekNonSpace();
      if (c == '}') {
        ++p_;
        v = closeObject();
        goto done;
      }
      if (c != '"') return fail(c, Context::kKeyStart);
      goto key;
    case '[':
      if (frames_.size() == kMaxDepth) return syntax(c, Context::kMaxDepth);
      ++p_;
      frames_.push_back({false, values_.size()});
      c = peekNonSpace();
      if (c == ']') {
        ++p_;
        v = closeArray();
        goto done;
      }
      goto value;
    case '"':
      ++p_;
      if (!scanString(&v)) return false;
      goto done;
    case 't':
      if (!scanLiteral("true", Value::boolean(true), &v)) return false;
      goto done;
    case 'f':
      if (!scanLiteral("false", Value::boolean(false), &v)) return false;
      goto done;
    case 'n':
      if (!scanLiteral("null", Value::null(), &v)) return false;
      goto done;
    default:
      if (c == '-' || isDigit(c)) {
        if (!scanNumber(&v)) return false;
        goto done;
      }
      return syntax(c, Context::kValueStart);
  }

key:  // p_ is at the opening quote of a member name
  ++p_;
  {
    Value name;
    if (!scanString(&name)) return false;
    members_.push_back({name, Value()});
  }
  c = peekNonSpace();
  if (c != ':') return fail(c, Context::kAfterKey);
  ++p_;
  goto value;

done:  // v is complete
  if (frames_.empty()) {
    *out = v;
    return true;
  }
  if (frames_.back().object) {
    members_.back().value = v;
    c = peekNonSpace();
    if (c == ',') {
      ++p_;
      c = peekNonSpace();
      if (c != '"') return fail(c, Context::kKeyStart);
      goto key;
    }
    if (c == '}') {
      ++p_;
      v = closeObject();
      goto done;
    }
    return fail(c, Context::kAfterMember);
  }
  values_.push_back(v);
  c = peekNonSpace();
  if (c == ',') {
    ++p_;
    goto value;
  }
  if (c == ']') {
    ++p_;
    v = closeArray();
    goto done;
  }
  return fail(c, Context::kAfterElement);
}

bool Reader::scanLiteral(const char* text, Value v, Value* out) {
  ++p_;  // the first letter was seen
  for (size_t i = 1; text[i] != '\0'; ++i) {
    int c = peek();
    if (c < 0) return atEnd();
    if (c != text[i]) {
      literal_ = text;
      literalIndex_ = i;
      return syntax(c, Context::kInLiteral);
    }
    ++p_;
  }
  *out = v;
  return true;
}

bool Reader::scanNumber(Value* out) {
  const char* start = p_;
  int c = peek();
  if (c == '-') {
    ++p_;
    c = peek();
    if (!isDigit(c)) return fail(c, Context::kInNumber);
  }
  ++p_;
  if (c != '0') {
    while ((c = peek()) >= 0 && isDigit(c)) ++p_;
  }
  c = peek();
  if (c == '.') {
    ++p_;
    c = peek();
    if (!isDigit(c)) return fail(c, Context::kAfterPoint);
    while ((c = peek()) >= 0 && isDigit(c)) ++p_;
  }
  c = peek();
  if (c == 'e' || c == 'E') {
    ++p_;
    c = peek();
    if (c == '+' || c == '-') {
      ++p_;
      c = peek();
    }
    if (!isDigit(c)) return fail(c, Context::kInExponent);
    while ((c = peek()) >= 0 && isDigit(c)) ++p_;
  }
  if (c < 0 && in_.error() != 0) return atEnd();
  std::string_view text(start, static_cast<size_t>(p_ - start));
  double d = 0;
  if (parseNumber(text, &d) == NumberParse::kOverflow && typeError_.empty()) {
    constexpr size_t kShown = 40;
    typeError_ = "number ";
    typeError_.append(text.substr(0, kShown));
    if (text.size() > kShown) typeError_.append("...");
    typeError_.append(" is out of range of a double");
  }
  *out = Value::number(d, isCanonicalNumberText(text) ? text : std::string_view());
  return true;
}

bool Reader::scanString(Value* out) {
  const char* start = p_;
  bool plain = true;  // no escapes and well-formed UTF-8: a view into the input
  bool clean = true;  // and nothing the writer escapes
  for (;;) {
    // Word by word to the first byte that needs a look.
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if (const uint64_t special = specialBytes(w); special != 0) {
        p_ += std::countr_zero(special) / 8;
        goto look;
      }
      p_ += 8;
    }
    while (p_ < end_ && kByteClass[static_cast<unsigned char>(*p_)] & kCleanStringByte) ++p_;
  look:
    if (p_ == end_) {
      if (!refill()) return atEnd();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      *out = plain ? Value::string(std::string_view(start, static_cast<size_t>(p_ - start)), clean)
                   : decodeString(start, p_);
      ++p_;
      return true;
    }
    if (c == '<' || c == '>' || c == '&') {
      clean = false;
      ++p_;
      continue;
    }
    if (c == '\\') {
      plain = false;
      ++p_;
      int e = peek();
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++p_;
          break;
        case 'u':
          ++p_;
          for (int i = 0; i < 4; ++i) {
            int h = peek();
            if (h < 0 || hexValue(h) < 0) return fail(h, Context::kInUnicodeEscape);
            ++p_;
          }
          break;
        default:
          return fail(e, Context::kInEscape);
      }
      continue;
    }
    if (c < 0x20) return syntax(c, Context::kInString);
    // Non-ASCII: have the whole sequence its lead byte announces in view
    // before judging it (and read no further, so an open pipe is not
    // waited on).
    const ptrdiff_t need = c >= 0xF5 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    while (end_ - p_ < need && refill()) {
    }
    size_t len = utf8SequenceLength(p_, end_);
    if (len == 0) {
      plain = false;  // becomes U+FFFD
      len = 1;
    } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(p_[1]) == 0x80 &&
               (static_cast<unsigned char>(p_[2]) & 0xFE) == 0xA8) {
      clean = false;  // U+2028 or U+2029
    }
    p_ += len;
  }
}

// Decodes the raw string bytes [from, to), which scanString has checked:
// escapes are whole and well formed.
Value Reader::decodeString(const char* from, const char* to) {
  const size_t room = static_cast<size_t>(to - from) * 3;
  char* const out = static_cast<char*>(arena_.allocateBytes(room));
  char* o = out;
  const char* s = from;
  auto readHex4 = [](const char* h) {
    return static_cast<uint32_t>(hexValue(h[0]) << 12 | hexValue(h[1]) << 8 | hexValue(h[2]) << 4 | hexValue(h[3]));
  };
  while (s < to) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\\') {
      const char e = s[1];
      s += 2;
      switch (e) {
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
          uint32_t cp = readHex4(s);
          s += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && to - s >= 6 && s[0] == '\\' && s[1] == 'u') {
            uint32_t low = readHex4(s + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              s += 6;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = kReplacementCharacter;
          o += encodeUtf8(cp, o);
          break;
        }
        default: *o++ = e; break;  // " \ /
      }
      continue;
    }
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++s;
      continue;
    }
    size_t len = utf8SequenceLength(s, to);
    if (len == 0) {
      o += encodeUtf8(kReplacementCharacter, o);
      ++s;
    } else {
      std::memcpy(o, s, len);
      o += len;
      s += len;
    }
  }
  const size_t used = static_cast<size_t>(o - out);
  arena_.shrinkLast(out, used);
  return Value::string(std::string_view(out, used));
}

bool nameLess(const Member& a, const Member& b) { return nameBefore(a.name.asString(), b.name.asString()); }

Value Reader::closeObject() {
  const size_t start = frames_.back().start;
  frames_.pop_back();
  Member* first = members_.data() + start;
  Member* last = members_.data() + members_.size();
  const size_t n = static_cast<size_t>(last - first);
  bool sorted = true;
  for (size_t i = 1; i < n; ++i) {
    if (!nameLess(first[i - 1], first[i])) {
      sorted = false;
      break;
    }
  }
  size_t kept = n;
  if (!sorted) {
    // Stable, so that of equal names the later one stays last.
    if (n <= 16) {
      for (size_t i = 1; i < n; ++i) {
        Member m = first[i];
        size_t j = i;
        for (; j > 0 && nameLess(m, first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = m;
      }
    } else {
      std::stable_sort(first, last, nameLess);
    }
    // A name given twice keeps its later value.
    kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n && first[i].name.asString() == first[i + 1].name.asString()) continue;
      first[kept++] = first[i];
    }
  }
  Value v = Value::object(arena_.copy(first, kept), kept);
  members_.resize(start);
  return v;
}

Value Reader::closeArray() {
  const size_t start = frames_.back().start;
  frames_.pop_back();
  const size_t n = values_.size() - start;
  Value v = Value::array(arena_.copy(values_.data() + start, n), n);
  values_.resize(start);
  return v;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kFalse:
    case Kind::kTrue: return "a boolean";
    case Kind::kNumber: return "a number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  return "";
}

}  // namespace

std::string displayByte(unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\'': s += "\\'"; break;
    case '\\': s += "\\\\"; break;
    case 0x07: s += "\\a"; break;
    case 0x08: s += "\\b"; break;
    case 0x09: s += "\\t"; break;
    case 0x0A: s += "\\n"; break;
    case 0x0B: s += "\\v"; break;
    case 0x0C: s += "\\f"; break;
    case 0x0D: s += "\\r"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else {
        char buf[4];
        s.append(buf, encodeUtf8(c, buf));
      }
  }
  s += '\'';
  return s;
}

Error readDocument(Document& doc, std::string_view path) {
  Reader reader(doc);
  Value root;
  const bool ok = reader.run(&root);
  doc.input().finish();
  if (!ok) {
    switch (reader.failure_) {
      case Failure::kEof: return Error::make("EOF");
      case Failure::kUnexpectedEof: return Error::make("unexpected EOF");
      case Failure::kRead: return pathError("read", path, doc.input().error());
      case Failure::kSyntax:
      case Failure::kNone: break;
    }
    std::string text = "invalid character " + displayByte(reader.badByte_) + " ";
    if (reader.context_ == Context::kInLiteral) {
      text.append("in literal ").append(reader.literal_).append(" (expecting '");
      text += reader.literal_[reader.literalIndex_];
      text.append("')");
    } else {
      text.append(contextText(reader.context_));
    }
    return Error::make(std::move(text));
  }
  if (!reader.typeError_.empty()) return Error::make(std::move(reader.typeError_));
  if (!root.isObject() && !root.isNull()) {
    return Error::make(std::string("top-level value is ") + kindName(root.kind()) + ", expected an object");
  }
  doc.root() = root;
  return Error();
}

}  // namespace tarnwick
