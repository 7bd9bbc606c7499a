// Nothing lost: a destination holds its old content or the complete new
// one, whatever happens while it is written (a kill, a file-size limit, a
// second writer), and the files a command only reads or is about to replace
// stay as they were when it fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
using test::waitFor;
using test::logMessages;
using test::readFile;
using test::runTarnwick;
using test::TempDir;
using test::writeFile;

// Starts argv in dir with its output and errors on /dev/null.
pid_t start(const std::string& dir, const std::vector<std::string>& argv, const std::function<void()>& prepare = {}) {
  return test::startProcess(dir, argv, -1, -1, prepare);
}

// Runs tarnwick with args in dir; prepare runs in the child first.
int runWith(const std::string& dir, const std::vector<std::string>& args, const std::function<void()>& prepare) {
  std::vector<std::string> argv{TARNWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return waitFor(start(dir, argv, prepare));
}

// A source of about n bytes, and what a merge of {"added":1} makes of it.
std::string largeSource(size_t n) {
  std::string text = "{";
  for (int i = 0; text.size() < n; ++i) {
    text += "\"k" + std::to_string(i) + "\":{\"name\":\"" + std::string(40, 'x') + "\",\"v\":" + std::to_string(i) +
            ".5,\"l\":[1,2,3]},";
  }
  text.back() = '}';
  return text;
}

std::string strace() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// A kill at any system call of the write leaves the source of an in-place
// merge with its old content or the whole new one, and (but for a kill
// between linking the new file in and renaming it) nothing else.
TEST(DurabilityTest, KillDuringAnInPlaceMergeLeavesOldOrNew) {
  if (test::emulated()) GTEST_SKIP() << "under an emulator strace would trace the emulator's system calls";
  const std::string tracer = strace();
  if (tracer.empty()) GTEST_SKIP() << "no strace on this machine";
  TempDir dir;
  const std::string source = largeSource(3 << 20);
  writeFile(dir.file("delta.json"), "{\"added\": 1}");
  writeFile(dir.file("src.json"), source);
  ASSERT_EQ(runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "new.json"}).status, 0);
  const std::string merged = readFile(dir.file("new.json"));
  ASSERT_NE(merged, source);
  ASSERT_EQ(::unlink(dir.file("new.json").c_str()), 0);

  struct Kill {
    const char* call;
    int when;  // the count of that call at which the kill comes
    bool leftover;
  };
  // The run log takes the first two writes; the document's chunks follow.
  const std::vector<Kill> kills = {{"write", 3, false},     {"write", 5, false},     {"write", 9, false},
                                   {"fdatasync", 1, false}, {"linkat", 1, false},    {"renameat", 1, true},
                                   {"fsync", 1, false}};
  for (const Kill& k : kills) {
    SCOPED_TRACE(std::string(k.call) + " #" + std::to_string(k.when));
    writeFile(dir.file("src.json"), source);
    const std::string inject = "inject=" + std::string(k.call) + ":signal=SIGKILL:when=" + std::to_string(k.when);
    const int status = waitFor(start(dir.path(), {tracer, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + std::string(k.call),
                                               "-e", inject, TARNWICK_BINARY, "merge", "+", "src.json", "delta.json",
                                               "src.json"}));
    // strace ends as its tracee did, by the signal or with its status.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL))
        << "the kill did not come: status " << status;
    const std::string now = readFile(dir.file("src.json"));
    EXPECT_TRUE(now == source || now == merged) << "a mix of " << now.size() << " bytes";
    std::vector<std::string> names = listDir(dir.path());
    std::erase_if(names, [&](const std::string& n) { return k.leftover && n.starts_with(".tarnwick-"); });
    EXPECT_EQ(names, (std::vector<std::string>{"delta.json", "src.json", "tarnwick.log"}));
    for (const std::string& n : listDir(dir.path())) {
      if (n.starts_with(".tarnwick-")) ::unlink(dir.file(n).c_str());
    }
  }
}

// A result larger than the file-size limit is an error of the write; the
// source stays whole, whether it is replaced or written in place.
TEST(DurabilityTest, FileSizeLimitLeavesTheSourceWhole) {
  TempDir dir;
  const std::string source = largeSource(30 << 10);
  writeFile(dir.file("delta.json"), "{\"big\": \"" + std::string(40 << 10, 'y') + "\"}");
  for (const bool hardLinked : {false, true}) {
    SCOPED_TRACE(hardLinked ? "hard-linked" : "one link");
    writeFile(dir.file("src.json"), source);
    if (hardLinked) {
      ASSERT_EQ(::link(dir.file("src.json").c_str(), dir.file("link.json").c_str()), 0);
    }
    const int status = runWith(dir.path(), {"merge", "+", "src.json", "delta.json", "src.json"}, [] {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = 64 << 10;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::lastEntry(dir.path()), "write src.json: file too large");
    EXPECT_EQ(readFile(dir.file("src.json")), source);
    ::unlink(dir.file("link.json").c_str());
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"delta.json", "src.json", "tarnwick.log"}));
  }
}

// Two merges into one destination at once: each run's result is whole, and
// the destination ends as one of them.
TEST(DurabilityTest, ConcurrentMergesLeaveOneWholeResult) {
  TempDir dir;
  writeFile(dir.file("src.json"), largeSource(2 << 20));
  writeFile(dir.file("dA.json"), "{\"a\": \"" + std::string(1000, 'a') + "\"}");
  writeFile(dir.file("dB.json"), "{\"b\": 2}");
  ::mkdir(dir.file("A").c_str(), 0700);
  ::mkdir(dir.file("B").c_str(), 0700);
  ASSERT_EQ(runTarnwick(dir.file("A"), {"merge", "+", "../src.json", "../dA.json", "../outA.json"}).status, 0);
  ASSERT_EQ(runTarnwick(dir.file("B"), {"merge", "+", "../src.json", "../dB.json", "../outB.json"}).status, 0);
  const std::string a = readFile(dir.file("outA.json"));
  const std::string b = readFile(dir.file("outB.json"));
  ASSERT_NE(a.size(), b.size());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t first = start(dir.file("A"), {TARNWICK_BINARY, "merge", "+", "../src.json", "../dA.json", "../out.json"});
    const pid_t second = start(dir.file("B"), {TARNWICK_BINARY, "merge", "+", "../src.json", "../dB.json", "../out.json"});
    EXPECT_EQ(waitFor(first), 0);
    EXPECT_EQ(waitFor(second), 0);
    EXPECT_EQ(test::lastEntry(dir.file("A")), "<nil>");
    EXPECT_EQ(test::lastEntry(dir.file("B")), "<nil>");
    const std::string out = readFile(dir.file("out.json"));
    EXPECT_TRUE(out == a || out == b) << "a mix of " << out.size() << " bytes";
  }
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"A", "B", "dA.json", "dB.json", "out.json", "outA.json", "outB.json", "src.json"}));
}

// A file that rename cannot replace (here a bind mount's target) is written
// in place, whole, by merge and by move.
TEST(DurabilityTest, FileThatCannotBeRenamedOverIsWrittenInPlace) {
  TempDir dir;
  writeFile(dir.file("backing.json"), std::string(100000, 'o'));
  writeFile(dir.file("mounted.json"), "");
  if (::mount(dir.file("backing.json").c_str(), dir.file("mounted.json").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: errno " << errno;
  }
  writeFile(dir.file("src.json"), "{\"b\": [1, 2], \"a\": \"x\"}");
  writeFile(dir.file("delta.json"), "{\"c\": true}");
  EXPECT_EQ(runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "mounted.json"}).status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  const std::string merged = "{\n\t\"a\": \"x\",\n\t\"b\": [\n\t\t1,\n\t\t2\n\t],\n\t\"c\": true\n}\n";
  EXPECT_EQ(readFile(dir.file("backing.json")), merged);

  writeFile(dir.file("small"), "moved");
  EXPECT_EQ(runTarnwick(dir.path(), {"move", "small", "mounted.json"}).status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "remove mounted.json: device or resource busy");
  EXPECT_EQ(readFile(dir.file("backing.json")), "moved");
  ::umount2(dir.file("mounted.json").c_str(), MNT_DETACH);
  EXPECT_EQ(listDir(dir.path()),
            (std::vector<std::string>{"backing.json", "delta.json", "mounted.json", "small", "src.json", "tarnwick.log"}));
}

// On a read-only file system move reports what removing and opening the
// destination meet, and changes nothing.
TEST(DurabilityTest, MoveOntoAReadOnlyFileSystem) {
  TempDir dir;
  ::mkdir(dir.file("rw").c_str(), 0755);
  ::mkdir(dir.file("ro").c_str(), 0755);
  writeFile(dir.file("rw/dst"), "kept");
  writeFile(dir.file("src"), "new");
  if (::mount(dir.file("rw").c_str(), dir.file("ro").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: errno " << errno;
  }
  if (::mount(nullptr, dir.file("ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(dir.file("ro").c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot make a read-only mount here: errno " << errno;
  }
  EXPECT_EQ(runTarnwick(dir.path(), {"move", "src", "ro/dst"}).status, 0);
  ::umount2(dir.file("ro").c_str(), MNT_DETACH);
  const std::vector<std::string> entries = logMessages(dir.path());
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], "remove ro/dst: read-only file system");
  EXPECT_EQ(entries.back(), "open ro/dst: read-only file system");
  EXPECT_EQ(readFile(dir.file("rw/dst")), "kept");
  EXPECT_EQ(listDir(dir.file("rw")), std::vector<std::string>{"dst"});
}

// move opens and checks its source before anything happens to the
// destination, an empty directory included: a source it cannot read (as an
// unprivileged user) or a directory leaves the destination as it was.
TEST(DurabilityTest, MoveKeepsTheDestinationWhenTheSourceCannotBeRead) {
  for (const bool emptyDir : {false, true}) {
    SCOPED_TRACE(emptyDir ? "onto an empty directory" : "onto a file");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    writeFile(dir.file("secret"), "root only");
    ASSERT_EQ(::chmod(dir.file("secret").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    if (emptyDir) {
      ASSERT_EQ(::mkdir(dir.file("dst").c_str(), 0777), 0);
    } else {
      writeFile(dir.file("dst"), "kept");
      ASSERT_EQ(::chmod(dir.file("dst").c_str(), 0666), 0);
    }
    const auto unchanged = [&] {
      if (emptyDir) {
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("dst")));
      } else {
        EXPECT_EQ(readFile(dir.file("dst")), "kept");
      }
    };
    ASSERT_EQ(runWith(dir.path(), {"move", "sub", "dst"}, {}), 0);
    EXPECT_EQ(test::lastEntry(dir.path()), "read sub: is a directory");
    unchanged();
    ASSERT_EQ(::chmod(dir.file("tarnwick.log").c_str(), 0666), 0);

    // The build directory may be one only its owner can enter: the
    // unprivileged run uses a copy of the binary beside the files.
    const std::string binary = dir.file("tarnwick");
    std::filesystem::copy_file(TARNWICK_BINARY, binary);
    ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    const int status = waitFor(start(dir.path(), {binary, "move", "secret", "dst"}, [] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot drop privileges here";
    if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "tarnwick cannot run as an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::lastEntry(dir.path()), "open secret: permission denied");
    unchanged();
  }
}

TEST(DurabilityTest, MoveFromAFifoWaitsWithTheDestinationWhole) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  writeFile(dir.file("dst"), "kept");
  const pid_t pid = start(dir.path(), {TARNWICK_BINARY, "move", "fifo", "dst"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(readFile(dir.file("dst")), "kept") << "the destination went before the source was opened";
  const int fd = ::open(dir.file("fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "from the fifo", 13), 13);
  ::close(fd);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(readFile(dir.file("dst")), "from the fifo");
  EXPECT_EQ(logMessages(dir.path()).size(), 1u);  // the Arguments entry alone
}

// A pipe whose reader is gone is a write error, not a kill and not a hang:
// the destination is opened for writing only, never read back.
TEST(DurabilityTest, ClosedPipeAsDestinationIsAWriteError) {
  TempDir dir;
  writeFile(dir.file("src.json"), largeSource(256 << 10));
  writeFile(dir.file("delta.json"), "{}");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const pid_t pid =
      test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "src.json", "delta.json", "/dev/stdout"}, fds[1], -1);
  ::close(fds[1]);
  const int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write /dev/stdout: broken pipe");
}

// Memory that cannot be had ends the run with a result entry, not an abort.
TEST(DurabilityTest, AddressSpaceLimitIsAnErrorEntry) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations need more address space than the limit";
#else
  if (test::emulated()) GTEST_SKIP() << "qemu-user does not apply address-space limits to the program it runs";
  TempDir dir;
  writeFile(dir.file("src.json"), largeSource(48 << 20));
  writeFile(dir.file("delta.json"), "{}");
  const int status = runWith(dir.path(), {"merge", "+", "src.json", "delta.json", "out.json"}, [] {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = rlim_t{64} << 20;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string result = test::lastEntry(dir.path());
  EXPECT_TRUE(result == "read src.json: cannot allocate memory" || result == "merge: cannot allocate memory" ||
              result == "write out.json: cannot allocate memory")
      << result;
  EXPECT_FALSE(test::exists(dir.file("out.json")));
#endif
}

// The run log only grows: naming it as the destination of a merge, a move
// or a rename changes nothing but the entry that says so.
TEST(DurabilityTest, RunLogIsNoDestination) {
  TempDir dir;
  writeFile(dir.file("src.json"), "{\"a\": 1}");
  writeFile(dir.file("delta.json"), "{}");
  ASSERT_EQ(::symlink("tarnwick.log", dir.file("link.log").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {{"merge", "+", "src.json", "delta.json", "tarnwick.log"}, "open tarnwick.log: the run log is not a destination"},
      {{"merge", "+", "src.json", "delta.json", "./tarnwick.log"},
       "open ./tarnwick.log: the run log is not a destination"},
      {{"merge", "+", "src.json", "delta.json", "link.log"}, "open link.log: the run log is not a destination"},
      {{"move", "src.json", "tarnwick.log"}, "open tarnwick.log: the run log is not a destination"},
      {{"move", "src.json", "link.log"}, "open link.log: the run log is not a destination"},
      {{"rename", "src.json", "tarnwick.log"}, "rename src.json tarnwick.log: the run log is not a destination"},
      {{"rename", "src.json", "./tarnwick.log"}, "rename src.json ./tarnwick.log: the run log is not a destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string before = readFile(dir.file("tarnwick.log"));
    EXPECT_EQ(runTarnwick(dir.path(), c.args).status, 0);
    const std::string after = readFile(dir.file("tarnwick.log"));
    if (before != "<missing>") {
      EXPECT_TRUE(after.starts_with(before));
    }
    EXPECT_EQ(test::lastEntry(dir.path()), c.entry);
    EXPECT_EQ(readFile(dir.file("src.json")), "{\"a\": 1}");
  }
}

// A file with a second hard link is written in place. A kill at any call
// of that write leaves it old or new, or else its recovery file beside it
// holds the whole result; the same end-to-end, through the real binary.
TEST(DurabilityTest, KillDuringAnInPlaceWriteLeavesARecoveryFile) {
  if (test::emulated()) GTEST_SKIP() << "under an emulator strace would trace the emulator's system calls";
  const std::string tracer = strace();
  if (tracer.empty()) GTEST_SKIP() << "no strace on this machine";
  TempDir dir;
  const std::string source = largeSource(3 << 20);
  writeFile(dir.file("delta.json"), "{\"added\": 1}");
  writeFile(dir.file("src.json"), source);
  ASSERT_EQ(runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "new.json"}).status, 0);
  const std::string merged = readFile(dir.file("new.json"));
  ASSERT_EQ(::unlink(dir.file("new.json").c_str()), 0);
  for (const char* call : {"flock", "renameat", "copy_file_range", "ftruncate", "fdatasync", "unlinkat"}) {
    SCOPED_TRACE(call);
    writeFile(dir.file("src.json"), source);
    ::unlink(dir.file("link.json").c_str());
    ASSERT_EQ(::link(dir.file("src.json").c_str(), dir.file("link.json").c_str()), 0);
    // The last call of its name: the one that comes latest in the write.
    const std::string inject = "inject=" + std::string(call) + ":signal=SIGKILL:when=" +
                               (std::string(call) == "fdatasync" ? "3" : "1");
    waitFor(start(dir.path(), {tracer, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + std::string(call), "-e", inject,
                               TARNWICK_BINARY, "merge", "+", "src.json", "delta.json", "src.json"}));
    const std::string now = readFile(dir.file("src.json"));
    // The recovery file's name carries the file's device and inode numbers.
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("src.json").c_str(), &st), 0);
    const std::string recoveryName =
        ".src.json." + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".tarnwick-new";
    const std::string recovery = readFile(dir.file(recoveryName));
    EXPECT_TRUE(now == source || now == merged || recovery == merged) << "torn, and no whole copy";
    if (recovery != "<missing>") {
      EXPECT_EQ(recovery, merged);
    }
    EXPECT_EQ(readFile(dir.file("link.json")), now) << "no longer one file";
    std::vector<std::string> names = listDir(dir.path());
    std::erase_if(names, [&](const std::string& n) { return n == recoveryName; });
    EXPECT_EQ(names, (std::vector<std::string>{"delta.json", "link.json", "src.json", "tarnwick.log"}));
    ::unlink(dir.file(recoveryName).c_str());
  }
}

// Two merges into one hard-linked file at once: each holds the lock while
// it writes, so the file ends as one whole result, never a mix.
TEST(DurabilityTest, ConcurrentInPlaceMergesNeverMix) {
  TempDir dir;
  writeFile(dir.file("src.json"), largeSource(2 << 20));
  writeFile(dir.file("dA.json"), "{\"a\": \"" + std::string(1000, 'a') + "\"}");
  writeFile(dir.file("dB.json"), "{\"b\": 2}");
  ::mkdir(dir.file("A").c_str(), 0700);
  ::mkdir(dir.file("B").c_str(), 0700);
  ASSERT_EQ(runTarnwick(dir.file("A"), {"merge", "+", "../src.json", "../dA.json", "../outA.json"}).status, 0);
  ASSERT_EQ(runTarnwick(dir.file("B"), {"merge", "-", "../src.json", "../dB.json", "../outB.json"}).status, 0);
  const std::string a = readFile(dir.file("outA.json"));
  const std::string b = readFile(dir.file("outB.json"));
  writeFile(dir.file("out.json"), std::string(3 << 20, ' '));
  ASSERT_EQ(::link(dir.file("out.json").c_str(), dir.file("twin.json").c_str()), 0);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t first = start(dir.file("A"), {TARNWICK_BINARY, "merge", "+", "../src.json", "../dA.json", "../out.json"});
    const pid_t second = start(dir.file("B"), {TARNWICK_BINARY, "merge", "-", "../src.json", "../dB.json", "../out.json"});
    EXPECT_EQ(waitFor(first), 0);
    EXPECT_EQ(waitFor(second), 0);
    EXPECT_EQ(test::lastEntry(dir.file("A")), "<nil>");
    EXPECT_EQ(test::lastEntry(dir.file("B")), "<nil>");
    const std::string out = readFile(dir.file("twin.json"));
    EXPECT_TRUE(out == a || out == b) << "a mix of " << out.size() << " bytes";
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"A", "B", "dA.json", "dB.json", "out.json", "outA.json",
                                                           "outB.json", "src.json", "twin.json"}));
}

// A destination that names one of tarnwick's own descriptors is written
// through it, at its offset: ">>" appends, and ">" keeps what the shell
// wrote before. The file is never replaced.
TEST(DurabilityTest, StandardOutputIntoAFileKeepsWhatItHolds) {
  TempDir dir;
  writeFile(dir.file("s.json"), "{\"a\": 1}");
  writeFile(dir.file("d.json"), "{\"b\": 2}");
  const std::string doc = "{\n\t\"a\": 1,\n\t\"b\": 2\n}\n";
  for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC}) {
    for (const char* dest : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
      SCOPED_TRACE(std::string(dest) + ((flags & O_APPEND) != 0 ? " >>" : " >"));
      if ((flags & O_APPEND) != 0) writeFile(dir.file("all.txt"), "line1\n");
      const int fd = ::open(dir.file("all.txt").c_str(), flags | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if ((flags & O_APPEND) == 0) {
        ASSERT_EQ(::write(fd, "line1\n", 6), 6);
      }
      struct stat before {};
      ASSERT_EQ(::fstat(fd, &before), 0);
      EXPECT_EQ(waitFor(test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "s.json", "d.json", dest}, fd, -1)),
                0);
      ::close(fd);
      EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
      EXPECT_EQ(readFile(dir.file("all.txt")), "line1\n" + doc);
      struct stat after {};
      ASSERT_EQ(::stat(dir.file("all.txt").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// move writes into a FIFO or a device rather than replacing it.
TEST(DurabilityTest, MoveWritesIntoAFifoAndADevice) {
  TempDir dir;
  writeFile(dir.file("from"), "through the fifo");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const pid_t pid = start(dir.path(), {TARNWICK_BINARY, "move", "from", "fifo"});
  const int fd = ::open(dir.file("fifo").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(test::drain(fd), "through the fifo");
  ::close(fd);
  EXPECT_EQ(waitFor(pid), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(logMessages(dir.path()).size(), 1u);  // the Arguments entry alone

  ASSERT_EQ(::mknod(dir.file("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  EXPECT_EQ(runTarnwick(dir.path(), {"move", "from", "null"}).status, 0);
  ASSERT_EQ(::lstat(dir.file("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(logMessages(dir.path()).size(), 2u);
}

// move's copy buffer under an address-space limit: an error entry, never
// an abort. Limits rise from one too small for the binary to start to one
// under which the move succeeds; in between, the copy buffer cannot be had.
TEST(DurabilityTest, MoveUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations need more address space than the limit";
#else
  if (test::emulated()) GTEST_SKIP() << "qemu-user does not apply address-space limits to the program it runs";
  TempDir dir;
  bool refused = false;
  for (rlim_t limit = rlim_t{1} << 20; limit <= rlim_t{64} << 20; limit += rlim_t{256} << 10) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    writeFile(dir.file("dst"), "kept");
    ::unlink(dir.file("tarnwick.log").c_str());
    // A file the kernel cannot copy by itself (its size is unknown), so the
    // copy goes through a buffer.
    const int status = runWith(dir.path(), {"move", "/proc/self/status", "dst"}, [limit] {
      struct rlimit rl {};
      rl.rlim_cur = rl.rlim_max = limit;
      if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(126);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 127) continue;  // too little to start at all
    // Too little to get going: said on standard error, before any run log.
    if (WEXITSTATUS(status) == 2 && !test::exists(dir.file("tarnwick.log"))) continue;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> log = logMessages(dir.path());
    ASSERT_FALSE(log.empty());
    if (log.size() == 1) break;  // moved
    EXPECT_EQ(log.back(), "read /proc/self/status: cannot allocate memory");
    EXPECT_EQ(readFile(dir.file("dst")), "kept");
    refused = true;
  }
  EXPECT_TRUE(refused) << "no limit left the copy buffer out of reach";
#endif
}

// A replaced destination keeps its extended attributes (ACLs and security
// labels are kept the same way).
TEST(DurabilityTest, ReplacedDestinationKeepsItsExtendedAttributes) {
  TempDir dir;
  writeFile(dir.file("src.json"), "{\"a\": 1}");
  writeFile(dir.file("delta.json"), "{\"b\": 2}");
  if (::setxattr(dir.file("src.json").c_str(), "user.origin", "inventory", 9, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system: errno " << errno;
  }
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("src.json").c_str(), &before), 0);
  ASSERT_EQ(runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "src.json"}).status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  char value[32] = {};
  EXPECT_EQ(::getxattr(dir.file("src.json").c_str(), "user.origin", value, sizeof value), 9);
  EXPECT_STREQ(value, "inventory");
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("src.json").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
}

}  // namespace
}  // namespace tarnwick
