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

// The longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;
// The room formatNumber and formatNumberText need at out: their text and
// bytes past it that they may overwrite on the way (digits are moved in
// whole 16-byte pieces).
inline constexpr size_t kNumberRoom = 48;

// Writes d (finite) to out, which has kNumberRoom bytes of room, and
// returns the length. See number.cc for the format.
size_t formatNumber(double d, char* out);

// What checking a number's text tells of its parts, in one word: the
// number of digits before the point (bits 0-7) and after it (8-15),
// whether an exponent follows (16) and the exponent's value (32-63, its
// magnitude counted no further than past 100000). Never zero, as a
// number has at least one digit before the point.
inline uint64_t numberParts(size_t intCount, size_t fracCount, bool hasExponent, int32_t exponent) {
  return intCount | fracCount << 8 | static_cast<uint64_t>(hasExponent) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(exponent)) << 32;
}

// formatNumberText for any text but an integer of up to 15 digits or a
// number of more than 15 digits with its parts.
size_t formatNumberTextWorkedOut(std::string_view text, char* out, uint64_t parts);

// Writes the number text (matching the grammar above, shorter than 256
// bytes, its magnitude within the doubles) stands for to out (kNumberRoom
// bytes of room), in formatNumber's form, and returns the length: what
// formatNumber writes for its value, worked out from the digits alone
// where there are at most 15 (few enough to be the shortest themselves),
// else from its value. parts, when not zero, are the text's numberParts.
// An integer of up to 15 digits without exponent, the most common number,
// is its own written form (the grammar allows no leading zeros) and is
// copied here, inline; a number of more than 15 digits goes to its value
// from here.
inline size_t formatNumberText(std::string_view text, char* out, uint64_t parts = 0) {
  if (parts != 0 && (parts & 0x1ff00) == 0 && (parts & 0xff) <= 15) {  // no fraction, no exponent
    std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  if (parts != 0 && (parts & 0xff) + (parts >> 8 & 0xff) > 15) return formatNumber(numberValue(text), out);
  return formatNumberTextWorkedOut(text, out, parts);
}

}  // namespace tarnwick
