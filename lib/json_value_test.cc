#include "lib/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnwick {
namespace {

// A number read from text keeps its text and its parts, each field as it
// was given, at the ends of their ranges too; a number made from a double
// has no parts.
TEST(ValueTest, NumberKeepsItsTextAndParts) {
  struct Case {
    size_t intCount;
    size_t fracCount;
    bool hasExponent;
    int32_t exponent;
  };
  const Case cases[] = {
      {1, 0, false, 0},    {15, 0, false, 0},      {2, 15, false, 0},       {1, 255, true, -100009},
      {255, 0, true, 308}, {255, 255, true, 99999}, {1, 1, true, INT32_MIN}, {3, 0, true, INT32_MAX},
  };
  const std::string text(300, '7');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.intCount) + " " + std::to_string(c.fracCount) + " " + std::to_string(c.exponent));
    const std::string_view kept(text.data(), c.intCount);
    const Value v = Value::numberFromText(kept, NumberParts(c.intCount, c.fracCount, c.hasExponent, c.exponent));
    EXPECT_EQ(v.kind(), Kind::kNumber);
    EXPECT_EQ(v.numberText(), kept);
    const NumberParts parts = v.numberParts();
    ASSERT_TRUE(parts.known());
    EXPECT_EQ(parts.intCount(), c.intCount);
    EXPECT_EQ(parts.fracCount(), c.fracCount);
    EXPECT_EQ(parts.hasExponent(), c.hasExponent);
    EXPECT_EQ(parts.exponent(), c.exponent);
    EXPECT_EQ(parts.integer(), c.fracCount == 0 && !c.hasExponent);
  }
  EXPECT_FALSE(Value::number(1.5, "1.5").numberParts().known());
  EXPECT_EQ(Value::number(1.5, "1.5").numberText(), "1.5");
  EXPECT_EQ(Value::number(1.5).asNumber(), 1.5);
}

}  // namespace
}  // namespace tarnwick
