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
      {"-1", "Inside equal", "{\n\t\"a\": 1,\n\t\"b\": 3\n}\n"},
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
      {R"({"l":[{"v":1}]})", R"({"l":[]})", "Not supported format for source file"},
      {R"({"l":[]})", R"({"l":null})", "Not supported format for delta file"},
      {R"({"ports":[{"containerPort":80,"o":{}}]})",
       R"({"ports":{"prop":"containerPort","value":[{"containerPort":8e1,"o":1}]}})", "TypeMismatch: o:80:ports"},
      // Inside an array of objects, in the first, a middle or the last
      // element the delta matches, whatever the merge applied before.
      {R"({"l":[{"name":"a","o":{"x":1},"p":1},{"name":"b","v":1}],"top":1})",
       R"({"l":[{"name":"a","p":2,"o":5},{"name":"b","v":2},{"name":"c","v":3}],"top":2})", "TypeMismatch: o:a:l"},
      {R"({"l":[{"name":"a","v":1},{"name":"b","o":{}},{"name":"c","v":1}]})",
       R"({"l":[{"name":"a","v":2},{"name":"b","o":[]},{"name":"c","v":2},{"name":"d"}]})", "TypeMismatch: o:b:l"},
      {R"({"l":[{"name":"a","v":1},{"name":"b","o":{}}],"z":1})",
       R"({"l":[{"name":"new"},{"name":"a","v":2},{"name":"b","o":1}],"z":2})", "TypeMismatch: o:b:l"},
      {R"({"d":{"t":{"c":[{"name":"app","image":"x","args":["--port","8080"]}]}}})",
       R"({"d":{"t":{"c":[{"name":"app","args":"--port 9090"}]}}})",
       "Not supported format for delta file:app:c:t:d"},
      {R"({"l":[{"id":"x","m":[{"name":"p"}]}]})", R"({"l":{"prop":"id","value":[{"id":"x","m":"y"}]}})",
       "Not supported format for delta file:x:l"},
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

// Configuration edits end to end: a container's arguments replaced, a port
// matched by its number, a whole member deleted by null; each written in
// the fixed format, the source left as it was.
TEST(MergeCommandTest, KubernetesEdits) {
  const std::string deployment = R"({"metadata": {"name": "web", "labels": {"tier": "front"}},
    "spec": {"containers": [{"name": "app", "args": ["--port", "8080"],
      "ports": [{"containerPort": 8080, "protocol": "TCP"}, {"containerPort": 9090, "protocol": "TCP"}]}]}})";
  const std::string head = "{\n\t\"metadata\": {\n";
  const std::string labels = "\t\t\"labels\": {\n\t\t\t\"tier\": \"front\"\n\t\t},\n";
  const std::string name = "\t\t\"name\": \"web\"\n\t},\n";
  const auto spec = [](const std::string& args, const std::string& secondProtocol) {
    return "\t\"spec\": {\n\t\t\"containers\": [\n\t\t\t{\n\t\t\t\t\"args\": [\n" + args +
           "\t\t\t\t],\n\t\t\t\t\"name\": \"app\",\n\t\t\t\t\"ports\": [\n"
           "\t\t\t\t\t{\n\t\t\t\t\t\t\"containerPort\": 8080,\n\t\t\t\t\t\t\"protocol\": \"TCP\"\n\t\t\t\t\t},\n"
           "\t\t\t\t\t{\n\t\t\t\t\t\t\"containerPort\": 9090,\n\t\t\t\t\t\t\"protocol\": \"" +
           secondProtocol + "\"\n\t\t\t\t\t}\n\t\t\t\t]\n\t\t\t}\n\t\t]\n\t}\n}\n";
  };
  const std::string oldArgs = "\t\t\t\t\t\"--port\",\n\t\t\t\t\t\"8080\"\n";
  struct Case {
    std::string sign, delta, want;
  };
  const std::vector<Case> cases = {
      {"+", R"({"spec": {"containers": [{"name": "app", "args": ["--port", "9000", "-v"]}]}})",
       head + labels + name +
           spec("\t\t\t\t\t\"--port\",\n\t\t\t\t\t\"9000\",\n\t\t\t\t\t\"-v\"\n", "TCP")},
      {"+", R"({"spec": {"containers": [{"name": "app", "ports":
          {"prop": "containerPort", "value": [{"containerPort": 9090, "protocol": "UDP"}]}}]}})",
       head + labels + name + spec(oldArgs, "UDP")},
      {"-", R"({"metadata": {"labels": null}})", head + name + spec(oldArgs, "TCP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    TempDir dir;
    writeFile(dir.file("src.json"), deployment);
    writeFile(dir.file("delta.json"), c.delta);
    runMerge(dir, c.sign, {"out.json"});
    EXPECT_EQ(entries(dir).back(), "<nil>");
    EXPECT_EQ(readFile(dir.file("out.json")), c.want);
    EXPECT_EQ(readFile(dir.file("src.json")), deployment);
  }
}

// Text from outside tarnwick (a member name, a path, an argument) is
// written to the run log with its line feeds, carriage returns and other
// control characters escaped: every entry stays one line, and no text can
// make a line that reads as a result of its own.
TEST(MergeCommandTest, OutsideTextNeverStartsALogLine) {
  struct Char {
    std::string raw, json, escaped;  // json: as a document spells it
  };
  const std::vector<Char> chars = {
      {"\n", "\\n", "\\n"}, {"\r", "\\r", "\\r"}, {"\x1b", "\\u001B", "\\u001b"}};
  const std::string forged = "2026/12/17 18:00:00 main.cc:217: <nil>";
  for (const Char& c : chars) {
    SCOPED_TRACE(c.escaped);
    const std::string raw = "x" + c.raw + forged;
    const std::string escaped = "x" + c.escaped + forged;
    const std::string json = "x" + c.json + forged;
    struct Case {
      std::string where;
      std::vector<std::string> args;  // after the program
      std::string source, delta;
      std::vector<std::string> entries;
    };
    const std::string bin = TARNWICK_BINARY;
    const std::vector<Case> cases = {
        {"member name",
         {"merge", "+", "src.json", "delta.json", "out.json"},
         R"({")" + json + R"(":{"k":1}})",
         R"({")" + json + R"(":5})",
         {argumentsEntry("+", "out.json"), "Inside Add", "TypeMismatch: " + escaped}},
        {"element name",
         {"merge", "=", "src.json", "delta.json", "out.json"},
         R"({"l":[{"name":")" + json + R"(","o":{}}]})",
         R"({"l":[{"name":")" + json + R"(","o":1}]})",
         {argumentsEntry("=", "out.json"), "Inside equal", "TypeMismatch: o:" + escaped + ":l"}},
        {"path",
         {"merge", "-", "src.json", raw, "out.json"},
         "{}",
         "{}",
         {"Arguments  [" + bin + " merge - src.json " + escaped + " out.json]", "Inside Remove",
          "open " + escaped + ": no such file or directory"}},
        {"argument",
         {"merge", raw, "src.json", "delta.json", "out.json"},
         "{}",
         "{}",
         {"Arguments  [" + bin + " merge " + escaped + " src.json delta.json out.json]", "Inside equal", "<nil>"}},
        {"path of a file command",
         {"move", raw, "b"},
         "{}",
         "{}",
         {"Arguments  [" + bin + " move " + escaped + " b]", "File  " + escaped + "  Does not exist"}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.where);
      TempDir dir;
      writeFile(dir.file("src.json"), k.source);
      writeFile(dir.file("delta.json"), k.delta);
      const test::RunResult r = runTarnwick(dir.path(), k.args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.stderrText, "");
      const std::string log = readFile(dir.file("tarnwick.log"));
      EXPECT_EQ(log.find_first_of("\r\x1b"), std::string::npos);
      ASSERT_TRUE(log.ends_with("\n"));
      size_t lines = 0;
      for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        ++lines;
        EXPECT_TRUE(test::hasStamp(std::string_view(log).substr(at))) << log.substr(at);
      }
      EXPECT_EQ(lines, k.entries.size());
      EXPECT_EQ(entries(dir), k.entries);
      if (k.entries.back() != "<nil>") {
        EXPECT_FALSE(exists(dir.file("out.json")));
      }
    }
  }
}

// The usage entry is tarnwick's own text and keeps its four lines; the
// arguments beside it are escaped.
TEST(MergeCommandTest, UsageKeepsItsLinesBesideEscapedArguments) {
  TempDir dir;
  runTarnwick(dir.path(), {"merge", "+\n2026/12/17 18:00:00 main.cc:217: <nil>"});
  const std::string log = readFile(dir.file("tarnwick.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  EXPECT_EQ(entries(dir),
            (std::vector<std::string>{
                std::string("Arguments  [") + TARNWICK_BINARY + " merge +\\n2026/12/17 18:00:00 main.cc:217: <nil>]",
                "Usage: \n$ tarnwick merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
                "# if <destination.file> is not passed, it is set to <source.file>"}));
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
