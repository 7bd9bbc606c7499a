// End-to-end tests of what tarnwick tells a person: the lines it writes on
// standard error when that is a terminal (and only then), help and version,
// and the end of a run whose run log cannot be written.

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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

// A scratch directory with a source, a delta, a document that does not read
// and three plain files.
void populate(const TempDir& dir) {
  writeFile(dir.file("s.json"), R"({"k":1})");
  writeFile(dir.file("d.json"), R"({"n":2})");
  writeFile(dir.file("bad.json"), "{\"k\":\n X}");
  writeFile(dir.file("obj.json"), R"({"k":{"x":1}})");
  for (const char* name : {"a", "b", "c"}) writeFile(dir.file(name), name);
}

// Each case runs twice, on a terminal and on a pipe: the terminal gets the
// line (a prefix or a whole text), the pipe nothing, and the exit status,
// the files and the run log come out the same either way.
TEST(TerminalTest, OneLineAtATerminalAndNothingElsewhere) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the text on the terminal, without its newline
  };
  const std::string commands = " (commands: merge, move, rename, removefile; see tarnwick --help)";
  const std::vector<Case> cases = {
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
      {{"merge", "add", "s.json", "d.json", "o.json"},
       "tarnwick: merge: mode 'add' is not + or -: merging in equal mode"},
      {{"merge", "", "s.json", "d.json", "o.json"},
       "tarnwick: merge: mode '' is not + or -: merging in equal mode"},
      {{"merge", "=", "s.json", "d.json", "o.json"}, ""},
      {{"merge", "+", "s.json", "d.json", "o.json"}, ""},
      {{"merge", "+", "s.json", "missing.json", "o.json"},
       "tarnwick: merge: open missing.json: no such file or directory"},
      {{"merge", "+", "s.json", "d.json"}, "tarnwick: merge: open : no such file or directory"},
      {{"merge", "+", "obj.json", "s.json", "o.json"}, "tarnwick: merge: TypeMismatch: k"},
      {{"removefile", "-", "-", "missing"}, "tarnwick: removefile: remove missing: no such file or directory"},
      {{"removefile", "-", "-", "c"}, ""},
      {{"move", "missing", "b"}, "tarnwick: move: File  missing  Does not exist"},
      {{"move", "a", "new"}, ""},
      {{"move", "a", "b"}, ""},
      {{"rename", "missing", "b"}, "tarnwick: rename: rename missing b: no such file or directory"},
      {{"rename", "a", "renamed"}, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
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
    EXPECT_EQ(logMessages(onTerminal.path()).size(), logMessages(onPipe.path()).size());
    for (const char* name : {"o.json", "a", "b", "c", "new", "renamed"}) {
      EXPECT_EQ(readFile(onTerminal.file(name)), readFile(onPipe.file(name))) << name;
    }
  }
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

// Help and version go to standard error, terminal or not, and end with
// status 0; the run log still records the run as it records any other.
TEST(TerminalTest, HelpAndVersion) {
  for (const std::string word : {"--help", "-h", "help", "HELP"}) {
    SCOPED_TRACE(word);
    TempDir dir;
    const RunResult r = test::runTarnwick(dir.path(), {word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, "");
    for (const char* part :
         {"Usage: tarnwick merge <mode> <source.json> <delta.json> <destination.json>\n",
          "tarnwick move <from> <to>\n", "tarnwick rename <old> <new>\n",
          "tarnwick removefile - - <path>\n", "  +   add", "  -   remove", "  =   equal",
          "tarnwick.log", "tarnwick(1)"}) {
      EXPECT_NE(r.stderrText.find(part), std::string::npos) << part << " in\n" << r.stderrText;
    }
    const std::vector<std::string> messages = logMessages(dir.path());
    ASSERT_EQ(messages.size(), 2u);  // "Arguments" and the usage warning
    EXPECT_EQ(messages[0], "Arguments  [" + kBinary + " " + word + "]");
  }
  TempDir dir;
  const RunResult r = test::runTarnwick(dir.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutText, "");
  EXPECT_EQ(r.stderrText, "tarnwick " TARNWICK_VERSION "\n");
  const RunResult t = runOnTerminal(dir.path(), {"--version"});
  EXPECT_EQ(t.stderrText, "tarnwick " TARNWICK_VERSION "\n");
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

  // Help, too, ends with status 2 when its run leaves no record.
  const RunResult h = test::runTarnwick(fs.path(), {"--version"});
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.stderrText, "tarnwick " TARNWICK_VERSION "\ntarnwick: cannot write the run log: no space left on device\n");
}

}  // namespace
}  // namespace tarnwick
