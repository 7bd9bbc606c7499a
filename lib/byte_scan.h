#pragma once
// Word-at-a-time work on bytes: scanning number digits and string bytes
// (the bytes that are not copiedAsIs, json_writer.h, where the escape set
// is defined, found 8 or 16 at a time; json_writer_test checks every byte
// against that set).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The paths that look at 16 bytes at once use SSE2 where the compiler
// offers it. A build with TARNWICK_SCALAR takes the word-at-a-time paths
// everywhere, as on machines without SSE2, so that the tests run them too.
#if defined(__SSE2__) && !defined(TARNWICK_SCALAR)
#define TARNWICK_SSE2 1
#include <emmintrin.h>
#endif

namespace tarnwick {

// The word-at-a-time code below reads a word's first byte in its low bits,
// whatever the machine's byte order: a carry or borrow runs from a byte to
// the bytes after it, and std::countr_zero finds the first byte marked. On
// a big-endian machine the bytes are swapped on load; elsewhere this is a
// plain load.
inline uint64_t littleEndian(uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(w);
  return w;
}
inline uint32_t littleEndian(uint32_t w) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(w);
  return w;
}
// The 8 bytes at p, the first in the low bits.
inline uint64_t loadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return littleEndian(w);
}

inline constexpr uint64_t kByteOnes = 0x0101010101010101ull;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ull;

// The bytes of v equal to c, as their high bits. The lowest set bit is
// exact: it marks the first such byte; bytes above it may be marked
// falsely.
inline uint64_t bytesEqual(uint64_t v, char c) {
  const uint64_t x = v ^ (kByteOnes * static_cast<unsigned char>(c));
  return (x - kByteOnes) & ~x & kByteHighs;
}
// The non-ASCII bytes of v, as their high bits, exactly.
inline uint64_t nonAsciiBytes(uint64_t v) { return v & kByteHighs; }

// The bytes of v that may need more than a plain copy inside a string (a
// quote, a backslash, a control byte, <, >, & or a non-ASCII byte), as
// their high bits. The lowest set bit is exact, as in bytesEqual.
inline uint64_t specialBytes(uint64_t v) {
  const uint64_t control = (v - kByteOnes * 0x20) & ~v & kByteHighs;
  return control | bytesEqual(v, '"') | bytesEqual(v, '\\') | bytesEqual(v, '<') | bytesEqual(v, '>') |
         bytesEqual(v, '&') | nonAsciiBytes(v);
}

#ifdef TARNWICK_SSE2
// The same for the 16 bytes at p, exactly: bit i is set when byte i may
// need more than a plain copy.
inline uint32_t specialBytes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, both the control bytes and the non-ASCII ones
  // (0x80 and up, negative) lie below 0x20.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  // Two bytes in one comparison: '"' (0x22) and '&' (0x26) are the only
  // bytes that become 0x26 with bit 2 set; '<' (0x3C) and '>' (0x3E) the
  // only ones that become 0x3E with bit 1 set.
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}
#endif

// The number of spaces at the start of [p, end), 16 or 8 at a time: the
// indentation of a line.
inline size_t countSpaces(const char* p, const char* end) {
  const char* q = p;
#ifdef TARNWICK_SSE2
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const auto spaces = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    if (spaces != 0xffff) return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_one(spaces));
  }
#else
  for (; end - q >= 8; q += 8) {
    const uint64_t other = loadWord(q) ^ (kByteOnes * ' ');
    if (other != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_zero(other)) / 8;
  }
#endif
  while (q < end && *q == ' ') ++q;
  return static_cast<size_t>(q - p);
}

// The first byte in [p, end) that may need more than a plain copy inside a
// string, looked for 16 or 8 bytes at a time; or, where none is found that
// way, the place where fewer than 8 bytes are left (the caller looks at
// those one by one).
inline const char* skipPlainBytes(const char* p, const char* end) {
#ifdef TARNWICK_SSE2
  while (end - p >= 16) {
    if (const uint32_t special = specialBytes16(p); special != 0) return p + std::countr_zero(special);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    const uint64_t w = loadWord(p);
    if (const uint64_t special = specialBytes(w); special != 0) return p + std::countr_zero(special) / 8;
    p += 8;
  }
  return p;
}

// The number of decimal digits at the start of [p, end): the first 16 at
// once where the range has them (most numbers end within them), then 8 at
// a time. In a word, a byte is a digit when its high half is 3 and adding
// 6 to it does not carry out of its low half; carries only run towards
// later bytes, so the first byte that is no digit is always found. Fewer
// than 8 bytes left are looked at in the last word of the range, when the
// range has one.
inline size_t countDigits(const char* p, const char* end) {
  constexpr uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t kThrees = 0x3030303030303030ull;
  if (end - p < 8) {
    const char* q = p;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    return static_cast<size_t>(q - p);
  }
  const char* q = p;
#ifdef TARNWICK_SSE2
  if (end - p >= 16) {
    // Compared as signed bytes, non-ASCII ones are negative: no digits.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const auto digits = static_cast<uint32_t>(_mm_movemask_epi8(digit));
    if (digits != 0xffff) return static_cast<size_t>(std::countr_one(digits));
    q += 16;
  }
#endif
  for (;;) {
    const ptrdiff_t left = end - q;
    if (left <= 0) return static_cast<size_t>(q - p);
    uint64_t w;
    if (left >= 8) {
      w = loadWord(q);
    } else {
      // The range's last word, its bytes before q shifted out: the zero
      // bytes shifted in count as no digits.
      w = loadWord(end - 8) >> 8 * (8 - left);
    }
    const uint64_t notDigit = ((w & kHighHalves) ^ kThrees) | (((w + 0x0606060606060606ull) & kHighHalves) ^ kThrees);
    if (notDigit != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(std::countr_zero(notDigit)) / 8;
    q += 8;
  }
}

// Copies n bytes; short runs, most names, strings and numbers, in at most
// two overlapping loads and stores instead of a call.
[[gnu::always_inline]] inline void copyBytes(char* dst, const char* src, size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

}  // namespace tarnwick
