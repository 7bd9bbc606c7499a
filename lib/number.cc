#include "lib/number.h"

#include <dragonbox/dragonbox.h>
#include <fast_float/fast_float.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "lib/byte_scan.h"

#if defined(__i386__) && !defined(__SSE2_MATH__)
#include <fpu_control.h>
#endif

namespace tarnwick {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr char kZeros[] = "00000000000000000000000000000000";

// Writes the decimal digits of n (below 10^8) to the end of the room
// before end; returns where they start.
char* writeSmall(uint32_t n, char* end) {
  char* p = end;
  while (n >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * n, 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return p;
}

constexpr uint64_t kPowersOfTen[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
    1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
    10000000000000000000ull,
};

// The number of decimal digits of n (not zero).
int decimalLength(uint64_t n) {
  const int guess = (std::bit_width(n) * 1233) >> 12;  // log10(2) is about 1233 / 4096
  return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

// A number's digits are written to a DigitBuffer, ending at its 20th
// byte, with 16 readable bytes after them, so the layout can move them in
// whole 16-byte pieces.
struct DigitBuffer {
  char bytes[40];
  char* end() { return bytes + 20; }
};

inline void copy16(char* dst, const char* src) { std::memcpy(dst, src, 16); }

#ifdef TARNWICK_SSE2
// The eight decimal digits of v (below 10^8), one in each 16-bit lane,
// the first in the lowest: v is split into two groups of four, and each
// group's digits come from multiplications by fixed-point reciprocals of
// 1000, 100, 10 and 1, minus ten times the digits before.
[[gnu::always_inline]] inline __m128i digitLanes(uint32_t v) {
  const uint32_t high = v / 10000, low = v % 10000;
  __m128i x = _mm_cvtsi32_si128(static_cast<int>((high | low << 16) << 2));  // four times each, for precision
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_unpacklo_epi32(x, x);  // high four times, then low four times
  x = _mm_mulhi_epu16(x, _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768));
  x = _mm_mulhi_epu16(x, _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768));
  // x holds the leading one, two, three and four digits of each group.
  const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(x, _mm_set1_epi16(10)), 16);
  return _mm_sub_epi16(x, tens);
}

// Writes the 16 decimal digits of n (below 10^16, with leading zeros) at p.
inline void write16Digits(uint64_t n, char* p) {
  const auto high = static_cast<uint32_t>(n / 100000000), low = static_cast<uint32_t>(n % 100000000);
  const __m128i digits = _mm_packus_epi16(digitLanes(high), digitLanes(low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi8(digits, _mm_set1_epi8('0')));
}
#else
// Writes the 8 decimal digits of n (below 10^8, with leading zeros) at p.
[[gnu::always_inline]] inline void write8Digits(uint32_t n, char* p) {
  const uint32_t hi = n / 10000, lo = n % 10000;
  std::memcpy(p, kDigitPairs + 2 * (hi / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (hi % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (lo / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (lo % 100), 2);
}

inline void write16Digits(uint64_t n, char* p) {
  write8Digits(static_cast<uint32_t>(n / 100000000), p);
  write8Digits(static_cast<uint32_t>(n % 100000000), p + 8);
}
#endif

// Writes the decimal digits of n (not zero) to the end of buf; returns
// where they start.
inline char* writeDecimal(uint64_t n, DigitBuffer& buf) {
  char* const end = buf.end();
  std::memset(end, 0, 16);
  if (n < 100) return writeSmall(static_cast<uint32_t>(n), end);
  if (n < 10000000000000000ull) {
    write16Digits(n, end - 16);
    return end - decimalLength(n);
  }
  write16Digits(n % 10000000000000000ull, end - 16);
  return writeSmall(static_cast<uint32_t>(n / 10000000000000000ull), end - 16);
}

#if defined(__i386__) && !defined(__SSE2_MATH__)
// An x87 FPU computes with 64-bit mantissas and rounds once more when it
// stores a double, while the library's product of a mantissa and a power
// of ten is exact only when rounded once, to a double's 53 bits: the
// conversion runs with the FPU's precision set to those (and apart, so no
// arithmetic moves across the switch).
[[gnu::noinline]] std::errc convertText(std::string_view text, double& d) {
  return fast_float::from_chars(text.data(), text.data() + text.size(), d).ec;
}
std::errc fromChars(std::string_view text, double& d) {
  fpu_control_t saved;
  _FPU_GETCW(saved);
  fpu_control_t rounded = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
  _FPU_SETCW(rounded);
  const std::errc ec = convertText(text, d);
  _FPU_SETCW(saved);
  return ec;
}
#else
[[gnu::always_inline]] inline std::errc fromChars(std::string_view text, double& d) {
  return fast_float::from_chars(text.data(), text.data() + text.size(), d).ec;
}
#endif

}  // namespace

double numberValue(std::string_view text) {
  double d = 0;
  // Some versions of the library report a value past either end of the
  // doubles as out of range, and may leave d as it was: that value is
  // worked out here.
  if (fromChars(text, d) == std::errc::result_out_of_range) {
    d = outOfRangeValue(text);
  }
  return d;
}

double outOfRangeValue(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  // The power of ten of the first significant digit before the exponent:
  // that of the first digit where the integer part is not 0 (it has no
  // leading zeros), else that of the first non-zero digit after the point.
  const size_t intCount = countDigits(p, end);
  p += intCount;
  int64_t lead = static_cast<int64_t>(intCount) - 1;
  if (intCount == 1 && p[-1] == '0' && p < end && *p == '.') {
    for (++p, lead = -1; p < end && *p == '0'; ++p) --lead;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  int64_t exponent = 0;
  if (p < end) {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) {
      if (exponent < 1000000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  const double magnitude = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

NumberParse parseNumber(std::string_view text, double* out) {
  // Past the largest double the result is an infinity; below the smallest,
  // a zero of the number's sign.
  const double d = numberValue(text);
  if (std::isinf(d)) return NumberParse::kOverflow;
  *out = d;
  return NumberParse::kOk;
}

namespace {

// Lays a number out from its significant digits (nd of them, at most 17,
// the first non-zero, the last non-zero unless nd is 1, with 16 readable
// bytes after them) and the power of ten of its first digit. Zero and
// magnitudes in [1e-6, 1e21) are written in plain notation; others as the
// digits with a point after the first (when there are several), "e", the
// exponent's sign and the exponent: at least two digits when positive
// (1e+21), no leading zeros when negative (1e-7). Digits are moved in
// whole 16-byte pieces, and the bytes past them are overwritten next.
inline size_t layOut(bool negative, const char* digits, int nd, int exp10, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  if (exp10 >= 0 && exp10 < 21) {
    if (nd <= exp10 + 1) {  // an integer: the digits, then zeros
      std::memcpy(o, digits, static_cast<size_t>(nd));
      o += nd;
      std::memcpy(o, kZeros, static_cast<size_t>(exp10 + 1 - nd));
      o += exp10 + 1 - nd;
      return static_cast<size_t>(o - out);
    }
    // The point after the first exp10 + 1 digits: 16 at most, as are
    // those after it.
    copy16(o, digits);
    o[exp10 + 1] = '.';
    copy16(o + exp10 + 2, digits + exp10 + 1);
    return static_cast<size_t>(o + nd + 1 - out);
  }
  if (exp10 < 0 && exp10 >= -6) {
    std::memcpy(o, "0.000000", 8);  // "0." and the zeros after the point
    o += 2 + (-exp10 - 1);
    copy16(o, digits);
    if (nd > 16) copy16(o + 16, digits + 16);
    return static_cast<size_t>(o + nd - out);
  }
  copy16(o + 1, digits);  // the first digit goes before the point
  if (nd > 16) copy16(o + 17, digits + 16);
  o[0] = digits[0];
  if (nd > 1) {
    o[1] = '.';
    o += nd + 1;
  } else {
    ++o;
  }
  *o++ = 'e';
  *o++ = exp10 < 0 ? '-' : '+';
  const unsigned e = static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10);
  if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
  if (e >= 10 || exp10 >= 0) {
    std::memcpy(o, kDigitPairs + 2 * (e % 100), 2);
    o += 2;
  } else {
    *o++ = static_cast<char>('0' + e);
  }
  return static_cast<size_t>(o - out);
}

// The shortest decimal that reads back as d (finite, not zero), ties to
// the digits nearest its exact value: a significand without trailing
// zeros, and the power of ten of its last digit. Its sign is d's.
struct Decimal {
  uint64_t significand;
  int exponent;
};
inline Decimal shortestDecimal(double d) {
  const auto r = jkj::dragonbox::to_decimal(d, jkj::dragonbox::policy::sign::ignore);
  return {r.significand, r.exponent};
}

// Writes decimal's digits and lays them out.
inline size_t layOutDecimal(bool negative, Decimal decimal, char* out) {
  DigitBuffer buf;
  const char* digits = writeDecimal(decimal.significand, buf);
  const auto nd = static_cast<int>(buf.end() - digits);
  return layOut(negative, digits, nd, decimal.exponent + nd - 1, out);
}

size_t writeZero(bool negative, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  *o++ = '0';
  return static_cast<size_t>(o - out);
}

// The value of the n decimal digits at p (n at most 15), eight at a time.
uint64_t readDigits(const char* p, size_t n) {
  uint64_t value = 0;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = (littleEndian(w) & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;      // pairs of digits
    w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;  // fours
    value = value * 100000000 + ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
  }
  for (; n > 0; --n, ++p) value = value * 10 + static_cast<uint64_t>(*p - '0');
  return value;
}

// The value of the intCount digits at intDigits followed by the fracCount
// digits after the point (at most 15 in all).
uint64_t mantissaOf(const char* intDigits, size_t intCount, size_t fracCount) {
  return readDigits(intDigits, intCount) * kPowersOfTen[fracCount] + readDigits(intDigits + intCount + 1, fracCount);
}

// The parts of the number text [p, end), its sign passed.
NumberParts partsOf(const char* p, const char* end) {
  const size_t intCount = countDigits(p, end);
  p += intCount;
  size_t fracCount = 0;
  if (p < end && *p == '.') {
    ++p;
    fracCount = countDigits(p, end);
    p += fracCount;
  }
  const bool hasExponent = p < end;  // 'e' or 'E'
  int32_t exponent = 0;
  if (hasExponent) {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // A digit's value is its low four bits; the bound keeps the exponent in
    // range however many digits follow.
    for (; p < end; ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p & 0x0f);
    }
    if (negativeExponent) exponent = -exponent;
  }
  return NumberParts(intCount, fracCount, hasExponent, exponent);
}

}  // namespace

// Numbers are written as the shortest decimal that reads back as the same
// double (ties go to the digits nearest the exact value), laid out as
// layOut says. Negative zero is "-0".
size_t formatNumber(double d, char* out) {
  if (d == 0) return writeZero(std::signbit(d), out);
  return layOutDecimal(std::signbit(d), shortestDecimal(d), out);
}

size_t formatNumberTextWorkedOut(std::string_view text, char* out, NumberParts parts) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!parts.known()) parts = partsOf(p, end);
  // The digits before and after the point, and the exponent.
  const char* const intDigits = p;
  const size_t intCount = parts.intCount();
  const size_t fracCount = parts.fracCount();
  // More than 15 digits: the value decides.
  if (intCount + fracCount > 15) return formatNumber(numberValue(text), out);
  const char* const fracDigits = intDigits + intCount + 1;  // past the point, where there is one
  const bool hasExponent = parts.hasExponent();
  const int64_t exponent = parts.exponent();
  // Text without an exponent whose integer part starts with a non-zero
  // digit (or is all there is) and whose fraction does not end in zero is
  // already laid out as layOut would lay out its digits, and its digits
  // are few enough to be the shortest themselves (see below): the text is
  // its own written form.
  if (!hasExponent && (fracCount == 0 || (fracDigits[fracCount - 1] != '0' && *intDigits != '0'))) {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  // The number is exactly mantissa times ten to the power.
  uint64_t mantissa = mantissaOf(intDigits, intCount, fracCount);
  if (mantissa == 0) return writeZero(negative, out);
  int64_t power = exponent - static_cast<int64_t>(fracCount);
  while (mantissa % 10 == 0) {
    mantissa /= 10;
    ++power;
  }
  const int count = decimalLength(mantissa);
  const int64_t exp10 = power + count - 1;  // the power of ten of the first digit
  // Up to 15 significant digits, distinct decimals of the normal range
  // read as distinct doubles, so no shorter text reads back as the same
  // double: the digits themselves are the shortest. Outside that range
  // the value decides.
  if (exp10 < -307 || exp10 > 307) return formatNumber(numberValue(text), out);
  DigitBuffer buf;
  return layOut(negative, writeDecimal(mantissa, buf), count, static_cast<int>(exp10), out);
}

}  // namespace tarnwick
