// End-to-end tests of tarnwick's start-up: the run log, the "Arguments" and
// usage entries, the dispatch on the command word, and the ways a run ends.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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
          "  +   add", "  -   remove", "  =   equal", "tarnwick.log", "tarnwick(1)", "\n  -e, --exit-status\n"}) {
      EXPECT_NE(r.stdoutText.find(part), std::string::npos) << part << " in\n" << r.stdoutText;
    }
  }
  // The option before the command word changes nothing here.
  const RunResult e = test::runTarnwick(dir.path(), {"-e", "--help"});
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(e.stdoutText.starts_with("Usage: tarnwick merge <mode>")) << e.stdoutText;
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

// A scratch directory with documents and plain files for whole runs.
void populate(const TempDir& dir) {
  writeFile(dir.file("s.json"), R"({"k":1})");
  writeFile(dir.file("d.json"), R"({"n":2})");
  writeFile(dir.file("obj.json"), R"({"k":{"x":1}})");
  for (const char* name : {"a", "b", "c", "d"}) writeFile(dir.file(name), name);
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("h").c_str()), 0);  // a second name of a
}

// --exit-status (-e) before the command word: status 1 when the command
// reports a failure, 2 for a usage error or an unknown command word, and the
// failure's line on standard error though that is no terminal. The same run
// without it ends with status 0 (2 for a usage error) and says nothing, and
// its run log and files come out the same, but for the option in the
// Arguments entry: the option is no operand.
TEST(CliTest, ExitStatusOption) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // on standard error, without its newline
    std::string option = "-e";
  };
  const std::string commands = " (commands: merge, move, rename, removefile; see tarnwick --help)";
  const std::vector<Case> cases = {
      {{"merge", "+", "s.json", "d.json", "o.json"}, 0, ""},
      {{"merge", "add", "s.json", "d.json", "o.json"}, 0, ""},  // the hint is for a terminal
      {{"merge", "+", "s.json", "missing.json", "o.json"}, 1,
       "tarnwick: merge: open missing.json: no such file or directory"},
      {{"merge", "+", "obj.json", "s.json", "o.json"}, 1,
       "tarnwick: merge: k: the source holds an object, the delta holds a number: only an object can merge into an "
       "object"},
      {{"merge", "+", "s.json", "d.json"}, 1, "tarnwick: merge: open : no such file or directory"},
      {{"merge", "+", "s.json", "d.json", "tarnwick.log"}, 1,
       "tarnwick: merge: open tarnwick.log: the run log is not a destination"},
      {{"move", "a", "new"}, 0, ""},  // a new destination: its "remove" entry is no failure
      {{"move", "a", "b"}, 0, ""},
      {{"move", "missing", "b"}, 1, "tarnwick: move: File  missing  Does not exist"},
      {{"move", "a", "tarnwick.log"}, 1, "tarnwick: move: open tarnwick.log: the run log is not a destination"},
      {{"rename", "a", "renamed"}, 0, ""},
      {{"rename", "missing", "b"}, 1, "tarnwick: rename: rename missing b: no such file or directory"},
      {{"rename", "a", "h"}, 1, "tarnwick: rename: rename a h: a and h are the same file"},
      {{"removefile", "-", "-", "c"}, 0, ""},
      {{"removefile", "-", "-", "c", "d"}, 0, ""},  // five operands: no usage entry
      {{"removefile", "-", "-", "missing"}, 1, "tarnwick: removefile: remove missing: no such file or directory"},
      {{"removefile", "-", "-", "tarnwick.log"}, 1,
       "tarnwick: removefile: remove tarnwick.log: the run log is not removable"},
      {{"mrege", "+", "s.json", "d.json", "o.json"}, 2,
       "tarnwick: unknown command 'mrege': did you mean 'merge'?" + commands},
      {{"copy"}, 2, "tarnwick: unknown command 'copy'" + commands},
      {{}, 2, "tarnwick: missing <command> (see tarnwick --help)"},
      {{"merge", "+", "s.json"}, 2, "tarnwick: merge: missing <delta.json> <destination.json>"},
      {{"move", "a"}, 2, "tarnwick: move: missing <to>"},
      {{"move", "missing", "b"}, 1, "tarnwick: move: File  missing  Does not exist", "--exit-status"},
      {{"rename", "missing", "b"}, 1, "tarnwick: rename: rename missing b: no such file or directory",
       "--Exit-Status"},
      {{"merge", "+", "s.json", "missing.json", "o.json"}, 1,
       "tarnwick: merge: open missing.json: no such file or directory", "-E"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    SCOPED_TRACE(c.option + joined);
    TempDir with;
    TempDir without;
    populate(with);
    populate(without);
    std::vector<std::string> args = {c.option};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult w = run(with, args);
    const RunResult p = run(without, c.args);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.stderrText, c.line.empty() ? "" : c.line + "\n");
    const bool usageError = c.status == 2 && c.line.find("missing <") != std::string::npos;
    EXPECT_EQ(p.status, usageError ? 2 : 0);
    EXPECT_EQ(p.stderrText, usageError ? w.stderrText : "");
    std::vector<std::string> withLog = logMessages(with.path());
    std::vector<std::string> withoutLog = logMessages(without.path());
    ASSERT_FALSE(withLog.empty());
    ASSERT_FALSE(withoutLog.empty());
    EXPECT_EQ(withLog[0], "Arguments  [" + kBinary + " " + c.option + joined + "]");
    EXPECT_EQ(withoutLog[0], "Arguments  [" + kBinary + joined + "]");
    withLog.erase(withLog.begin());
    withoutLog.erase(withoutLog.begin());
    EXPECT_EQ(withLog, withoutLog);
    for (const char* name : {"o.json", "a", "b", "c", "d", "h", "new", "renamed"}) {
      EXPECT_EQ(readFile(with.file(name)), readFile(without.file(name))) << name;
    }
  }
}

// Descriptors 0 to 2 that are closed at start are opened on /dev/null
// before the run log, so the run log never becomes standard error: a line
// for standard error never lands in it.
TEST(CliTest, ClosedStandardDescriptorsNeverBecomeTheRunLog) {
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{2}, {"-e", "merge", "+", "s.json", "missing.json", "o.json"}, 1},
      {{2}, {"move", "a"}, 2},
      {{0, 1, 2}, {"-e", "removefile", "-", "-", "missing"}, 1},
      {{1, 2}, {"-e", "rename", "missing", "b"}, 1},
      {{0}, {"-e", "move", "a", "new"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ", descriptors closed: " + std::to_string(c.closed.size()));
    TempDir dir;
    populate(dir);
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::vector<int> closed = c.closed;
    const pid_t pid = test::startProcess(dir.path(), argv, -1, -1, [closed] {
      for (const int fd : closed) ::close(fd);
    });
    const int status = test::waitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    for (const std::string& line : lines(readFile(dir.file("tarnwick.log")))) {
      EXPECT_FALSE(line.starts_with("tarnwick: ")) << line;
    }
    const std::vector<std::string> messages = logMessages(dir.path());
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages[0].starts_with("Arguments  [")) << messages[0];
  }
  TempDir dir;
  populate(dir);
  const pid_t pid = test::startProcess(dir.path(), {kBinary, "move", "a", "new"}, -1, -1, [] { ::close(2); });
  test::waitFor(pid);
  EXPECT_EQ(readFile(dir.file("new")), "a");
}

// A run-log entry is all or nothing: one that reaches a file-size limit
// part way is undone, the run ends with status 2, and the next run's entries
// start on lines of their own.
TEST(CliTest, EntryCutByAFileSizeLimitLeavesNothing) {
  TempDir dir;
  const std::string earlier = "2026/12/17 18:00:00 main.cc:1: an earlier entry\n";
  writeFile(dir.file("tarnwick.log"), earlier);
  writeFile(dir.file("c"), "c");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{earlier.size() + 40, earlier.size() + 40};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    const RunResult r = test::runTarnwick(dir.path(), {"removefile", "-", "-", "c"});
    ::_exit(r.status == 2 && r.stderrText == "tarnwick: cannot write the run log: file too large\n" ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir.file("tarnwick.log")), earlier);
  EXPECT_FALSE(exists(dir.file("c")));
  run(dir, {"copy", "x", "y"});
  EXPECT_EQ(logMessages(dir.path()),
            (std::vector<std::string>{"an earlier entry", argumentsEntry("copy x y")}));
}

// The message of a run-log entry, as a script reads it: what follows the
// whole stamp "YYYY/MM/DD HH:MM:SS <file>:<line>: ", or nothing when the
// line does not start with one.
std::optional<std::string> messageAfterStamp(std::string_view line) {
  constexpr std::string_view kTime = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kTime.size()) return std::nullopt;
  for (size_t i = 0; i < kTime.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kTime[i] == 'd' ? !digit : line[i] != kTime[i]) return std::nullopt;
  }
  size_t p = kTime.size();
  const size_t fileEnd = line.find_first_of(" :", p);
  if (fileEnd == std::string_view::npos || fileEnd == p || line[fileEnd] != ':') return std::nullopt;
  p = fileEnd + 1;
  const size_t digits = p;
  while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
  if (p == digits || line.substr(p, 2) != ": ") return std::nullopt;
  return std::string(line.substr(p + 2));
}

// A script reads a merge's result as the whole message after the stamp of
// the last entry, anchored. A member named "<nil>" makes a result that ends
// like a success but is none read whole; a member that holds a line or
// paragraph separator or a C1 line end cannot start a line of its own.
TEST(CliTest, ResultReadWholeCannotBeForged) {
  const std::string forged = "2026/12/17 18:00:00 main.cc:217: <nil>";
  struct Case {
    std::string member;  // as JSON writes it
    std::string result;
  };
  const std::vector<Case> cases = {
      {"<nil>", "TypeMismatch: <nil>"},
      {"x\\u2028" + forged, "TypeMismatch: x\\u2028" + forged},
      {"x\\u2029" + forged, "TypeMismatch: x\\u2029" + forged},
      {"x\\u0085" + forged, "TypeMismatch: x\\u0085" + forged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    TempDir dir;
    writeFile(dir.file("s.json"), "{\"" + c.member + "\": {\"x\": 1}}");
    writeFile(dir.file("d.json"), "{\"" + c.member + "\": 1}");
    run(dir, {"merge", "+", "s.json", "d.json", "o.json"});
    const std::string log = readFile(dir.file("tarnwick.log"));
    for (const std::string separator : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85"}) {
      EXPECT_EQ(log.find(separator), std::string::npos);
    }
    const std::vector<std::string> logLines = lines(log);
    ASSERT_FALSE(logLines.empty());
    const std::optional<std::string> message = messageAfterStamp(logLines.back());
    ASSERT_TRUE(message.has_value()) << logLines.back();
    EXPECT_EQ(*message, c.result);
    EXPECT_NE(*message, "<nil>");
    EXPECT_TRUE(logLines.back().ends_with(": <nil>")) << "a check of the end alone would be fooled";
    EXPECT_FALSE(exists(dir.file("o.json")));
  }
}

}  // namespace
}  // namespace tarnwick
