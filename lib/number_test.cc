#include "lib/number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/byte_scan.h"

namespace tarnwick {
namespace {

// formatNumber's text for d, which must keep to its room.
std::string format(double d) {
  char buf[kNumberRoom + 16];
  std::memset(buf, '#', sizeof buf);
  const size_t n = formatNumber(d, buf);
  EXPECT_LE(n, kNumberRoom);
  EXPECT_EQ(std::string(buf + kNumberRoom, 16), std::string(16, '#')) << "written past the room";
  return std::string(buf, n);
}

// The significant digits of a decimal text (sign, point, exponent and
// leading and trailing zeros dropped): "0.00150" and "1.5e-3" give "15".
std::string significantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "";
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Decimal digits of whole numbers, exactly: times m (small), and minus one
// (not zero).
std::string times(std::string digits, int m) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int v = (*it - '0') * m + carry;
    *it = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  for (; carry > 0; carry /= 10) digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
  return digits;
}

std::string minusOne(std::string digits) {
  size_t i = digits.size();
  while (digits[--i] == '0') digits[i] = '9';
  --digits[i];
  if (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  return digits;
}

std::string power(std::string digits, int m, int n) {
  while (n-- > 0) digits = times(digits, m);
  return digits;
}

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(ParseNumberTest, NearestDouble) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"1.50", 1.5},
      {"1e2", 100},
      {"1E2", 100},
      {"1e+2", 100},
      {"100e-2", 1},
      {"0.0000001", 1e-7},
      {"1e-6", 1e-6},
      {"9.99e-7", 9.99e-7},
      {"1e20", 1e20},
      {"1e21", 1e21},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.1 + 0.2},
      {"-123456789012345", -123456789012345.0},
      // Past 15 digits integers need rounding: 2^53+1 is halfway and goes
      // to the even neighbour, as does 2^53+3.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"123456789012345678", 123456789012345680.0},
      {"18446744073709551616", 18446744073709551616.0},
      {std::string("1").append(300, '0'), 1e300},
      {std::string("0.").append(300, '0').append("1"), 1e-301},
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},
      {"-1.7976931348623157e308", -kMax},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"2.2250738585072011e-308", std::nextafter(std::numeric_limits<double>::min(), 0.0)},
      // Subnormals round to the nearest multiple of the smallest one; below
      // half of it the value becomes a zero of the same sign.
      {"5e-324", kMinSubnormal},
      {"-5e-324", -kMinSubnormal},
      {"3e-324", kMinSubnormal},
      {"2.4703282292062328e-324", kMinSubnormal},
      {"2.4703282292062327e-324", 0.0},
      {"2e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1e-99999999999999999999", 0.0},
      {"0e400", 0.0},
      {"-0.0e99999", -0.0},
      {std::string("0.").append(400, '0').append("1"), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double d = 12345;
    ASSERT_EQ(parseNumber(c.text, &d), NumberParse::kOk);
    EXPECT_EQ(bits(d), bits(c.expected)) << d << " vs " << c.expected;
  }
}

// The exact decimals halfway between the largest double and 2^1024, and
// between zero and the smallest subnormal: a tie goes to the even
// neighbour, 2^1024 (past the largest double) and zero; anything short of
// the first rounds to the largest double, anything past the second to the
// smallest subnormal.
TEST(ParseNumberTest, ExactHalfwayPoints) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  const std::string maxHalfway = power("18014398509481983", 2, 970);  // (2^54 - 1) * 2^970
  const std::string zeroHalfway = power("1", 5, 1075);                // 2^-1075 is 5^1075 * 10^-1075
  ASSERT_EQ(maxHalfway.substr(0, 20), "17976931348623158079");
  ASSERT_EQ(zeroHalfway.substr(0, 20), "24703282292062327208");
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {minusOne(maxHalfway), kMax},
      {"-" + minusOne(maxHalfway), -kMax},
      {minusOne(maxHalfway) + ".99999999999999999999999999", kMax},
      {minusOne(maxHalfway).insert(1, ".") + "e308", kMax},
      {zeroHalfway + "e-1075", 0.0},
      {"-" + zeroHalfway + "e-1075", -0.0},
      {minusOne(zeroHalfway) + "e-1075", 0.0},
      {"-" + minusOne(zeroHalfway) + "e-1075", -0.0},
      {zeroHalfway + "1e-1076", kMinSubnormal},
      {"-" + zeroHalfway + "1e-1076", -kMinSubnormal},
      {"0." + std::string(323, '0') + zeroHalfway + "1", kMinSubnormal},
      {"0." + std::string(323, '0') + zeroHalfway, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    double d = 12345;
    ASSERT_EQ(parseNumber(c.text, &d), NumberParse::kOk);
    EXPECT_EQ(bits(d), bits(c.expected)) << d << " vs " << c.expected;
  }
}

TEST(ParseNumberTest, Overflow) {
  const std::string maxHalfway = power("18014398509481983", 2, 970);  // (2^54 - 1) * 2^970
  const std::vector<std::string> texts = {
      "1e400", "-1e400", "1.7976931348623159e308", "2e308", "200e306", "1e99999999999999999999", "0.01e311",
      "1" + std::string(400, '0'), "-1" + std::string(309, '0') + ".5", maxHalfway, "-" + maxHalfway,
      maxHalfway + ".0", std::string(maxHalfway).insert(1, ".") + "e308",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    double d = 0;
    EXPECT_EQ(parseNumber(text, &d), NumberParse::kOverflow);
  }
}

// Past either end of the doubles: an infinity or a zero of the number's
// sign, by whether its magnitude is at least one. Where the library gives
// these values itself, its values are the same.
TEST(ParseNumberTest, OutOfRangeValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1E+400", kInf},
      {"9.99e308", kInf},
      {"223.5e306", kInf},
      {"0.00001e400", kInf},
      {"-0.00001e400", -kInf},
      {"1" + std::string(309, '0'), kInf},
      {"-1" + std::string(400, '0') + ".5e-80", -kInf},
      {"1e99999999999999999999", kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"0.2e-323", 0.0},
      {"-0.00001e-320", -0.0},
      {"99999e-330", 0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"-0." + std::string(400, '0') + "1e70", -0.0},
      {"-1e-99999999999999999999", -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(bits(outOfRangeValue(c.text)), bits(c.expected));
    EXPECT_EQ(bits(numberValue(c.text)), bits(c.expected));
  }
}

TEST(FormatNumberTest, Forms) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1.5"},
      {100, "100"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.789, "123456.789"},
      // Plain from 1e-6 up to but excluding 1e21.
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {std::nextafter(1e-6, 0.0), "9.999999999999997e-7"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {1e20, "100000000000000000000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {kMax, "1.7976931348623157e+308"},
      {-kMax, "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      // Integers past 2^53 are written with the digits of their shortest
      // form and zeros after them.
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {123456789012345680.0, "123456789012345680"},
      {18446744073709551616.0, "18446744073709552000"},
      {-9223372036854775808.0, "-9223372036854776000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format(c.value), c.expected);
  }
}

// Doubles spread over every magnitude: random bit patterns (finite only),
// and random decimals of up to 17 digits near the plain/exponent borders.
std::vector<double> randomDoubles(size_t count) {
  std::mt19937_64 rng(20240611);
  std::vector<double> out;
  out.reserve(count);
  while (out.size() < count / 2) {
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) out.push_back(d);
  }
  std::uniform_int_distribution<int> digitCount(1, 17);
  std::uniform_int_distribution<int> exponent(-30, 30);
  while (out.size() < count) {
    std::string text = std::to_string(1 + rng() % 9);
    for (int i = digitCount(rng); i > 1; --i) text += static_cast<char>('0' + rng() % 10);
    const int power = exponent(rng) - static_cast<int>(text.size());
    text += 'e';
    text += std::to_string(power);
    out.push_back(std::strtod(text.c_str(), nullptr) * (rng() % 2 ? 1 : -1));
  }
  return out;
}

TEST(FormatNumberTest, RandomDoublesReadBackBitForBit) {
  for (double d : randomDoubles(200000)) {
    const std::string text = format(d);
    double back = 0;
    ASSERT_EQ(parseNumber(text, &back), NumberParse::kOk) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d)) << text;
  }
}

// The shapes of the two notations: plain -?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?
// and exponent -?[1-9](\.[0-9]*[1-9])?e(\+[1-9][0-9]+|-[1-9][0-9]*).
bool isPlainForm(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  const size_t intEnd = std::min(s.find('.'), s.size());
  const std::string_view intPart = s.substr(0, intEnd);
  if (intPart.empty() || intPart.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (intPart.size() > 1 && intPart[0] == '0') return false;
  if (intEnd == s.size()) return true;
  const std::string_view fraction = s.substr(intEnd + 1);
  return !fraction.empty() && fraction.find_first_not_of("0123456789") == std::string_view::npos &&
         fraction.back() != '0';
}

bool isExponentForm(std::string_view s) {
  const size_t e = s.find('e');
  if (e == std::string_view::npos) return false;
  const std::string_view mantissa = s.substr(0, e);
  std::string_view exponent = s.substr(e + 1);
  if (!isPlainForm(mantissa)) return false;
  const size_t lead = mantissa[0] == '-' ? 1 : 0;
  if (mantissa[lead] == '0' || (mantissa.size() > lead + 1 && mantissa[lead + 1] != '.')) return false;
  if (exponent.size() < 2 || (exponent[0] != '+' && exponent[0] != '-')) return false;
  const bool positive = exponent[0] == '+';
  exponent.remove_prefix(1);
  return exponent.find_first_not_of("0123456789") == std::string_view::npos && exponent[0] != '0' &&
         (!positive || exponent.size() >= 2);
}

TEST(FormatNumberTest, RandomDoublesAreShortestAndWellFormed) {
  for (double d : randomDoubles(20000)) {
    const std::string text = format(d);
    SCOPED_TRACE(text);
    const double magnitude = std::fabs(d);
    if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
      ASSERT_TRUE(isPlainForm(text));
    } else {
      ASSERT_TRUE(isExponentForm(text));
    }
    // The fewest significant digits that read back, and the correctly
    // rounded digits of that length.
    std::string nearest;
    for (int precision = 1; precision <= 17; ++precision) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", precision - 1, d);
      if (std::strtod(buf, nullptr) == d) {
        nearest = significantDigits(buf);
        break;
      }
    }
    const std::string digits = significantDigits(text);
    // A shorter text than the nearest one can exist only where the gap
    // between doubles changes (at powers of two); it must still read back,
    // which the round trip test checks.
    ASSERT_LE(digits.size(), nearest.size());
    if (digits.size() == nearest.size()) {
      ASSERT_EQ(digits, nearest);
    }
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The parts a reader gives the number text t.
NumberParts partsOfText(std::string_view t) {
  size_t i = t[0] == '-' ? 1 : 0;
  size_t intCount = 0;
  size_t fracCount = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++intCount;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++fracCount;
  }
  const bool hasExponent = i < t.size();
  int32_t exponent = 0;
  if (hasExponent) {
    const bool negative = t[++i] == '-';
    if (t[i] == '-' || t[i] == '+') ++i;
    for (; i < t.size(); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return NumberParts(intCount, fracCount, hasExponent, exponent);
}

// What a number's text is written as, worked out from the text (with its
// parts, as the writer has them, or without), must be exactly what the
// formatter writes for its value: the writer takes one for the other.
TEST(FormatNumberTextTest, AgreesWithTheFormatterOfItsValue) {
  const char* const cases[] = {
      "0", "-0", "7", "-123", "123456789012345", "1234567890123456", "1.5", "-0.25", "1.50", "1.0", "0.0",
      "0.000001", "0.0000001", "0.00000123", "0.0000123", "1e5", "0.123456789012345", "1.23456789012345",
      "12345678901234.56", "100", "1e-7", "1.5e-7", "6.02e+23", "1e+21", "1e+20", "1e-6", "1E+21", "1e21",
      "1e+021", "1.50e+30", "15e+30", "0e+30", "1e-307", "1e-308", "1.5e+307", "-2.5e-10", "1.0e+25",
      "9.99e307", "1.7976931348623157e308", "17976931348623157e292", "2.2250738585072014e-308",
      "4.9406564584124654e-324", "5e-324", "1e-400", "-1e-400", "0.1000000000000001", "0.10000000000000001",
      "9007199254740993", "18446744073709551615", "18446744073709551616", "99999999999999999999",
      "1234567890123456789012345678901234567890", "0.000000000000000000000000000001e30", "100e-2",
      "-65.613616999999977", "43.420273000000009", "1e99999", "0e-99999", "7.0e-10", "123456789012345678e-40",
      "-123456789012345", "1.00000000000000", "10000000000000.0", "100000000000000.0", "0.000000000000001",
      "0.00000000000001", "1.000000000000000000", "-9007199254740993", "99999999999999.9", "999999999999999.9",
      "123456789012345e-322", "123456789012345e293", "1e-323", "0.5e-323", "2.5e-324",
  };
  char want[kNumberRoom];
  char got[kNumberRoom];
  auto check = [&](const std::string& t) {
    double d = 0;
    if (parseNumber(t, &d) != NumberParse::kOk) return;  // past the largest double: never written
    const std::string expected(want, formatNumber(d, want));
    ASSERT_EQ(std::string(got, formatNumberText(t, got)), expected) << t;
    ASSERT_EQ(std::string(got, formatNumberText(t, got, partsOfText(t))), expected) << t;
  };
  for (const char* c : cases) check(c);
  // Random decimals of up to 22 significant digits, zeros mixed in, with
  // and without exponents reaching past both ends of the doubles.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    std::string t = (rng() & 1) ? "-" : "";
    const int intDigits = static_cast<int>(rng() % 12);
    t += intDigits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int k = 1; k < intDigits; ++k) t += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    const int fracDigits = static_cast<int>(rng() % 20);
    if (fracDigits > 0) {
      t += '.';
      for (int k = 0; k < fracDigits; ++k) t += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    }
    if (rng() % 3 == 0) {  // an exponent of either sign and case
      t += (rng() & 1) ? 'e' : 'E';
      if (rng() % 4 != 0) t += (rng() & 1) ? '+' : '-';
      t += std::to_string(rng() % 340);
    }
    check(t);
  }
  // Full-precision doubles as programs print them, over the whole range.
  for (int i = 0; i < 300000; ++i) {
    const double d = std::bit_cast<double>(rng() & ~(uint64_t{1} << 63) >> (rng() % 2));
    if (!std::isfinite(d)) continue;
    char text[40];
    check(std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.17g", d))));
    check(std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.16e", d))));
  }
}

// Numbers read from every kind of text are written in the fixed form;
// "" where only the formatter's shortest digits can tell.
TEST(FormatNumberTest, TextsAreWrittenInTheFixedForm) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"3E5", "300000"},           {"6.9256e19", "69256000000000000000"}, {"-8.430e-1", "-0.843"},
      {"5.5223E+6", "5522300"},    {"2.2700e-4", "0.000227"},            {"5e-9", "5e-9"},
      {"3.5e+21", "3.5e+21"},      {"35e20", "3.5e+21"},                 {"0.00000015", "1.5e-7"},
      {"1.50", "1.5"},             {"100e-2", "1"},                      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},           {"0.000001", "0.000001"},             {"0.0000009", "9e-7"},
      {"-0.0e5", "-0"},            {"0E-3", "0"},                        {"1e-307", "1e-307"},
      {"123456789012345e-20", "0.00000123456789012345"},                 {"10.00000", "10"},
      {"1000000000000000000000e-1", "100000000000000000000"},
      {"1234567890123456", ""},    {"1.234567890123456", ""},            {"1e-308", ""},
      {"1e308", ""},               {"1e400", ""},                        {"0.1000000000000001", ""},
      {"1e99999999999999999999", ""},
  };
  char buf[kNumberRoom];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (*c.written == '\0') continue;
    double d = 0;
    ASSERT_EQ(parseNumber(c.text, &d), NumberParse::kOk);
    EXPECT_EQ(std::string(buf, formatNumber(d, buf)), c.written);
  }
}

// Mantissas up to 2^53 and beyond with small powers of ten: the result must
// be the correctly rounded one.
TEST(ParseNumberTest, SixteenDigitMantissasRoundCorrectly) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 400000; ++i) {
    const uint64_t mantissa = rng() % (i % 2 == 0 ? (uint64_t{1} << 53) + 2 : uint64_t{100000000000000000});
    const int power = static_cast<int>(rng() % 45) - 22;
    const std::string t = std::to_string(mantissa) + "e" + std::to_string(power);
    double mine = 0;
    ASSERT_EQ(parseNumber(t, &mine), NumberParse::kOk);
    const double expected = std::strtod(t.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(mine), std::bit_cast<uint64_t>(expected)) << t;
  }
}

// Digit runs of every length up to 24, ended by each kind of byte next to
// the digits ('/' and ':' on either side, a byte whose +6 carries, the end
// of the range), inside ranges of every length: the count is exact.
// (Without an ender the digits after it continue the run.)
TEST(CountDigitsTest, EveryRunLengthAndEnding) {
  const std::string enders[] = {"/", ":", "\xfa", ".", "e", ""};
  for (size_t run = 0; run <= 24; ++run) {
    for (const std::string& ender : enders) {
      std::string text;
      for (size_t i = 0; i < run; ++i) text += static_cast<char>('0' + (i * 7) % 10);
      text += ender;
      text += "123456789";
      for (size_t len = 0; len <= text.size(); ++len) {
        size_t expected = 0;
        while (expected < len && text[expected] >= '0' && text[expected] <= '9') ++expected;
        ASSERT_EQ(countDigits(text.data(), text.data() + len), expected) << run << " " << ender << " " << len;
      }
    }
  }
}

// Digits are written eight at a time: every eight-digit group, leading
// zeros and zeros inside included, comes out right (integers 10^8 + i,
// i over the whole range of a group, in steps, and all of its ends).
TEST(FormatNumberTest, EveryEightDigitGroup) {
  char buf[kNumberRoom];
  auto check = [&](uint32_t i) {
    char want[16];
    std::snprintf(want, sizeof want, "1%08u", i);
    ASSERT_EQ(std::string(buf, formatNumber(1e8 + i, buf)), want) << i;
  };
  for (uint32_t i = 0; i < 100000; ++i) check(i);
  for (uint32_t i = 100000; i < 100000000; i += 97) check(i);
  for (uint32_t i = 99990000; i < 100000000; ++i) check(i);
}

}  // namespace
}  // namespace tarnwick
