#include "lib/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/byte_scan.h"
#include "lib/json_reader.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

using test::written;

// The text read as a document and written back; the reader's error when
// it does not read.
std::string rewritten(std::string_view text) {
  Document doc;
  EXPECT_TRUE(doc.input().startFromMemory(text).ok());
  Error err = readDocument(doc, "doc.json");
  return err.ok() ? written(doc.root()) : std::string(err.text());
}

// An object with one member "s" holding the bytes s as they are in memory.
std::string writtenString(std::string_view s) {
  Member member{Value::string("s"), Value::string(s)};
  return written(Value::object(&member, 1));
}

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(JsonWriterTest, Layout) {
  const std::vector<TextCase> cases = {
      {"{}", "{}\n"},
      {"null", "null\n"},
      {R"( { "a" : 1 } )", "{\n\t\"a\": 1\n}\n"},
      {R"({"e":"s","b":[1,{"x":[]},[],{},[[null]]],"a":{"c":null,"d":true},"f":false,"g":{}})",
       "{\n"
       "\t\"a\": {\n"
       "\t\t\"c\": null,\n"
       "\t\t\"d\": true\n"
       "\t},\n"
       "\t\"b\": [\n"
       "\t\t1,\n"
       "\t\t{\n"
       "\t\t\t\"x\": []\n"
       "\t\t},\n"
       "\t\t[],\n"
       "\t\t{},\n"
       "\t\t[\n"
       "\t\t\t[\n"
       "\t\t\t\tnull\n"
       "\t\t\t]\n"
       "\t\t]\n"
       "\t],\n"
       "\t\"e\": \"s\",\n"
       "\t\"f\": false,\n"
       "\t\"g\": {}\n"
       "}\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rewritten(c.input), c.expected);
  }
  EXPECT_EQ(written(Value::null()), "null\n");
}

TEST(JsonWriterTest, MembersInByteOrderOfTheirNames) {
  EXPECT_EQ(rewritten(R"({"b":0,"\u00e9":0,"aa":0,"B":0,"~":0,"\u007f":0,"a\u0000":0,"":0,"a":0,"\ud83d\ude00":0,"\uffff":0})"),
            "{\n\t\"\": 0,\n\t\"B\": 0,\n\t\"a\": 0,\n\t\"a\\u0000\": 0,\n\t\"aa\": 0,\n\t\"b\": 0,\n\t\"~\": 0,\n"
            "\t\"\x7F\": 0,\n\t\"\xC3\xA9\": 0,\n\t\"\xEF\xBF\xBF\": 0,\n\t\"\xF0\x9F\x98\x80\": 0\n}\n");
}

TEST(JsonWriterTest, StringEscapes) {
  const std::vector<TextCase> cases = {
      {"plain", "\"plain\""},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x01\x0B\x1B\x1F"s, R"("\u0000\u0001\u000b\u001b\u001f")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      // Copied as they are.
      {"a/b \x7F \xC3\xA9 \xE2\x80\xA7\xE2\x80\xAA \xEF\xBF\xBD \xF0\x9F\x98\x80 '",
       "\"a/b \x7F \xC3\xA9 \xE2\x80\xA7\xE2\x80\xAA \xEF\xBF\xBD \xF0\x9F\x98\x80 '\""},
      // A byte that is not part of well-formed UTF-8 is \ufffd, one per byte.
      {"\xFF", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},
      {"\xE2\x80\xA8\xE2\x80", R"("\u2028\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(writtenString(c.input), "{\n\t\"s\": " + c.expected + "\n}\n");
  }
  // Names are written by the same rules.
  EXPECT_EQ(rewritten(R"({"<\u2028\"/\u0001\u00e9>":0})"),
            "{\n\t\"\\u003c\\u2028\\\"/\\u0001\xC3\xA9\\u003e\": 0\n}\n");
}

// Runs of non-ASCII characters, as most scripts other than Latin make
// them, are read one sequence after another: a character the writer
// escapes, or a byte that is not well-formed UTF-8, anywhere in a run is
// still found, also in the last bytes of the document.
TEST(JsonWriterTest, RunsOfNonAsciiCharacters) {
  const std::vector<TextCase> cases = {
      {"\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7", "\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"\xF0\x9F\x98\x80\xC3\xA9\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xC3\xA9\xF0\x9F\x98\x80"},
      {"\xE6\x97\xA5\xE2\x80\xA8\xE6\x9C\xAC", "\xE6\x97\xA5\\u2028\xE6\x9C\xAC"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\\u2029"},
      // A byte that is not well-formed UTF-8 is read as U+FFFD.
      {"\xC3\xA9\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9\xC3\xA9\xEF\xBF\xBD\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x97z", "\xE6\x97\xA5\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xE6\x97\xA5\xE6\x97", "\xE6\x97\xA5\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rewritten("{\"s\":\"" + c.input + "\"}"), "{\n\t\"s\": \"" + c.expected + "\"\n}\n");
    EXPECT_EQ(rewritten("{\"s\":\"" + c.input + " and after, some more plain text\"}"),
              "{\n\t\"s\": \"" + c.expected + " and after, some more plain text\"\n}\n");
  }
}

TEST(JsonWriterTest, ReadEscapesAreWrittenAsWhatTheyStandFor) {
  // An escape read is decoded, then written by the writing rules: some
  // come back escaped, some as the character itself. Each in a name and in
  // a value, alone and beside text that needs no escape; the written length
  // must be known exactly too.
  const std::vector<TextCase> cases = {
      {R"(\/)", "/"},
      {R"(http:\/\/example.org\/a)", "http://example.org/a"},
      {R"(\u00e9\u0041)", "\xC3\xA9" "A"},
      {R"(\ud83d\ude80)", "\xF0\x9F\x9A\x80"},
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\u003c\u003E\u0026)", R"(\u003c\u003e\u0026)"},
      {R"(\u2028\u2029)", R"(\u2028\u2029)"},
      {R"(\u001f\u0000)", R"(\u001f\u0000)"},
      {R"(\u0022\u005c)", R"(\"\\)"},
      {R"(\"\\)", R"(\"\\)"},
      {R"(\b\f\n\r\t)", R"(\b\f\n\r\t)"},
      {R"(a<b\/)", R"(a\u003cb/)"},
      {"\xE2\x80\xA8\\/", R"(\u2028/)"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string text = "{\"k" + c.input + "\":\"" + c.input + "\"}";
    const std::string expected = "{\n\t\"k" + c.expected + "\": \"" + c.expected + "\"\n}\n";
    EXPECT_EQ(rewritten(text), expected);
  }
}

TEST(JsonWriterTest, NamesAndValuesOfEveryShortLength) {
  // Short names and values are copied in overlapping words: every length
  // must come out whole.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  for (size_t n = 0; n <= letters.size(); ++n) {
    const std::string s = letters.substr(0, n);
    SCOPED_TRACE(n);
    EXPECT_EQ(rewritten("{\"" + s + "\":\"" + s + "\"}"), "{\n\t\"" + s + "\": \"" + s + "\"\n}\n");
  }
}

TEST(JsonWriterTest, UnusualBytesAtEveryPositionOfALongString) {
  // Strings are copied several bytes at a time; a byte that needs an
  // escape must be found wherever it falls.
  const std::vector<TextCase> unusual = {{"\n", R"(\n)"}, {"&", R"(\u0026)"}, {"\x01", R"(\u0001)"},
                                          {"\"", R"(\")"}, {"\xFF", R"(\ufffd)"}, {"\xC3\xA9", "\xC3\xA9"},
                                          {"\xE2\x80\xA9", R"(\u2029)"}};
  const std::string filler = "abcdefghijklmnopqrstuvwxyz";
  for (size_t pos = 0; pos <= 17; ++pos) {
    for (const TextCase& u : unusual) {
      SCOPED_TRACE(std::to_string(pos) + " " + u.expected);
      const std::string before = filler.substr(0, pos);
      const std::string after = filler.substr(pos, 9);
      EXPECT_EQ(writtenString(before + u.input + after),
                "{\n\t\"s\": \"" + before + u.expected + after + "\"\n}\n");
    }
  }
}

TEST(JsonWriterTest, NumbersAreNormalised) {
  EXPECT_EQ(rewritten(R"({"n":[0,-0,1.50,1e2,0.0000001,1e-6,9.99e-7,1e20,1e21,1.5E300,5e-324,9007199254740993,-1e-400,1e-400,-12.5e-1]})"),
            "{\n\t\"n\": [\n\t\t0,\n\t\t-0,\n\t\t1.5,\n\t\t100,\n\t\t1e-7,\n\t\t0.000001,\n\t\t9.99e-7,\n"
            "\t\t100000000000000000000,\n\t\t1e+21,\n\t\t1.5e+300,\n\t\t5e-324,\n\t\t9007199254740992,\n"
            "\t\t-0,\n\t\t0,\n\t\t-1.25\n\t]\n}\n");
}

TEST(JsonWriterTest, WritingIsStableUnderRereading) {
  const std::string text =
      R"({"z":{"b":[{"n":"x","v":-0.0},{"n":"\u0000\ud800"}],"a":1e-7},"\u2028":"<&>","":[[],{},[{}]],)"
      "\"\xFF\\/\":\"\xF0\x9F\x98\x80\\t\",\"n\":[123456789012345678,0.1,1e300,-5e-324]}";
  const std::string once = rewritten(text);
  EXPECT_EQ(rewritten(once), once);
}

TEST(JsonWriterTest, DeepestReadableDocument) {
  // Nesting as deep as the reader accepts is written without limit: objects
  // and arrays by turns, the innermost one empty.
  const size_t depth = kMaxDepth;
  std::string text = "{\"a\":";
  for (size_t i = 1; i < depth; ++i) text += i % 2 ? "[" : "{\"a\":";
  for (size_t i = depth - 1; i >= 1; --i) text += i % 2 ? "]" : "}";
  text += "}";

  std::string expected = "{\n\t\"a\": ";
  expected.reserve(depth * depth + 16 * depth);
  for (size_t i = 1; i < depth - 1; ++i) {
    expected += i % 2 ? "[\n" : "{\n";
    expected.append(i + 1, '\t');
    if (i % 2 == 0) expected += "\"a\": ";
  }
  expected += (depth - 1) % 2 ? "[]" : "{}";
  for (size_t i = depth - 2; i >= 1; --i) {
    expected += '\n';
    expected.append(i, '\t');
    expected += i % 2 ? ']' : '}';
  }
  expected += "\n}\n";

  const std::string out = rewritten(text);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// The scan for bytes that need a look stops at exactly the bytes the writer
// does not copy as they are, whether found 16, 8 or one at a time.
TEST(JsonWriterTest, ByteScanFindsTheEscapeSet) {
  for (int b = 0; b < 256; ++b) {
    for (size_t at : {size_t{0}, size_t{5}, size_t{17}, size_t{30}}) {
      std::string text(40, 'a');
      text[at] = static_cast<char>(b);
      const char* stop = skipPlainBytes(text.data(), text.data() + text.size());
      if (copiedAsIs(static_cast<unsigned char>(b))) {
        EXPECT_GT(stop, text.data() + text.size() - 8) << b << " at " << at;
      } else {
        EXPECT_EQ(stop, text.data() + at) << b << " at " << at;
      }
    }
  }
}

// Keeps what it is handed.
class StringSink final : public ByteSink {
 public:
  void consume(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Strings longer than the output's chunk, clean or with escapes and
// characters cut at every chunk border, come out whole through a sink.
TEST(JsonWriterTest, LongStringsThroughASink) {
  const std::string pieces[] = {"plain text ", "a<b", "\xC3\xA9", "\xE2\x80\xA8", "\x01", "\xF0\x9F\x98\x80"};
  for (size_t kinds : {size_t{1}, std::size(pieces)}) {
    SCOPED_TRACE(kinds);
    std::string s;
    for (size_t i = 0; s.size() < 3 * OutputBuffer::kChunk + 7; ++i) s += pieces[i % kinds];
    const bool clean = kinds == 1;
    Member member{Value::string("s", true), Value::string(s, clean)};
    const Value root = Value::object(&member, 1);
    StringSink sink;
    {
      OutputBuffer out(&sink);
      writeDocument(root, out);
    }
    EXPECT_TRUE(sink.text == written(root));
    EXPECT_TRUE(sink.text == rewritten(sink.text));
  }
}

}  // namespace
}  // namespace tarnwick
