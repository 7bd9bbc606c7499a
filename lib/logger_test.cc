#include "lib/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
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
      // UTF-8 and bytes that are not UTF-8 stay as they are.
      {"\xC3\xA9 \xC2\x85 \xE2\x80\xA8 \x80\xff", "\xC3\xA9 \xC2\x85 \xE2\x80\xA8 \x80\xff"},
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

}  // namespace
}  // namespace tarnwick
