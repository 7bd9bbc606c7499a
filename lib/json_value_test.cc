#include "lib/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick {
namespace {

// Names sort by their bytes as unsigned values, a proper prefix first; the
// word-at-a-time comparison must agree with that at every length and offset.
TEST(NameOrderTest, BytesAsUnsignedPrefixFirst) {
  const std::string names[] = {
      "",          "a",         "ab",        "abcdefgh",  "abcdefgha", "abcdefghb",
      "abcdefgi",  "b",         "\x7f",      "\x80",      "\xc3\xa9",  "\xff",
      "abcdefgh\xff", "abcdefgh\x01", "abcdefghijklmnop", "abcdefghijklmnoq", "Z", "z",
  };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      SCOPED_TRACE(a + " vs " + b);
      const bool want = std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
      EXPECT_EQ(nameBefore(a, b), want);
    }
  }
}

}  // namespace
}  // namespace tarnwick
