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

}  // namespace
}  // namespace tarnwick
