// Every command under a failing OS layer. For each command and kind of
// destination, a first run counts the system calls tarnwick makes; then the
// command runs once more for every call and every fault: that call fails
// (EIO, ENOSPC, EINTR, EBUSY, EXDEV, or a short count) or the process ends
// on the spot, as a kill would end it. After each run: the destination
// holds its old bytes or the complete new ones (or, for a destination
// written in place, its recovery file holds the complete new ones), the
// run log says <nil> only when the new bytes are in place and were synced
// before it said so, nothing is left behind but what is documented, and
// nothing crashed. A retried call (EINTR) or a short count changes nothing
// at all.
//
// The commands run in forked children of the test, inside the same code
// the tool runs (main.cc built without its entry).

#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/os.h"
#include "tests/test_util.h"

namespace tarnwick {

int run(int argc, char** argv);

namespace {

using test::listDir;
using test::logMessages;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Exit statuses of a child that did not return from run().
constexpr int kKilled = 90;          // the injected end
constexpr int kSaidNilUnsynced = 91;  // <nil> before the destination was synced

enum class Fault { kNone, kError, kShort, kKill };

// What kind of call it is, for which faults it can meet.
enum Kind : unsigned {
  kPlain = 0,
  kInterruptible = 1,  // the kernel may return EINTR
  kCounted = 2,        // it may transfer fewer bytes than asked
  kReplaces = 4,       // link or rename: EBUSY and EXDEV are its errors
  kNeverFails = 8,     // time, getpid, umask: nothing to fail
};

// The standing conditions that make a kind of destination.
struct Conditions {
  int renameOnto = 0;        // errno of every rename onto renameTarget
  std::string renameTarget{};
  int chown = 0;             // errno of every fchown
  std::vector<std::string> noNewFiles{};  // directories (as opened) that take no new file: EACCES
};

class FaultInjector final : public SystemCalls {
 public:
  Fault fault = Fault::kNone;
  long failAt = 0;  // the call, counted from 1, that meets the fault
  int error = EIO;
  Conditions when;
  long calls = 0;
  std::string kinds;  // the Kind of every call made, one byte each
  bool checkSync = true;

  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    if (creates && std::find(noNew_.begin(), noNew_.end(), dirfd) != noNew_.end()) return fail(EACCES);
    const int fd = SystemCalls::openat(dirfd, path, flags, mode);
    if (fd >= 0 && std::string_view(path) == "tarnwick.log") logFd_ = fd;
    if (fd >= 0 && (flags & O_DIRECTORY) != 0 &&
        std::find(when.noNewFiles.begin(), when.noNewFiles.end(), path) != when.noNewFiles.end()) {
      noNew_.push_back(fd);
    }
    return fd;
  }
  int close(int fd) override {
    const int r = step(kPlain);
    SystemCalls::close(fd);  // closed whatever it reports
    std::erase(noNew_, fd);
    return r;
  }
  ssize_t read(int fd, void* buf, size_t n) override {
    if (int r = step(kInterruptible | kCounted); r != 0) return r;
    return SystemCalls::read(fd, buf, shortened(n));
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (int r = step(kInterruptible | kCounted); r != 0) return r;
    const std::string_view bytes(static_cast<const char*>(buf), n);
    if (fd == logFd_ && bytes.ends_with(": <nil>\n") && !synced_ && checkSync) ::_exit(kSaidNilUnsynced);
    if (fd != logFd_) synced_ = false;
    return SystemCalls::write(fd, buf, shortened(n));
  }
  ssize_t copy_file_range(int from, int to, size_t n) override {
    if (int r = step(kInterruptible | kCounted); r != 0) return r;
    synced_ = false;
    return SystemCalls::copy_file_range(from, to, shortened(n));
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::lseek(fd, offset, whence);
  }
  int fstatat(int dirfd, const char* path, struct stat* st, int flags) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::fstatat(dirfd, path, st, flags);
  }
  int unlinkat(int dirfd, const char* path, int flags) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::unlinkat(dirfd, path, flags);
  }
  int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) override {
    if (int r = step(kReplaces); r != 0) return r;
    if (when.renameOnto != 0 && std::string_view(newPath) == when.renameTarget) return fail(when.renameOnto);
    synced_ = false;
    return SystemCalls::renameat(oldDir, oldPath, newDir, newPath);
  }
  int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override {
    if (int r = step(kReplaces); r != 0) return r;
    if (std::find(noNew_.begin(), noNew_.end(), newDir) != noNew_.end()) return fail(EACCES);
    return SystemCalls::linkat(oldDir, oldPath, newDir, newPath, flags);
  }
  ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t n) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::readlinkat(dirfd, path, buf, n);
  }
  int fsync(int fd) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const int r = SystemCalls::fsync(fd);
    if (r == 0) synced_ = true;
    return r;
  }
  int fdatasync(int fd) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const int r = SystemCalls::fdatasync(fd);
    if (r == 0) synced_ = true;
    return r;
  }
  int ftruncate(int fd, off_t length) override {
    if (int r = step(kInterruptible); r != 0) return r;
    synced_ = false;
    return SystemCalls::ftruncate(fd, length);
  }
  int fallocate(int fd, int mode, off_t offset, off_t length) override {
    if (int r = step(kInterruptible); r != 0) return r;
    return SystemCalls::fallocate(fd, mode, offset, length);
  }
  int flock(int fd, int operation) override {
    if (int r = step(kInterruptible); r != 0) return r;
    return SystemCalls::flock(fd, operation);
  }
  int fchmod(int fd, mode_t mode) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::fchmod(fd, mode);
  }
  int fchown(int fd, uid_t uid, gid_t gid) override {
    if (int r = step(kPlain); r != 0) return r;
    if (when.chown != 0) return fail(when.chown);
    return SystemCalls::fchown(fd, uid, gid);
  }
  int fcntl(int fd, int cmd, int arg) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::fcntl(fd, cmd, arg);
  }
  ssize_t flistxattr(int fd, char* list, size_t n) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::flistxattr(fd, list, n);
  }
  ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::fgetxattr(fd, name, value, n);
  }
  int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::fsetxattr(fd, name, value, n, flags);
  }
  void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) override {
    if (step(kPlain) != 0) return MAP_FAILED;
    return SystemCalls::mmap(addr, n, prot, flags, fd, offset);
  }
  void* mremap(void* p, size_t oldBytes, size_t newBytes, int flags) override {
    if (step(kPlain) != 0) return MAP_FAILED;
    return SystemCalls::mremap(p, oldBytes, newBytes, flags);
  }
  int munmap(void* p, size_t n) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::munmap(p, n);
  }
  int mprotect(void* p, size_t n, int prot) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::mprotect(p, n, prot);
  }
  int madvise(void* p, size_t n, int advice) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::madvise(p, n, advice);
  }
  std::time_t time() override {
    step(kNeverFails);
    return SystemCalls::time();
  }
  int isatty(int fd) override {
    step(kNeverFails);
    return SystemCalls::isatty(fd);
  }
  int sigaction(int sig, const struct sigaction* action, struct sigaction* previous) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::sigaction(sig, action, previous);
  }
  int getrlimit(int resource, struct rlimit* limit) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::getrlimit(resource, limit);
  }
  mode_t umask(mode_t mask) override {
    step(kNeverFails);
    return SystemCalls::umask(mask);
  }
  pid_t getpid() override {
    step(kNeverFails);
    return SystemCalls::getpid();
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }

  // Counts the call; returns -1 with errno set when it is to fail, 0 when
  // it goes ahead (a short count is applied by the caller).
  int step(unsigned kind) {
    shorten_ = false;
    kinds.push_back(static_cast<char>(kind));
    if (++calls != failAt) return 0;
    switch (fault) {
      case Fault::kNone:
        return 0;
      case Fault::kKill:
        ::_exit(kKilled);
      case Fault::kShort:
        shorten_ = true;
        return 0;
      case Fault::kError:
        if ((kind & kNeverFails) != 0) return 0;
        return fail(error);
    }
    return 0;
  }
  size_t shortened(size_t n) const { return shorten_ && n > 1 ? n / 2 : n; }

  bool shorten_ = false;
  bool synced_ = false;
  int logFd_ = -1;
  std::vector<int> noNew_;
};

struct Outcome {
  int status = -1;    // exit status of the child, or 128 + the signal that ended it
  std::string kinds;  // the Kind of each system call made, one byte each
  std::string out;    // what standard output received, when it was a pipe
};

struct Case {
  std::string name;
  std::vector<std::string> args;           // after argument 0
  std::function<void(const TempDir&)> setup;
  std::string destination;                 // the file to check, relative to the directory
  Conditions when{};
  enum Output { kDevNull, kPipe, kAppendFile } stdoutIs = kDevNull;
  bool stream = false;                     // the destination is written directly, never replaced
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs c in dir in a forked child with the injector set as given.
Outcome runChild(const TempDir& dir, const Case& c, Fault fault, long failAt, int error) {
  int counter[2];
  int out[2] = {-1, -1};
  if (::pipe2(counter, O_CLOEXEC) != 0) std::abort();
  if (c.stdoutIs == Case::kPipe && ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    int stdoutFd = -1;
    if (c.stdoutIs == Case::kPipe) stdoutFd = out[1];
    if (c.stdoutIs == Case::kAppendFile) stdoutFd = ::open("all.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (c.stdoutIs == Case::kDevNull) stdoutFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (stdoutFd < 0 || devNull < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(121);
    static FaultInjector injector;
    injector.fault = fault;
    injector.failAt = failAt;
    injector.error = error;
    injector.when = c.when;
    injector.checkSync = !c.stream || c.stdoutIs == Case::kAppendFile;
    std::vector<std::string> args{"tarnwick"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setSystemCalls(&injector);
    const int status = run(static_cast<int>(args.size()), argv.data());
    setSystemCalls(nullptr);
    if (::write(counter[1], injector.kinds.data(), injector.kinds.size()) < 0) ::_exit(122);
    ::_exit(status);
  }
  ::close(counter[1]);
  if (out[1] >= 0) ::close(out[1]);
  Outcome o;
  if (out[0] >= 0) {
    o.out = test::drain(out[0]);
    ::close(out[0]);
  }
  o.kinds = test::drain(counter[0]);
  ::close(counter[0]);
  const int ws = test::waitFor(pid);
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return o;
}

// Thousands of runs, each syncing its files: on a memory file system when
// there is one, where a sync costs nothing and the outcome is the same.
const std::string& scratchBase() {
  static const std::string base = [] {
    struct statfs fs {};
    return ::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0
               ? std::string("/dev/shm")
               : std::string();
  }();
  return base;
}

const std::string kSource = R"({"a": 1, "b": {"c": [1, 2]}, "l": [{"name": "x", "v": 1}, {"name": "y"}]})";
const std::string kDelta = R"({"b": {"d": true}, "l": [{"name": "x", "v": 2}], "z": "new"})";
const std::string kOld = "{\"old\": \"content that is longer than the new document, so a torn write shows\", "
                         "\"pad\": \"................................................................\"}\n";

// Checks one faulty run of c against the clean run's outcome. before and
// after: the destination's bytes before and after a clean run.
void checkRun(const TempDir& dir, const Case& c, const Outcome& o, const std::string& before,
              const std::string& after, const std::vector<std::string>& namesBefore,
              const std::vector<std::string>& namesAfter, bool mustSucceed) {
  ASSERT_TRUE(o.status == 0 || o.status == kKilled || o.status == 2)
      << "status " << o.status << (o.status == kSaidNilUnsynced ? ": <nil> before the sync" : "");
  const std::vector<std::string> log = logMessages(dir.path());
  const bool saidNil = !log.empty() && log.back() == "<nil>";
  std::string now = readFile(dir.file(c.destination));
  if (c.stdoutIs == Case::kPipe) now = o.out;
  std::vector<std::string> names = listDir(dir.path());
  std::string recovery;
  for (const std::string& n : names) {
    if (n.ends_with(".tarnwick-new")) recovery = n;
  }
  if (recovery.empty() && c.when.noNewFiles.size() == 1 && test::exists(dir.file("d"))) {
    for (const std::string& n : listDir(dir.file("d"))) {
      if (n.ends_with(".tarnwick-new")) recovery = "d/" + n;
    }
  }
  if (mustSucceed) {
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(now == after) << now;
    if (c.args[0] == "merge") {
      EXPECT_TRUE(saidNil) << (log.empty() ? "" : log.back());
    }
    std::erase(names, "tarnwick.log");
    EXPECT_EQ(names, namesAfter);
    return;
  }
  if (c.stream) {
    // Written directly: what arrived is the old bytes followed by a part of
    // the new document, the whole of it when the run said <nil>.
    ASSERT_TRUE(now.starts_with(before)) << now;
    const std::string added = now.substr(before.size());
    const std::string whole = after.substr(before.size());
    EXPECT_TRUE(whole.starts_with(added)) << added;
    if (saidNil) {
      EXPECT_EQ(added, whole);
    }
    return;
  }
  if (saidNil) {
    EXPECT_TRUE(now == after) << "<nil>, but the destination holds: " << now;
  }
  if (now != before && now != after) {
    ASSERT_FALSE(recovery.empty()) << "torn, and no recovery file: " << now;
    EXPECT_EQ(readFile(dir.file(recovery)), after) << "the recovery file is not the whole result";
    if (o.status != kKilled && !log.empty()) {
      EXPECT_NE(log.back().find(recovery), std::string::npos) << log.back();
    }
  }
  if (!recovery.empty()) {
    EXPECT_EQ(readFile(dir.file(recovery)), after) << "a recovery file that is not the whole result";
  }
  // Nothing else is left, but for a named temporary file when the kill came
  // between linking it in and renaming it: the names are those before the
  // run or those after it.
  std::erase_if(names, [&](const std::string& n) {
    return n == recovery || n == "tarnwick.log" ||
           (o.status == kKilled && n.starts_with(".tarnwick-") && n.ends_with(".tmp"));
  });
  EXPECT_TRUE(names == namesBefore || names == namesAfter)
      << ::testing::PrintToString(names) << " is neither " << ::testing::PrintToString(namesBefore) << " nor "
      << ::testing::PrintToString(namesAfter);
}

// TARNWICK_FAULT_STRIDE=N (doc/testing.md): of the runs of a call under a
// fault, counted in order across all the calls, only every Nth, for a slow
// machine (an emulator); unset, every one.
long faultStride() {
  const char* s = std::getenv("TARNWICK_FAULT_STRIDE");
  const long n = s != nullptr ? std::strtol(s, nullptr, 10) : 1;
  return n > 1 ? n : 1;
}

void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  // The clean run: what the destination becomes, and how many calls it takes.
  TempDir clean(scratchBase());
  c.setup(clean);
  const std::string before = c.stdoutIs == Case::kPipe ? "" : readFile(clean.file(c.destination));
  std::vector<std::string> namesBefore = listDir(clean.path());
  const Outcome counted = runChild(clean, c, Fault::kNone, 0, 0);
  ASSERT_EQ(counted.status, 0);
  ASSERT_FALSE(counted.kinds.empty());
  const std::string after = c.stdoutIs == Case::kPipe ? counted.out : readFile(clean.file(c.destination));
  ASSERT_NE(before, after);
  std::vector<std::string> namesAfter = listDir(clean.path());
  std::erase(namesAfter, "tarnwick.log");
  if (c.args[0] == "merge") {
    ASSERT_EQ(test::lastEntry(clean.path()), "<nil>");
  }

  struct Try {
    Fault fault;
    int error;
  };
  const long calls = static_cast<long>(counted.kinds.size());
  const long stride = faultStride();
  long runs = 0;
  for (long n = 1; n <= calls; ++n) {
    // The faults this call can meet.
    const unsigned kind = static_cast<unsigned char>(counted.kinds[static_cast<size_t>(n - 1)]);
    std::vector<Try> tries{{Fault::kKill, 0}};
    if ((kind & kNeverFails) == 0) tries.insert(tries.end(), {{Fault::kError, EIO}, {Fault::kError, ENOSPC}});
    if ((kind & kInterruptible) != 0) tries.push_back({Fault::kError, EINTR});
    if ((kind & kCounted) != 0) tries.push_back({Fault::kShort, 0});
    if ((kind & kReplaces) != 0) tries.insert(tries.end(), {{Fault::kError, EBUSY}, {Fault::kError, EXDEV}});
    for (const Try& t : tries) {
      if (runs++ % stride != 0) continue;
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + ": " +
                   (t.fault == Fault::kKill    ? std::string("killed")
                    : t.fault == Fault::kShort ? std::string("short count")
                                               : std::string(std::strerror(t.error))));
      TempDir dir(scratchBase());
      c.setup(dir);
      const Outcome o = runChild(dir, c, t.fault, n, t.error);
      const bool harmless = t.fault == Fault::kShort || (t.fault == Fault::kError && t.error == EINTR);
      checkRun(dir, c, o, before, after, namesBefore, namesAfter, harmless);
      if (::testing::Test::HasFailure()) return;  // one broken call says enough
    }
  }
}

void sourceAndDelta(const TempDir& d) {
  writeFile(d.file("src.json"), kSource);
  writeFile(d.file("delta.json"), kDelta);
}

std::vector<std::string> merge(const std::string& destination) {
  return {"merge", "+", "src.json", "delta.json", destination};
}

std::vector<Case> mergeCases() {
  const auto withOld = [](const std::string& name) {
    return [name](const TempDir& d) {
      sourceAndDelta(d);
      writeFile(d.file(name), kOld);
    };
  };
  const std::vector<Case> cases = {
      {"a new file", merge("out.json"), sourceAndDelta, "out.json"},
      {"an existing file", merge("out.json"), withOld("out.json"), "out.json"},
      {"the source itself", merge("src.json"), sourceAndDelta, "src.json"},
      {"a file with two hard links", merge("out.json"),
       [=](const TempDir& d) {
         withOld("out.json")(d);
         ASSERT_EQ(::link(d.file("out.json").c_str(), d.file("link.json").c_str()), 0);
       },
       "out.json"},
      {"a file with extended attributes", merge("out.json"),
       [=](const TempDir& d) {
         withOld("out.json")(d);
         ASSERT_EQ(::setxattr(d.file("out.json").c_str(), "user.origin", "inventory", 9, 0), 0) << errno;
       },
       "out.json"},
      {"a symbolic link", merge("link.json"),
       [=](const TempDir& d) {
         withOld("out.json")(d);
         ASSERT_EQ(::symlink("out.json", d.file("link.json").c_str()), 0);
       },
       "out.json"},
      {"a file rename cannot replace (EBUSY)", merge("out.json"), withOld("out.json"), "out.json",
       {EBUSY, "out.json"}},
      {"a file rename cannot replace (EXDEV)", merge("out.json"), withOld("out.json"), "out.json",
       {EXDEV, "out.json"}},
      {"another owner's file", merge("out.json"),
       [=](const TempDir& d) {
         withOld("out.json")(d);
         ASSERT_EQ(::chown(d.file("out.json").c_str(), 65534, 65534), 0);
       },
       "out.json", {0, "", EPERM}},
      {"a file in a directory that takes no new file", merge("d/out.json"),
       [=](const TempDir& d) {
         sourceAndDelta(d);
         ASSERT_EQ(::mkdir(d.file("d").c_str(), 0755), 0);
         writeFile(d.file("d/out.json"), kOld);
       },
       "d/out.json", {0, "", 0, {"d"}}},
      {"a pipe on standard output", merge("/dev/stdout"), sourceAndDelta, "", {}, Case::kPipe, true},
      {"a file on standard output, appended to", merge("/dev/stdout"),
       [=](const TempDir& d) {
         sourceAndDelta(d);
         writeFile(d.file("all.txt"), "line1\n");
       },
       "all.txt", {}, Case::kAppendFile, true},
  };
  return cases;
}

std::vector<Case> fileCommandCases() {
  const auto files = [](const TempDir& d) {
    writeFile(d.file("from"), "the bytes to copy\n");
    writeFile(d.file("to"), kOld);
  };
  const std::vector<Case> cases = {
      {"move onto a new file", {"move", "from", "new"}, [](const TempDir& d) { writeFile(d.file("from"), "x\n"); },
       "new"},
      {"move onto an existing file", {"move", "from", "to"}, files, "to"},
      {"move onto a file rename cannot replace", {"move", "from", "to"}, files, "to", {EBUSY, "to"}},
      {"move into a directory that takes no new file", {"move", "from", "d/to"},
       [](const TempDir& d) {
         writeFile(d.file("from"), "the bytes to copy\n");
         ASSERT_EQ(::mkdir(d.file("d").c_str(), 0755), 0);
         writeFile(d.file("d/to"), kOld);
       },
       "d/to", {0, "", 0, {"d"}}},
      {"rename", {"rename", "from", "to"}, files, "to"},
      {"removefile", {"removefile", "-", "-", "to"}, files, "to"},
  };
  return cases;
}

// One test for each command and kind of destination, so they run side by
// side.
class FaultInjectionTest : public ::testing::TestWithParam<Case> {};

TEST_P(FaultInjectionTest, WholeOrUntouchedAtEveryCall) { runCase(GetParam()); }

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  bool upper = true;
  for (char ch : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Merge, FaultInjectionTest, ::testing::ValuesIn(mergeCases()), caseName);
INSTANTIATE_TEST_SUITE_P(FileCommands, FaultInjectionTest, ::testing::ValuesIn(fileCommandCases()), caseName);

// Where neither the destination's directory nor the current one takes the
// recovery file, a destination that must be written in place is not
// written at all.
TEST(FaultInjectionRefusalTest, InPlaceWithoutRoomForARecoveryFileIsRefused) {
  TempDir dir(scratchBase());
  sourceAndDelta(dir);
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
  writeFile(dir.file("d/out.json"), kOld);
  Case c{"", merge("d/out.json"), sourceAndDelta, "d/out.json", {0, "", 0, {"d", "."}}};
  const Outcome o = runChild(dir, c, Fault::kNone, 0, 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "open d/out.json: permission denied");
  EXPECT_EQ(readFile(dir.file("d/out.json")), kOld);
  EXPECT_EQ(listDir(dir.file("d")), std::vector<std::string>{"out.json"});
}

}  // namespace
}  // namespace tarnwick
