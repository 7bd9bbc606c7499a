#pragma once
// Word-at-a-time scanning of string bytes.

#include <cstdint>

namespace tarnwick {

// The bytes of v that may need more than a plain copy inside a string (a
// quote, a backslash, a control byte, <, >, & or a non-ASCII byte), as
// their high bits. The lowest set bit is exact: it marks the first such
// byte; bytes above it may be marked falsely.
inline uint64_t specialBytes(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto hasZero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t control = (v - kOnes * 0x20) & ~v & kHigh;
  return control | hasZero(v ^ (kOnes * '"')) | hasZero(v ^ (kOnes * '\\')) | hasZero(v ^ (kOnes * '<')) |
         hasZero(v ^ (kOnes * '>')) | hasZero(v ^ (kOnes * '&')) | (v & kHigh);
}

}  // namespace tarnwick
