// tarnwick under bad inputs and failing file systems: every failure is a
// clear run-log entry, the run still ends with status 0, and no file is
// created, truncated or changed.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace tarnwick {
namespace {

using test::listDir;
using test::logMessages;
using test::readFile;
using test::runTarnwick;
using test::TempDir;
using test::writeFile;

TEST(ReliabilityTest, BadSourcesAreLoggedAndTouchNothing) {
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  struct Case {
    const char* name;
    std::string source;  // bytes of src.json; "<dir>" makes a directory
    std::string result;  // the expected result entry
  };
  const std::vector<Case> cases = {
      {"truncated", "{\"a\": [1, 2", "unexpected EOF"},
      {"cut inside a string", "{\"a\": \"xy", "unexpected EOF"},
      {"empty", "", "EOF"},
      {"10001-deep nesting", "{\"a\":" + deep + "}", "invalid character '[' exceeded max depth"},
      {"NUL byte in a string", std::string("{\"a\": \"x\0y\"}", 12), "invalid character '\\x00' in string literal"},
      {"NUL byte outside", std::string("{\0}", 3), "invalid character '\\x00' looking for beginning of object key string"},
      {"lone byte-order mark", "\xEF\xBB\xBF", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"byte-order mark before an object", "\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"directory", "<dir>", "read src.json: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.source == "<dir>") {
      ASSERT_EQ(::mkdir(dir.file("src.json").c_str(), 0755), 0);
    } else {
      writeFile(dir.file("src.json"), c.source);
    }
    writeFile(dir.file("delta.json"), "{\"a\": 1}");
    writeFile(dir.file("out.json"), "old destination\n");
    const auto before = listDir(dir.path());
    auto r = runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "out.json"});
    EXPECT_EQ(r.status, 0);
    auto log = logMessages(dir.path());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.result);
    EXPECT_EQ(readFile(dir.file("out.json")), "old destination\n");
    auto after = listDir(dir.path());
    after.erase(std::remove(after.begin(), after.end(), "tarnwick.log"), after.end());
    EXPECT_EQ(after, before);
  }
}

TEST(ReliabilityTest, NumbersOutOfRangeAndMissingDeltaTouchNothing) {
  struct Case {
    const char* name;
    std::string delta;  // "<missing>" leaves it out
    std::string result;  // expected result entry; empty means "any type error"
  };
  const std::vector<Case> cases = {
      {"1e999", "{\"a\": 1e999}", ""},
      {"-1e999 deep inside", "{\"a\": {\"b\": [-1e999]}}", ""},
      {"missing delta", "<missing>", "open delta.json: no such file or directory"},
      {"delta is an array", "[{\"a\": 1}]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("src.json"), "{\"a\": 0}");
    if (c.delta != "<missing>") writeFile(dir.file("delta.json"), c.delta);
    auto r = runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "src.json"});
    EXPECT_EQ(r.status, 0);
    auto log = logMessages(dir.path());
    ASSERT_FALSE(log.empty());
    if (c.result.empty()) {
      EXPECT_NE(log.back(), "<nil>");
      EXPECT_EQ(log.back().rfind("invalid character", 0), std::string::npos) << log.back();
    } else {
      EXPECT_EQ(log.back(), c.result);
    }
    EXPECT_EQ(readFile(dir.file("src.json")), "{\"a\": 0}");
  }
}

TEST(ReliabilityTest, EndlessAndSpecialSourcesEndPromptly) {
  TempDir dir;
  writeFile(dir.file("delta.json"), "{}");
  // /dev/zero never ends: its first byte is already wrong.
  auto r = runTarnwick(dir.path(), {"merge", "+", "/dev/zero", "delta.json", "out.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "invalid character '\\x00' looking for beginning of value");
  EXPECT_FALSE(test::exists(dir.file("out.json")));

  // A FIFO whose writer sends one document and then stays open: the merge
  // ends after the first value without waiting for the writer to finish.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::close(release[1]);
    int fd = ::open(dir.file("fifo").c_str(), O_WRONLY);
    const char doc[] = "{\"from\": \"fifo\"} {\"second\": 1}";
    if (::write(fd, doc, sizeof doc - 1) < 0) ::_exit(1);
    char c;
    (void)::read(release[0], &c, 1);  // held open until the test says so
    ::_exit(0);
  }
  ::close(release[0]);
  r = runTarnwick(dir.path(), {"merge", "+", "fifo", "delta.json", "out.json"});
  ::close(release[1]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("out.json")), "{\n\t\"from\": \"fifo\"\n}\n");
}

// A source of a few megabytes: 40000 items with notes of 40 plain
// bytes.
std::string largeItemsSource() {
  std::string source = "{\"items\": [";
  for (int i = 0; i < 40000; ++i) {
    source += (i == 0 ? "{\"name\": \"item" : ", {\"name\": \"item") + std::to_string(i) + "\", \"note\": \"" +
              std::string(40, 'n') + "\"}";
  }
  source += "]}";
  return source;
}

constexpr char kAddedDelta[] = "{\"added\": true}";

// What tarnwick writes for source merged with kAddedDelta when nothing
// changes.
std::string mergedUndisturbed(const std::string& source) {
  TempDir plain;
  writeFile(plain.file("src.json"), source);
  writeFile(plain.file("delta.json"), kAddedDelta);
  EXPECT_EQ(runTarnwick(plain.path(), {"merge", "+", "src.json", "delta.json", "out.json"}).status, 0);
  return readFile(plain.file("out.json"));
}

// Starts tarnwick merging src.json in dir with the FIFO delta.json into
// destination. Once tarnwick has read the source and waits for the delta,
// change gets the source opened for reading and writing; then kAddedDelta is sent.
// Returns the process, or -1 (the process ended) after a failure.
pid_t mergeWhileSourceChanges(const TempDir& dir, const std::string& destination,
                              const std::function<void(int fd)>& change) {
  if (::mkfifo(dir.file("delta.json").c_str(), 0644) != 0) {
    ADD_FAILURE() << "mkfifo";
    return -1;
  }
  const pid_t pid =
      test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "src.json", "delta.json", destination}, -1, -1);
  // The FIFO opens once tarnwick, done with the source, opens it too.
  int fifo = -1;
  for (int tries = 0; fifo < 0 && tries < 2000; ++tries) {
    fifo = ::open(dir.file("delta.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fifo < 0) {
    ADD_FAILURE() << "tarnwick never opened the delta";
    ::kill(pid, SIGKILL);
    test::waitFor(pid);
    return -1;
  }
  const int fd = ::open(dir.file("src.json").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  change(fd);
  ::close(fd);
  EXPECT_EQ(::write(fifo, kAddedDelta, sizeof kAddedDelta - 1), static_cast<ssize_t>(sizeof kAddedDelta - 1));
  ::close(fifo);
  return pid;
}

// A large source that another program changes while tarnwick merges it (cut
// short, written to, grown, or written through a shared mapping whose pages
// were already dirty, which leaves size and times as they were): the
// document written is the one that was read, to a file and to a FIFO alike.
TEST(ReliabilityTest, SourceChangedDuringTheMergeGivesTheDocumentAsRead) {
  const std::string source = largeItemsSource();
  ASSERT_GT(source.size(), size_t{2} << 20);
  const off_t size = static_cast<off_t>(source.size());
  const std::string expected = mergedUndisturbed(source);
  ASSERT_EQ(expected.substr(0, 30), "{\n\t\"added\": true,\n\t\"items\": [\n");
  const off_t firstNote = static_cast<off_t>(source.find(std::string(40, 'n')));
  struct Case {
    const char* what;
    std::function<void(int fd)> change;
  };
  const Case cases[] = {
      {"nothing", [](int) {}},
      {"cut short", [&](int fd) { ASSERT_EQ(::ftruncate(fd, size / 2), 0); }},
      // A quote inside a string that was read as needing no escapes.
      {"written in place", [&](int fd) { ASSERT_EQ(::pwrite(fd, "\"", 1, firstNote + 5), 1); }},
      {"grown", [&](int fd) { ASSERT_EQ(::pwrite(fd, "\n", 1, size), 1); }},
      {"shared mapping",
       [&](int fd) {
         void* m = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         ASSERT_NE(m, MAP_FAILED);
         std::memset(static_cast<char*>(m) + firstNote, '"', 40);
         ::munmap(m, static_cast<size_t>(size));
       }},
  };
  for (const bool fifo : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fifo ? ", into a FIFO" : ", into a file"));
      TempDir dir;
      writeFile(dir.file("src.json"), source);
      std::string written;
      pid_t pid = -1;
      if (fifo) {
        ASSERT_EQ(::mkfifo(dir.file("out.json").c_str(), 0644), 0);
        pid = mergeWhileSourceChanges(dir, "out.json", c.change);
        ASSERT_GT(pid, 0);
        const int out = ::open(dir.file("out.json").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        written = test::drain(out);
        ::close(out);
      } else {
        writeFile(dir.file("out.json"), "old\n");
        pid = mergeWhileSourceChanges(dir, "out.json", c.change);
        ASSERT_GT(pid, 0);
      }
      const int status = test::waitFor(pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      if (!fifo) written = readFile(dir.file("out.json"));
      EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
      EXPECT_TRUE(written == expected) << written.size() << " bytes, " << expected.size() << " expected";
      EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"delta.json", "out.json", "src.json", "tarnwick.log"}));
    }
  }
}

TEST(ReliabilityTest, InvalidUtf8InNamesIsReadAsReplacementCharacters) {
  TempDir dir;
  writeFile(dir.file("src.json"), "{\"k\xFF\": 1, \"\xC3\": 2}");
  writeFile(dir.file("delta.json"), "{}");
  auto r = runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "out.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("out.json")), "{\n\t\"k\xEF\xBF\xBD\": 1,\n\t\"\xEF\xBF\xBD\": 2\n}\n");
}

// A tmpfs of a few KiB, unmounted afterwards; empty path when mounting is
// refused.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& where) : path_(where) {
    ::mkdir(path_.c_str(), 0755);
    if (::mount("tarnwick-test", path_.c_str(), "tmpfs", 0, "size=64k") != 0) path_.clear();
  }
  ~SmallTmpfs() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ReliabilityTest, InPlaceMergeOnFullFileSystemKeepsTheSource) {
  TempDir dir;
  SmallTmpfs fs(dir.file("fs"));
  if (fs.path().empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string source = "{\"keep\": \"every byte\", \"n\": [1, 2, 3]}";
  writeFile(fs.path() + "/src.json", source);
  // Fill the file system to the last block.
  {
    std::string block(4096, 'x');
    FILE* f = std::fopen((fs.path() + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  // The delta makes the document far larger than the space left.
  std::string delta = "{\"big\": \"" + std::string(32 << 10, 'y') + "\"}";
  writeFile(dir.file("delta.json"), delta);
  auto r = runTarnwick(dir.path(), {"merge", "+", "fs/src.json", "delta.json", "fs/src.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write fs/src.json: no space left on device");
  EXPECT_EQ(readFile(fs.path() + "/src.json"), source);
}

TEST(ReliabilityTest, DestinationThatFailsEveryWriteIsLogged) {
  TempDir dir;
  writeFile(dir.file("src.json"), "{\"a\": 1}");
  writeFile(dir.file("delta.json"), "{}");
  auto r = runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "/dev/full"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write /dev/full: no space left on device");
}

TEST(ReliabilityTest, PipeAsDestinationGetsEveryByte) {
  // A large document through a pipe that is drained slowly: every short
  // write is continued.
  TempDir dir;
  std::string src = "{\"items\": [";
  for (int i = 0; i < 200000; ++i) {
    if (i) src += ',';
    src += std::to_string(i);
  }
  src += "]}";
  writeFile(dir.file("src.json"), src);
  writeFile(dir.file("delta.json"), "{}");
  ASSERT_EQ(::mkfifo(dir.file("out").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] {
    int fd = ::open(dir.file("out").c_str(), O_RDONLY);
    char buf[1000];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    ::close(fd);
  });
  auto r = runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "out"});
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  std::string expected = "{\n\t\"items\": [\n";
  for (int i = 0; i < 200000; ++i) expected += "\t\t" + std::to_string(i) + (i + 1 < 200000 ? ",\n" : "\n");
  expected += "\t]\n}\n";
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// With address space limited (ulimit -v), documents still read: the room
// kept for input that grows past the file's size shrinks to what is
// allowed.
TEST(ReliabilityTest, MergesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations need more address space than the limit";
#else
  TempDir dir;
  writeFile(dir.file("src.json"), "{\"a\": 1}");
  writeFile(dir.file("delta.json"), "{\"b\": 2}");
  const pid_t pid =
      test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "src.json", "delta.json", "out.json"}, -1, -1, [] {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = rlim_t{512} << 20;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
      });
  const int status = test::waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("out.json")), "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n");
#endif
}

}  // namespace
}  // namespace tarnwick
