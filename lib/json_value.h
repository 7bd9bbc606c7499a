#pragma once
// The document value: one JSON value in 16 bytes. Strings point into the
// document's input buffer (when they needed no decoding) or into its arena;
// arrays and objects point to arrays of elements or members in the arena.
// An object's members are kept in ascending byte order of their names with
// unique names, so lookups are binary searches and writing needs no sort.
// Values are trivially copyable: copying one shares its contents.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/arena.h"
#include "lib/input_buffer.h"
#include "lib/number.h"

namespace tarnwick {

enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// A kind in the words of tarnwick's messages: "null", "a boolean", "a
// number", "a string", "an array", "an object".
constexpr const char* kindWords(Kind k) {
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

struct Member;

class Value {
 public:
  Value() : meta_(static_cast<uint64_t>(Kind::kNull)), bits_(0) {}

  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(b ? Kind::kTrue : Kind::kFalse, 0); }
  // A number; text, when given, is the text it was read from, kept so the
  // writer can work the written form out of it.
  static Value number(double d, std::string_view text = {}) {
    Value v(Kind::kNumber, 0);
    v.meta_ |= kHasValue;
    v.num_ = d;
    if (keepsNumberText(text)) v.meta_ |= text.size() << 8 | static_cast<uint64_t>(address(text)) << 16;
    return v;
  }
  // A number known by its text alone: its value is worked out from the
  // text when asked for, so a number written as it was read is never
  // converted. parts are the text's (number.h), kept for the writer.
  // REQUIRES: keepsNumberText(text), parts known, and text matches the
  // number grammar with a magnitude no double overflows at.
  static Value numberFromText(std::string_view text, NumberParts parts) {
    Value v(Kind::kNumber, 0);
    v.meta_ |= text.size() << 8 | static_cast<uint64_t>(address(text)) << 16;
    v.bits_ = parts.word();
    return v;
  }
  // Whether a number can keep text as its text.
  static bool keepsNumberText(std::string_view text) {
    return !text.empty() && text.size() < 256 && address(text) < (uint64_t{1} << 48);
  }
  // A string; clean says it holds only characters the writer copies as
  // they are (so it needs no second look).
  static Value string(std::string_view s, bool clean = false) {
    Value v(Kind::kString, s.size());
    if (clean) v.meta_ |= kClean;
    v.str_ = s.data();
    return v;
  }
  static Value array(Value* elems, size_t n) {
    Value v(Kind::kArray, n);
    v.elems_ = elems;
    return v;
  }
  // REQUIRES: members sorted by name, names unique.
  static Value object(Member* members, size_t n) {
    Value v(Kind::kObject, n);
    v.members_ = members;
    return v;
  }

  Kind kind() const { return static_cast<Kind>(meta_ & 0x0f); }
  bool isNull() const { return kind() == Kind::kNull; }
  bool isObject() const { return kind() == Kind::kObject; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isString() const { return kind() == Kind::kString; }

  // The element, member or byte count. REQUIRES: not a number.
  size_t size() const { return static_cast<size_t>(meta_ >> 8); }
  double asNumber() const { return (meta_ & kHasValue) != 0 ? num_ : numberValue(numberText()); }
  // The text a number was read from, or empty (also when it was long).
  std::string_view numberText() const {
    return {reinterpret_cast<const char*>(static_cast<uintptr_t>(meta_ >> 16)), static_cast<size_t>(meta_ >> 8 & 0xff)};
  }
  // The parts of numberText() where the reader gave them, else parts not
  // known.
  NumberParts numberParts() const { return NumberParts::fromWord((meta_ & kHasValue) != 0 ? 0 : bits_); }
  std::string_view asString() const { return {str_, size()}; }
  bool cleanString() const { return (meta_ & kClean) != 0; }
  Value* elements() const { return elems_; }
  Member* members() const { return members_; }

  // The member named name, or nullptr. REQUIRES: isObject().
  Member* find(std::string_view name) const;

 private:
  static constexpr uint64_t kClean = 0x10;     // of strings
  static constexpr uint64_t kHasValue = 0x10;  // of numbers: num_ holds the value
  static uintptr_t address(std::string_view s) { return reinterpret_cast<uintptr_t>(s.data()); }
  Value(Kind k, uint64_t n) : meta_(static_cast<uint64_t>(k) | (n << 8)), bits_(0) {}

  // Bits 0-3 the kind, bit 4 the clean mark of strings, bits 8-63 the size.
  // Numbers keep their text's length in bits 8-15 and its address in 16-63,
  // and in bit 4 whether num_ holds their value (else bits_ holds the
  // text's parts).
  uint64_t meta_;
  union {
    double num_;
    const char* str_;
    Value* elems_;
    Member* members_;
    uint64_t bits_;
  };
};

// A member's name in one word, as members are the bulk of most documents:
// a name of up to kMaxShortName bytes keeps its address in bits 0-47, its
// length in bits 48-62 and its clean mark (see Value::string) in bit 63; a
// longer one keeps the address of a string Value stored elsewhere, with
// all length bits set.
class Name {
 public:
  static constexpr size_t kMaxShortName = 0x7ffe;

  Name() : bits_(0) {}
  // REQUIRES: s is a string of at most kMaxShortName bytes.
  Name(const Value& s) : bits_(shortBits(s)) {}  // NOLINT: a short string is a name
  // s, of any length; a long one is kept at *slot, which must stay there.
  static Name of(const Value& s, Value* slot) {
    if (s.size() <= kMaxShortName) return Name(s);
    *slot = s;
    Name n;
    n.bits_ = reinterpret_cast<uintptr_t>(slot) | kLong;
    return n;
  }
  // Whether s fits in a name without a slot.
  static bool isShort(const Value& s) { return s.size() <= kMaxShortName; }

  std::string_view asString() const {
    if ((bits_ & kLong) == kLong) return outOfLine().asString();
    return {reinterpret_cast<const char*>(bits_ & kAddress), static_cast<size_t>(bits_ >> 48 & 0x7fff)};
  }
  size_t size() const { return asString().size(); }
  bool cleanString() const {
    if ((bits_ & kLong) == kLong) return outOfLine().cleanString();
    return (bits_ >> 63) != 0;
  }
  // Whether the name is short and clean: kept in this word alone, its
  // bytes written as they are (a long name is never taken as one).
  bool shortAndClean() const { return (bits_ >> 63) != 0; }
  // REQUIRES: shortAndClean() (or any short name).
  const char* shortData() const { return reinterpret_cast<const char*>(bits_ & kAddress); }
  size_t shortSize() const { return static_cast<size_t>(bits_ >> 48 & 0x7fff); }
  // The name as a string value.
  Value value() const { return (bits_ & kLong) == kLong ? outOfLine() : Value::string(asString(), cleanString()); }

 private:
  static constexpr uint64_t kAddress = (uint64_t{1} << 48) - 1;
  static constexpr uint64_t kLong = uint64_t{0x7fff} << 48;
  static uint64_t shortBits(const Value& s) {
    return reinterpret_cast<uintptr_t>(s.asString().data()) | static_cast<uint64_t>(s.size()) << 48 |
           static_cast<uint64_t>(s.cleanString()) << 63;
  }
  const Value& outOfLine() const { return *reinterpret_cast<const Value*>(bits_ & kAddress); }

  uint64_t bits_;
};

struct Member {
  Name name;
  Value value;
};

static_assert(sizeof(Value) == 16);
static_assert(sizeof(Member) == 24);

// Whether name a sorts before name b: bytes compared as unsigned values,
// a proper prefix first.
inline bool nameBefore(std::string_view a, std::string_view b) { return a < b; }

inline Member* Value::find(std::string_view name) const {
  Member* lo = members_;
  size_t n = size();
  while (n > 0) {
    size_t half = n / 2;
    if (nameBefore(lo[half].name.asString(), name)) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  if (lo != members_ + size() && lo->name.asString() == name) return lo;
  return nullptr;
}

// One document: its root value (an object, or null for an absent document)
// and the storage its values live in.
class Document {
 public:
  explicit Document(size_t streamLimit = InputBuffer::kDefaultStreamLimit) : input_(streamLimit) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value& root() { return root_; }
  const Value& root() const { return root_; }
  bool absent() const { return root_.isNull(); }
  Arena& arena() { return arena_; }
  InputBuffer& input() { return input_; }
  const InputBuffer& input() const { return input_; }

 private:
  InputBuffer input_;
  Arena arena_;
  Value root_;
};

}  // namespace tarnwick
