#include "lib/unicode_lower.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tarnwick {
namespace {

// Every stride-th code point from first to last lower-cases to itself + delta.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;  // 1 or 2
  std::int32_t delta;
};

#include "lib/unicode_lower_table.inc"

char32_t lowerCodePoint(char32_t c) {
  const auto* run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                     [](char32_t value, const LowerRun& r) { return value < r.first; });
  if (run == std::begin(kLowerRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return c + static_cast<std::uint32_t>(run->delta);  // modular, so a negative delta subtracts
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence at the start of `s`; returns its
// length, or 0 if the bytes there are not one (overlong form, surrogate,
// value above U+10FFFF, stray or missing continuation byte).
std::size_t decode(std::string_view s, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t length;
  unsigned char low = 0x80;  // range of the second byte, narrowed for E0, ED, F0 and F4
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (b0 == 0xED) high = 0x9F;  // U+D800..DFFF are surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;   // shorter forms are overlong
    if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (s.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < low || b1 > high) return 0;
  c = (c << 6) | (b1 & 0x3Fu);
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return 0;
    c = (c << 6) | (b & 0x3Fu);
  }
  return length;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string toLowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i];
    if (static_cast<unsigned char>(byte) < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = decode(text.substr(i), c);
    if (length == 0) {
      out += byte;  // not well-formed: kept, and decoding resumes at the next byte
      ++i;
      continue;
    }
    encode(lowerCodePoint(c), out);
    i += length;
  }
  return out;
}

}  // namespace tarnwick
