// Recovery files, locks and the guards around a destination: a recovery
// file belongs to one destination and one run, an earlier run's recovery
// file stops the next run, concurrent merges into one file all apply, a
// failure after the new content is in place says so, and destinations that
// must not be written (another user's file in a sticky directory, a socket)
// are refused with a clear entry.
//
// Some tests run the command inside a forked child of the test with the OS
// layer replaced (main.cc built without its entry), to fail or end the
// process at a chosen call; the others run the built binary.

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/file_replacement.h"
#include "lib/os.h"
#include "tests/test_util.h"

namespace tarnwick {

int run(int argc, char** argv);

namespace {

using test::listDir;
using test::logMessages;
using test::readFile;
using test::TempDir;
using test::waitFor;
using test::writeFile;

constexpr int kKilled = 90;           // ended on purpose at a call
constexpr int kSaidNilUnsynced = 91;  // <nil> before the destination was synced

// An OS layer that behaves as a given machine would: directories that take
// no new file, a call that fails or ends the process, a file that looks
// like a disk.
class Scripted final : public SystemCalls {
 public:
  std::vector<std::string> noNewFiles;  // directories (as opened) where nothing can be created
  bool killAtTruncate = false;          // the process ends at the first ftruncate
  int directorySyncError = 0;           // errno of every fsync (only directories are fsynced)
  int recoveryRemovalError = 0;         // errno of unlinking a recovery file
  int dataSyncError = 0;                // errno of every fdatasync
  int dataSyncFailAt = 0;               // that fdatasync (counted from 1) fails with EIO
  int writeError = 0;                   // errno of writes and copies to anything but the run log
  bool noUnnamedFiles = false;          // O_TMPFILE unsupported
  int repeatRandom = 0;                 // the first n random draws give the same bytes
  std::string disk;                     // a regular file that reports itself a block device

  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (unnamed && noUnnamedFiles) return fail(EOPNOTSUPP);
    if ((unnamed || (flags & O_CREAT) != 0) && std::find(noNew_.begin(), noNew_.end(), dirfd) != noNew_.end()) {
      return fail(EACCES);
    }
    const int fd = SystemCalls::openat(dirfd, path, flags, mode);
    if (fd < 0) return fd;
    if (std::string_view(path) == "tarnwick.log") log_ = fd;
    if (!disk.empty() && path == disk) disk_ = fd;
    if ((flags & O_DIRECTORY) != 0 && std::find(noNewFiles.begin(), noNewFiles.end(), path) != noNewFiles.end()) {
      noNew_.push_back(fd);
    }
    return fd;
  }
  int close(int fd) override {
    std::erase(noNew_, fd);
    if (fd == disk_) disk_ = -1;
    return SystemCalls::close(fd);
  }
  int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override {
    if (std::find(noNew_.begin(), noNew_.end(), newDir) != noNew_.end()) return fail(EACCES);
    return SystemCalls::linkat(oldDir, oldPath, newDir, newPath, flags);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    const std::string_view bytes(static_cast<const char*>(buf), n);
    if (fd == log_ && bytes.ends_with(": <nil>\n") && !synced_) ::_exit(kSaidNilUnsynced);
    if (fd != log_) {
      if (writeError != 0) return fail(writeError);
      synced_ = false;
    }
    return SystemCalls::write(fd, buf, n);
  }
  ssize_t copy_file_range(int from, int to, size_t n) override {
    if (writeError != 0) return fail(writeError);
    synced_ = false;
    return SystemCalls::copy_file_range(from, to, n);
  }
  int fstatat(int dirfd, const char* path, struct stat* st, int flags) override {
    const int r = SystemCalls::fstatat(dirfd, path, st, flags);
    const bool isDisk = !disk.empty() && ((dirfd == AT_FDCWD && path == disk) || (dirfd == disk_ && disk_ >= 0 && *path == 0));
    if (r == 0 && isDisk) st->st_mode = (st->st_mode & ~S_IFMT) | S_IFBLK;
    return r;
  }
  int fsync(int fd) override {
    if (directorySyncError != 0) return fail(directorySyncError);
    return SystemCalls::fsync(fd);
  }
  int fdatasync(int fd) override {
    if (dataSyncError != 0) return fail(dataSyncError);
    if (++dataSyncs_ == dataSyncFailAt) return fail(EIO);
    const int r = SystemCalls::fdatasync(fd);
    if (r == 0) synced_ = true;
    return r;
  }
  int ftruncate(int fd, off_t length) override {
    if (killAtTruncate) ::_exit(kKilled);
    synced_ = false;
    return SystemCalls::ftruncate(fd, length);
  }
  int unlinkat(int dirfd, const char* path, int flags) override {
    if (recoveryRemovalError != 0 && std::string_view(path).ends_with(".tarnwick-new")) {
      return fail(recoveryRemovalError);
    }
    return SystemCalls::unlinkat(dirfd, path, flags);
  }
  ssize_t getrandom(void* buf, size_t n, unsigned flags) override {
    if (repeatRandom > 0) {
      --repeatRandom;
      std::memset(buf, 0xab, n);
      return static_cast<ssize_t>(n);
    }
    return SystemCalls::getrandom(buf, n, flags);
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  std::vector<int> noNew_;
  int log_ = -1;
  int disk_ = -1;
  bool synced_ = false;
  int dataSyncs_ = 0;
};

// Runs tarnwick with args in dir inside a forked child, the OS layer
// replaced by calls. Returns the child's exit status (kKilled when it was
// ended on purpose).
int runScripted(const std::string& dir, const Scripted& calls, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (::chdir(dir.c_str()) != 0 || devNull < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(120);
    static Scripted injected;
    injected = calls;
    std::vector<std::string> argv{"tarnwick"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    setSystemCalls(&injected);
    const int status = run(static_cast<int>(argv.size()), ptrs.data());
    setSystemCalls(nullptr);
    ::_exit(status);
  }
  const int status = waitFor(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The name the recovery file of the file at path gets: its base name, its
// device and inode numbers.
std::string recoveryOf(const std::string& path, const std::string& base) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "<no file>";
  return "." + base + "." + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".tarnwick-new";
}

std::string interruptedEntry(const std::string& path, const std::string& recovery) {
  return "open " + path + ": " + recovery + " holds the whole new content of an interrupted run: restore it (cat " +
         recovery + " > " + path + ") or remove it, then run again";
}

std::vector<std::string> recoveryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : listDir(dir)) {
    if (n.ends_with(".tarnwick-new")) found.push_back(n);
  }
  return found;
}

const std::string kSource = R"({"a": 1})";
const std::string kOld = "{\"old\": \"" + std::string(300, 'o') + "\"}\n";  // longer than any result

// What merging kSource with delta writes.
std::string merged(const std::string& delta) {
  TempDir dir;
  writeFile(dir.file("s.json"), kSource);
  writeFile(dir.file("d.json"), delta);
  EXPECT_EQ(test::runTarnwick(dir.path(), {"merge", "+", "s.json", "d.json", "o.json"}).status, 0);
  return readFile(dir.file("o.json"));
}

// Two destinations with one base name, each in a directory that takes no
// new file, so that both recovery files go to the current directory: a
// run killed while writing one leaves its recovery file, which a run into
// the other neither uses nor removes; the killed one's next run is
// stopped by it.
TEST(RecoveryFileTest, SameNameInTwoDirectoriesNeverSharesARecoveryFile) {
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("dA.json"), R"({"from": "A"})");
  writeFile(dir.file("dB.json"), R"({"from": "B"})");
  for (const char* d : {"ro1", "ro2"}) {
    ASSERT_EQ(::mkdir(dir.file(d).c_str(), 0755), 0);
    writeFile(dir.file(std::string(d) + "/out.json"), kOld);
  }
  const std::string a = merged(R"({"from": "A"})");
  const std::string b = merged(R"({"from": "B"})");
  Scripted calls;
  calls.noNewFiles = {"ro1", "ro2"};

  calls.killAtTruncate = true;
  ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "dA.json", "ro1/out.json"}), kKilled);
  const std::string recoveryA = recoveryOf(dir.file("ro1/out.json"), "out.json");
  ASSERT_EQ(recoveryFiles(dir.path()), std::vector<std::string>{recoveryA});
  EXPECT_EQ(readFile(dir.file(recoveryA)), a);
  const std::string tornA = readFile(dir.file("ro1/out.json"));
  EXPECT_NE(tornA, a);

  calls.killAtTruncate = false;
  ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "dB.json", "ro2/out.json"}), 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("ro2/out.json")), b);
  EXPECT_EQ(recoveryFiles(dir.path()), std::vector<std::string>{recoveryA});
  EXPECT_EQ(readFile(dir.file(recoveryA)), a);

  ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "dB.json", "ro1/out.json"}), 0);
  EXPECT_EQ(test::lastEntry(dir.path()), interruptedEntry("ro1/out.json", recoveryA));
  EXPECT_EQ(readFile(dir.file("ro1/out.json")), tornA);
  EXPECT_EQ(readFile(dir.file(recoveryA)), a);
}

// An earlier run's recovery file stops every run that would write its file
// or read it, whichever command and wherever it stands (beside the file or
// in the current directory); nothing is written.
TEST(RecoveryFileTest, EarlierRecoveryFileStopsTheNextRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string file;  // the file the recovery file belongs to, as named
  };
  const std::vector<Case> cases = {
      {"merge into it", {"merge", "+", "src.json", "delta.json", "out.json"}, "out.json"},
      {"merge from it as the source", {"merge", "+", "out.json", "delta.json", "new.json"}, "out.json"},
      {"merge with it as the delta", {"merge", "+", "src.json", "out.json", "new.json"}, "out.json"},
      {"merge into it through a link", {"merge", "+", "src.json", "delta.json", "link.json"}, "link.json"},
      {"move from it", {"move", "out.json", "new.json"}, "out.json"},
      {"move onto it", {"move", "src.json", "out.json"}, "out.json"},
  };
  for (const bool inCurrentDirectory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inCurrentDirectory ? ", recovery file in the current directory" : ""));
      TempDir dir;
      ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
      writeFile(dir.file("d/src.json"), kSource);
      writeFile(dir.file("d/delta.json"), R"({"b": 2})");
      writeFile(dir.file("d/out.json"), kOld);
      ASSERT_EQ(::symlink("out.json", dir.file("d/link.json").c_str()), 0);
      const std::string recovery = recoveryOf(dir.file("d/out.json"), "out.json");
      const std::string at = inCurrentDirectory ? recovery : "../d/" + recovery;
      writeFile(dir.file(inCurrentDirectory ? "run/" + recovery : "d/" + recovery), "the result of a run\n");
      std::vector<std::string> args = c.args;
      for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "+") args[i] = "../d/" + args[i];
      }
      ASSERT_EQ(test::runTarnwick(dir.file("run"), args).status, 0);
      EXPECT_EQ(test::lastEntry(dir.file("run")), interruptedEntry("../d/" + c.file, at));
      EXPECT_EQ(readFile(dir.file("d/out.json")), kOld);
      EXPECT_FALSE(test::exists(dir.file("d/new.json")));
      EXPECT_EQ(readFile(dir.file(inCurrentDirectory ? "run/" + recovery : "d/" + recovery)), "the result of a run\n");
    }
  }
}

// The recovery file of a destination written in place by root belongs to
// the destination's owner, mode 0600, so that the owner can restore it.
TEST(RecoveryFileTest, RecoveryFileBelongsToTheDestinationsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write another user's file";
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  writeFile(dir.file("out.json"), kOld);
  ASSERT_EQ(::chmod(dir.file("out.json").c_str(), 0644), 0);
  ASSERT_EQ(::chown(dir.file("out.json").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::link(dir.file("out.json").c_str(), dir.file("twin.json").c_str()), 0);  // written in place
  Scripted calls;
  calls.killAtTruncate = true;
  ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "delta.json", "out.json"}), kKilled);
  const std::string recovery = recoveryOf(dir.file("out.json"), "out.json");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(recovery).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(dir.file(recovery)), merged(R"({"b": 2})"));
}

// The recovery file's name fits the file system's limit however long the
// destination's name: a 250-byte name with a second hard link (written in
// place) is written; the name is cut between whole UTF-8 sequences.
TEST(RecoveryFileTest, LongNamesGetARecoveryFileThatFits) {
  TempDir dir;
  const std::string name = std::string(245, 'n') + ".json";
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  writeFile(dir.file(name), kOld);
  ASSERT_EQ(::link(dir.file(name).c_str(), dir.file("twin.json").c_str()), 0);
  ASSERT_EQ(test::runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", name}).status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("twin.json")), merged(R"({"b": 2})"));
  EXPECT_EQ(recoveryFiles(dir.path()), std::vector<std::string>{});

  struct stat st {};
  st.st_dev = ~dev_t{0};
  st.st_ino = ~ino_t{0};
  for (const std::string& base : {std::string(300, 'x'), std::string(150, '\xC3') + std::string(150, '\xA9'),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
                                    return s;
                                  }(),
                                  std::string("short")}) {
    const std::string r = FileReplacement::recoveryName(base, st);
    EXPECT_LE(r.size(), 255u);
    EXPECT_TRUE(r.ends_with("." + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".tarnwick-new"));
    const std::string kept = r.substr(1, r.size() - (r.size() - r.rfind('.', r.rfind('.') - 1)) - 1);
    EXPECT_TRUE(base.starts_with(kept));
    if (base[0] == '\xC3' && base[1] == '\xA9') {
      EXPECT_EQ(kept.size() % 2, 0u) << "a UTF-8 sequence cut in two";
    }
  }
  EXPECT_EQ(FileReplacement::recoveryName("short", st), ".short.18446744073709551615-18446744073709551615.tarnwick-new");
}

// Temporary names are drawn at random, and one that is taken is never used:
// a name squatted in advance (the first draw repeats it) costs nothing.
TEST(RecoveryFileTest, TakenTemporaryNamesAreNeverUsed) {
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  const std::string squatted = ".tarnwick-" + std::string(16, 'x') + ".tmp";
  std::string repeated = ".tarnwick-";
  for (int i = 0; i < 8; ++i) repeated += "ab";
  repeated += ".tmp";
  writeFile(dir.file(repeated), "someone else's");
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    Scripted calls;
    calls.noUnnamedFiles = !unnamed;
    calls.repeatRandom = 2;
    ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "delta.json", "out.json"}), 0);
    EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
    EXPECT_EQ(readFile(dir.file("out.json")), merged(R"({"b": 2})"));
    EXPECT_EQ(readFile(dir.file(repeated)), "someone else's");
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{repeated, "delta.json", "out.json", "src.json", "tarnwick.log"}));
  }
}

// A run that fails before the destination changes leaves no recovery file:
// a merge into a file of /proc (written in place, its recovery file in the
// current directory, every write refused), and an in-place merge whose
// recovery file cannot be made durable.
TEST(RecoveryFileTest, FailureBeforeTheDestinationChangesLeavesNoRecoveryFile) {
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  ASSERT_EQ(test::runTarnwick(dir.path(), {"merge", "+", "src.json", "delta.json", "/proc/version"}).status, 0);
  EXPECT_TRUE(test::lastEntry(dir.path()).starts_with("open /proc/version: ") ||
              test::lastEntry(dir.path()).starts_with("write /proc/version: "))
      << test::lastEntry(dir.path());
  EXPECT_EQ(recoveryFiles(dir.path()), std::vector<std::string>{});

  writeFile(dir.file("out.json"), kOld);
  ASSERT_EQ(::link(dir.file("out.json").c_str(), dir.file("twin.json").c_str()), 0);
  Scripted calls;
  calls.directorySyncError = EIO;
  ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "delta.json", "out.json"}), 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write out.json: input/output error");
  EXPECT_EQ(readFile(dir.file("out.json")), kOld);
  EXPECT_EQ(recoveryFiles(dir.path()), std::vector<std::string>{});
}

// A failure after the new content is in place says so; a recovery file
// that is left when the run ends is named in its entry.
TEST(RecoveryFileTest, LateFailuresTellWhatIsInPlace) {
  struct Case {
    const char* name;
    std::string destination;
    bool inPlace;  // a second hard link makes it written in place
    void (*script)(Scripted&);
    std::string entry;  // "<recovery>" stands for the recovery file's path
    bool recoveryLeft;
  };
  const std::vector<Case> cases = {
      {"directory sync after the rename", "out.json", false, [](Scripted& s) { s.directorySyncError = EIO; },
       "write out.json: the new content is in place, but its directory entry may not be durable: input/output error",
       false},
      {"recovery file removal", "out.json", true, [](Scripted& s) { s.recoveryRemovalError = EIO; },
       "write out.json: the new content is in place, but <recovery> could not be removed: input/output error", true},
      {"destination sync", "out.json", true, [](Scripted& s) { s.dataSyncFailAt = 2; },
       "write out.json: input/output error (the whole new content is kept in <recovery>)", true},
      {"destination sync, recovery file in the current directory", "d/out.json", false,
       [](Scripted& s) {
         s.dataSyncFailAt = 2;
         s.noNewFiles = {"d"};
       },
       "write d/out.json: input/output error (the whole new content is kept in <recovery>)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("src.json"), kSource);
    writeFile(dir.file("delta.json"), R"({"b": 2})");
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    writeFile(dir.file(c.destination), kOld);
    if (c.inPlace) {
      ASSERT_EQ(::link(dir.file(c.destination).c_str(), dir.file("twin.json").c_str()), 0);
    }
    const std::string recovery = recoveryOf(dir.file(c.destination), "out.json");
    Scripted calls;
    c.script(calls);
    ASSERT_EQ(runScripted(dir.path(), calls, {"merge", "+", "src.json", "delta.json", c.destination}), 0);
    std::string entry = c.entry;
    if (const size_t at = entry.find("<recovery>"); at != std::string::npos) entry.replace(at, 10, recovery);
    EXPECT_EQ(test::lastEntry(dir.path()), entry);
    EXPECT_EQ(readFile(dir.file(c.destination)), merged(R"({"b": 2})"));
    EXPECT_EQ(recoveryFiles(dir.path()), c.recoveryLeft ? std::vector<std::string>{recovery} : std::vector<std::string>{});
    if (c.recoveryLeft) {
      EXPECT_EQ(readFile(dir.file(recovery)), merged(R"({"b": 2})"));
    }
  }
}

// ---- Locks ----

// Merges of the same file into itself from several processes at once, each
// adding its own member: every one applies (each run reads the file under
// the lock the last run left it with), and every <nil> is true. The same
// for a file written in place.
TEST(LockTest, ConcurrentMergesIntoOneFileAllApply) {
  constexpr int kRuns = 8;
  constexpr int kRounds = 4;
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "replaced");
    TempDir dir;
    writeFile(dir.file("cfg.json"), "{}");
    if (inPlace) {
      ASSERT_EQ(::link(dir.file("cfg.json").c_str(), dir.file("twin.json").c_str()), 0);
    }
    for (int i = 0; i < kRuns; ++i) ASSERT_EQ(::mkdir(dir.file("r" + std::to_string(i)).c_str(), 0755), 0);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<pid_t> pids;
      for (int i = 0; i < kRuns; ++i) {
        const std::string member = "m" + std::to_string(round) + "_" + std::to_string(i);
        const std::string runDir = dir.file("r" + std::to_string(i));
        writeFile(runDir + "/d.json", "{\"" + member + "\": " + std::to_string(i) + "}");
        pids.push_back(test::startProcess(runDir, {TARNWICK_BINARY, "merge", "+", "../cfg.json", "d.json", "../cfg.json"},
                                          -1, -1));
      }
      for (pid_t pid : pids) EXPECT_EQ(waitFor(pid), 0);
      for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(test::lastEntry(dir.file("r" + std::to_string(i))), "<nil>");
      }
    }
    const std::string doc = readFile(dir.file("cfg.json"));
    int members = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kRuns; ++i) {
        const std::string member = "\"m" + std::to_string(round) + "_" + std::to_string(i) + "\": " + std::to_string(i);
        if (doc.find(member) != std::string::npos) {
          ++members;
        } else {
          ADD_FAILURE() << "lost: " << member;
        }
      }
    }
    EXPECT_EQ(members, kRuns * kRounds);
    if (inPlace) {
      EXPECT_EQ(readFile(dir.file("twin.json")), doc);
    }
    std::vector<std::string> names = listDir(dir.path());
    std::erase_if(names, [](const std::string& n) { return n.starts_with("r"); });
    EXPECT_EQ(names, inPlace ? (std::vector<std::string>{"cfg.json", "twin.json"}) : std::vector<std::string>{"cfg.json"});
  }
}

// While another process holds the destination's lock, a merge waits and
// says so at a terminal; once the lock goes, it reads the file as the
// holder left it.
TEST(LockTest, WaitingRunSaysSoAtATerminal) {
  TempDir dir;
  writeFile(dir.file("cfg.json"), R"({"a": 1})");
  writeFile(dir.file("d.json"), R"({"b": 2})");
  const int held = ::open(dir.file("cfg.json").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  int master = -1;
  int slave = -1;
  struct termios raw {};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const pid_t pid =
      test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "cfg.json", "d.json", "cfg.json"}, -1, slave);
  ::close(slave);
  const std::string notice = "tarnwick: waiting for another run to finish writing cfg.json\n";
  std::string seen;
  char buf[256];
  while (seen.size() < notice.size()) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(seen, notice);
  // The holder changes the file before it lets go: the merge builds on it.
  ASSERT_EQ(::ftruncate(held, 0), 0);
  ASSERT_EQ(::pwrite(held, R"({"c": 3})", 8, 0), 8);
  ::close(held);
  seen += test::drain(master);
  ::close(master);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(seen, notice);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("cfg.json")), "{\n\t\"b\": 2,\n\t\"c\": 3\n}\n");
}

// A recovery file for an input while a run holds that input's lock is a
// run writing it in place, not an interrupted one: the merge waits for it
// (saying so at a terminal) and goes on once it is done.
TEST(LockTest, InputBeingWrittenInPlaceIsWaitedFor) {
  TempDir dir;
  writeFile(dir.file("src.json"), R"({"a": 1})");
  writeFile(dir.file("d.json"), R"({"b": 2})");
  const int held = ::open(dir.file("src.json").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string recovery = recoveryOf(dir.file("src.json"), "src.json");
  writeFile(dir.file(recovery), R"({"a": 5})");
  int master = -1;
  int slave = -1;
  struct termios raw {};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const pid_t pid =
      test::startProcess(dir.path(), {TARNWICK_BINARY, "merge", "+", "src.json", "d.json", "out.json"}, -1, slave);
  ::close(slave);
  const std::string notice = "tarnwick: waiting for another run to finish writing src.json\n";
  std::string seen;
  char buf[256];
  while (seen.size() < notice.size()) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(seen, notice);
  // The writer finishes: the new content in place, its recovery file gone.
  ASSERT_EQ(::pwrite(held, R"({"a": 5})", 8, 0), 8);
  ASSERT_EQ(::unlink(dir.file(recovery).c_str()), 0);
  ::close(held);
  seen += test::drain(master);
  ::close(master);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(seen, notice);
  EXPECT_EQ(test::lastEntry(dir.path()), "<nil>");
  EXPECT_EQ(readFile(dir.file("out.json")), "{\n\t\"a\": 5,\n\t\"b\": 2\n}\n");
}

// ---- Destinations that are refused ----

// In a sticky directory that everyone may write, a file or FIFO that
// neither this user nor the directory's owner owns is not written, as a
// shell's ">" would be refused there; the others are.
TEST(GuardTest, StickyDirectoryProtectsOtherUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    uid_t fileOwner;
    bool fifo;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"another user's file", 01777, 0, 65534, false, true},
      {"another user's FIFO", 01777, 0, 65534, true, true},
      {"our own file", 01777, 0, 0, false, false},
      {"the directory owner's file", 01777, 65534, 65534, false, false},
      {"a directory that is not sticky", 0777, 0, 65534, false, false},
      {"a sticky directory only its owner writes", 01755, 0, 65534, false, false},
  };
  for (const bool move : {false, true}) {
    for (const Case& c : cases) {
      if (c.fifo && !c.refused) continue;
      SCOPED_TRACE(std::string(c.name) + (move ? ", move" : ", merge"));
      TempDir dir;
      writeFile(dir.file("src.json"), kSource);
      writeFile(dir.file("delta.json"), R"({"b": 2})");
      ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
      ASSERT_EQ(::chown(dir.file("shared").c_str(), c.dirOwner, c.dirOwner), 0);
      ASSERT_EQ(::chmod(dir.file("shared").c_str(), c.dirMode), 0);
      const std::string out = dir.file("shared/out.json");
      if (c.fifo) {
        ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
      } else {
        writeFile(out, kOld);
      }
      ASSERT_EQ(::chown(out.c_str(), c.fileOwner, c.fileOwner), 0);
      ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
      // A reader on the FIFO, so that a write into it would not wait: what
      // it receives shows.
      const int reader = c.fifo ? ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      const std::vector<std::string> args = move ? std::vector<std::string>{"move", "src.json", "shared/out.json"}
                                                 : std::vector<std::string>{"merge", "+", "src.json", "delta.json",
                                                                            "shared/out.json"};
      ASSERT_EQ(test::runTarnwick(dir.path(), args).status, 0);
      if (c.refused) {
        EXPECT_EQ(test::lastEntry(dir.path()), "open shared/out.json: permission denied");
        if (c.fifo) {
          char byte = 0;
          EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO received the document";
          ::close(reader);
        } else {
          EXPECT_EQ(readFile(out), kOld);
        }
        EXPECT_EQ(listDir(dir.file("shared")), std::vector<std::string>{"out.json"});
      } else {
        EXPECT_EQ(readFile(out), move ? kSource : merged(R"({"b": 2})"));
      }
    }
  }
}

// A socket is no destination, for merge and move alike: a clear entry,
// and the socket stays.
TEST(GuardTest, SocketIsNoDestination) {
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string path = dir.file("sock");
  if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "the directory's path is too long for a socket";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"merge", "+", "src.json", "delta.json", "sock"},
        std::vector<std::string>{"move", "src.json", "sock"}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(test::runTarnwick(dir.path(), args).status, 0);
    EXPECT_EQ(test::lastEntry(dir.path()), "open sock: a socket is not a destination");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  ::close(s);
}

// ---- Destinations written directly, and move ----

// A block device is synced before the run says <nil> (the OS layer makes
// a plain file look like one).
TEST(GuardTest, BlockDeviceIsSyncedBeforeSuccess) {
  TempDir dir;
  writeFile(dir.file("src.json"), kSource);
  writeFile(dir.file("delta.json"), R"({"b": 2})");
  writeFile(dir.file("disk"), "");
  Scripted calls;
  calls.disk = "disk";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"merge", "+", "src.json", "delta.json", "disk"},
        std::vector<std::string>{"move", "src.json", "disk"}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(runScripted(dir.path(), calls, args), 0) << "said <nil> before the sync";
  }
  // Written into at its start, never replaced: the move's bytes over the
  // merge's.
  EXPECT_TRUE(readFile(dir.file("disk")).starts_with(kSource)) << readFile(dir.file("disk"));
}

// move onto an empty directory removes it only once the new file is ready
// to take its place: a copy that fails (a full file system, a failed sync)
// leaves the directory there.
TEST(MoveTest, EmptyDirectoryStaysWhenTheCopyFails) {
  struct Case {
    const char* name;
    void (*script)(Scripted&);
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"no space left", [](Scripted& s) { s.writeError = ENOSPC; }, "write to: no space left on device"},
      {"the sync fails", [](Scripted& s) { s.dataSyncError = EIO; }, "write to: input/output error"},
      {"nothing fails", [](Scripted&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("from"), "the bytes to copy\n");
    ASSERT_EQ(::mkdir(dir.file("to").c_str(), 0755), 0);
    Scripted calls;
    c.script(calls);
    ASSERT_EQ(runScripted(dir.path(), calls, {"move", "from", "to"}), 0);
    const std::vector<std::string> entries = logMessages(dir.path());
    if (c.entry.empty()) {
      EXPECT_EQ(entries.size(), 1u);  // the Arguments entry alone
      EXPECT_EQ(readFile(dir.file("to")), "the bytes to copy\n");
    } else {
      EXPECT_EQ(entries.back(), c.entry);
      EXPECT_TRUE(std::filesystem::is_directory(dir.file("to")));
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"from", "tarnwick.log", "to"}));
  }
}

// The same on a real file system that is full, through the binary.
TEST(MoveTest, EmptyDirectoryStaysOnAFullFileSystem) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("fs").c_str(), 0755), 0);
  if (::mount("tarnwick-test", dir.file("fs").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: errno " << errno;
  }
  ASSERT_EQ(::mkdir(dir.file("fs/to").c_str(), 0755), 0);
  writeFile(dir.file("big"), std::string(256 << 10, 'b'));
  ASSERT_EQ(test::runTarnwick(dir.path(), {"move", "big", "fs/to"}).status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write fs/to: no space left on device");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("fs/to")));
  EXPECT_EQ(listDir(dir.file("fs")), std::vector<std::string>{"to"});
  ::umount2(dir.file("fs").c_str(), MNT_DETACH);
}

// A destination in a directory that does not exist is reported as such,
// trailing slash or not.
TEST(MoveTest, MissingDirectoryIsNamedAsTheCause) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  for (const std::string to : {"newdir/", "newdir/x"}) {
    SCOPED_TRACE(to);
    ::unlink(dir.file("tarnwick.log").c_str());
    ASSERT_EQ(test::runTarnwick(dir.path(), {"move", "a", to}).status, 0);
    EXPECT_EQ(logMessages(dir.path()),
              (std::vector<std::string>{logMessages(dir.path())[0], "remove " + to + ": no such file or directory",
                                        "open " + to + ": no such file or directory"}));
  }
}

}  // namespace
}  // namespace tarnwick
