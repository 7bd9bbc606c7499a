// The service's parseFile on files, devices, directories, pipes and FIFOs:
// what it reads must be what the same text gives from memory, and every
// failure an error value.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "service.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::canonical;
using test::TempDir;
using test::written;

struct TextCase {
  std::string input;
  std::string expected;
};

// ---- parseFile on files and on sources that are not regular files ----

std::string parseResult(const std::string& path, Document& doc) {
  return std::string(mergeServiceImpl().parseFile(path, doc).resultText());
}

// A syntax error names the file, line and column of the offending byte
// beside its unchanged text; other errors name no place.
TEST(ParseFileTest, SyntaxErrorsNameTheirPlace) {
  TempDir dir;
  const std::string path = dir.file("doc.json");
  struct Case {
    std::string text;
    std::string error;
    std::string where;  // after the path
  };
  const std::vector<Case> cases = {
      {"{\"a\":\n  tru}", "invalid character '}' in literal true (expecting 'e')", ":2:6"},
      {"\n\n{\"a\": 1 2}", "invalid character '2' after object key:value pair", ":3:9"},
      {"{\"a\":1", "unexpected EOF", ":1:7"},
      {"[1]", "top-level value is an array, expected an object", ""},
      {"{\"a\":1e999}", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::writeFile(path, c.text);
    Document doc;
    const Error e = mergeServiceImpl().parseFile(path, doc);
    ASSERT_FALSE(e.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(e.text(), c.error);
    }
    EXPECT_EQ(e.where(), c.where.empty() ? "" : path + c.where);
  }
}

TEST(ParseFileTest, FilesDevicesAndDirectories) {
  TempDir dir;
  test::writeFile(dir.file("doc.json"), "{\"b\":[1,2],\"a\":\"x\"}\n{\"trailing\":1}");
  test::writeFile(dir.file("cut.json"), "{\"a\":[1,");
  test::writeFile(dir.file("empty.json"), "");
  const std::vector<TextCase> cases = {
      {dir.file("doc.json"), "<nil>"},
      {dir.file("cut.json"), "unexpected EOF"},
      {dir.file("empty.json"), "EOF"},
      {dir.file("missing.json"), "open " + dir.file("missing.json") + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir.file("doc.json/x"), "open " + dir.file("doc.json/x") + ": not a directory"},
      {"", "open : no such file or directory"},
      {"/dev/null", "EOF"},
      {"/dev/zero", "invalid character '\\x00' looking for beginning of value"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    Document doc;
    EXPECT_EQ(parseResult(c.input, doc), c.expected);
  }
  Document doc;
  ASSERT_EQ(parseResult(dir.file("doc.json"), doc), "<nil>");
  EXPECT_EQ(written(doc.root()), "{\n\t\"a\": \"x\",\n\t\"b\": [\n\t\t1,\n\t\t2\n\t]\n}\n");
}

// Whether thread tid of this process sleeps in a read call.
bool sleepsInRead(pid_t tid) {
  const std::string text = test::readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return text.rfind(std::to_string(SYS_read) + " ", 0) == 0;
}

struct HeldOpenRead {
  std::string result;
  std::string document;  // as written back, when read
  bool waited = false;   // the reader asked for more than the source held
};

// Runs parseFile(path) while writeFd, a writing end of the source, stays
// open with all of the source's bytes already in the pipe. A reader that
// asks for more is caught sleeping in a read with the pipe empty; then
// writeFd is closed so that it sees the end and returns. (Where the thread's
// current call cannot be seen, such a reader hangs the test instead.)
HeldOpenRead readHeldOpen(const std::string& path, int writeFd) {
  HeldOpenRead out;
  Document doc;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    tid = ::gettid();
    out.result = parseResult(path, doc);
    done = true;
  });
  while (!done) {
    int pending = -1;
    if (tid != 0 && ::ioctl(writeFd, FIONREAD, &pending) == 0 && pending == 0 && sleepsInRead(tid) && !done) {
      out.waited = true;
      break;
    }
    ::usleep(1000);
  }
  ::close(writeFd);
  reader.join();
  if (out.result == "<nil>") out.document = written(doc.root());
  return out;
}

TEST(ParseFileTest, SourceThatStaysOpenAfterTheFirstValue) {
  struct Case {
    std::string content;
    std::string result;
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", "<nil>"},
      {" {\"a\":1}\n{\"b\":", "<nil>"},
      {R"({"a":"é"})", "<nil>"},
      {"{\"a\":\"\xFF\"}", "<nil>"},
      {"{\"a\":\"x\xE2\x82\"}", "<nil>"},
      {"null", "<nil>"},
      {R"({"a":x)", "invalid character 'x' looking for beginning of value"},
      {"{\"a\":\"\x01", "invalid character '\\x01' in string literal"},
      {"[1] ", "top-level value is an array, expected an object"},
      {"\"\xC3\xA9\"", "top-level value is a string, expected an object"},
      {"12 ", "top-level value is a number, expected an object"},
      {"true", "top-level value is a boolean, expected an object"},
  };
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string expectedDocument = c.result == "<nil>" ? canonical(c.content) : "";
    {
      SCOPED_TRACE("pipe");
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ASSERT_EQ(::write(fds[1], c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
      HeldOpenRead r = readHeldOpen("/proc/self/fd/" + std::to_string(fds[0]), fds[1]);
      ::close(fds[0]);
      EXPECT_FALSE(r.waited) << "the reader waited for more input after the value was decided";
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.document, expectedDocument);
    }
    {
      SCOPED_TRACE("FIFO");
      // Opened for reading and writing, so that neither side's open waits.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
      HeldOpenRead r = readHeldOpen(fifo, fd);
      EXPECT_FALSE(r.waited) << "the reader waited for more input after the value was decided";
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.document, expectedDocument);
    }
  }
}

// A child process that opens path for writing and writes content in
// pieces of 1 to 13 bytes; then it exits, or with holdOpen waits to be
// killed, keeping the source open.
pid_t startWriter(const std::string& path, const std::string& content, bool holdOpen) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) ::_exit(1);
  size_t piece = 1;
  for (size_t at = 0; at < content.size(); at += piece, piece = piece % 13 + 1) {
    const size_t n = std::min(piece, content.size() - at);
    if (::write(fd, content.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
  }
  if (holdOpen) {
    for (;;) ::pause();
  }
  ::_exit(0);
}

void stopWriter(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ParseFileTest, StreamedInSmallPiecesReadsAsFromAFile) {
  // Every kind of token, so that the pieces split escapes, UTF-8 sequences,
  // numbers and literals at every offset.
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    body += "\"k" + std::to_string(i) + "\xC3\xA9\":[" + std::to_string(i) + ".25e-3,-" + std::to_string(i) +
            ",true,false,null,\"a\\n\\u00e9\\ud83d\\ude00\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\\\"\",{\"x\":[]},{}],";
  }
  body += "\"z\":\"end\"}";
  struct Case {
    std::string content;
    bool holdOpen;
  };
  const std::vector<Case> cases = {
      {"{" + body, true},
      {"{" + body + " trailing", true},
      {"{" + body.substr(0, body.size() - 2) + "x\"}", true},
      {"{\"bad\":[" + body, true},
      {"{" + body.substr(0, body.size() - 1), false},
  };
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string expected = canonical(cases[i].content);
    const pid_t writer = startWriter(fifo, cases[i].content, cases[i].holdOpen);
    ASSERT_GT(writer, 0);
    Document doc;
    const std::string result = parseResult(fifo, doc);
    stopWriter(writer);
    EXPECT_EQ(result == "<nil>" ? written(doc.root()) : result, expected);
  }
}

TEST(ParseFileTest, LargeMappedFilesReadAsFromMemory) {
  // Large regular files, mapped rather than read, read as the same text
  // from memory does: an error
  // or the end of the first value long before the file's end, an error
  // near its end, containers open across the whole file (closed by
  // brackets of the right kind or not), and an end mid-token.
  std::string body;
  while (body.size() < (size_t{9} << 20)) {
    body += "\"k" + std::to_string(body.size()) + "\xC3\xA9\":[1.25e-3,-17,true,null,\"a\\n\\u00e9\xF0\x9F\x98\x80\"," +
            "{\"x\":[]},{}],\n";
  }
  body += "\"z\":\"end\"}";
  const std::vector<std::string> cases = {
      "{" + body,
      "{" + body + " trailing",
      "{\"a\":1} " + body,
      "{\"a\":1,]" + body,
      "{" + body.substr(0, body.size() - 1),
      "{" + body.substr(0, body.size() - 2) + "\x01\"}",
      "{" + body.substr(0, body.size() - 2) + "1e400}",
      "{\"a\":1e400,\n" + body,
      "{\"deep\": {\"in\": [{" + body + "]}}",
      "{\"deep\": {\"in\": [{" + body + "}}}",
  };
  TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    test::writeFile(dir.file("big.json"), cases[i]);
    Document doc;
    const std::string result = parseResult(dir.file("big.json"), doc);
    EXPECT_EQ(result == "<nil>" ? written(doc.root()) : result, canonical(cases[i]));
  }
}

TEST(ParseFileTest, EndlessSourceStopsAtTheStreamLimit) {
  TempDir dir;
  const std::string fifo = dir.file("spaces");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string spaces(1 << 16, ' ');
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    while (fd >= 0 && ::write(fd, spaces.data(), spaces.size()) > 0) {
    }
    ::_exit(0);
  }
  Document doc(size_t{1} << 20);
  const std::string result = parseResult(fifo, doc);
  stopWriter(writer);
  EXPECT_EQ(result, "read " + fifo + ": file too large");
}

// A document whose nodes do not fit in the memory the process may have ends
// with an error value, not an abort. The address space is limited in a
// child, to what it uses already and the input buffer's room.
TEST(ParseFileTest, DocumentThatDoesNotFitInMemoryIsAReadError) {
  if (test::emulated()) GTEST_SKIP() << "qemu-user does not apply address-space limits to the program it runs";
  TempDir dir;
  std::string text = "{\"l\":[";
  while (text.size() < (size_t{24} << 20)) text += "[1,2,3,4,5,6,7,8,9],";
  text += "0]}";
  const std::string path = dir.file("big.json");
  test::writeFile(path, text);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string statm = test::readFile("/proc/self/statm");
    const size_t pages = std::strtoull(statm.c_str(), nullptr, 10);
    const rlim_t limit = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + text.size() + (size_t{8} << 20);
    const struct rlimit rl = {limit, limit};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(2);
    Document doc;
    const std::string result = parseResult(path, doc);
    ::_exit(result == "read " + path + ": cannot allocate memory" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by a signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwick
