#include "lib/number.h"

#include <dragonbox/dragonbox.h>
#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/byte_scan.h"

namespace tarnwick {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the 8 decimal digits of n (below 10^8, with leading zeros) at p.
void write8Digits(uint32_t n, char* p) {
  const uint32_t hi = n / 10000, lo = n % 10000;
  std::memcpy(p, kDigitPairs + 2 * (hi / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (hi % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (lo / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (lo % 100), 2);
}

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

// Writes the decimal digits of n (below 10^20) to the end of the 20 bytes
// at buf; returns where they start. Eight digits at a time in 32-bit
// arithmetic.
char* writeDecimal(uint64_t n, char* buf) {
  char* p = buf + 20;
  while (n >= 100000000) {
    p -= 8;
    write8Digits(static_cast<uint32_t>(n % 100000000), p);
    n /= 100000000;
  }
  return writeSmall(static_cast<uint32_t>(n), p);
}

}  // namespace

double numberValue(std::string_view text) {
  double d = 0;
  fast_float::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

NumberParse parseNumber(std::string_view text, double* out) {
  // Past the largest double the result is an infinity; below the smallest,
  // a zero of the number's sign.
  const double d = numberValue(text);
  if (std::isinf(d)) return NumberParse::kOverflow;
  *out = d;
  return NumberParse::kOk;
}

bool isCanonicalNumberText(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '-') ++p;
  const bool zeroInteger = p < end && *p == '0';
  const size_t intDigits = countDigits(p, end);
  p += intDigits;
  if (p == end) return intDigits <= 15;
  size_t fracDigits = 0;
  size_t leadingZeros = 0;  // of the fraction, after a zero integer part
  if (*p == '.') {
    const char* fracStart = ++p;
    fracDigits = countDigits(p, end);
    p += fracDigits;
    if (fracDigits == 0 || p[-1] == '0') return false;  // trailing zeros are dropped
    if (zeroInteger) {
      while (fracStart[leadingZeros] == '0') ++leadingZeros;
    }
  }
  if (p == end) {
    if (zeroInteger) return leadingZeros <= 5 && fracDigits - leadingZeros <= 15;  // below 1e-6: exponent form
    return intDigits + fracDigits <= 15;
  }
  // Exponent form: one non-zero digit before the point, "e", a sign, and an
  // exponent without leading zeros that puts the value outside the plain
  // range. Subnormal magnitudes hold fewer digits, so they are left out.
  if (*p != 'e' || intDigits != 1 || zeroInteger || 1 + fracDigits > 15) return false;
  ++p;
  if (p == end || (*p != '+' && *p != '-')) return false;
  const bool negative = *p++ == '-';
  if (p == end || *p == '0') return false;
  int exponent = 0;
  for (; p < end; ++p) {
    exponent = exponent * 10 + (*p - '0');
    if (exponent > 307) return false;
  }
  return negative ? exponent >= 7 : exponent >= 21;
}

// Numbers are written as the shortest decimal that reads back as the same
// double (ties go to the digits nearest the exact value). Zero and
// magnitudes in [1e-6, 1e21) are written in plain notation; others as the
// digits with a point after the first (when there are several), "e", the
// exponent's sign and the exponent: at least two digits when positive
// (1e+21), no leading zeros when negative (1e-7). Negative zero is "-0".
size_t formatNumber(double d, char* out) {
  char* o = out;
  if (d == 0) {
    if (std::signbit(d)) *o++ = '-';
    *o++ = '0';
    return static_cast<size_t>(o - out);
  }
  const auto decimal = jkj::dragonbox::to_decimal(d);
  if (decimal.is_negative) *o++ = '-';
  char buf[20];
  const char* digits = writeDecimal(decimal.significand, buf);
  const auto nd = static_cast<int>(buf + 20 - digits);
  const int exp10 = decimal.exponent + nd - 1;  // the power of ten of the first digit
  if (exp10 >= 0 && exp10 < 21) {
    if (nd <= exp10 + 1) {  // an integer: the digits, then zeros
      std::memcpy(o, digits, static_cast<size_t>(nd));
      o += nd;
      std::memset(o, '0', static_cast<size_t>(exp10 + 1 - nd));
      o += exp10 + 1 - nd;
    } else {
      std::memcpy(o, digits, static_cast<size_t>(exp10 + 1));
      o += exp10 + 1;
      *o++ = '.';
      std::memcpy(o, digits + exp10 + 1, static_cast<size_t>(nd - exp10 - 1));
      o += nd - exp10 - 1;
    }
    return static_cast<size_t>(o - out);
  }
  if (exp10 < 0 && exp10 >= -6) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<size_t>(-exp10 - 1));
    o += -exp10 - 1;
    std::memcpy(o, digits, static_cast<size_t>(nd));
    return static_cast<size_t>(o + nd - out);
  }
  *o++ = digits[0];
  if (nd > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<size_t>(nd - 1));
    o += nd - 1;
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

}  // namespace tarnwick
