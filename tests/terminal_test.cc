// End-to-end tests of what tarnwick tells a person: the lines it writes on
// standard error when that is a terminal (and only then), help and version,
// and the end of a run whose run log cannot be written.

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/logger.h"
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

// Runs tarnwick in dir with standard error on a pseudo-terminal (in raw
// mode, so its bytes arrive unchanged) and standard output on a pipe.
RunResult runOnTerminal(const std::string& dir, const std::vector<std::string>& args) {
  int master = -1;
  int slave = -1;
  struct termios raw {};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) std::abort();
  int outPipe[2];
  if (::pipe(outPipe) != 0) std::abort();
  std::vector<std::string> argv{kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = test::startProcess(dir, argv, outPipe[1], slave);
  ::close(slave);
  ::close(outPipe[1]);
  RunResult r;
  // The terminal's side reports EIO once the last process holding it ends.
  r.stderrText = test::drain(master);
  r.stdoutText = test::drain(outPipe[0]);
  ::close(master);
  ::close(outPipe[0]);
  const int status = test::waitFor(pid);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A scratch directory with a source, a delta, documents that do not read or
// do not merge, and three plain files.
void populate(const TempDir& dir) {
  writeFile(dir.file("s.json"), R"({"k":1})");
  writeFile(dir.file("d.json"), R"({"n":2})");
  writeFile(dir.file("bad.json"), "{\"k\":\n X}");
  writeFile(dir.file("ba\nd.json"), "{\"k\":\n X}");
  writeFile(dir.file("empty.json"), " \n");
  writeFile(dir.file("obj.json"), R"({"k":{"x":1}})");
  writeFile(dir.file("pods.json"),
            R"({"deploy":{"template":{"pod":{"containers":[{"name":"app","args":["--port","8080"]}]}}}})");
  writeFile(dir.file("pods-delta.json"),
            R"({"deploy":{"template":{"pod":{"containers":[{"name":"app","args":"--port 9090"}]}}}})");
  writeFile(dir.file("l.json"), R"({"l":[{"name":"a","o":{"x":1},"p":1},{"name":"b","v":1}],"top":1})");
  writeFile(dir.file("l-delta.json"),
            R"({"l":[{"name":"a","p":2,"o":5},{"name":"b","v":2},{"name":"c","v":3}],"top":2})");
  writeFile(dir.file("ids.json"), R"({"l":[{"id":"x"},{"name":"y"}]})");
  writeFile(dir.file("bool-ids.json"), R"({"l":[{"id":true}]})");
  writeFile(dir.file("by-id.json"), R"({"l":{"prop":"id","value":[{"id":"x","v":1}]}})");
  writeFile(dir.file("esc.json"), R"({"a\u001b[2J\nb":{"x":1}})");
  writeFile(dir.file("esc-delta.json"), R"({"a\u001b[2J\nb":1})");
  writeFile(dir.file("c1.json"), R"({"\u009b2J\u0085":{"x":1},"l\u2028\u2029":{"x":1}})");
  writeFile(dir.file("c1-delta.json"), R"({"\u009b2J\u0085":1})");
  writeFile(dir.file("sep-delta.json"), R"({"l\u2028\u2029":1})");
  for (const char* name : {"a", "b", "c"}) writeFile(dir.file(name), name);
  ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("h").c_str()), 0);  // a second name of a
}

struct Case {
  std::vector<std::string> args;
  std::string line;    // the text on the terminal, without its newline
  std::string result = {};  // the run log's last entry; not looked at when empty
};

// Each case runs twice, on a terminal and on a pipe: the terminal gets the
// line, the pipe nothing, and the exit status, the files and the run log
// come out the same either way.
void expectOnTerminalOnly(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + escapeControls(a);
    SCOPED_TRACE(joined);
    TempDir onTerminal;
    TempDir onPipe;
    populate(onTerminal);
    populate(onPipe);
    const RunResult t = runOnTerminal(onTerminal.path(), c.args);
    const RunResult p = test::runTarnwick(onPipe.path(), c.args);
    EXPECT_EQ(t.stdoutText, "");
    EXPECT_EQ(p.stdoutText, "");
    EXPECT_EQ(p.stderrText, "");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(t.stderrText, c.line.empty() ? "" : c.line + "\n");
    const std::vector<std::string> messages = logMessages(onTerminal.path());
    EXPECT_EQ(messages, logMessages(onPipe.path()));
    if (!c.result.empty()) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), c.result);
    }
    for (const char* name : {"o.json", "a", "b", "c", "h", "new", "renamed"}) {
      EXPECT_EQ(readFile(onTerminal.file(name)), readFile(onPipe.file(name))) << name;
    }
  }
}

TEST(TerminalTest, OneLineAtATerminalAndNothingElsewhere) {
  const std::string commands = " (commands: merge, move, rename, removefile; see tarnwick --help)";
  expectOnTerminalOnly({
      {{"mrege", "+", "s.json", "d.json", "o.json"},
       "tarnwick: unknown command 'mrege': did you mean 'merge'?" + commands},
      {{"mvoe", "a", "b"}, "tarnwick: unknown command 'mvoe': did you mean 'move'?" + commands},
      {{"RENAEM", "a", "b"}, "tarnwick: unknown command 'RENAEM': did you mean 'rename'?" + commands},
      {{"removefil", "a", "b", "c"},
       "tarnwick: unknown command 'removefil': did you mean 'removefile'?" + commands},
      {{"copy", "a", "b"}, "tarnwick: unknown command 'copy'" + commands},
      {{"remove", "a", "b", "c"}, "tarnwick: unknown command 'remove': did you mean 'removefile'?" + commands},
      {{"mo", "a", "b"}, "tarnwick: unknown command 'mo': did you mean 'move'?" + commands},
      {{"", "a", "b"}, "tarnwick: unknown command ''" + commands},
      {{"merge", "", "s.json", "d.json", "o.json"},
       "tarnwick: merge: mode '' is not + or -: merging in equal mode"},
      {{"merge", "=", "s.json", "d.json", "o.json"}, ""},
      {{"merge", "+", "s.json", "d.json", "o.json"}, ""},
      {{"merge", "+", "s.json", "missing.json", "o.json"},
       "tarnwick: merge: open missing.json: no such file or directory"},
      {{"removefile", "-", "-", "missing"}, "tarnwick: removefile: remove missing: no such file or directory"},
      {{"removefile", "-", "-", "c"}, ""},
      {{"removefile", "-", "-", "tarnwick.log"},
       "tarnwick: removefile: remove tarnwick.log: the run log is not removable",
       "remove tarnwick.log: the run log is not removable"},
      {{"rename", "a", "h"}, "tarnwick: rename: rename a h: a and h are the same file",
       "rename a h: a and h are the same file"},
      {{"move", "missing", "b"}, "tarnwick: move: File  missing  Does not exist"},
      {{"move", "a", "new"}, ""},
      {{"move", "a", "b"}, ""},
      {{"rename", "missing", "b"}, "tarnwick: rename: rename missing b: no such file or directory"},
      {{"rename", "a", "renamed"}, ""},
  });
}

// Hints for a person at a terminal: a mode word that reads as a mode name
// runs equal mode, said with how to add or remove; a merge without a
// destination writes nothing. The run log has neither.
TEST(TerminalTest, Hints) {
  const std::string equal = " is not + or -: merging in equal mode";
  const std::string how = " (use + to add, - to remove)";
  std::vector<Case> cases;
  for (const std::string mode : {"add", "ADD", "Plus", "append", "insert", "++", "remove", "minus", "delete", "DEL",
                                 "rm", "sub", "subtract", "--"}) {
    cases.push_back({{"merge", mode, "s.json", "d.json", "o.json"},
                     "tarnwick: merge: mode '" + mode + "'" + equal + how, "<nil>"});
  }
  // Other words keep the plain line.
  for (const std::string mode : {"adds", "equal", "x", "+ ", "a\nb"}) {
    cases.push_back({{"merge", mode, "s.json", "d.json", "o.json"},
                     "tarnwick: merge: mode '" + escapeControls(mode) + "'" + equal, "<nil>"});
  }
  const std::string nothing = "tarnwick: merge: no <destination.json> given: nothing was written";
  cases.push_back({{"merge", "+", "s.json", "d.json"}, "tarnwick: merge: open : no such file or directory\n" + nothing,
                   "open : no such file or directory"});
  cases.push_back({{"merge", "+", "s.json", "missing.json"},
                   "tarnwick: merge: open missing.json: no such file or directory\n" + nothing,
                   "open missing.json: no such file or directory"});
  cases.push_back({{"merge", "add", "s.json", "d.json"},
                   "tarnwick: merge: mode 'add'" + equal + how + "\ntarnwick: merge: open : no such file or directory\n" +
                       nothing,
                   "open : no such file or directory"});
  expectOnTerminalOnly(cases);
}

// A directory on /dev/shm, removed with its contents when it goes; empty
// path() when there is none or it lies on the same device as other.
class ShmDir {
 public:
  explicit ShmDir(const std::string& other) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::stat(other.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
      return;
    }
    std::string tmpl = "/dev/shm/tarnwick-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// rename across file systems fails, and a person is told what does the
// same: move, then removefile.
TEST(TerminalTest, RenameAcrossFileSystemsSuggestsMove) {
  TempDir dir;
  const ShmDir shm(dir.path());
  if (shm.path().empty()) GTEST_SKIP() << "no /dev/shm on another device than " << dir.path();
  writeFile(dir.file("f"), "here");
  const std::string there = shm.path() + "/f";
  const RunResult r = runOnTerminal(dir.path(), {"rename", "f", there});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stderrText, "tarnwick: rename: rename f " + there + ": invalid cross-device link\n" +
                              "tarnwick: rename: f and " + there +
                              " are on different file systems: use tarnwick move f " + there +
                              ", then tarnwick removefile - - f\n");
  EXPECT_EQ(logMessages(dir.path()).back(), "rename f " + there + ": invalid cross-device link");
  EXPECT_EQ(readFile(dir.file("f")), "here");
  EXPECT_FALSE(exists(there));
}

// With --exit-status, a failure's line shows at a terminal once, as
// without it; the exit status tells the failure.
TEST(TerminalTest, ExitStatusOptionAtATerminal) {
  struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string stderrText;
  };
  const std::vector<StatusCase> cases = {
      {{"-e", "merge", "+", "s.json", "missing.json", "o.json"}, 1,
       "tarnwick: merge: open missing.json: no such file or directory\n"},
      {{"-e", "merge", "add", "s.json", "d.json", "o.json"}, 0,
       "tarnwick: merge: mode 'add' is not + or -: merging in equal mode (use + to add, - to remove)\n"},
      {{"--exit-status", "move", "missing", "b"}, 1, "tarnwick: move: File  missing  Does not exist\n"},
      {{"-e", "move", "a", "new"}, 0, ""},
      {{"-e", "copy", "a", "b"}, 2,
       "tarnwick: unknown command 'copy' (commands: merge, move, rename, removefile; see tarnwick --help)\n"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    populate(dir);
    const RunResult r = runOnTerminal(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stderrText, c.stderrText);
    EXPECT_EQ(r.stdoutText, "");
  }
}

// A merge that fails says at a terminal where and why, in words: the file
// of a document without a value; for a merge error the member from the top
// and what each document holds there. The run log keeps the error's text.
TEST(TerminalTest, FailedMergeSaysWhereAndWhy) {
  const std::string objectRule = ": only an object can merge into an object";
  expectOnTerminalOnly({
      {{"merge", "+", "obj.json", "s.json", "o.json"},
       "tarnwick: merge: k: the source holds an object, the delta holds a number" + objectRule, "TypeMismatch: k"},
      {{"merge", "+", "l.json", "l-delta.json", "o.json"},
       "tarnwick: merge: l[name=a].o: the source holds an object, the delta holds a number" + objectRule,
       "TypeMismatch: o:a:l"},
      {{"merge", "-", "pods.json", "pods-delta.json", "o.json"},
       "tarnwick: merge: deploy.template.pod.containers[name=app].args: the source holds an array of strings, the "
       "delta holds a string: an array merges only with an array, or with an object holding a string \"prop\" and "
       "an array \"value\"",
       "Not supported format for delta file:app:containers:pod:template:deploy"},
      {{"merge", "+", "s.json", "empty.json", "o.json"},
       "tarnwick: merge: empty.json: no JSON value: the file is empty or holds only white space", "EOF"},
      {{"merge", "+", "ids.json", "by-id.json", "o.json"},
       "tarnwick: merge: l: the source array's 2nd element has no \"id\": the delta's \"prop\" matches elements by "
       "a string or number \"id\"",
       "Not supported format for source file"},
      {{"merge", "=", "bool-ids.json", "by-id.json", "o.json"},
       "tarnwick: merge: l: the source array's 1st element holds \"id\" as a boolean: the delta's \"prop\" matches "
       "elements by a string or number \"id\"",
       "Not supported format for source file"},
  });
}

// Control characters from outside tarnwick reach a terminal escaped as the
// run log has them, so that no name or argument can move the cursor, clear
// the screen or start a line of its own.
TEST(TerminalTest, ControlCharactersAreEscaped) {
  const std::string commands = " (commands: merge, move, rename, removefile; see tarnwick --help)";
  expectOnTerminalOnly({
      {{"merge", "+", "esc.json", "esc-delta.json", "o.json"},
       "tarnwick: merge: \"a\\u001b[2J\\nb\": the source holds an object, the delta holds a number: only an object "
       "can merge into an object",
       "TypeMismatch: a\\u001b[2J\\nb"},
      {{"merge", "+", "ba\nd.json", "d.json", "o.json"},
       "tarnwick: merge: ba\\nd.json:2:2: invalid character 'X' looking for beginning of value",
       "invalid character 'X' looking for beginning of value"},
      {{"merge", "+", "s.json", "mi\rss", "o.json"}, "tarnwick: merge: open mi\\rss: no such file or directory",
       "open mi\\rss: no such file or directory"},
      {{"merge", "a\nb", "s.json", "d.json", "o.json"},
       "tarnwick: merge: mode 'a\\nb' is not + or -: merging in equal mode", "<nil>"},
      {{"\x1b[2Jmerge", "a", "b"}, "tarnwick: unknown command '\\u001b[2Jmerge'" + commands, ""},
      // C1 controls and the line and paragraph separators too.
      {{"merge", "+", "c1.json", "c1-delta.json", "o.json"},
       "tarnwick: merge: \\u009b2J\\u0085: the source holds an object, the delta holds a number: only an object "
       "can merge into an object",
       "TypeMismatch: \\u009b2J\\u0085"},
      {{"merge", "+", "c1.json", "sep-delta.json", "o.json"},
       "tarnwick: merge: l\\u2028\\u2029: the source holds an object, the delta holds a number: only an "
       "object can merge into an object",
       "TypeMismatch: l\\u2028\\u2029"},
      {{"\xC2\x9B" "2Jmerge", "a", "b"}, "tarnwick: unknown command '\\u009b2Jmerge'" + commands, ""},
      {{"move", "mis\nsing", "b"}, "tarnwick: move: File  mis\\nsing  Does not exist",
       "File  mis\\nsing  Does not exist"},
      {{"removefile", "-", "-", "\x7fmissing"},
       "tarnwick: removefile: remove \\u007fmissing: no such file or directory",
       "remove \\u007fmissing: no such file or directory"},
  });
}

// The log keeps its exact texts whatever standard error is; a document
// that does not read is shown with its place when the error names one.
TEST(TerminalTest, RunLogUnchangedByTheTerminal) {
  TempDir dir;
  populate(dir);
  runOnTerminal(dir.path(), {"merge", "add", "s.json", "missing.json", "o.json"});
  const RunResult r = runOnTerminal(dir.path(), {"merge", "+", "bad.json", "d.json", "o.json"});
  const std::vector<std::string> messages = logMessages(dir.path());
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[1], "Inside equal");
  EXPECT_EQ(messages[2], "open missing.json: no such file or directory");
  EXPECT_EQ(messages[5], "invalid character 'X' looking for beginning of value");
  EXPECT_EQ(r.stderrText, "tarnwick: merge: bad.json:2:2: " + messages[5] + "\n");
}

// Help and version answer on standard output, at a terminal as anywhere,
// with status 0 and no run log.
TEST(TerminalTest, HelpAndVersion) {
  for (const std::string word : {"--help", "-h", "help", "HELP", "--version"}) {
    SCOPED_TRACE(word);
    TempDir dir;
    const RunResult r = runOnTerminal(dir.path(), {word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderrText, "");
    if (word == "--version") {
      EXPECT_EQ(r.stdoutText, "tarnwick " TARNWICK_VERSION "\n");
    } else {
      EXPECT_TRUE(r.stdoutText.starts_with("Usage: tarnwick merge <mode>")) << r.stdoutText;
    }
    EXPECT_FALSE(exists(dir.file("tarnwick.log")));
  }
}

// A tmpfs of a few KiB, unmounted afterwards; empty path when mounting is
// refused.
class TinyTmpfs {
 public:
  TinyTmpfs() : path_(dir_.path()) {
    if (::mount("tarnwick-test", path_.c_str(), "tmpfs", 0, "size=16k") != 0) path_.clear();
  }
  ~TinyTmpfs() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// Fills the file system that holds path until it has no room left.
void fill(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const std::string byte = "x";
  while (::write(fd, byte.data(), 1) > 0) {
  }
  ::close(fd);
}

// The run log is the only report of a run: when its entries cannot be
// written, the run says so and ends with status 2, though the command ran.
TEST(TerminalTest, RunLogThatCannotBeWritten) {
  TinyTmpfs fs;
  if (fs.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  fill(fs.path() + "/filler");
  TempDir docs;
  writeFile(docs.file("s.json"), R"({"k":1})");
  writeFile(docs.file("d.json"), R"({"n":2})");
  const RunResult r =
      test::runTarnwick(fs.path(), {"merge", "+", docs.file("s.json"), docs.file("d.json"), docs.file("o.json")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.stdoutText, "");
  EXPECT_EQ(r.stderrText, "tarnwick: cannot write the run log: no space left on device\n");
  EXPECT_EQ(readFile(docs.file("o.json")), "{\n\t\"k\": 1,\n\t\"n\": 2\n}\n");

  // Help and version need no run log.
  const RunResult h = test::runTarnwick(fs.path(), {"--version"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.stdoutText, "tarnwick " TARNWICK_VERSION "\n");
  EXPECT_EQ(h.stderrText, "");
}

// An entry that a full file system takes only part of is undone: the run
// log holds what it held, and the next entry would start a line of its own.
TEST(TerminalTest, EntryCutByAFullFileSystemLeavesNothing) {
  TinyTmpfs fs;
  if (fs.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The run log's one page holds all but 30 bytes; no other page is free.
  std::string earlier;
  while (earlier.size() < 4096 - 30) earlier += "2026/12/17 18:00:00 main.cc:1: an earlier entry\n";
  earlier.resize(4096 - 30 - 1);
  earlier += '\n';
  writeFile(fs.path() + "/tarnwick.log", earlier);
  fill(fs.path() + "/filler");
  TempDir docs;
  writeFile(docs.file("c"), "c");
  const RunResult r = test::runTarnwick(fs.path(), {"removefile", "-", "-", docs.file("c")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.stderrText, "tarnwick: cannot write the run log: no space left on device\n");
  EXPECT_EQ(readFile(fs.path() + "/tarnwick.log"), earlier);
  EXPECT_FALSE(exists(docs.file("c")));
}

}  // namespace
}  // namespace tarnwick
