// The merge command run end to end: the built binary in a temporary
// directory, its destination bytes and its run-log entries.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::exists;
using test::listDir;
using test::logMessages;
using test::readFile;
using test::runTarnwick;
using test::TempDir;
using test::writeFile;

constexpr const char* kOld = "old destination bytes, kept whole\n";

// Runs tarnwick merge <sign> src.json delta.json [<destination>] in dir and
// checks what every run shares: status 0, nothing on standard output or
// standard error.
void runMerge(const TempDir& dir, const std::string& sign, const std::vector<std::string>& destination) {
  std::vector<std::string> args = {"merge", sign, "src.json", "delta.json"};
  args.insert(args.end(), destination.begin(), destination.end());
  const test::RunResult r = runTarnwick(dir.path(), args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutText, "");
  EXPECT_EQ(r.stderrText, "");
}

std::string argumentsEntry(const std::string& sign, const std::string& destination) {
  return std::string("Arguments  [") + TARNWICK_BINARY + " merge " + sign + " src.json delta.json" +
         (destination.empty() ? "" : " " + destination) + "]";
}

std::vector<std::string> entries(const TempDir& dir) { return logMessages(dir.path()); }

// The mode sign picks the mode and its log entry; "add" spelt out is not
// the sign "+". An existing, longer destination is replaced whole.
TEST(MergeCommandTest, ModeSigns) {
  struct SignCase {
    std::string sign;
    const char* entry;
    const char* want;
  };
  const std::vector<SignCase> cases = {
      {"+", "Inside Add", "{\n\t\"a\": 1,\n\t\"b\": 3,\n\t\"c\": 4\n}\n"},
      {"-", "Inside Remove", "{\n\t\"a\": 1\n}\n"},
      {"add", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
      {"", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
      {"=", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
      {"++", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
      {"+ ", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE("sign '" + c.sign + "'");
    TempDir dir;
    writeFile(dir.file("src.json"), R"({"b": 2, "a": 1})");
    writeFile(dir.file("delta.json"), R"({"c": 4, "b": 3})");
    writeFile(dir.file("out.json"), std::string(200, 'x'));
    runMerge(dir, c.sign, {"out.json"});
    EXPECT_EQ(readFile(dir.file("out.json")), c.want);
    EXPECT_EQ(readFile(dir.file("src.json")), R"({"b": 2, "a": 1})");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{argumentsEntry(c.sign, "out.json"), c.entry, "<nil>"}));
  }
}

// Merges that change values in place, deep inside objects and array
// elements, change the length of the text: the destination holds exactly
// the merged text (what the reader knew of lengths is forgotten where the
// merge went).
TEST(MergeCommandTest, ValuesChangedInPlaceChangeTheLength) {
  struct Case {
    std::string sign, src, delta, want;
  };
  const std::vector<Case> cases = {
      {"=", R"({"a": 1, "b": {"c": 2, "d": [1]}})", R"({"a": 123456, "b": {"c": "longer"}})",
       "{\n\t\"a\": 123456,\n\t\"b\": {\n\t\t\"c\": \"longer\",\n\t\t\"d\": [\n\t\t\t1\n\t\t]\n\t}\n}\n"},
      {"=", R"({"a": "long value", "b": {"c": {"e": "xxxxxxxx"}}})", R"({"a": 1, "b": {"c": {"e": 2}}})",
       "{\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": {\n\t\t\t\"e\": 2\n\t\t}\n\t}\n}\n"},
      {"=", R"({"s": [{"name": "x", "v": 1}, {"name": "y", "v": 2}]})", R"({"s": [{"name": "y", "v": 22222}]})",
       "{\n\t\"s\": [\n\t\t{\n\t\t\t\"name\": \"x\",\n\t\t\t\"v\": 1\n\t\t},\n\t\t{\n\t\t\t\"name\": \"y\",\n\t\t\t\"v\": "
       "22222\n\t\t}\n\t]\n}\n"},
      {"-", R"({"o": {"p": {"q": 1, "r": 2}}})", R"({"o": {"p": {"q": 1}}})",
       "{\n\t\"o\": {\n\t\t\"p\": {\n\t\t\t\"r\": 2\n\t\t}\n\t}\n}\n"},
      {"+", R"({"o": {"p": {"q": 1}}})", R"({"o": {"p": {"n": {"deep": [true]}}}})",
       "{\n\t\"o\": {\n\t\t\"p\": {\n\t\t\t\"n\": {\n\t\t\t\t\"deep\": [\n\t\t\t\t\ttrue\n\t\t\t\t]\n\t\t\t},\n\t\t\t\"q\": "
       "1\n\t\t}\n\t}\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    TempDir dir;
    writeFile(dir.file("src.json"), c.src);
    writeFile(dir.file("delta.json"), c.delta);
    runMerge(dir, c.sign, {"out.json"});
    EXPECT_EQ(readFile(dir.file("out.json")), c.want);
    EXPECT_EQ(entries(dir).back(), "<nil>");
  }
}

// Beside a large source, the delta is read at the same time; the outcome is
// still that of reading the source first: its error wins, the delta's comes
// next, and the output is the same. Each case runs with a small source and
// with a large one that ends the same way.
TEST(MergeCommandTest, DeltaReadBesideALargeSourceKeepsTheOutcome) {
  std::string items;
  for (int i = 0; i < 260000; ++i) items += "\n    {\"name\": \"n" + std::to_string(i) + "\", \"v\": 1},";
  const std::string small = "{\"items\": [\n    {\"name\": \"n1\", \"v\": 1}";
  const std::string large = "{\"items\": [" + items + "\n    {\"name\": \"n1\", \"v\": 1}";
  ASSERT_GT(large.size(), size_t{8} << 20);
  struct Case {
    std::string sourceEnd, delta;  // delta empty: no delta file
  };
  const std::vector<Case> cases = {
      {"\n]}\n", R"({"items": [{"name": "n1", "v": 2}]})"},
      {"\n]x\n", R"({"items": [{"name": "n1", "v": 2}]})"},
      {"\n]x\n", R"({"items": )"},
      {"\n]}\n", R"({"items": )"},
      {"\n]}\n", R"({"items": 1})"},
      {"\n]}\n", ""},
      {"\n]x\n", ""},
      {"\n]", R"({"items": [{"name": "n1", "v": 2}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceEnd + " with " + c.delta);
    std::vector<std::string> results, outputs;
    for (const std::string* source : {&small, &large}) {
      TempDir dir;
      writeFile(dir.file("src.json"), *source + c.sourceEnd);
      if (!c.delta.empty()) writeFile(dir.file("delta.json"), c.delta);
      runMerge(dir, "=", {"out.json"});
      results.push_back(entries(dir).back());
      outputs.push_back(std::filesystem::exists(dir.file("out.json")) ? "written" : "not written");
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

// A failed read or merge writes nothing: a missing destination is not
// created and an existing one keeps its bytes.
TEST(MergeCommandTest, FailuresLeaveFilesAlone) {
  struct FailCase {
    const char* source;  // nullptr: no such file; "/": a directory
    const char* delta;
    const char* result;  // nullptr: any error
  };
  const std::vector<FailCase> cases = {
      {nullptr, "{}", "open src.json: no such file or directory"},
      {"{}", nullptr, "open delta.json: no such file or directory"},
      {nullptr, nullptr, "open src.json: no such file or directory"},
      {"/", "{}", "read src.json: is a directory"},
      {R"({"a":1,})", "{}", "invalid character '}' looking for beginning of object key string"},
      {"{}", "", "EOF"},
      {"{}", R"({"a":)", "unexpected EOF"},
      {"{}", R"([{"a":1}])", nullptr},
      {R"({"a":{"x":1}})", R"({"a":1})", "TypeMismatch: a"},
      {R"({"top":{"a":{"b":{}}}})", R"({"top":{"a":{"b":[]}}})", "TypeMismatch: b:a:top"},
      {R"({"a":{"l":[]}})", R"({"a":{"l":"x"}})", "Not supported format for delta file:a"},
      {R"({"l":[1]})", R"({"l":[]})", "Not supported format for source file"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(std::string(c.source ? c.source : "(none)") + " with " + (c.delta ? c.delta : "(none)"));
    TempDir dir;
    if (c.source != nullptr && std::string(c.source) == "/") {
      ASSERT_EQ(::mkdir(dir.file("src.json").c_str(), 0755), 0);
    } else if (c.source != nullptr) {
      writeFile(dir.file("src.json"), c.source);
    }
    if (c.delta != nullptr) writeFile(dir.file("delta.json"), c.delta);

    runMerge(dir, "+", {"out.json"});
    EXPECT_FALSE(exists(dir.file("out.json")));
    std::vector<std::string> log = entries(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], argumentsEntry("+", "out.json"));
    EXPECT_EQ(log[1], "Inside Add");
    if (c.result != nullptr) {
      EXPECT_EQ(log[2], c.result);
    } else {
      EXPECT_NE(log[2], "<nil>");
      EXPECT_NE(log[2], "");
    }
    const std::string firstResult = log[2];

    writeFile(dir.file("out.json"), kOld);
    runMerge(dir, "+", {"out.json"});
    EXPECT_EQ(readFile(dir.file("out.json")), kOld);
    log = entries(dir);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5], firstResult);

    if (c.source != nullptr && std::string(c.source) != "/") {
      EXPECT_EQ(readFile(dir.file("src.json")), c.source);
    }
    if (c.delta != nullptr) {
      EXPECT_EQ(readFile(dir.file("delta.json")), c.delta);
    }
  }
}

// With the source as destination the source is replaced by the merged
// document, shorter than before; a failing merge leaves it as it was.
TEST(MergeCommandTest, DestinationIsTheSource) {
  TempDir dir;
  const std::string source = "{\n    \"keep\": true,\n    \"drop\": \"a long value that goes away\"\n}\n";
  writeFile(dir.file("src.json"), source);
  writeFile(dir.file("delta.json"), R"({"drop": 0, "keep": {"x": 1}})");
  runMerge(dir, "-", {"src.json"});
  EXPECT_EQ(readFile(dir.file("src.json")), "{}\n");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{argumentsEntry("-", "src.json"), "Inside Remove", "<nil>"}));

  writeFile(dir.file("src.json"), source);
  writeFile(dir.file("delta.json"), R"({"drop": {"x": 1}, "keep": false, "new": 1})");
  runMerge(dir, "+", {"src.json"});
  EXPECT_EQ(readFile(dir.file("src.json")), "{\n\t\"drop\": {\n\t\t\"x\": 1\n\t},\n\t\"keep\": false,\n\t\"new\": 1\n}\n");

  const std::string nested = R"({"o": {"k": 1}})";
  writeFile(dir.file("src.json"), nested);
  writeFile(dir.file("delta.json"), R"({"o": 2})");
  runMerge(dir, "+", {"src.json"});
  EXPECT_EQ(readFile(dir.file("src.json")), nested);
  EXPECT_EQ(entries(dir).back(), "TypeMismatch: o");

  // A source large enough to be mapped: replaced by rename, and through a
  // second hard link written in place, which shortens the mapped file once
  // the result is complete.
  std::string large = "{\"drop\": 1, \"items\": [";
  for (int i = 0; i < 60000; ++i) large += (i == 0 ? "" : ", ") + std::string("{\"name\": \"n") + std::to_string(i) + "\"}";
  large += "]}";
  ASSERT_GT(large.size(), size_t{1} << 20);
  writeFile(dir.file("delta.json"), R"({"drop": 0})");
  writeFile(dir.file("src.json"), large);
  runMerge(dir, "-", {"expected.json"});
  const std::string expected = readFile(dir.file("expected.json"));
  ASSERT_EQ(expected.substr(0, 14), "{\n\t\"items\": [\n");
  for (const bool linked : {false, true}) {
    writeFile(dir.file("src.json"), large);
    if (linked) {
      ASSERT_EQ(::link(dir.file("src.json").c_str(), dir.file("link.json").c_str()), 0);
    }
    runMerge(dir, "-", {"src.json"});
    EXPECT_EQ(entries(dir).back(), "<nil>") << linked;
    EXPECT_TRUE(readFile(dir.file("src.json")) == expected) << linked;
    if (linked) {
      EXPECT_TRUE(readFile(dir.file("link.json")) == expected);
    }
  }
}

// Without argument 5 the destination is the empty path: the merge is
// computed, opening "" fails, and nothing is written anywhere.
TEST(MergeCommandTest, NoDestinationArgument) {
  struct NoDestCase {
    const char* delta;
    const char* result;
  };
  const std::vector<NoDestCase> cases = {
      {R"({"a": 2, "n": 1})", "open : no such file or directory"},
      {R"({"o": 1})", "TypeMismatch: o"},
  };
  for (const NoDestCase& c : cases) {
    SCOPED_TRACE(c.delta);
    TempDir dir;
    const std::string source = R"({"a": 1, "o": {}})";
    writeFile(dir.file("src.json"), source);
    writeFile(dir.file("delta.json"), c.delta);
    runMerge(dir, "+", {});
    EXPECT_EQ(entries(dir), (std::vector<std::string>{argumentsEntry("+", ""), "Inside Add", c.result}));
    EXPECT_EQ(readFile(dir.file("src.json")), source);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"delta.json", "src.json", "tarnwick.log"}));
  }
}

// A delta with nothing to merge writes the source in the writing format:
// members sorted, tab indentation, numbers in their shortest form, the
// escaped characters escaped, anything after the first value left out.
TEST(MergeCommandTest, EmptyDeltaRewritesTheSource) {
  const std::string source =
      "  {\"s\": \"<b&\", \"p\": \"a/\xC3\xA9\", \"b\": 1.50, \"a\": [1e2, 0.0000001, {}], \"e\": {}}"
      " {\"second\": 1} trailing";
  const std::string want =
      "{\n\t\"a\": [\n\t\t100,\n\t\t1e-7,\n\t\t{}\n\t],\n\t\"b\": 1.5,\n\t\"e\": {},\n"
      "\t\"p\": \"a/\xC3\xA9\",\n\t\"s\": \"\\u003cb\\u0026\"\n}\n";
  for (const char* delta : {" null\n", "{}"}) {
    for (const char* sign : {"+", "-", "="}) {
      SCOPED_TRACE(std::string(sign) + " with delta '" + delta + "'");
      TempDir dir;
      writeFile(dir.file("src.json"), source);
      writeFile(dir.file("delta.json"), delta);
      runMerge(dir, sign, {"out.json"});
      EXPECT_EQ(readFile(dir.file("out.json")), want);
      EXPECT_EQ(entries(dir).back(), "<nil>");
    }
  }
}

}  // namespace
}  // namespace tarnwick
