// End-to-end tests of tarnwick's start-up: the run log, the "Arguments" and
// usage entries, the dispatch on the command word, and the ways a run ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::exists;
using test::logMessages;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;

const std::string kBinary = TARNWICK_BINARY;
const std::string kUsage =
    "Usage: \n$ tarnwick merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

// tarnwick never writes to standard output, however the run ends.
RunResult run(const TempDir& dir, const std::vector<std::string>& args) {
  RunResult r = test::runTarnwick(dir.path(), args);
  EXPECT_EQ(r.stdoutText, "");
  return r;
}

std::string argumentsEntry(const std::string& joined) { return "Arguments  [" + kBinary + " " + joined + "]"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sets the process umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

TEST(CliTest, ArgumentsEntryHoldsTheWholeVectorUnquoted) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"merge", "+", "a.json", "b.json", "out.json"}, argumentsEntry("merge + a.json b.json out.json")},
      {{"copy", "a b", " c", ""}, argumentsEntry("copy a b  c ")},
      {{}, "Arguments  [" + kBinary + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    run(dir, c.args);
    const std::vector<std::string> messages = logMessages(dir.path());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], c.message);
  }
}

// A live entry is stamped with the UTC time it was made and the position of
// the statement in main.cc that wrote it.
TEST(CliTest, LiveEntryStamp) {
  TempDir dir;
  const std::time_t before = std::time(nullptr);
  run(dir, {"copy", "x", "y"});
  const std::time_t after = std::time(nullptr);

  const std::vector<std::string> logLines = lines(readFile(dir.file("tarnwick.log")));
  ASSERT_EQ(logLines.size(), 1u);
  const std::string& line = logLines[0];
  ASSERT_TRUE(test::hasStamp(line)) << line;

  std::tm tm{};
  std::istringstream stamp(line.substr(0, 19));
  stamp >> std::get_time(&tm, "%Y/%m/%d %H:%M:%S");
  ASSERT_FALSE(stamp.fail()) << line;
  const std::time_t t = ::timegm(&tm);
  EXPECT_LE(before, t) << line;
  EXPECT_LE(t, after) << line;

  const std::string position = line.substr(20, line.find(": ", 20) - 20);
  ASSERT_EQ(position.rfind("main.cc:", 0), 0u) << line;
  const int lineNo = std::stoi(position.substr(8));
  const std::vector<std::string> source = lines(readFile(std::string(TARNWICK_SOURCE_DIR) + "/main.cc"));
  ASSERT_GE(lineNo, 1);
  ASSERT_LE(static_cast<size_t>(lineNo), source.size());
  EXPECT_NE(source[static_cast<size_t>(lineNo) - 1].find("\"Arguments \""), std::string::npos)
      << "main.cc:" << lineNo << " is: " << source[static_cast<size_t>(lineNo) - 1];
}

TEST(CliTest, UsageEntrySpansFourLines) {
  TempDir dir;
  run(dir, {"copy"});
  const std::vector<std::string> logLines = lines(readFile(dir.file("tarnwick.log")));
  ASSERT_EQ(logLines.size(), 5u);
  EXPECT_TRUE(test::hasStamp(logLines[1])) << logLines[1];
  EXPECT_EQ(logLines[1].substr(20, 8), "main.cc:") << logLines[1];
  EXPECT_TRUE(logLines[1].ends_with(": Usage: ")) << logLines[1];
  EXPECT_EQ(logLines[2], "$ tarnwick merge/copy <source.file> <delta.file> [<destination.file>]");
  EXPECT_EQ(logLines[3], "");
  EXPECT_EQ(logLines[4], "# if <destination.file> is not passed, it is set to <source.file>");
  const std::vector<std::string> messages = logMessages(dir.path());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], kUsage);
}

// The usage entry warns when fewer than 3 or more than 5 arguments follow
// argument 0; the command runs all the same, surplus arguments ignored.
TEST(CliTest, ArgumentCount) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
    bool cGone;
  };
  const std::vector<Case> cases = {
      {{"copy", "c"}, true, false},
      {{"rename", "c", "d"}, false, true},
      {{"removefile", "a", "b", "c", "d"}, false, true},
      {{"removefile", "a", "b", "c", "d", "e"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d", "e"}) writeFile(dir.file(name), name);
    if (c.args[0] == "rename") std::remove(dir.file("d").c_str());
    const RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    std::string joined;
    for (const std::string& a : c.args) joined += (joined.empty() ? "" : " ") + a;
    std::vector<std::string> expected = {argumentsEntry(joined)};
    if (c.usage) expected.push_back(kUsage);
    EXPECT_EQ(logMessages(dir.path()), expected);
    EXPECT_EQ(exists(dir.file("c")), !c.cGone);
    for (const char* name : {"a", "b", "e"}) EXPECT_EQ(readFile(dir.file(name)), name);
  }
}

// Matching is on the whole word, lowered character by character.
TEST(CliTest, WordsWithoutCommandEndQuietly) {
  const std::vector<std::string> words = {
      "copy", "remove", "removefiles", "merg", "", " removefile", "removefile ",
      "REMOVEF\xC4\xB1LE",  // dotless i U+0131 has no lower-case mapping to i
  };
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) writeFile(dir.file(name), name);
    const RunResult r = run(dir, {word, "a", "b", "c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    EXPECT_EQ(logMessages(dir.path()), std::vector<std::string>{argumentsEntry(word + " a b c")});
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(readFile(dir.file(name)), name);
  }
}

TEST(CliTest, CommandWordInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> gone;
    std::vector<std::string> made;  // files that hold the content of c afterwards
  };
  const std::vector<Case> cases = {
      {{"RemoveFile", "a", "b", "c"}, {"c"}, {}},
      {{"REMOVEFILE", "a", "b", "c"}, {"c"}, {}},
      {{"REMOVEF\xC4\xB0LE", "a", "b", "c"}, {"c"}, {}},  // capital dotted I U+0130
      {{"Rename", "c", "d"}, {"c"}, {"d"}},
      {{"MOVE", "c", "d"}, {}, {"d"}},
      {{"MERGE", "+", "s.json", "t.json", "out.json"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) writeFile(dir.file(name), name);
    writeFile(dir.file("s.json"), R"({"k":1})");
    writeFile(dir.file("t.json"), R"({"n":2})");
    const RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    for (const std::string& name : c.gone) EXPECT_FALSE(exists(dir.file(name))) << name;
    for (const std::string& name : c.made) EXPECT_EQ(readFile(dir.file(name)), "c") << name;
    if (c.args[0] == "MERGE") {
      EXPECT_TRUE(exists(dir.file("out.json")));
      const std::vector<std::string> messages = logMessages(dir.path());
      ASSERT_EQ(messages.size(), 3u);
      EXPECT_EQ(messages[1], "Inside Add");
      EXPECT_EQ(messages[2], "<nil>");
    }
  }
}

TEST(CliTest, RunLogIsAppendedAcrossRuns) {
  TempDir dir;
  writeFile(dir.file("tarnwick.log"), "an earlier line\n");
  writeFile(dir.file("c"), "c");
  run(dir, {"copy", "x", "y"});
  run(dir, {"removefile", "a", "b", "c"});
  EXPECT_TRUE(readFile(dir.file("tarnwick.log")).starts_with("an earlier line\n"));
  EXPECT_EQ(logMessages(dir.path()),
            (std::vector<std::string>{argumentsEntry("copy x y"), argumentsEntry("removefile a b c")}));
}

TEST(CliTest, RunLogCreatedWithMode0644) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    {
      UmaskScope scope(mask);
      run(dir, {"copy"});
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("tarnwick.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
  }
}

// A run log that cannot be opened stops the run before any command: status
// 2 and a panic on standard error.
TEST(CliTest, RunLogThatCannotBeOpenedStopsTheRun) {
  struct Case {
    const char* name;
    void (*setup)(const TempDir&);
    std::string firstLines;
  };
  const std::vector<Case> cases = {
      {"directory", [](const TempDir& d) { ::mkdir(d.file("tarnwick.log").c_str(), 0755); },
       "panic: open tarnwick.log: is a directory\n\n"},
      {"link into a missing directory",
       [](const TempDir& d) { (void)::symlink("missing/tarnwick.log", d.file("tarnwick.log").c_str()); },
       "panic: open tarnwick.log: no such file or directory\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    writeFile(dir.file("c"), "kept");
    const RunResult r = run(dir, {"removefile", "a", "b", "c"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.stderrText.starts_with(c.firstLines)) << r.stderrText;
    EXPECT_GT(r.stderrText.size(), c.firstLines.size()) << "no call trace follows";
    EXPECT_EQ(readFile(dir.file("c")), "kept");
    EXPECT_FALSE(exists(dir.file("missing")));
  }
}

// A run whose entries cannot be written still carries out its command, then
// says so and ends with status 2: losing the record is no success.
TEST(CliTest, FailedRunLogWritesEndTheRunWithStatus2) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/full", dir.file("tarnwick.log").c_str()), 0);
  writeFile(dir.file("c"), "c");
  const RunResult r = run(dir, {"removefile", "a", "b", "c"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.stderrText, "tarnwick: cannot write the run log: no space left on device\n");
  EXPECT_FALSE(exists(dir.file("c")));
}

// A command whose operands are not all present is not carried out: one
// line on standard error naming every operand still missing, exit status
// 2, and no entries of its own. (A merge without a destination runs: its
// result entry says the empty path cannot be opened.)
TEST(CliTest, MissingOperands) {
  struct Case {
    std::vector<std::string> args;
    std::string stderrText;
  };
  const std::vector<Case> cases = {
      {{}, "tarnwick: missing <command> (see tarnwick --help)\n"},
      {{"merge", "+", "s.json"}, "tarnwick: merge: missing <delta.json> <destination.json>\n"},
      {{"Merge"}, "tarnwick: merge: missing <mode> <source.json> <delta.json> <destination.json>\n"},
      {{"move", "s.json"}, "tarnwick: move: missing <to>\n"},
      {{"move"}, "tarnwick: move: missing <from> <to>\n"},
      {{"rename", "s.json"}, "tarnwick: rename: missing <new>\n"},
      {{"removefile", "s.json", "t.json"},
       "tarnwick: removefile: missing <path> (the path is the third operand: tarnwick removefile - - <path>)\n"},
      {{"REMOVEFILE"},
       "tarnwick: removefile: missing <path> (the path is the third operand: tarnwick removefile - - <path>)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrText);
    TempDir dir;
    writeFile(dir.file("s.json"), R"({"k":1})");
    writeFile(dir.file("t.json"), R"({"n":2})");
    const RunResult r = run(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.stderrText, c.stderrText);
    for (const std::string& m : logMessages(dir.path())) {
      EXPECT_TRUE(m.starts_with("Arguments  [") || m == kUsage) << m;
    }
    EXPECT_EQ(readFile(dir.file("s.json")), R"({"k":1})");
    EXPECT_EQ(readFile(dir.file("t.json")), R"({"n":2})");
  }
}

// --help, -h and --version are requests for output: on standard output,
// status 0, and no run log opened, even where none could be.
TEST(CliTest, HelpAndVersionGoToStandardOutputWithoutARunLog) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);  // root still writes here; the log must not appear
  for (const std::string word : {"--help", "-h", "help", "HELP"}) {
    SCOPED_TRACE(word);
    const RunResult r = test::runTarnwick(dir.path(), {word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    for (const char* part :
         {"Usage: tarnwick merge <mode> <source.json> <delta.json> <destination.json>\n",
          "tarnwick move <from> <to>\n", "tarnwick rename <old> <new>\n", "tarnwick removefile - - <path>\n",
          "  +   add", "  -   remove", "  =   equal", "tarnwick.log", "tarnwick(1)"}) {
      EXPECT_NE(r.stdoutText.find(part), std::string::npos) << part << " in\n" << r.stdoutText;
    }
  }
  const RunResult r = test::runTarnwick(dir.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutText, "tarnwick " TARNWICK_VERSION "\n");
  EXPECT_EQ(r.stderrText, "");
  EXPECT_FALSE(exists(dir.file("tarnwick.log")));
  ::chmod(dir.path().c_str(), 0755);
  if (exists("/dev/full")) {
    // Output that cannot be written is an error.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = test::startProcess(dir.path(), {TARNWICK_BINARY, "--version"}, full, err[1]);
    ::close(err[1]);
    const std::string text = test::drain(err[0]);
    ::close(err[0]);
    ::close(full);
    const int status = test::waitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(text, "tarnwick: write error: no space left on device\n");
  }
}

}  // namespace
}  // namespace tarnwick
