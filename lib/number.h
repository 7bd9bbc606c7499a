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

// The longest text formatNumber writes.
inline constexpr size_t kMaxNumberText = 32;

// Writes d (finite) to out and returns the length. See number.cc for the
// format.
size_t formatNumber(double d, char* out);

// Writes the number text (matching the grammar above, its magnitude within
// the doubles) stands for to out, in formatNumber's form, and returns the
// length: what formatNumber writes for its value, worked out from the
// digits alone where they are few enough to be the shortest themselves.
size_t formatNumberText(std::string_view text, char* out);

}  // namespace tarnwick
