#include "lib/json_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lib/byte_scan.h"
#include "lib/hex_digits.h"
#include "lib/json_writer.h"
#include "lib/member_order.h"
#include "lib/number.h"
#include "lib/os_error.h"
#include "lib/page_memory.h"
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
// without a second look (those the writer copies as they are).
constexpr uint8_t kSpace = 1;
constexpr uint8_t kCleanStringByte = 2;
struct ByteClassTable {
  uint8_t c[256];
  constexpr ByteClassTable() : c() {
    for (int i = 0; i < 256; ++i) c[i] = copiedAsIs(static_cast<unsigned char>(i)) ? kCleanStringByte : 0;
    for (unsigned char space : {' ', '\n', '\r', '\t'}) c[space] = kSpace;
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
  explicit Reader(Document& doc) : in_(doc.input()), arena_(doc.arena()), p_(in_.begin()), end_(in_.end()) {}

  // Reads the first value into *out. On false, failure_ says why.
  bool run(Value* out);
  // How far into the input the reader got: at the offending byte after a
  // syntax error, at the end after an unexpected end.
  size_t offset() const { return static_cast<size_t>(p_ - in_.begin()); }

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
    // Most often there is no white space at all.
    if (p_ < end_ && !isSpace(static_cast<unsigned char>(*p_))) return static_cast<unsigned char>(*p_);
    return skipSpace();
  }
  // peekNonSpace past white space, most often a line break and the next
  // line's indentation.
  [[gnu::noinline]] int skipSpace() {
    if (p_ < end_ && *p_ == '\n') p_ += 1 + countSpaces(p_ + 1, end_);
    for (;;) {
      while (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
      if (p_ < end_) return static_cast<unsigned char>(*p_);
      if (!refill()) return -1;
    }
  }
  // peekNonSpace for where a line break and an indentation of spaces
  // most often come: after an opening bracket or a comma.
  int peekNextLine() {
    if (p_ < end_ && *p_ == '\n') {
      p_ += 1 + countSpaces(p_ + 1, end_);
      if (p_ < end_ && !isSpace(static_cast<unsigned char>(*p_))) return static_cast<unsigned char>(*p_);
    }
    return peekNonSpace();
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
    failure_ = readError() != 0 ? Failure::kRead : started_ ? Failure::kUnexpectedEof : Failure::kEof;
    return false;
  }
  int readError() const { return in_.error().code(); }
  // An end (c < 0) or a syntax error at c.
  bool fail(int c, Context ctx) { return c < 0 ? atEnd() : syntax(c, ctx); }

  // Reads a string whose opening quote was passed, into *out: its bytes
  // start at p_, and those before from are known to need no look.
  bool scanString(Value* out, const char* from);
  // scanString for the common short string, in view and with nothing to
  // look at: names, most of all.
  [[gnu::always_inline]] bool scanShortString(Value* out) {
#ifdef TARNWICK_SSE2
    if (end_ - p_ >= 16) {
      const uint32_t special = specialBytes16(p_);
      if (special == 0) return scanString(out, p_ + 16);
      const char* q = p_ + std::countr_zero(special);
      if (*q == '"') {
        *out = Value::string(std::string_view(p_, static_cast<size_t>(q - p_)), true);
        p_ = q + 1;
        return true;
      }
      return scanString(out, q);
    }
#endif
    return scanString(out, p_);
  }
  bool scanNumber(Value* out);
  // Passes over a run of digits: a word at a time, then, where the
  // buffer ends, byte by byte as more is read.
  void skipDigits() {
    p_ += countDigits(p_, end_);
    if (p_ != end_) return;  // stopped at a byte that is no digit
    int c;
    while ((c = peek()) >= 0 && isDigit(c)) ++p_;
  }
  bool scanLiteral(const char* text, Value v, Value* out);
  Value decodeString(const char* from, const char* to, bool clean);
  [[gnu::always_inline]] inline Value closeObject();
  [[gnu::always_inline]] inline Value closeArray();

  InputBuffer& in_;
  Arena& arena_;
  const char* p_;
  const char* end_;
  bool started_ = false;
  ScratchVector<Frame> frames_;
  ScratchVector<Member> members_;
  ScratchVector<Value> values_;

  MemberOrder order_;
};

bool Reader::run(Value* out) {
  // A scalar is read straight into its place: slot, the root, the value
  // of the member just named, or the array element just added. A
  // container's value v is stored when it closes.
  Value* slot = out;
  // What holds the value being read: nothing (the root), an object or an
  // array; kept here rather than looked up in frames_ after every value.
  enum { kRoot, kInObject, kInArray } in = kRoot;
  Value v;
  int c;

value:
  c = peekNonSpace();
  if (c < 0) return atEnd();
  started_ = true;
valueAt:  // c, at p_, starts the value that goes to slot
  switch (c) {
    case '{':
      if (frames_.size() == kMaxDepth) return syntax(c, Context::kMaxDepth);
      ++p_;
      frames_.push_back({true, members_.size()});
      c = peekNextLine();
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
      c = peekNextLine();
      if (c == ']') {
        ++p_;
        v = closeArray();
        goto done;
      }
      if (c < 0) return atEnd();
      goto element;
    case '"':
      ++p_;
      if (!scanShortString(slot)) return false;
      goto stored;
    case 't':
      if (!scanLiteral("true", Value::boolean(true), slot)) return false;
      goto stored;
    case 'f':
      if (!scanLiteral("false", Value::boolean(false), slot)) return false;
      goto stored;
    case 'n':
      if (!scanLiteral("null", Value::null(), slot)) return false;
      goto stored;
    default:
      if (c == '-' || isDigit(c)) {
        if (!scanNumber(slot)) return false;
        goto stored;
      }
      return syntax(c, Context::kValueStart);
  }

element:  // c, at p_, starts the next element of the innermost array
  values_.emplace_back();
  slot = &values_.back();
  in = kInArray;
  goto valueAt;

key:  // p_ is at the opening quote of a member name
  ++p_;
  {
    Value name;
    if (!scanShortString(&name)) return false;
    members_.push_back({Name::isShort(name) ? Name(name) : Name::of(name, arena_.allocate<Value>(1)), Value()});
  }
  slot = &members_.back().value;
  in = kInObject;
  // Most often the name is followed by ": " or ":" and the value.
  if (end_ - p_ >= 3 && p_[0] == ':') {
    const char* q = p_ + 1 + (p_[1] == ' ');
    if (!isSpace(static_cast<unsigned char>(*q))) {
      p_ = q;
      c = static_cast<unsigned char>(*q);
      goto valueAt;
    }
  }
  c = peekNonSpace();
  if (c != ':') return fail(c, Context::kAfterKey);
  ++p_;
  goto value;

done:  // v, a closed container, goes to its place
  if (frames_.empty()) {
    *out = v;
    return true;
  }
  if (frames_.back().object) {
    members_.back().value = v;
    in = kInObject;
  } else {
    values_.back() = v;
    in = kInArray;
  }
stored:  // the value is in its place
  if (in == kInObject) {
    c = peekNonSpace();
    if (c == ',') {
      ++p_;
      if (p_ < end_ && *p_ == '"') goto key;  // minified text
      c = peekNextLine();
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
  if (in == kRoot) return true;
  c = peekNonSpace();
  if (c == ',') {
    ++p_;
    c = peekNextLine();
    if (c < 0) return atEnd();
    goto element;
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

// A number: its grammar checked here and its text kept with it for the
// writer to judge (see Value::numberFromText). Its value is worked out here
// only where it might lie past the largest double, which is an error, or
// where its text is too long to keep.
bool Reader::scanNumber(Value* out) {
  const char* start = p_;
  int c = peek();
  if (c == '-') {
    ++p_;
    c = peek();
    if (!isDigit(c)) return fail(c, Context::kInNumber);
  }
  const char* digits = p_;
  ++p_;
  if (c != '0') skipDigits();
  const ptrdiff_t intCount = p_ - digits;
  ptrdiff_t fracCount = 0;
  c = peek();
  if (c == '.') {
    ++p_;
    c = peek();
    if (!isDigit(c)) return fail(c, Context::kAfterPoint);
    const char* fraction = p_;
    skipDigits();
    fracCount = p_ - fraction;
  }
  c = peek();
  const bool hasExponent = c == 'e' || c == 'E';
  ptrdiff_t exponent = 0;
  if (hasExponent) {
    ++p_;
    c = peek();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++p_;
      c = peek();
    }
    if (!isDigit(c)) return fail(c, Context::kInExponent);
    while ((c = peek()) >= 0 && isDigit(c)) {
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      ++p_;
    }
    if (negative) exponent = -exponent;
  }
  if (c < 0 && readError() != 0) return atEnd();
  std::string_view text(start, static_cast<size_t>(p_ - start));
  // The magnitude is below 10 to the power of the integer digits plus the
  // exponent: up to 308, no double overflows.
  if (intCount + exponent <= 308 && Value::keepsNumberText(text)) {
    *out = Value::numberFromText(text, NumberParts(static_cast<size_t>(intCount), static_cast<size_t>(fracCount),
                                                   hasExponent, static_cast<int32_t>(exponent)));
    return true;
  }
  double d = 0;
  if (parseNumber(text, &d) == NumberParse::kOverflow && typeError_.empty()) {
    constexpr size_t kShown = 40;
    typeError_ = "number ";
    typeError_.append(text.substr(0, kShown));
    if (text.size() > kShown) typeError_.append("...");
    typeError_.append(" is out of range of a double");
  }
  *out = Value::number(d, text);
  return true;
}

bool Reader::scanString(Value* out, const char* from) {
  const char* start = p_;
  p_ = from;
  bool plain = true;  // no escapes and well-formed UTF-8: a view into the input
  bool clean = true;  // and nothing the writer escapes
  for (;;) {
    // To the first byte that needs a look.
    p_ = skipPlainBytes(p_, end_);
    while (p_ < end_ && kByteClass[static_cast<unsigned char>(*p_)] & kCleanStringByte) ++p_;
    if (p_ == end_) {
      if (!refill()) return atEnd();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      *out = plain ? Value::string(std::string_view(start, static_cast<size_t>(p_ - start)), clean)
                   : decodeString(start, p_, clean);
      ++p_;
      return true;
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
    if (c < 0x80) {  // one the writer escapes
      clean = false;
      ++p_;
      continue;
    }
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
    } else if (len == 3 && escapedCharacter(utf8Decode(p_, 3))) {
      clean = false;
    }
    p_ += len;
    // Text in most scripts other than Latin is a run of such sequences:
    // taken one after the other while whole ones are in view.
    while (end_ - p_ >= 4 && static_cast<unsigned char>(*p_) >= 0x80 && (len = utf8SequenceLength(p_, end_)) != 0) {
      if (len == 3 && escapedCharacter(utf8Decode(p_, 3))) clean = false;
      p_ += len;
    }
  }
}

// Decodes the raw string bytes [from, to), which scanString has checked:
// escapes are whole and well formed. clean says whether the raw bytes hold
// nothing the writer escapes; the result is clean when, besides, no escape
// stands for such a character.
Value Reader::decodeString(const char* from, const char* to, bool clean) {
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
        case 'b': *o++ = '\b'; clean = false; break;
        case 'f': *o++ = '\f'; clean = false; break;
        case 'n': *o++ = '\n'; clean = false; break;
        case 'r': *o++ = '\r'; clean = false; break;
        case 't': *o++ = '\t'; clean = false; break;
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
          if (escapedCharacter(cp)) clean = false;
          o += encodeUtf8(cp, o);
          break;
        }
        default:  // " \ /
          *o++ = e;
          if (e != '/') clean = false;
          break;
      }
      continue;
    }
    if (c < 0x80) {
      // A run of bytes that stand for themselves, a word at a time up to
      // the next backslash or non-ASCII byte. Each word is stored whole:
      // the room holds three bytes for every one of the text, and only the
      // bytes before the stop count.
      if (to - s < 8) {
        *o++ = static_cast<char>(c);
        ++s;
        continue;
      }
      do {
        const uint64_t w = loadWord(s);
        std::memcpy(o, s, 8);
        if (const uint64_t stop = bytesEqual(w, '\\') | nonAsciiBytes(w); stop != 0) {
          const size_t n = static_cast<size_t>(std::countr_zero(stop)) / 8;  // at least one: c is plain
          o += n;
          s += n;
          break;
        }
        o += 8;
        s += 8;
      } while (to - s >= 8);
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
  return Value::string(std::string_view(out, used), clean);
}

inline Value Reader::closeObject() {
  const size_t start = frames_.back().start;
  frames_.pop_back();
  Member* first = members_.data() + start;
  const size_t n = members_.size() - start;
  if (n == 0) return Value::object(nullptr, 0);
  Member* members = arena_.allocate<Member>(n);
  const size_t kept = order_.arrange(first, n, members);
  if (kept < n) arena_.shrinkLast(members, kept * sizeof(Member));
  members_.resize(start);
  return Value::object(members, kept);
}

inline Value Reader::closeArray() {
  const size_t start = frames_.back().start;
  frames_.pop_back();
  const size_t n = values_.size() - start;
  if (n == 0) return Value::array(nullptr, 0);
  const Value* first = values_.data() + start;
  Value* elements = arena_.copy(first, n);
  values_.resize(start);
  return Value::array(elements, n);
}

}  // namespace

std::string displayByte(unsigned char c) {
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
        s += kHexDigits[c >> 4];
        s += kHexDigits[c & 15];
      } else if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
        s += "\\u00";
        s += kHexDigits[c >> 4];
        s += kHexDigits[c & 15];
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

namespace {

Error finishReading(Document& doc, std::string_view path, Reader& reader, bool ok, Value root, TextPlace* place);

}  // namespace

Error readDocument(Document& doc, std::string_view path, TextPlace* place) {
  // About as many bytes of nodes as of text, where the text's size is known.
  doc.arena().expect(doc.input().fileSize());
  Reader reader(doc);
  Value root;
  bool ok = false;
  // The arena or a working array that cannot grow: the document does not
  // fit in memory.
  const Error e = unlessOutOfMemory("read " + std::string(path), [&] {
    ok = reader.run(&root);
    return Error();
  });
  doc.input().finish();
  if (!e.ok()) return e;
  return finishReading(doc, path, reader, ok, root, place);
}

namespace {

// The 1-based line and byte column of the byte at offset in text (of the
// end when offset is text's size). Counted only when an error needs it.
TextPlace placeOf(std::string_view text, size_t offset) {
  TextPlace place;
  size_t lineStart = 0;
  place.line = 1;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(text.data() + offset - p)))) != nullptr; ++p) {
    ++place.line;
    lineStart = static_cast<size_t>(p - text.data()) + 1;
  }
  place.column = offset - lineStart + 1;
  return place;
}

Error finishReading(Document& doc, std::string_view path, Reader& reader, bool ok, Value root, TextPlace* place) {
  if (!ok) {
    if (place != nullptr && (reader.failure_ == Failure::kSyntax || reader.failure_ == Failure::kUnexpectedEof)) {
      const InputBuffer& in = doc.input();
      *place = placeOf(std::string_view(in.begin(), in.size()), std::min(reader.offset(), in.size()));
    }
    switch (reader.failure_) {
      case Failure::kEof:
        if (place != nullptr) place->noValue = true;
        return Error::make("EOF");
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
    return Error::make(std::string("top-level value is ") + kindWords(root.kind()) + ", expected an object");
  }
  doc.root() = root;
  return Error();
}

}  // namespace
}  // namespace tarnwick