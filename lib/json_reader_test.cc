#include "lib/json_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/json_writer.h"
#include "lib/number.h"
#include "service.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;
using test::TempDir;

// Reads text as the content of a document file; returns the result text
// ("<nil>" or the error).
std::string readInto(Document& doc, std::string_view text) {
  EXPECT_TRUE(doc.input().startFromMemory(text).ok());
  return std::string(readDocument(doc, "doc.json").resultText());
}

std::string readResult(std::string_view text) {
  Document doc;
  return readInto(doc, text);
}

using test::canonical;
using test::written;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(JsonReaderTest, SyntaxErrorContexts) {
  const std::vector<TextCase> cases = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"a":.5})", "invalid character '.' looking for beginning of value"},
      {R"({"a":True})", "invalid character 'T' looking for beginning of value"},
      {R"({"a":NaN})", "invalid character 'N' looking for beginning of value"},
      {R"({"a":'s'})", "invalid character '\\'' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x7F", "invalid character '\\x7f' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\v{}", "invalid character '\\v' looking for beginning of value"},
      {"\xC2\xA0{}", "invalid character '\xC3\x82' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{/* note */}", "invalid character '/' looking for beginning of object key string"},
      {"{\f}", "invalid character '\\f' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a",1})", "invalid character ',' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1]})", "invalid character ']' after object key:value pair"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":-01})", "invalid character '1' after object key:value pair"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({"a":[1}})", "invalid character '}' after array element"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\t' in string literal"},
      {"{\"a\nb\":1}", "invalid character '\\n' in string literal"},
      {"{\"a\":\"\x1F\"}", "invalid character '\\x1f' in string literal"},
      {"{\"a\":\"\0\"}"s, "invalid character '\\x00' in string literal"},
      {R"({"a":"\x"})", "invalid character 'x' in string escape code"},
      {R"({"a":"\U0041"})", "invalid character 'U' in string escape code"},
      {R"({"a":"\'"})", "invalid character '\\'' in string escape code"},
      {R"({"a":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"({"a":"\u12"})", "invalid character '\"' in \\u hexadecimal character escape"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {R"({"a":1.x})", "invalid character 'x' after decimal point in numeric literal"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1ex})", "invalid character 'x' in exponent of numeric literal"},
      {R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":1e+-1})", "invalid character '-' in exponent of numeric literal"},
      {R"({"a":tRue})", "invalid character 'R' in literal true (expecting 'r')"},
      {R"({"a":trUe})", "invalid character 'U' in literal true (expecting 'u')"},
      {R"({"a":fals})", "invalid character '}' in literal false (expecting 'e')"},
      {R"({"a":nul1})", "invalid character '1' in literal null (expecting 'l')"},
      // The first error in reading order is the one reported, however deep.
      {R"({"a":[{"b":[1,{"c":[]}]},{"d":x}]})", "invalid character 'x' looking for beginning of value"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(readResult(c.input), c.expected);
  }
}

TEST(JsonReaderTest, EndOfInput) {
  // "EOF" when nothing but white space came; "unexpected EOF" when the
  // input ends inside the value.
  const std::vector<TextCase> cases = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {" [", "unexpected EOF"},
      {R"({"a")", "unexpected EOF"},
      {R"({"a":)", "unexpected EOF"},
      {R"({"a":1)", "unexpected EOF"},
      {R"({"a":1,)", "unexpected EOF"},
      {R"({"a":1.)", "unexpected EOF"},
      {R"({"a":1e)", "unexpected EOF"},
      {R"({"a":-)", "unexpected EOF"},
      {R"({"a":[1,)", "unexpected EOF"},
      {R"({"a":[1)", "unexpected EOF"},
      {R"({"a":"abc)", "unexpected EOF"},
      {R"({"a":"abc\)", "unexpected EOF"},
      {R"({"a":"\u12)", "unexpected EOF"},
      {"{\"a\":\"\xE2\x82", "unexpected EOF"},
      {R"({"a":tr)", "unexpected EOF"},
      {"\"", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"fals", "unexpected EOF"},
      {"nul", "unexpected EOF"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(readResult(c.input), c.expected);
  }
}

TEST(JsonReaderTest, DisplayByte) {
  struct Case {
    unsigned char byte;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {0x00, R"('\x00')"}, {0x01, R"('\x01')"}, {0x06, R"('\x06')"}, {0x07, R"('\a')"},
      {0x08, R"('\b')"},   {0x09, R"('\t')"},   {0x0A, R"('\n')"},   {0x0B, R"('\v')"},
      {0x0C, R"('\f')"},   {0x0D, R"('\r')"},   {0x0E, R"('\x0e')"}, {0x1B, R"('\x1b')"},
      {0x1F, R"('\x1f')"}, {0x20, "' '"},       {'"', "'\"'"},       {'\'', R"('\'')"},
      {'\\', R"('\\')"},   {'A', "'A'"},        {'~', "'~'"},        {0x7F, R"('\x7f')"},
      {0x80, R"('\u0080')"}, {0x9F, R"('\u009f')"}, {0xA0, R"('\u00a0')"}, {0xA1, "'\xC2\xA1'"},
      {0xAC, "'\xC2\xAC'"}, {0xAD, R"('\u00ad')"}, {0xAE, "'\xC2\xAE'"}, {0xC0, "'\xC3\x80'"},
      {0xEF, "'\xC3\xAF'"}, {0xFF, "'\xC3\xBF'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(displayByte(c.byte), c.shown);
  }
}

TEST(JsonReaderTest, Strings) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::vector<TextCase> cases = {
      {"", ""},
      {"plain text / with slash", "plain text / with slash"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u00E9\u20AC)", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"(\u0000)", "\0"s},
      {"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // A high surrogate escape directly followed by a low one is one
      // character; any other surrogate escape is U+FFFD on its own.
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83dx)", kFffd + "x"},
      {R"(\ud83d)", kFffd},
      {R"(\ude00)", kFffd},
      {R"(\ude00\ud83d)", kFffd + kFffd},
      {R"(\ud83d\ud83d\ude00)", kFffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)", kFffd + "A"},
      {R"(\ud83d\n)", kFffd + "\n"},
      {"\\ud83d\xF0\x9F\x98\x80", kFffd + "\xF0\x9F\x98\x80"},
      // Every byte that is not part of well-formed UTF-8 becomes U+FFFD.
      {"\xFF", kFffd},
      {"a\x80z", "a" + kFffd + "z"},
      {"\xC3z", kFffd + "z"},
      {"\xE2\x82", kFffd + kFffd},
      {"\xF0\x9F\x98", kFffd + kFffd + kFffd},
      {"\xC0\xAF", kFffd + kFffd},
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"\xF5\x80", kFffd + kFffd},
      {"\xFF\\n\xC3\xA9", kFffd + "\n\xC3\xA9"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    Document doc;
    ASSERT_EQ(readInto(doc, "{\"s\":\"" + c.input + "\",\"" + c.input + "\":0}"), "<nil>");
    const Member* s = doc.root().find("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value.asString(), c.expected);
    EXPECT_NE(doc.root().find(c.expected), nullptr) << "the same text as a member name";
  }
}

TEST(JsonReaderTest, UnusualBytesAtEveryPositionOfALongString) {
  // Strings are scanned several bytes at a time; a byte that needs a look
  // must be found wherever it falls.
  const std::vector<TextCase> unusual = {
      {R"(\n)", "\n"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"}, {R"(\u00e9)", "\xC3\xA9"},
      // Escapes with runs of plain bytes between them and non-ASCII
      // characters, the runs ending inside a word and at its end.
      {R"(\nab)" "\xC3\xA9" R"(cdefghijk\t12345678)" "\xF0\x9F\x9A\x80" R"(x\"y\\)",
       "\nab\xC3\xA9" "cdefghijk\t12345678\xF0\x9F\x9A\x80x\"y\\"}};
  const std::string filler = "abcdefghijklmnopqrstuvwxyz";
  for (size_t pos = 0; pos <= 17; ++pos) {
    for (const TextCase& u : unusual) {
      SCOPED_TRACE(std::to_string(pos) + " " + u.input);
      const std::string before = filler.substr(0, pos);
      const std::string after = filler.substr(pos, 9);
      Document doc;
      ASSERT_EQ(readInto(doc, "{\"s\":\"" + before + u.input + after + "\"}"), "<nil>");
      EXPECT_EQ(doc.root().find("s")->value.asString(), before + u.expected + after);
    }
    SCOPED_TRACE(pos);
    EXPECT_EQ(readResult("{\"s\":\"" + filler.substr(0, pos) + "\x01" + filler + "\"}"),
              "invalid character '\\x01' in string literal");
    EXPECT_EQ(readResult("{\"s\":\"" + filler.substr(0, pos) + "\"" + filler + "\"}"),
              "invalid character 'a' after object key:value pair");
  }
}

TEST(JsonReaderTest, Numbers) {
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},       {"-0", -0.0},      {"1.50", 1.5},         {"1e2", 100},
      {"0.0000001", 1e-7}, {"9.99e-7", 9.99e-7}, {"9007199254740993", 9007199254740992.0},
      {"5e-324", std::numeric_limits<double>::denorm_min()}, {"1e-400", 0.0}, {"-1e-400", -0.0},
      // Near the largest double, on both sides of where the reader stops
      // converting numbers to look for an overflow.
      {"9.99e307", 9.99e307}, {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"17976931348623157e292", std::numeric_limits<double>::max()}, {"0.00001e313", 1e308},
      {"-1.7976931348623157e+308", -std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Document doc;
    ASSERT_EQ(readInto(doc, "{\"n\":[" + c.text + "]}"), "<nil>");
    const Value& arr = doc.root().find("n")->value;
    ASSERT_EQ(arr.size(), 1u);
    ASSERT_EQ(arr.elements()[0].kind(), Kind::kNumber);
    EXPECT_EQ(std::bit_cast<uint64_t>(arr.elements()[0].asNumber()), std::bit_cast<uint64_t>(c.expected));
  }
}

// What the reader learns of a number's text while checking it goes to the
// writer with the text: every kind of text must still be written as the
// shortest form of its value, in one document with all its neighbours.
TEST(JsonReaderTest, NumbersAreWrittenInTheFormOfTheirValue) {
  std::vector<std::string> texts = {"0", "-0", "0.0", "1.50", "120.500", "0.000001", "0.0000001", "1e2", "1E+2",
                                    "1e-2", "-0.0e-5", "123456789012345", "1234567890123456", "0.1000000000000001",
                                    "9007199254740993", "1.7976931348623157e308", "5e-324", "1e-400", "1e+021",
                                    "12345678901234567890", "0.12345678901234567890123", "211.87900004644845"};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 2 ? "-" : "";
    const int intDigits = static_cast<int>(rng() % 12);
    t += intDigits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int k = 1; k < intDigits; ++k) t += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    if (const int fracDigits = static_cast<int>(rng() % 20); fracDigits > 0) {
      t += '.';
      for (int k = 0; k < fracDigits; ++k) t += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    }
    if (rng() % 3 == 0) {
      t += rng() % 2 ? 'e' : 'E';
      if (rng() % 4 != 0) t += rng() % 2 ? '+' : '-';
      t += std::to_string(rng() % 330);
    }
    texts.push_back(t);
  }
  std::string doc = "{\"n\":[";
  std::string expected = "{\n\t\"n\": [\n";
  for (const std::string& t : texts) {
    double d = 0;
    if (parseNumber(t, &d) != NumberParse::kOk) continue;
    char buf[kNumberRoom];
    doc += t + ",";
    expected += "\t\t" + std::string(buf, formatNumber(d, buf)) + ",\n";
  }
  doc.back() = ']';
  doc += '}';
  expected.erase(expected.size() - 2);
  expected += "\n\t]\n}\n";
  const std::string got = canonical(doc);
  const size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_EQ(got.substr(at < 40 ? 0 : at - 40, 80), expected.substr(at < 40 ? 0 : at - 40, 80));
}

TEST(JsonReaderTest, TypeErrors) {
  // The wording of these texts is tarnwick's own; a syntax error anywhere
  // in the value is reported in their place.
  const std::vector<TextCase> cases = {
      {"[]", "top-level value is an array, expected an object"},
      {R"(["a",{"b":1}])", "top-level value is an array, expected an object"},
      {R"("text")", "top-level value is a string, expected an object"},
      {"12 ", "top-level value is a number, expected an object"},
      {"-0.5e3", "top-level value is a number, expected an object"},
      // The number 0 ends at the 1, which is not looked at.
      {"01", "top-level value is a number, expected an object"},
      {"true", "top-level value is a boolean, expected an object"},
      {"false x", "top-level value is a boolean, expected an object"},
      {R"({"a":1e400})", "number 1e400 is out of range of a double"},
      {R"({"a":[-1e400]})", "number -1e400 is out of range of a double"},
      {R"({"a":0.1e310})", "number 0.1e310 is out of range of a double"},
      {R"({"a":1.8e308})", "number 1.8e308 is out of range of a double"},
      {R"({"a":1e400,"b":2e400})", "number 1e400 is out of range of a double"},
      {"{\"a\":1" + std::string(400, '0') + "}",
       "number 1000000000000000000000000000000000000000... is out of range of a double"},
      {R"({"a":1e400} trailing x)", "number 1e400 is out of range of a double"},
      // Syntax errors win over the type errors.
      {R"({"a":1e400,"b":x})", "invalid character 'x' looking for beginning of value"},
      {R"({"a":1e400,"b":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":1e400,"b":[1)", "unexpected EOF"},
      {"[1,x]", "invalid character 'x' looking for beginning of value"},
      {"[1e400,", "unexpected EOF"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    Document doc;
    EXPECT_EQ(readInto(doc, c.input), c.expected);
    EXPECT_EQ(doc.root().isObject() ? doc.root().size() : 0u, 0u) << "the document keeps no members";
  }
}

TEST(JsonReaderTest, TopLevelObjectAndNull) {
  {
    Document doc;
    ASSERT_EQ(readInto(doc, "{}"), "<nil>");
    EXPECT_FALSE(doc.absent());
    EXPECT_TRUE(doc.root().isObject());
    EXPECT_EQ(doc.root().size(), 0u);
  }
  for (const char* text : {"null", " \n null \t", "null garbage", "null{"}) {
    SCOPED_TRACE(text);
    Document doc;
    ASSERT_EQ(readInto(doc, text), "<nil>");
    EXPECT_TRUE(doc.absent());
    EXPECT_EQ(written(doc.root()), "null\n");
  }
}

TEST(JsonReaderTest, ReadingStopsAfterTheTopLevelValue) {
  for (const std::string& trailing : std::vector<std::string>
       {"", "\n", " garbage", "{\"b\":2}", "]", "}", "\xFF\xFE", "\0\0"s, " {\"b\":", "\"unterminated"}) {
    SCOPED_TRACE(trailing);
    EXPECT_EQ(canonical(" \r\n\t{\"a\":1}" + trailing), "{\n\t\"a\": 1\n}\n");
  }
}

TEST(JsonReaderTest, MembersSortedByNameBytes) {
  // Names of every length up to 10 from bytes that order differently as
  // signed and unsigned, and that tie when missing bytes count as zero
  // (NUL), given out of order and some twice: an object keeps them in byte
  // order, each once with its last value. Small objects (up to 16 members)
  // and large ones take different paths.
  const std::vector<std::string> letters = {"\\u0000", "a", "b", "\xC3\xBF"};
  const std::vector<std::string> bytes = {std::string(1, '\0'), "a", "b", "\xC3\xBF"};
  std::vector<std::pair<std::string, std::string>> names;  // as written in JSON, as bytes
  std::mt19937 rng(7);
  // Every name of up to three of them, and some longer ones.
  for (size_t code = 0; code < 1 + 4 + 16 + 64; ++code) {
    std::string json, raw;
    const size_t length = code == 0 ? 0 : code < 5 ? 1 : code < 21 ? 2 : 3;
    for (size_t i = 0, rest = code - (length == 0 ? 0 : length == 1 ? 1 : length == 2 ? 5 : 21); i < length; ++i, rest /= 4) {
      json += letters[rest % 4];
      raw += bytes[rest % 4];
    }
    names.emplace_back(json, raw);
  }
  for (size_t length = 4; length <= 10; ++length) {
    for (int k = 0; k < 10; ++k) {
      std::string json, raw;
      for (size_t i = 0; i < length; ++i) {
        const size_t pick = rng() % letters.size();
        json += letters[pick];
        raw += bytes[pick];
      }
      names.emplace_back(json, raw);
    }
  }
  for (int round = 0; round < 200; ++round) {
    // Mostly small objects of names drawn at random, then all of them.
    const size_t size = round == 199 ? names.size() : 2 + rng() % 15;
    std::vector<std::pair<std::string, std::string>> some = names;
    std::shuffle(some.begin(), some.end(), rng);
    some.resize(size);
    some.push_back(some[1]);  // a name given twice
    std::string text = "{";
    for (size_t i = 0; i < some.size(); ++i) text += (i ? ",\"" : "\"") + some[i].first + "\":" + std::to_string(i);
    text += "}";
    Document doc;
    ASSERT_EQ(readInto(doc, text), "<nil>");
    const Value& root = doc.root();
    for (size_t i = 1; i < root.size(); ++i) {
      EXPECT_TRUE(nameBefore(root.members()[i - 1].name.asString(), root.members()[i].name.asString())) << i;
    }
    for (size_t i = 0; i < some.size(); ++i) {
      const Member* m = root.find(some[i].second);
      ASSERT_NE(m, nullptr) << i;
      size_t last = i;
      for (size_t j = i; j < some.size(); ++j) {
        if (some[j].second == some[i].second) last = j;
      }
      EXPECT_EQ(m->value.asNumber(), static_cast<double>(last)) << i;
    }
  }
}

TEST(JsonReaderTest, ObjectsOfOneShapeSortAlike) {
  // Many objects in one document, in a handful of shapes that come back
  // (the same names in the same order), some with names that agree in
  // their first eight bytes or given twice: every object is sorted and
  // keeps each name once, with its last value.
  const std::vector<std::vector<std::string>> shapes = {
      {"zeta", "alpha", "mid", "beta"},
      {"name", "id", "capacity", "network", "status"},
      {"abcdefgh_2", "zz", "abcdefgh_1"},  // two names with one key
      {"abcdefgh_1", "zz", "abcdefgh_2"},  // the same keys, the names the other way
      {"abcdefgh_9", "b"},
      {"abcdefgh_1", "b"},                  // the keys of the one before
      {"b", "a", "b"},                      // a name twice
      {"q", "p", "o", "n", "m", "l", "k", "j", "i", "h", "g", "f", "e", "d", "c", "b"},
  };
  std::mt19937 rng(3);
  std::vector<size_t> picks;
  std::string text = "{\"list\":[";
  for (int i = 0; i < 3000; ++i) {
    const size_t pick = rng() % shapes.size();
    picks.push_back(pick);
    text += i ? ",{" : "{";
    for (size_t k = 0; k < shapes[pick].size(); ++k) {
      text += (k ? ",\"" : "\"") + shapes[pick][k] + "\":" + std::to_string(k);
    }
    text += "}";
  }
  text += "]}";
  Document doc;
  ASSERT_EQ(readInto(doc, text), "<nil>");
  const Value& list = doc.root().members()[0].value;
  ASSERT_EQ(list.size(), picks.size());
  for (size_t i = 0; i < picks.size(); ++i) {
    SCOPED_TRACE(i);
    const Value& object = list.elements()[i];
    const std::vector<std::string>& names = shapes[picks[i]];
    for (size_t k = 1; k < object.size(); ++k) {
      ASSERT_TRUE(nameBefore(object.members()[k - 1].name.asString(), object.members()[k].name.asString()));
    }
    size_t distinct = 0;
    for (size_t k = 0; k < names.size(); ++k) {
      const Member* m = object.find(names[k]);
      ASSERT_NE(m, nullptr);
      size_t last = k;
      for (size_t j = k; j < names.size(); ++j) {
        if (names[j] == names[k]) last = j;
      }
      if (last == k) ++distinct;
      ASSERT_EQ(m->value.asNumber(), static_cast<double>(last));
    }
    ASSERT_EQ(object.size(), distinct);
  }
}

TEST(JsonReaderTest, NumbersInTheMiddleOfALargeTextReadAsAtItsEnd) {
  // Most numbers are read in one pass when enough text follows them; read
  // where little follows, they take the general way. Both give the same
  // document, or the same error.
  std::vector<std::string> numbers = {"0", "-0", "0.0", "-0.0", "1.50", "120.500", "5.000", "0.000001",
                                      "0.0000010", "0.0000001", "0.00000099", "0.000000", "123456789012345",
                                      "1234567890123456", "999999999999999.9", "99999999999999.9", "0.1", "0.30",
                                      "-12.5", "1e2", "1.5E-3", "01", "-", "1.", "-01.5", "0.00001234567890123",
                                      "1234567.0000000000000001", std::string("0.").append(30, '0').append("1"),
                                      "9007199254740992", "-9007199254740992", "9007199254740993",
                                      "9999999999999999", "1000000000000000", "9007199254740992.0",
                                      "3E5", "6.9256e19", "-8.430e-1", "1e-7", "1.5e+300", "0e5", "-0.0E-3",
                                      "1e22", "1e23", "123456789012345e-22", "1e0001", "1e-0", "1E+", "1e",
                                      "2.5e-", "0.0000001e1", "1234567890123456e2", "5e-324", "1e999"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    std::string text = (rng() % 2 ? "-" : "");
    const int intDigits = static_cast<int>(rng() % 8);
    text += intDigits == 0 ? "0" : std::to_string(1 + rng() % 9);
    for (int k = 1; k < intDigits; ++k) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 4 != 0) {
      text += '.';
      const int fracDigits = 1 + static_cast<int>(rng() % 16);
      for (int k = 0; k < fracDigits; ++k) text += static_cast<char>(rng() % 3 == 0 ? '0' : '0' + rng() % 10);
    }
    if (rng() % 3 == 0) {  // an exponent of either case and sign, of one to four digits
      text += rng() % 2 ? 'e' : 'E';
      if (rng() % 3 != 0) text += rng() % 2 ? '+' : '-';
      text += std::to_string(rng() % (rng() % 2 ? 40 : 10000));
    }
    numbers.push_back(text);
    // Sixteen-digit integers: exact up to 2^53, rounded past it.
    numbers.push_back(std::to_string(1000000000000000 + rng() % 9000000000000000));
  }
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n);
    const std::string atEnd = canonical("{\"n\":" + n + " }");
    const std::string inMiddle = canonical("{\"n\":" + n + std::string(64, ' ') + "}");
    EXPECT_EQ(inMiddle, atEnd);
  }
}

// The compact text laid out again: a line break and indentation after
// every opening bracket and comma and before every closing bracket, and
// `colon` for every colon.
std::string laidOut(std::string_view compact, std::string_view lineBreak, std::string_view indent,
                    std::string_view colon) {
  std::string out;
  size_t depth = 0;
  bool inString = false;
  auto newLine = [&] {
    out += lineBreak;
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; out += c; break;
      case '{':
      case '[': out += c; ++depth; newLine(); break;
      case '}':
      case ']': --depth; newLine(); out += c; break;
      case ',': out += c; newLine(); break;
      case ':': out += colon; break;
      default: out += c;
    }
  }
  return out;
}

TEST(JsonReaderTest, EveryLayoutReadsAlike) {
  // Pretty-printed text has quick ways through it; any other spacing,
  // deep indentation and the ends of the text must read the same, errors
  // included.
  const std::vector<std::string> documents = {
      R"({"name":"x","n":[1,-2.5,{"deep":{"deeper":{"deepest":[true,false,null,"s\"{,:"]}}}],"e":{},"a":[],"t":"end"})",
      R"({"a":[[[[[[[[[[1]]]]]]]]],"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":"k"}}}}}}}}})",
      R"({"a":})", R"({"a":[1,]})", R"({"a" 1})", R"({"a":1,})", R"({"a":[1,2)", R"({"a":{"b":)", R"({"a":[-x]})",
      R"({"a":[1 2]})", R"({"a":[],"b":{},})",
  };
  struct Layout {
    std::string lineBreak, indent, colon;
  };
  const std::vector<Layout> layouts = {
      {"\n", "  ", ": "},  {"\n", "    ", ": "},      {"\n", "         ", ": "}, {"\n", "\t", ": "},
      {"\r\n", "  ", ": "}, {"\n", "  ", " : "},        {"\n", "  ", ":  "},       {"\n", " \t", ":\t"},
      {" \n", "  ", ": "}, {"\n\n", "                 ", ":\n "},
  };
  for (const std::string& doc : documents) {
    const std::string expected = canonical(doc);
    for (const Layout& l : layouts) {
      const std::string text = laidOut(doc, l.lineBreak, l.indent, l.colon);
      SCOPED_TRACE(text);
      EXPECT_EQ(canonical(text), expected);
      EXPECT_EQ(canonical(text + "\n"), expected);
    }
  }
}

TEST(JsonReaderTest, LaterDuplicateNameWins) {
  const std::vector<TextCase> cases = {
      {R"({"a":1,"a":2})", "{\n\t\"a\": 2\n}\n"},
      {R"({"b":1,"a":2,"b":3})", "{\n\t\"a\": 2,\n\t\"b\": 3\n}\n"},
      {R"({"a":1,"\u0061":2})", "{\n\t\"a\": 2\n}\n"},
      {R"({"o":{"x":{"y":1},"x":[]},"o":{"x":1,"x":{"y":true}}})", "{\n\t\"o\": {\n\t\t\"x\": {\n\t\t\t\"y\": true\n\t\t}\n\t}\n}\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(canonical(c.input), c.expected);
  }
  // Enough members for the large-object path: 30 names in falling order,
  // each given three times, the last value counting.
  std::string text = "{";
  std::string expected = "{\n";
  for (int round = 0; round < 3; ++round) {
    for (int i = 29; i >= 0; --i) {
      text += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(round * 100 + i) + ",";
    }
  }
  text.back() = '}';
  for (int i = 0; i < 30; ++i) {
    expected += "\t\"k" + std::to_string(100 + i) + "\": " + std::to_string(200 + i) + (i < 29 ? ",\n" : "\n");
  }
  expected += "}\n";
  EXPECT_EQ(canonical(text), expected);
}

// Names too long to be kept in a member's one word are kept beside it:
// they sort, write and compare as short ones do.
TEST(JsonReaderTest, LongNames) {
  const std::string longName(Name::kMaxShortName + 1, 'b');
  const std::string longest(Name::kMaxShortName, 'b');
  const std::string escaped = std::string(40000, 'c') + "<";
  const std::string text = "{\"" + longName + "\":1,\"" + escaped + "\":2,\"a\":3,\"" + longest + "\":4,\"" + longName +
                           "\":5}";
  const std::string expected = "{\n\t\"a\": 3,\n\t\"" + longest + "\": 4,\n\t\"" + longName + "\": 5,\n\t\"" +
                               std::string(40000, 'c') + "\\u003c\": 2\n}\n";
  EXPECT_TRUE(canonical(text) == expected);
  Document doc;
  ASSERT_EQ(readInto(doc, text), "<nil>");
  ASSERT_NE(doc.root().find(longName), nullptr);
  EXPECT_EQ(doc.root().find(longName)->value.asNumber(), 5);
  EXPECT_EQ(doc.root().find(longest)->value.asNumber(), 4);
}

TEST(JsonReaderTest, NestingLimit) {
  const auto arrays = [](size_t depth) { return "{\"a\":" + repeat("[", depth - 1) + repeat("]", depth - 1) + "}"; };
  const auto objects = [](size_t depth) { return repeat("{\"a\":", depth) + "1" + repeat("}", depth); };
  EXPECT_EQ(readResult(arrays(kMaxDepth)), "<nil>");
  EXPECT_EQ(readResult(objects(kMaxDepth)), "<nil>");
  EXPECT_EQ(readResult(arrays(kMaxDepth + 1)), "invalid character '[' exceeded max depth");
  EXPECT_EQ(readResult(objects(kMaxDepth + 1)), "invalid character '{' exceeded max depth");
  EXPECT_EQ(readResult(repeat("[", kMaxDepth) + repeat("]", kMaxDepth)),
            "top-level value is an array, expected an object");
  EXPECT_EQ(readResult(repeat("[", 1000000)), "invalid character '[' exceeded max depth");
}

// Where an error is, as a 1-based line and byte column: the offending
// byte, or the end for an unexpected end; nothing for other errors.
TEST(JsonReaderTest, ErrorPlace) {
  struct Case {
    std::string input;
    std::string error;
    size_t line, column;
  };
  const std::vector<Case> cases = {
      {"{\"a\":x}", "invalid character 'x' looking for beginning of value", 1, 6},
      {"{\n\t\"a\": 1,\n\t\"b\": tru }", "invalid character ' ' in literal true (expecting 'e')", 3, 10},
      {"{\n\"a\": [1,\n2,\n", "unexpected EOF", 4, 1},
      {"{\"a\":\"\xC3\xA9\x01\"}", "invalid character '\\x01' in string literal", 1, 9},
      {"\n\n{\"a\":[" + repeat("[", kMaxDepth), "invalid character '[' exceeded max depth", 3, kMaxDepth + 5},  // the bracket that opens level 10001
      {"{\"a\":\"x\"}", "<nil>", 0, 0},
      {"", "EOF", 0, 0},
      {"{\"a\":1e999}", "number 1e999 is out of range of a double", 0, 0},
      {"[1]", "top-level value is an array, expected an object", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    Document doc;
    ASSERT_TRUE(doc.input().startFromMemory(c.input).ok());
    TextPlace place;
    EXPECT_EQ(readDocument(doc, "doc.json", &place).resultText(), c.error);
    EXPECT_EQ(place.line, c.line);
    EXPECT_EQ(place.column, c.column);
  }
}

}  // namespace
}  // namespace tarnwick
