// End-to-end tests of the file commands move, rename and removefile: what
// they do to the file system and the run-log entries of their failures.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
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

// The state of one path: "<missing>", "<dir>", "<link>" and the target, or
// the file's content.
std::string state(const std::string& path) {
  struct stat st {};
  // lstat() looks at the link itself, so a dangling link reads as "<link>gone" and not as missing.
  // Failures of lstat() all give "<missing>", including the one for a path below a plain file.
  if (::lstat(path.c_str(), &st) != 0) return "<missing>";
  if (S_ISDIR(st.st_mode)) return "<dir>";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlink() writes no terminating zero, so the string is built from the returned count; a
    // failure (-1) leaves the target part empty.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return "<link>" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return readFile(path);
}

// A directory on /dev/shm, removed with its contents when it goes; empty
// path() when there is none or it lies on the same device as other.
class ShmDir {
 public:
  // Leaves path_ empty when /dev/shm is unusable or shares a device with other, since a copy or
  // rename there would not cross file systems. Callers must test path().empty() before they build
  // a path from it.
  explicit ShmDir(const std::string& other) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::stat(other.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
      return;
    }
    std::string tmpl = "/dev/shm/tarnwick-test-XXXXXX";
    // mkdtemp() fills in the X's inside tmpl itself. path_ is set only on success, so the
    // destructor removes only a directory made here.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ShmDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, possibly while the other object is still
  // using it.
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Fixture that owns one scratch directory per test. run() starts the tool there and returns what
// entriesAfterArguments() reads back from tarnwick.log. That log lasts from run to run in one
// directory, so a test that compares the whole list after several runs calls fresh() or deletes
// the log first.
class FileCommandsTest : public ::testing::Test {
 protected:
  // Runs tarnwick in dir() and returns the run log's entries after the
  // "Arguments" entry. File commands end with status 0 and write to neither
  // standard output nor standard error.
  std::vector<std::string> run(const std::vector<std::string>& args) {
    const RunResult r = test::runTarnwick(dir().path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(r.stderrText, "");
    return entriesAfterArguments();
  }

  // Every entry is stamped with a position in main.cc.
  std::vector<std::string> entriesAfterArguments() const {
    std::istringstream log(readFile(dir().file("tarnwick.log")));
    for (std::string line; std::getline(log, line);) {
      // Only stamped lines are checked: the file name is expected from character 20 on, and
      // substr() throws on a line shorter than that.
      if (test::hasStamp(line)) {
        EXPECT_EQ(line.substr(20, 8), "main.cc:") << line;
      }
    }
    std::vector<std::string> messages = logMessages(dir().path());
    EXPECT_FALSE(messages.empty());
    // EXPECT_FALSE does not stop the function, and an ASSERT cannot be used in one that returns a
    // value. Without this return, messages[0] below would index an empty vector.
    if (messages.empty()) return messages;
    EXPECT_TRUE(messages[0].starts_with("Arguments  [")) << messages[0];
    messages.erase(messages.begin());
    return messages;
  }

  void expectStates(const std::map<std::string, std::string>& want) const {
    // Names are relative to dir(), and only those in the map are checked: a stray extra file goes
    // unnoticed.
    for (const auto& [name, content] : want) EXPECT_EQ(state(dir().file(name)), content) << name;
  }

  // The reference ends with the directory it names: fresh() destroys the old TempDir, so do not
  // keep one across that call.
  const TempDir& dir() const { return *dir_; }
  // Starts over in a new, empty directory.
  void fresh() { dir_ = std::make_unique<TempDir>(); }

 private:
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
};

using Prepare = void (*)(const TempDir&);

// The assertion returns from this helper only; a caller goes on after a failed mkdir, though the
// test is already marked as failed.
void mkdirIn(const TempDir& d, const char* name) { ASSERT_EQ(::mkdir(d.file(name).c_str(), 0755), 0) << name; }

TEST_F(FileCommandsTest, RemoveFile) {
  struct Case {
    const char* name;
    // A plain function pointer, so a setup lambda can capture nothing and must take all paths from
    // its argument.
    Prepare setup;
    std::string path;
    // The exact messages expected after the "Arguments" entry, in order; empty means that the run
    // logged nothing more.
    std::vector<std::string> entries;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"file", [](const TempDir& d) { writeFile(d.file("f"), "x"); }, "f", {}, {{"f", "<missing>"}}},
      {"name with a space", [](const TempDir& d) { writeFile(d.file("f g"), "x"); }, "f g", {},
       {{"f g", "<missing>"}}},
      {"empty directory", [](const TempDir& d) { mkdirIn(d, "d"); }, "d", {}, {{"d", "<missing>"}}},
      {"non-empty directory",
       [](const TempDir& d) {
         mkdirIn(d, "d");
         writeFile(d.file("d/x"), "x");
       },
       "d",
       {"remove d: directory not empty"},
       {{"d/x", "x"}}},
      {"missing path", [](const TempDir&) {}, "nope", {"remove nope: no such file or directory"}, {}},
      {"link to a directory: the link goes, the directory stays",
       [](const TempDir& d) {
         // The link's text "d" is resolved from the link's own directory, so it reaches this d
         // wherever the scratch directory lies.
         mkdirIn(d, "d");
         ASSERT_EQ(::symlink("d", d.file("l").c_str()), 0);
       },
       "l",
       {},
       {{"l", "<missing>"}, {"d", "<dir>"}}},
      {"file named as a directory", [](const TempDir& d) { writeFile(d.file("f"), "x"); }, "f/",
       {"remove f/: not a directory"}, {{"f", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    writeFile(dir().file("a"), "a");
    writeFile(dir().file("b"), "b");
    c.setup(dir());
    // Arguments 2 and 3 are not read: a and b stay.
    EXPECT_EQ(run({"removefile", "a", "b", c.path}), c.entries);
    expectStates(c.after);
    expectStates({{"a", "a"}, {"b", "b"}});
  }
}

// removefile never removes the run log, by whatever path; a symbolic link
// to it is removed as any link is.
TEST_F(FileCommandsTest, RemoveFileKeepsTheRunLog) {
  struct Case {
    std::string path;
    bool absolute;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"tarnwick.log", false, true},
      {"./tarnwick.log", false, true},
      {"tarnwick.log", true, true},
      {"l", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fresh();
    ASSERT_EQ(::symlink("tarnwick.log", dir().file("l").c_str()), 0);
    const std::string path = c.absolute ? dir().file(c.path) : c.path;
    std::vector<std::string> entries;
    if (c.refused) entries.push_back("remove " + path + ": the run log is not removable");
    EXPECT_EQ(run({"removefile", "-", "-", path}), entries);
    struct stat st {};
    EXPECT_EQ(::lstat(dir().file("tarnwick.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(state(dir().file("l")), c.refused ? "<link>tarnwick.log" : "<missing>");
  }
}

TEST_F(FileCommandsTest, RemoveFileByAbsolutePath) {
  writeFile(dir().file("f"), "x");
  // Here a and b do not exist, and still no entry comes of it: only the last argument is acted on.
  EXPECT_EQ(run({"removefile", "a", "b", dir().file("f")}), std::vector<std::string>{});
  EXPECT_FALSE(exists(dir().file("f")));
}

// move leaves its source in place, so cases expect src with its old content beside the new dst.
// Links and other spellings of the source count as the source itself and must come through
// unchanged.
TEST_F(FileCommandsTest, Move) {
  struct Case {
    const char* name;
    Prepare setup;
    std::string from;
    std::string to;
    // An entry does not mean that the copy failed: onto a new destination the log holds "remove
    // dst: no such file or directory", and dst still receives "hello".
    std::vector<std::string> entries;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"onto a new destination", [](const TempDir& d) { writeFile(d.file("src"), "hello"); }, "src", "dst",
       {"remove dst: no such file or directory"}, {{"src", "hello"}, {"dst", "hello"}}},
      {"onto a longer destination",
       [](const TempDir& d) {
         writeFile(d.file("src"), "short");
         // 27 bytes under a 5-byte source: if the old file were overwritten without being cut, its
         // last 22 bytes would still follow "short".
         writeFile(d.file("dst"), "a much longer older content");
       },
       "src", "dst", {}, {{"src", "short"}, {"dst", "short"}}},
      {"empty source",
       [](const TempDir& d) {
         writeFile(d.file("src"), "");
         writeFile(d.file("dst"), "old");
       },
       "src", "dst", {}, {{"src", ""}, {"dst", ""}}},
      {"onto an empty directory",
       [](const TempDir& d) {
         writeFile(d.file("src"), "hello");
         mkdirIn(d, "dst");
       },
       "src", "dst", {}, {{"dst", "hello"}}},
      {"from a missing source", [](const TempDir& d) { writeFile(d.file("dst"), "kept"); }, "nope", "dst",
       {"File  nope  Does not exist"}, {{"dst", "kept"}}},
      {"from a missing source through a link",
       [](const TempDir& d) {
         // Nothing named gone exists, so the link dangles. The entry names l, the path as given,
         // and dst must keep its content.
         ASSERT_EQ(::symlink("gone", d.file("l").c_str()), 0);
         writeFile(d.file("dst"), "kept");
       },
       "l", "dst", {"File  l  Does not exist"}, {{"dst", "kept"}, {"l", "<link>gone"}}},
      {"onto itself", [](const TempDir& d) { writeFile(d.file("f"), "same"); }, "f", "f", {}, {{"f", "same"}}},
      {"onto itself by another path",
       [](const TempDir& d) {
         // sub has to exist, because the system looks it up before it follows the ".." after it.
         mkdirIn(d, "sub");
         writeFile(d.file("f"), "same");
       },
       "f", "sub/../f", {}, {{"f", "same"}}},
      {"onto a hard link of itself",
       [](const TempDir& d) {
         writeFile(d.file("f"), "same");
         ASSERT_EQ(::link(d.file("f").c_str(), d.file("h").c_str()), 0);
       },
       "f", "h", {}, {{"f", "same"}, {"h", "same"}}},
      {"onto a link to itself",
       [](const TempDir& d) {
         // expectStates() does not follow links, so "<link>f" shows that l is still a link and was
         // not replaced by a copy.
         writeFile(d.file("f"), "same");
         ASSERT_EQ(::symlink("f", d.file("l").c_str()), 0);
       },
       "f", "l", {}, {{"f", "same"}, {"l", "<link>f"}}},
      {"from a path whose parent is a file", [](const TempDir& d) { writeFile(d.file("plain"), "x"); },
       "plain/x", "dst", {"remove dst: no such file or directory", "open plain/x: not a directory"},
       {{"plain", "x"}, {"dst", "<missing>"}}},
      {"from a directory", [](const TempDir& d) { mkdirIn(d, "dir"); }, "dir", "dst",
       {"remove dst: no such file or directory", "read dir: is a directory"}, {{"dir", "<dir>"}, {"dst", "<missing>"}}},
      {"from a directory onto a file",
       [](const TempDir& d) {
         mkdirIn(d, "dir");
         // The source fails on its first read, and dst must still hold its old bytes: a move that
         // fails there may not cost the destination its content.
         writeFile(d.file("dst"), "kept");
       },
       "dir", "dst", {"read dir: is a directory"}, {{"dir", "<dir>"}, {"dst", "kept"}}},
      {"onto a non-empty directory",
       [](const TempDir& d) {
         writeFile(d.file("src"), "hello");
         mkdirIn(d, "full");
         // This entry makes the directory impossible to remove; the move then tries to open it for
         // writing, which gives the second message.
         writeFile(d.file("full/x"), "x");
       },
       "src", "full", {"remove full: directory not empty", "open full: is a directory"},
       {{"src", "hello"}, {"full/x", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.setup(dir());
    EXPECT_EQ(run({"move", c.from, c.to}), c.entries);
    expectStates(c.after);
  }
}

// The hard link stays a link: move did not remove and recreate it.
TEST_F(FileCommandsTest, MoveOntoHardLinkKeepsTheLink) {
  writeFile(dir().file("f"), "same");
  ASSERT_EQ(::link(dir().file("f").c_str(), dir().file("h").c_str()), 0);
  EXPECT_EQ(run({"move", "h", "f"}), std::vector<std::string>{});
  struct stat f {};
  struct stat h {};
  ASSERT_EQ(::stat(dir().file("f").c_str(), &f), 0);
  ASSERT_EQ(::stat(dir().file("h").c_str(), &h), 0);
  // The content is "same" either way, so only the inode tells. Had f been replaced by a new file,
  // the numbers would differ and f would have a link count of 1.
  EXPECT_EQ(f.st_ino, h.st_ino);
  EXPECT_EQ(f.st_nlink, 2u);
}

// A destination that cannot be replaced is still written, in place, and cut
// to the copied length. Nothing can be created beside a descriptor's entry
// under /proc, while opening it reaches the file behind it; the log tells
// why the entry could not be replaced.
TEST_F(FileCommandsTest, MoveCutsADestinationThatCouldNotBeRemoved) {
  writeFile(dir().file("src"), "abc");
  // Ten bytes under a three-byte source: without the cut, dst would end up as "abc3456789".
  writeFile(dir().file("dst"), "0123456789");
  const int fd = ::open(dir().file("dst").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The path names this process by number, since /proc/self would mean whichever process opens it.
  // fd must stay open until the run is over, or the entry disappears.
  const std::string to = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  EXPECT_EQ(run({"move", "src", to}), std::vector<std::string>{"remove " + to + ": no such file or directory"});
  ::close(fd);
  expectStates({{"src", "abc"}, {"dst", "abc"}});
}

TEST_F(FileCommandsTest, MoveCreatesDestinationWithMode0666LessUmask) {
  writeFile(dir().file("src"), "x");
  ::chmod(dir().file("src").c_str(), 0600);
  for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    ::unlink(dir().file("dst").c_str());
    // The umask belongs to the process and is inherited by the tool started below, so it is set
    // just around the run and then put back.
    const mode_t old = ::umask(mask);
    // The result is not compared: on the second pass the log also holds the entries of the first.
    run({"move", "src", "dst"});
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(dir().file("dst").c_str(), &st), 0);
    // For mask 027 this is 0666 & ~027 = 0640, for mask 0 it is 0666. The source has 0600, so a
    // mode copied from it would fail both times.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

// Several MiB, not a multiple of any block size, on the same file system
// and onto another one.
TEST_F(FileCommandsTest, LargeMove) {
  std::string content(5 * 1024 * 1024 + 4099, '\0');
  unsigned x = 12345;
  for (char& ch : content) {
    // A fixed seed gives the same bytes on every run. Bits 16 to 23 are used because the low bits
    // of such a generator repeat after a few steps; with these, a lost or misplaced block shows up
    // in the comparison.
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 16);
  }
  writeFile(dir().file("big"), content);
  const ShmDir shm(dir().path());
  std::vector<std::string> targets = {"big.copy"};
  // Without a second device only the copy within one file system is tested, and the test still
  // passes.
  if (!shm.path().empty()) targets.push_back(shm.path() + "/big.copy");
  for (const std::string& to : targets) {
    SCOPED_TRACE(to);
    ::unlink(dir().file("tarnwick.log").c_str());
    EXPECT_EQ(run({"move", "big", to}), std::vector<std::string>{"remove " + to + ": no such file or directory"});
    const std::string copied = readFile(to.starts_with("/") ? to : dir().file(to));
    EXPECT_EQ(copied.size(), content.size());
    // Compared as a bool so that a failure does not print several MiB of binary data.
    EXPECT_TRUE(copied == content) << "content differs";
  }
  EXPECT_TRUE(readFile(dir().file("big")) == content) << "source changed";
}

// A write that fails part way (here at a file size limit) is logged as the
// write failure of the destination.
TEST_F(FileCommandsTest, MoveWriteFailure) {
  writeFile(dir().file("src"), std::string(256 * 1024, 'x'));
  // The size limit and the ignored signal are set in a child, because a lowered hard limit would
  // otherwise stay with the later tests of this process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    // By default this signal would kill the writer at the limit. Being ignored survives exec, so
    // the tool sees write() fail with "file too large" instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // A failed expectation in the child would not reach the parent, so the result travels as an
    // exit status. Leaving by _exit() also skips the fixture's destructor, which would delete the
    // directory the parent reads next.
    const RunResult r = test::runTarnwick(dir().path(), {"move", "src", "dst"});
    ::_exit(r.status == 0 && r.stdoutText.empty() && r.stderrText.empty() ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entriesAfterArguments(),
            (std::vector<std::string>{"remove dst: no such file or directory", "write dst: file too large"}));
  // 256 KiB were to be copied and the limit is 64 KiB, so a partial file may remain but none
  // larger than that.
  EXPECT_LE(readFile(dir().file("dst")).size(), 64u * 1024);
}

TEST_F(FileCommandsTest, Rename) {
  struct Case {
    const char* name;
    Prepare setup;
    std::string oldPath;
    std::string newPath;
    std::vector<std::string> entries;
    std::map<std::string, std::string> after;
  };
  const Prepare fileAndDir = [](const TempDir& d) {
    writeFile(d.file("f"), "f");
    mkdirIn(d, "d");
  };
  const std::vector<Case> cases = {
      {"file", fileAndDir, "f", "g", {}, {{"f", "<missing>"}, {"g", "f"}}},
      {"onto an existing file",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         writeFile(d.file("g"), "old");
       },
       "f", "g", {}, {{"f", "<missing>"}, {"g", "f"}}},
      {"file onto itself", fileAndDir, "f", "f", {}, {{"f", "f"}}},
      {"file onto a directory", fileAndDir, "f", "d", {"rename f d: file exists"}, {{"f", "f"}, {"d", "<dir>"}}},
      {"directory onto an empty directory",
       [](const TempDir& d) {
         mkdirIn(d, "d");
         mkdirIn(d, "e");
       },
       "d", "e", {"rename d e: file exists"}, {{"d", "<dir>"}, {"e", "<dir>"}}},
      {"directory onto its own path", fileAndDir, "d", "d", {"rename d d: file exists"}, {{"d", "<dir>"}}},
      {"directory onto another text for itself", fileAndDir, "d", "./d", {}, {{"d", "<dir>"}}},
      {"directory", fileAndDir, "d", "e", {}, {{"d", "<missing>"}, {"e", "<dir>"}}},
      {"directory onto a file", fileAndDir, "d", "f", {"rename d f: not a directory"},
       {{"d", "<dir>"}, {"f", "f"}}},
      {"file onto a link to a directory: the link is replaced",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         mkdirIn(d, "d");
         ASSERT_EQ(::symlink("d", d.file("l").c_str()), 0);
       },
       "f", "l", {}, {{"f", "<missing>"}, {"l", "f"}, {"d", "<dir>"}}},
      // The system's rename does nothing for two names of one file; the
      // run log says why.
      {"two names of one file",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         ASSERT_EQ(::link(d.file("f").c_str(), d.file("h").c_str()), 0);
       },
       "f", "h", {"rename f h: f and h are the same file"}, {{"f", "f"}, {"h", "f"}}},
      {"two names of one file in two directories",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         mkdirIn(d, "sub");
         ASSERT_EQ(::link(d.file("f").c_str(), d.file("sub/f").c_str()), 0);
       },
       "sub/f", "f", {"rename sub/f f: sub/f and f are the same file"}, {{"f", "f"}, {"sub/f", "f"}}},
      {"file onto another text for itself",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         ASSERT_EQ(::link(d.file("f").c_str(), d.file("h").c_str()), 0);
       },
       "f", "./f", {}, {{"f", "f"}, {"h", "f"}}},
      {"link onto the file it names: the file is replaced",
       [](const TempDir& d) {
         writeFile(d.file("f"), "f");
         ASSERT_EQ(::symlink("f", d.file("l").c_str()), 0);
       },
       "l", "f", {}, {{"l", "<missing>"}, {"f", "<link>f"}}},
      {"missing old name", fileAndDir, "nope", "g", {"rename nope g: no such file or directory"},
       {{"g", "<missing>"}}},
      {"missing old name onto a directory", fileAndDir, "nope", "d",
       {"rename nope d: no such file or directory"}, {{"d", "<dir>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.setup(dir());
    EXPECT_EQ(run({"rename", c.oldPath, c.newPath}), c.entries);
    expectStates(c.after);
  }
}

TEST_F(FileCommandsTest, RenameAcrossFileSystems) {
  const ShmDir shm(dir().path());
  if (shm.path().empty()) GTEST_SKIP() << "no /dev/shm on another device than " << dir().path();
  writeFile(dir().file("f"), "here");
  const std::string there = shm.path() + "/f";
  const std::string other = shm.path() + "/g";
  writeFile(other, "there");
  EXPECT_EQ(run({"rename", "f", there}), std::vector<std::string>{"rename f " + there + ": invalid cross-device link"});
  // The log now holds the entries of both runs, so only the last one is compared.
  EXPECT_EQ(run({"rename", "f", other}).back(), "rename f " + other + ": invalid cross-device link");
  expectStates({{"f", "here"}});
  EXPECT_EQ(state(there), "<missing>");
  // The refused rename must leave an existing file on the other device as it was, and must not
  // fall back to copying.
  EXPECT_EQ(state(other), "there");
}

}  // namespace
}  // namespace tarnwick
