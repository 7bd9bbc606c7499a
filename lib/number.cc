#include "lib/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarnwick {

namespace {

// Writes a number given by its shortest digits d1 d2 ... dn (no trailing
// zeros, n >= 1) and the power of ten of d1: in plain notation when plain,
// otherwise in exponent form (see formatNumber).
size_t writeDigits(bool negative, const char* digits, size_t nd, int exp10, bool plain, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  if (plain) {
    if (exp10 >= 0) {
      // Integer part: digits then zeros; fraction: the rest.
      const size_t intLen = static_cast<size_t>(exp10) + 1;
      for (size_t i = 0; i < intLen; ++i) *o++ = i < nd ? digits[i] : '0';
      if (nd > intLen) {
        *o++ = '.';
        for (size_t i = intLen; i < nd; ++i) *o++ = digits[i];
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = -1; i > exp10; --i) *o++ = '0';
      for (size_t i = 0; i < nd; ++i) *o++ = digits[i];
    }
    return static_cast<size_t>(o - out);
  }
  *o++ = digits[0];
  if (nd > 1) {
    *o++ = '.';
    for (size_t i = 1; i < nd; ++i) *o++ = digits[i];
  }
  *o++ = 'e';
  *o++ = exp10 < 0 ? '-' : '+';
  int e = exp10 < 0 ? -exp10 : exp10;
  char eb[8];
  int n = 0;
  do {
    eb[n++] = static_cast<char>('0' + e % 10);
    e /= 10;
  } while (e > 0);
  if (exp10 >= 0 && n < 2) eb[n++] = '0';
  while (n > 0) *o++ = eb[--n];
  return static_cast<size_t>(o - out);
}

}  // namespace

NumberParse parseNumber(std::string_view text, double* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  const bool negative = *p == '-';
  // The common case: an exact mantissa and power of ten (exactScaled).
  {
    const char* q = p + (negative ? 1 : 0);
    uint64_t mantissa = 0;
    int digits = 0;
    int scale = 0;  // digits after the point
    bool point = false;
    for (; q < end && digits <= 16; ++q) {
      const unsigned c = static_cast<unsigned>(*q - '0');
      if (c < 10) {
        mantissa = mantissa * 10 + c;
        if (mantissa != 0) ++digits;
        if (point) ++scale;
      } else if (*q == '.') {
        point = true;
      } else {
        break;
      }
    }
    int exponent = 0;
    bool ok = digits <= 16 && mantissa <= kExactIntegers;
    if (ok && q < end) {  // an exponent
      ++q;
      bool expNegative = false;
      if (*q == '+' || *q == '-') expNegative = *q++ == '-';
      for (; q < end && exponent < 1000; ++q) exponent = exponent * 10 + (*q - '0');
      ok = q == end;
      if (expNegative) exponent = -exponent;
    }
    const int power = exponent - scale;
    if (ok && power >= -kExactPowerOfTen && power <= kExactPowerOfTen) {
      const double d = exactScaled(mantissa, power);
      *out = negative ? -d : d;
      return NumberParse::kOk;
    }
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(p, end, d);
  if (ec == std::errc()) {
    *out = d;
    return NumberParse::kOk;
  }
  // Out of range: too large or too small. The power of ten of the leading
  // significant digit tells which, as a double's range lies far to both
  // sides of 10^0.
  const char* q = p + (negative ? 1 : 0);
  long power = 0;
  long intDigits = 0;
  bool found = false;
  bool inFraction = false;
  long fractionIndex = 0;
  for (; q < end && *q != 'e' && *q != 'E'; ++q) {
    if (*q == '.') {
      inFraction = true;
      continue;
    }
    if (inFraction) ++fractionIndex;
    else ++intDigits;
    if (!found && *q != '0') {
      found = true;
      power = inFraction ? -fractionIndex : intDigits;  // fixed up below for the integer part
    }
  }
  if (found && power > 0) power = intDigits - power;  // 10^(intDigits-1-index)
  long exponent = 0;
  if (q < end) {
    ++q;
    bool expNegative = false;
    if (*q == '+' || *q == '-') expNegative = *q++ == '-';
    for (; q < end; ++q) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*q - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  if (power + exponent > 0) return NumberParse::kOverflow;
  *out = negative ? -0.0 : 0.0;
  return NumberParse::kOk;
}

bool isCanonicalNumberText(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '-') ++p;
  const bool zeroInteger = p < end && *p == '0';
  const char* intStart = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  const auto intDigits = static_cast<size_t>(p - intStart);
  if (p == end) return intDigits <= 15;
  size_t fracDigits = 0;
  size_t leadingZeros = 0;  // of the fraction, after a zero integer part
  if (*p == '.') {
    const char* fracStart = ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    fracDigits = static_cast<size_t>(p - fracStart);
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
  if (d == 0) {
    char* o = out;
    if (std::signbit(d)) *o++ = '-';
    *o++ = '0';
    return static_cast<size_t>(o - out);
  }
  // Integers below 2^53 are exact, so their shortest digits are all of them.
  if (std::fabs(d) < static_cast<double>(kExactIntegers) && d == std::trunc(d)) {
    auto r = std::to_chars(out, out + kMaxNumberText, static_cast<int64_t>(d));
    return static_cast<size_t>(r.ptr - out);
  }
  char sci[kMaxNumberText];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  // sci holds [-]D[.DDD]e(+|-)XX
  const char* s = sci;
  if (*s == '-') ++s;
  char digits[20];
  size_t nd = 0;
  for (; *s != 'e'; ++s) {
    if (*s != '.') digits[nd++] = *s;
  }
  ++s;
  const bool expNegative = *s == '-';
  ++s;
  int exp10 = 0;
  for (; s < r.ptr; ++s) exp10 = exp10 * 10 + (*s - '0');
  if (expNegative) exp10 = -exp10;
  const double mag = std::fabs(d);
  return writeDigits(d < 0, digits, nd, exp10, mag >= 1e-6 && mag < 1e21, out);
}

size_t formatDecimalText(std::string_view text, char* out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  char digits[15];
  size_t nd = 0;
  size_t zeros = 0;  // zeros seen after the last digit kept, not yet kept
  int exp10 = 0;  // the power of ten of the first significant digit
  const char* intStart = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p - intStart > 400) return 0;
  int power = static_cast<int>(p - intStart) - 1;  // that of the digit at hand
  auto take = [&](char c) {
    if (c == '0') {
      if (nd > 0) ++zeros;
    } else {
      if (nd == 0) exp10 = power;
      if (nd + zeros + 1 > sizeof digits) return false;
      for (; zeros > 0; --zeros) digits[nd++] = '0';
      digits[nd++] = c;
    }
    --power;
    return true;
  };
  for (const char* q = intStart; q < p; ++q) {
    if (!take(*q)) return 0;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (!take(*p)) return 0;
      if (power < -400) return 0;
    }
  }
  if (nd == 0) {  // zero, keeping its sign
    char* o = out;
    if (negative) *o++ = '-';
    *o++ = '0';
    return static_cast<size_t>(o - out);
  }
  if (p < end) {  // the exponent
    ++p;
    bool expNegative = false;
    if (*p == '+' || *p == '-') expNegative = *p++ == '-';
    int exponent = 0;
    for (; p < end; ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > 1000) return 0;
    }
    exp10 += expNegative ? -exponent : exponent;
  }
  // Only well inside the normal range: subnormals hold fewer digits.
  if (exp10 < -307 || exp10 > 307) return 0;
  return writeDigits(negative, digits, nd, exp10, exp10 >= -6 && exp10 < 21, out);
}

}  // namespace tarnwick
