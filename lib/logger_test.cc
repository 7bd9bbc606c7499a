#include "lib/logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/os.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::readFile;
using test::TempDir;

constexpr std::time_t kFixedTime = 1257894000;  // 2009/11/10 23:00:00 UTC
std::time_t fixedClock() { return kFixedTime; }

TEST(LoggerTest, EntryStampsUtcTimeAndBaseFileName) {
  const SourceLocation here = SourceLocation::current();
  const std::string position = "logger_test.cc:" + std::to_string(here.line()) + ": ";
  struct Case {
    std::time_t t;
    std::string_view message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "hello", "1970/01/01 00:00:00 " + position + "hello\n"},
      {kFixedTime, "hello", "2009/11/10 23:00:00 " + position + "hello\n"},
      {951825599, "leap day", "2000/02/29 11:59:59 " + position + "leap day\n"},
      {4102444799, "late", "2099/12/31 23:59:59 " + position + "late\n"},
      // A newline is added only when the message lacks one.
      {kFixedTime, "ends\n", "2009/11/10 23:00:00 " + position + "ends\n"},
      // A message with newlines spans lines; only the first is stamped.
      {kFixedTime, "one\ntwo", "2009/11/10 23:00:00 " + position + "one\ntwo\n"},
      {kFixedTime, "", "2009/11/10 23:00:00 " + position + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " at " + std::to_string(c.t));
    EXPECT_EQ(Logger::entry(c.message, here, c.t), c.expected);
  }
}

// Writes through a Logger on a fresh file with a fixed clock and compares
// the whole file, each entry stamped with the line of the call writing it.
TEST(LoggerTest, SpacedAndResultForms) {
  TempDir dir;
  const std::string path = dir.file("run.log");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const Logger log(fd, fixedClock);

  struct Written {
    unsigned line;
    std::string message;
  };
  std::vector<Written> written;
  const std::vector<std::string_view> args = {"./tarnwick", "merge", "+", "a.json"};
  const std::vector<std::string_view> spaced = {"a b", "", " c"};
  const std::vector<std::string_view> none;

  written.push_back({__LINE__, "Arguments  [./tarnwick merge + a.json]"}); log.print({"Arguments ", args});
  // A space goes between every two operands, even next to their own spaces.
  written.push_back({__LINE__, " a  b   c"}); log.print({" a ", "b ", " c"});
  written.push_back({__LINE__, "File  x.json  Does not exist"}); log.print({"File ", "x.json", " Does not exist"});
  written.push_back({__LINE__, " "}); log.print({"", ""});
  // Lists are bracketed and joined by single spaces, nothing quoted.
  written.push_back({__LINE__, "[a b   c]"}); log.print({spaced});
  written.push_back({__LINE__, "[] []"}); log.print({none, none});
  written.push_back({__LINE__, "remove p: no such file or directory"}); log.print({Error::make("remove p: no such file or directory")});
  written.push_back({__LINE__, "<nil>"}); log.result(Error());
  written.push_back({__LINE__, "TypeMismatch: b:a"}); log.result(Error::make("TypeMismatch: b:a"));
  ::close(fd);

  std::string expected;
  for (const Written& w : written) {
    expected += "2009/11/10 23:00:00 logger_test.cc:" + std::to_string(w.line) + ": " + w.message + "\n";
  }
  EXPECT_EQ(readFile(path), expected);
}

TEST(LoggerTest, EscapeControls) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text: 'a' \\x00 \\n", "plain text: 'a' \\x00 \\n"},  // backslashes stay
      {"a\nb", "a\\nb"},
      {"\r\n", "\\r\\n"},
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\\u007f"},
      {"\t\x0b\x0c\x08", "\\u0009\\u000b\\u000c\\u0008"},
      {" ~", " ~"},
      // The C1 controls U+0080 to U+009F (a CSI, U+009B, moves a terminal's
      // cursor) and the line and paragraph separators.
      {"\xC2\x85", "\\u0085"},
      {"\xC2\x9B" "2J\xC2\x80\xC2\x9F", "\\u009b2J\\u0080\\u009f"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"\xC2\x7F\xC2", "\xC2\\u007f\xC2"},  // a lead byte before a control, and at the end
      // Other UTF-8 and bytes that are not UTF-8 stay as they are, byte for
      // byte: U+00A0 and U+00E9 beside the C1 range, U+2027 and U+202A
      // beside the separators, a cut separator, continuation bytes alone.
      {"\xC2\xA0\xC3\xA9 \xC2\xBF \xE2\x80\xA7\xE2\x80\xAA \xE2\x82\xAC \xE2\x80 \x85\x9b\x80\xff \xE2",
       "\xC2\xA0\xC3\xA9 \xC2\xBF \xE2\x80\xA7\xE2\x80\xAA \xE2\x82\xAC \xE2\x80 \x85\x9b\x80\xff \xE2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeControls(c.text), c.escaped);
    EXPECT_EQ(escapeControls(c.escaped), c.escaped);  // escaping twice changes nothing
    std::string appended = "x";
    appendEscapingControls(appended, c.text);
    EXPECT_EQ(appended, "x" + std::string(c.escaped));
  }
}

// Text from outside tarnwick never starts a line of the run log: every
// operand and result text is written with its control characters escaped,
// and only text marked as tarnwick's own keeps its line breaks. A watcher
// gets the message as the operands make it.
TEST(LoggerTest, OutsideTextStaysOnItsEntrysLine) {
  TempDir dir;
  const std::string path = dir.file("run.log");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Logger log(fd, fixedClock);
  std::vector<std::string> watched;
  log.watch([&watched](std::string_view message) { watched.emplace_back(message); });

  const std::string forged = "\n2026/12/17 18:00:00 main.cc:217: <nil>";
  const std::vector<std::string_view> args = {"./tarnwick", "move", "a\rb", forged};
  struct Written {
    unsigned line;
    std::string message;
  };
  std::vector<Written> written;
  const std::string escaped = "\\n2026/12/17 18:00:00 main.cc:217: <nil>";
  written.push_back({__LINE__, "Arguments  [./tarnwick move a\\rb " + escaped + "]"}); log.print({"Arguments ", args});
  written.push_back({__LINE__, "File  x\\u001b[2Jy  Does not exist"}); log.print({"File ", "x\x1b[2Jy", " Does not exist"});
  const Error openError = Error::make("open d" + forged + ": no such file or directory");
  written.push_back({__LINE__, "open d" + escaped + ": no such file or directory"}); log.print({openError});
  written.push_back({__LINE__, "one\ntwo\n\nthree x\\ny"}); log.print({OwnText{"one\ntwo\n\nthree"}, "x\ny"});
  written.push_back({__LINE__, "TypeMismatch: cfg" + escaped}); log.result(Error::make("TypeMismatch: cfg" + forged));
  ::close(fd);

  std::string expected;
  for (const Written& w : written) {
    expected += "2009/11/10 23:00:00 logger_test.cc:" + std::to_string(w.line) + ": " + w.message + "\n";
  }
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(watched, (std::vector<std::string>{"Arguments  [./tarnwick move a\rb " + forged + "]",
                                               "File  x\x1b[2Jy  Does not exist",
                                               "open d" + forged + ": no such file or directory",
                                               "one\ntwo\n\nthree x\ny"}));
}

// Cuts the writes to one descriptor short: the first write there takes half
// of what it is given, every later one fails as a full file system does.
// Every flock is counted.
class ShortWrites final : public SystemCalls {
 public:
  explicit ShortWrites(int fd) : fd_(fd) {}
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (fd != fd_ || !armed) return SystemCalls::write(fd, buf, n);
    if (++writes_ > 1) {
      errno = ENOSPC;
      return -1;
    }
    return SystemCalls::write(fd, buf, n / 2);
  }
  int flock(int fd, int operation) override {
    if (fd == fd_ && operation == LOCK_EX) ++taken;
    locks += operation == LOCK_EX ? 1 : operation == LOCK_UN ? -1 : 100;
    return SystemCalls::flock(fd, operation);
  }
  bool armed = false;
  int locks = 0;  // held now
  int taken = 0;  // exclusive locks taken on the descriptor

 private:
  int fd_;
  int writes_ = 0;
};

// An entry that cannot be written whole leaves nothing of itself: the next
// entry starts on a line of its own, and the failure is remembered.
TEST(LoggerTest, EntryWrittenShortIsUndone) {
  TempDir dir;
  const std::string path = dir.file("run.log");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ShortWrites calls(fd);
  SystemCalls* const previous = setSystemCalls(&calls);
  const Logger log(fd, fixedClock);
  const unsigned first = __LINE__; log.print({"before"});
  calls.armed = true;
  log.print({"a long entry that the file system takes only half of"});
  log.result(Error::make("this one finds no room at all"));
  calls.armed = false;
  const unsigned after = __LINE__; log.result(Error());
  setSystemCalls(previous);
  ::close(fd);
  EXPECT_EQ(calls.taken, 4) << "each entry is written under the lock";
  EXPECT_EQ(calls.locks, 0) << "every lock is given up";
  EXPECT_EQ(log.writeFailure().text(), "no space left on device");
  EXPECT_EQ(readFile(path), "2009/11/10 23:00:00 logger_test.cc:" + std::to_string(first) + ": before\n" +
                                "2009/11/10 23:00:00 logger_test.cc:" + std::to_string(after) + ": <nil>\n");
}

// The same at a file-size limit, where the kernel writes up to the limit
// and refuses the rest.
TEST(LoggerTest, EntryCutAtAFileSizeLimitIsUndone) {
  TempDir dir;
  const std::string path = dir.file("run.log");
  const std::string earlier = "an earlier entry\n";
  test::writeFile(path, earlier);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{earlier.size() + 30, earlier.size() + 30};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) ::_exit(101);
    const Logger log(fd, fixedClock);
    log.print({"an entry longer than the room that is left"});
    ::_exit(log.writeFailure().text() == "file too large" ? 0 : 102);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path), earlier);
}

}  // namespace
}  // namespace tarnwick
