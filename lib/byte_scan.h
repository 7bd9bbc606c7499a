#pragma once
// Word-at-a-time scanning of string bytes: the bytes that are not
// copiedAsIs (json_writer.h, where the escape set is defined), found 8 or
// 16 at a time. json_writer_test checks every byte against that set.

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

#ifdef __SSE2__
// The same for the 16 bytes at p, exactly: bit i is set when byte i may
// need more than a plain copy.
inline uint32_t specialBytes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, both the control bytes and the non-ASCII ones
  // (0x80 and up, negative) lie below 0x20.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}
#endif

// The first byte in [p, end) that may need more than a plain copy inside a
// string, looked for 16 or 8 bytes at a time; or, where none is found that
// way, the place where fewer than 8 bytes are left (the caller looks at
// those one by one).
inline const char* skipPlainBytes(const char* p, const char* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    if (const uint32_t special = specialBytes16(p); special != 0) return p + std::countr_zero(special);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (const uint64_t special = specialBytes(w); special != 0) return p + std::countr_zero(special) / 8;
    p += 8;
  }
  return p;
}

}  // namespace tarnwick
