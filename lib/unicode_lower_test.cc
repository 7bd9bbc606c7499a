/*
 * Runs lowerCommandWord over one table of words and expected results, covering the characters that
 * lower into ASCII, their close neighbours, and malformed or cut-off byte sequences.
 */
#include "lib/unicode_lower.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

using namespace std::string_view_literals;

TEST(LowerCommandWordTest, Cases) {
  struct Case {
    std::string_view word;
    std::string_view lowered;
    const char* note;
  };
  // The sv suffix keeps a literal's length past its NUL, where a plain one would end. A literal is
  // split after \x80 because a hex escape takes every hex digit that follows, and A is one. In the
  // row with cut-off sequences, E2 is kept, C4 B0 gives i, the next C4 is kept, and E2 84 AA gives
  // k.
  const Case cases[] = {
      {"", "", "empty word"},
      {"MERGE", "merge", "ASCII upper case"},
      {"RemoveFile", "removefile", "ASCII mixed case"},
      {"--HELP", "--help", "ASCII punctuation kept"},
      {"AZ@[`{az09 _~\x7F", "az@[`{az09 _~\x7F", "neighbours of A-Z and a-z kept"},
      {"A\0B"sv, "a\0b"sv, "NUL kept"},
      {"REMOVEF\xC4\xB0LE", "removefile", "U+0130 to i"},
      {"MAR\xE2\x84\xAA", "mark", "U+212A KELVIN SIGN to k"},
      {"MERG\xC3\x89", "merg\xC3\x89", "U+00C9 kept: it lowers to U+00E9, outside ASCII"},
      {"\xCE\xA3\xD0\x94\xF0\x90\x90\x80", "\xCE\xA3\xD0\x94\xF0\x90\x90\x80",
       "U+03A3 U+0414 U+10400 kept: they lower outside ASCII"},
      {"\xC4\xAE\xC4\xB1", "\xC4\xAE\xC4\xB1", "U+012E and U+0131 beside U+0130 kept"},
      {"\xE2\x84\xA9\xE2\x84\xAB", "\xE2\x84\xA9\xE2\x84\xAB", "U+2129 and U+212B beside U+212A kept"},
      {"\x80" "A\xBF\xFF", "\x80" "a\xBF\xFF", "stray bytes kept"},
      {"\xC1\x89\xE0\x84\xB0\xF0\x82\x84\xAA", "\xC1\x89\xE0\x84\xB0\xF0\x82\x84\xAA",
       "overlong I, U+0130 and U+212A kept as bytes"},
      {"\xED\xA0\x80\xF4\x90\x80\x80", "\xED\xA0\x80\xF4\x90\x80\x80", "surrogate and U+110000 kept"},
      {"\xE2\xC4\xB0\xC4\xE2\x84\xAA", "\xE2i\xC4k", "cut-off sequences before U+0130 and U+212A"},
      {"A\xC4", "a\xC4", "U+0130 cut off at the end"},
      {"\xE2\x84" "K", "\xE2\x84k", "U+212A cut off before ASCII"},
      {std::string_view("A\xC4\xB0", 2), "a\xC4", "the word ends inside U+0130"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not end the test, so the remaining rows still run, and the note tells which
    // one failed.
    EXPECT_EQ(lowerCommandWord(c.word), c.lowered) << c.note;
  }
}

}  // namespace
}  // namespace tarnwick
