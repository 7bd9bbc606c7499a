#pragma once
// Number conversion for documents: decimal text to double and back.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

enum class NumberParse { kOk, kOverflow };

// Integers up to 2^53 are exact in a double.
inline constexpr uint64_t kExactIntegers = uint64_t{1} << 53;
// The largest power of ten exact in a double.
inline constexpr int kExactPowerOfTen = 22;

// mantissa × 10^power, correctly rounded: both factors are exact in a
// double, so one multiplication or division rounds once.
// REQUIRES: mantissa <= kExactIntegers, |power| <= kExactPowerOfTen.
inline double exactScaled(uint64_t mantissa, int power) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto m = static_cast<double>(mantissa);
  return power >= 0 ? m * kPowers[power] : m / kPowers[-power];
}

// Converts a number that already matches the document grammar
// (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?) to the nearest double.
// A magnitude that rounds past the largest double is kOverflow; one too
// small to represent becomes a zero that keeps its sign.
NumberParse parseNumber(std::string_view text, double* out);

// Whether text (matching the grammar above) is already what formatNumber
// writes for its value, so it can be copied instead: at most 15 significant
// digits without trailing fraction zeros, written as an integer, as a plain
// decimal of at least 1e-6 in magnitude, or in exponent form (1.5e-7,
// 6.02e+23) for magnitudes outside [1e-6, 1e21) within the normal range.
// (Up to 15 significant digits, distinct decimals read as distinct normal
// doubles, so no shorter text reads back as the same double.)
bool isCanonicalNumberText(std::string_view text);

// What formatNumber writes for the value of text (matching the grammar
// above), made from text's own digits: 0 when text has more than 15
// significant digits or lies outside [1e-307, 1e308) in magnitude, as it
// then cannot tell. (Without trailing zeros, 15 digits or fewer are the
// shortest that read back as their double; see isCanonicalNumberText.)
size_t formatDecimalText(std::string_view text, char* out);

// The longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;

// Writes d (finite) to out and returns the length. See number.cc for the
// format.
size_t formatNumber(double d, char* out);

}  // namespace tarnwick
