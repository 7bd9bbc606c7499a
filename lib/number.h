#pragma once
// Number conversion for documents: decimal text to double and back.

#include <cstddef>
#include <string_view>

namespace tarnwick {

enum class NumberParse { kOk, kOverflow };

// Converts a number that already matches the document grammar
// (-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?) to the nearest double.
// A magnitude that rounds past the largest double is kOverflow; one too
// small to represent becomes a zero that keeps its sign.
NumberParse parseNumber(std::string_view text, double* out);

// The value of text, which matches the grammar above and whose magnitude
// does not overflow a double.
double numberValue(std::string_view text);

// Whether text (matching the grammar above) is already what formatNumber
// writes for its value, so it can be copied instead: at most 15 significant
// digits without trailing fraction zeros, written as an integer, as a plain
// decimal of at least 1e-6 in magnitude, or in exponent form (1.5e-7,
// 6.02e+23) for magnitudes outside [1e-6, 1e21) within the normal range.
// (Up to 15 significant digits, distinct decimals read as distinct normal
// doubles, so no shorter text reads back as the same double.)
bool isCanonicalNumberText(std::string_view text);

// The longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;

// Writes d (finite) to out and returns the length. See number.cc for the
// format.
size_t formatNumber(double d, char* out);

}  // namespace tarnwick
