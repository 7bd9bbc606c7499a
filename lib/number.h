#pragma once
// Number conversion for documents: decimal text to double and back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick {

enum class NumberParse { kOk, kOverflow };

// Converts a number that already matches the document grammar
// (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?) to the nearest double.
// A magnitude that rounds past the largest double is kOverflow; one too
// small to represent becomes a zero that keeps its sign.
NumberParse parseNumber(std::string_view text, double* out);

// The value of text, which matches the grammar above: an infinity of its
// sign where its magnitude rounds past the largest double.
double numberValue(std::string_view text);

// The value of text, which matches the grammar above and lies past either
// end of the doubles: an infinity of its sign where its magnitude is at
// least one, else a zero of its sign.
double outOfRangeValue(std::string_view text);

// The room formatNumber and formatNumberText need at out: their text and
// bytes past it that they may overwrite on the way (digits are moved in
// whole 16-byte pieces).
inline constexpr size_t kNumberRoom = 48;

// Writes d (finite) to out, which has kNumberRoom bytes of room, and
// returns the length. See number.cc for the format.
size_t formatNumber(double d, char* out);

// What checking a number's text tells of its parts: the digits before the
// point and after it, whether an exponent follows, and the exponent's
// value (its magnitude counted no further than past 100000). Kept in one
// word, which a Value stores as it is; that word is never zero for parts
// that are known, as a number has a digit before the point.
class NumberParts {
 public:
  // Parts not known.
  NumberParts() = default;
  // REQUIRES: intCount and fracCount below 256 (the text is shorter).
  NumberParts(size_t intCount, size_t fracCount, bool hasExponent, int32_t exponent)
      : word_(intCount | fracCount << 8 | static_cast<uint64_t>(hasExponent) << 16 |
              static_cast<uint64_t>(static_cast<uint32_t>(exponent)) << 32) {}
  static NumberParts fromWord(uint64_t word) {
    NumberParts parts;
    parts.word_ = word;
    return parts;
  }
  uint64_t word() const { return word_; }

  bool known() const { return word_ != 0; }
  size_t intCount() const { return word_ & 0xff; }
  size_t fracCount() const { return word_ >> 8 & 0xff; }
  size_t digitCount() const { return intCount() + fracCount(); }
  bool hasExponent() const { return (word_ >> 16 & 1) != 0; }
  int32_t exponent() const { return static_cast<int32_t>(word_ >> 32); }
  // No digits after a point and no exponent.
  bool integer() const { return (word_ & 0x1ff00) == 0; }

 private:
  // Bits 0-7 the digits before the point, 8-15 those after it, 16 whether
  // an exponent follows, 32-63 the exponent.
  uint64_t word_ = 0;
};

// formatNumberText for any text but an integer of up to 15 digits or a
// number of more than 15 digits with its parts.
size_t formatNumberTextWorkedOut(std::string_view text, char* out, NumberParts parts);

// Writes the number text (matching the grammar above, shorter than 256
// bytes, its magnitude within the doubles) stands for to out (kNumberRoom
// bytes of room), in formatNumber's form, and returns the length: what
// formatNumber writes for its value, worked out from the digits alone
// where there are at most 15 (few enough to be the shortest themselves),
// else from its value. parts are the text's, where known. An integer of
// up to 15 digits without exponent, the most common number, is its own
// written form (the grammar allows no leading zeros) and is copied here,
// inline; a number of more than 15 digits goes to its value from here.
inline size_t formatNumberText(std::string_view text, char* out, NumberParts parts = {}) {
  if (parts.known() && parts.integer() && parts.intCount() <= 15) {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  if (parts.known() && parts.digitCount() > 15) return formatNumber(numberValue(text), out);
  return formatNumberTextWorkedOut(text, out, parts);
}

}  // namespace tarnwick
