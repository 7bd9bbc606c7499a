#include "lib/unicode_lower.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

struct LowerCase {
  std::string input;
  std::string expected;
  const char* note;
};

void expectLowered(const std::vector<LowerCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerSimple(c.input), c.expected) << c.note;
  }
}

TEST(UnicodeLowerTest, Ascii) {
  expectLowered({
      {"", "", "empty text"},
      {"MERGE", "merge", "upper case"},
      {"RemoveFile", "removefile", "mixed case"},
      {"AZ@[`{az09 _-", "az@[`{az09 _-", "neighbours of A-Z and a-z stay"},
      {"A\0B"s, "a\0b"s, "NUL inside the text"},
  });
}

TEST(UnicodeLowerTest, MultiByteMappings) {
  expectLowered({
      {"REMOVEF\xC4\xB0LE", "removefile", "U+0130 maps to plain i, shrinking the text"},
      {"\xCE\xA3", "\xCF\x83", "Greek capital sigma to U+03C3, with no final-sigma rule"},
      {"\xD0\x94\xD0\x81\xD0\xAF", "\xD0\xB4\xD1\x91\xD1\x8F", "Cyrillic U+0414 U+0401 U+042F"},
      {"\xC3\x80\xC3\x9E", "\xC3\xA0\xC3\xBE", "Latin-1 U+00C0 and U+00DE"},
      {"\xC4\x80\xC4\xAE", "\xC4\x81\xC4\xAF", "U+0100 and U+012E, ends of an alternating range"},
      {"\xC7\x85", "\xC7\x86", "title case U+01C5 to U+01C6"},
      {"\xC8\xBA", "\xE2\xB1\xA5", "U+023A to U+2C65 grows from 2 to 3 bytes"},
      {"\xE2\x84\xAA", "k", "Kelvin sign U+212A to k"},
      {"\xE1\xBA\x9E", "\xC3\x9F", "U+1E9E to U+00DF"},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "Deseret U+10400 to U+10428"},
      {"\xF0\x9E\xA4\xA1", "\xF0\x9E\xA5\x83", "Adlam U+1E921 to U+1E943, last of the table"},
  });
}

TEST(UnicodeLowerTest, CharactersWithoutMappingStay) {
  expectLowered({
      {"\xC3\x97", "\xC3\x97", "U+00D7 between two mapped ranges"},
      {"\xC4\x81\xC4\xAF", "\xC4\x81\xC4\xAF", "U+0101 and U+012F, gaps of an alternating range"},
      {"\xC3\x9F\xCF\x83\xCF\x82", "\xC3\x9F\xCF\x83\xCF\x82", "already lower case"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "CJK and emoji"},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80", "U+007F U+0080 U+07FF U+0800"},
      {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "U+D7FF U+E000 U+FFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "U+10000 U+10FFFF"},
  });
}

TEST(UnicodeLowerTest, MalformedBytesPassThrough) {
  expectLowered({
      {"\x80" "A\xBF", "\x80" "a\xBF", "stray continuation bytes"},
      {"\xC1\x81", "\xC1\x81", "overlong A stays as bytes, not a"},
      {"\xE0\x81\x81\xF0\x80\x81\x81", "\xE0\x81\x81\xF0\x80\x81\x81", "3- and 4-byte overlong A"},
      {"\xC0\x80", "\xC0\x80", "overlong NUL"},
      {"\xED\xA0\x80\xED\xBF\xBF", "\xED\xA0\x80\xED\xBF\xBF", "surrogates U+D800 and U+DFFF"},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "U+110000"},
      {"\xF5\x80\x80\x80\xFF", "\xF5\x80\x80\x80\xFF", "lead bytes F5 and above"},
      {"A\xC4", "a\xC4", "sequence cut off at the end"},
      {"\xD0" "A\xE2\x84" "B", "\xD0" "a\xE2\x84" "b", "truncated sequences before ASCII"},
      {"\xF0\x90\x90\xD0\x94", "\xF0\x90\x90\xD0\xB4", "truncated sequence before a mapped character"},
      {"\xFF\xC4\xB0\xFE", "\xFF" "i\xFE", "invalid bytes around a mapped character"},
  });
  // The view ends inside a sequence whose remaining byte follows in memory.
  EXPECT_EQ(toLowerSimple(std::string_view("A\xC4\xB0", 2)), "a\xC4");
}

}  // namespace
}  // namespace tarnwick
