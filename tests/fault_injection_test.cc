// Every command under a failing OS layer. For each command and kind of
// destination, a first run counts the system calls tarnwick makes; then the
// command runs once more for every call and every fault: that call fails
// (EIO, ENOSPC, EINTR, EBUSY, EXDEV, or a short count) or the process ends
// on the spot, as a kill would end it. After each run: the destination
// holds its old bytes or the complete new ones (or, for a destination
// written in place, its recovery file holds the complete new ones) with
// the mode, owner and extended attributes that go with them, the run log
// says <nil> only when the new bytes are in place, nothing is left behind
// but what is documented, and nothing crashed. A retried call (EINTR) or a
// short count changes nothing at all.
//
// A kill leaves the page cache to the kernel; a power loss does not. In
// every run, past its fault, a model of the disk (PowerLossModel) works out
// at every call what a power loss there would leave, from the calls made so
// far: unsynced data and directory entries lost or kept, file by file and
// entry by entry. The same holds in each of those states, with <nil> on
// disk only when the new bytes and their directory entry are on disk too;
// and when a run ends, every run-log entry it wrote is on disk.
//
// The commands run in forked children of the test, inside the same code
// the tool runs (main.cc built without its entry).

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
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

// The exit status of a child that did not return from run(): the injected
// end.
constexpr int kKilled = 90;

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
  std::string noRoomFor{};   // a file that cannot grow, on a full file system: ENOSPC
};

// Length-prefixed fields: how a child sends what it saw to the test.
void putField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out.append(field);
}
std::string takeField(std::string_view& in) {
  const size_t colon = in.find(':');
  if (colon == std::string_view::npos) return {};
  const size_t n = std::strtoul(std::string(in.substr(0, colon)).c_str(), nullptr, 10);
  std::string field(in.substr(colon + 1, n));
  in.remove_prefix(std::min(in.size(), colon + 1 + n));
  return field;
}

// The whole content of the regular file open at fd, read without moving
// its offset (through /proc when fd is open for writing only).
std::string contentOf(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  int readFd = fd;
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    readFd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0) return "<unreadable>";
  }
  std::string bytes;
  char buf[8192];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(readFd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
  if (readFd != fd) ::close(readFd);
  return bytes;
}

// The names in directory path (none when it cannot be read).
std::vector<std::string> entriesOf(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str()); d != nullptr) {
    while (const struct dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// A power-loss model. While a command runs, it follows what each call
// changes on the file system, as the disk under the page cache sees it:
// for each file (by inode) the bytes it held after each change since its
// last data sync, the first of them its bytes on disk; for each directory
// its entries (name -> inode) now and as of its last sync. What exists
// before the run is on disk; a write through a descriptor opened with
// O_DSYNC (or O_SYNC) is on disk when it returns.
//
// Before every call that follows a change, and once the run has ended, it
// works out the states a power loss would leave there: every unsynced
// change lost; every one kept; and from each of those two, one file at each
// of its other versions, or one directory entry flipped. What a state shows
// (the destination through its directory's entries, the recovery files in
// the destination's directory and the current one, whether the run log on
// disk says <nil> and which recovery file its last entry names) is kept
// once per distinct outcome, with the first state that showed it, for the
// test to check.
class PowerLossModel {
 public:
  // Takes the current directory and the directories in it as on disk.
  void start(const std::string& destination) {
    destination_ = destination;
    started_ = false;
    struct stat st {};
    if (::stat(".", &st) != 0) std::abort();
    dev_ = st.st_dev;
    root_ = st.st_ino;
    addDir(".", st.st_ino);
    for (const std::string& name : entriesOf(".")) {
      if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) addDir(name, st.st_ino);
    }
    started_ = true;
    dirty_ = false;
  }

  // After a call that may have changed the bytes of the file open at fd.
  void dataChanged(int fd) {
    File* f = fileOf(fd);
    if (f == nullptr) return;
    std::string bytes = contentOf(fd);
    if (bytes != f->versions.back()) {
      f->versions.push_back(std::move(bytes));
      dirty_ = true;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_DSYNC) == O_DSYNC) makeDurable(*f);
  }

  // After a successful fsync or fdatasync of fd.
  void synced(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != dev_) return;
    if (S_ISDIR(st.st_mode)) {
      const auto d = dirs_.find(st.st_ino);
      if (d == dirs_.end()) return;
      rescan(d->second);
      if (d->second.durable != d->second.current) {
        d->second.durable = d->second.current;
        dirty_ = true;
      }
      return;
    }
    dataChanged(fd);
    if (File* f = fileOf(fd); f != nullptr) makeDurable(*f);
  }

  // After a call that may have added, removed or replaced the entry path
  // (relative to the directory open at dirfd).
  void namesChanged(int dirfd, const char* path) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat st {};
    if (::fstatat(dirfd, parent.c_str(), &st, 0) != 0 || st.st_dev != dev_) return;
    if (const auto d = dirs_.find(st.st_ino); d != dirs_.end()) rescan(d->second);
  }

  // The states a power loss just before call (0: once the run has ended)
  // would leave, unless nothing changed since the last point.
  void crashPoint(long call) {
    if (!dirty_) return;
    const std::string where = call > 0 ? "power lost before call " + std::to_string(call) : "power lost once the run ended";
    dirty_ = false;
    ++points_;
    std::vector<State> states;
    for (const bool kept : {false, true}) {
      states.push_back({kept});
      for (const auto& [ino, f] : files_) {
        const size_t base = kept ? f.versions.size() - 1 : 0;
        for (size_t v = 0; v < f.versions.size(); ++v) {
          if (v != base) states.push_back({kept, ino, v});
        }
      }
      for (const auto& [ino, d] : dirs_) {
        for (const std::string& name : unsyncedNames(d)) states.push_back({kept, 0, 0, ino, name});
      }
    }
    for (const State& s : states) {
      ++states_;
      std::string key = outcome(s);
      if (outcomes_.find(key) == outcomes_.end()) outcomes_.emplace(std::move(key), where + ": " + describe(s));
    }
  }

  // Once the run has returned: the last point, and whether every run-log
  // entry it wrote is on disk.
  void finish() {
    crashPoint(0);
    const auto log = dirs_.at(root_).current.find("tarnwick.log");
    if (log != dirs_.at(root_).current.end()) {
      const auto f = files_.find(log->second);
      logNotDurable_ = f != files_.end() && f->second.versions.size() > 1;
    }
  }

  std::string report() const {
    std::string out;
    putField(out, std::to_string(states_));
    putField(out, std::to_string(points_));
    putField(out, logNotDurable_ ? "1" : "0");
    putField(out, std::to_string(outcomes_.size()));
    for (const auto& [key, where] : outcomes_) {
      putField(out, where);
      putField(out, key);
    }
    return out;
  }

 private:
  struct File {
    std::vector<std::string> versions;  // [0] on disk; back() as the page cache holds it
  };
  struct Dir {
    std::string path;  // from the current directory
    std::map<std::string, ino_t> durable;
    std::map<std::string, ino_t> current;
  };
  // A power loss: every unsynced change kept or lost, but for one file at
  // another version, or one directory entry flipped.
  struct State {
    bool kept = false;
    ino_t file = 0;
    size_t version = 0;
    ino_t dir = 0;
    std::string name{};
  };

  void addDir(const std::string& path, ino_t ino) {
    Dir& d = dirs_[ino];
    d.path = path;
    rescan(d);
    d.durable = d.current;
  }

  void rescan(Dir& d) {
    std::map<std::string, ino_t> now;
    for (const std::string& name : entriesOf(d.path)) {
      const std::string path = d.path + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      now[name] = st.st_ino;
      if (S_ISREG(st.st_mode) && files_.find(st.st_ino) == files_.end()) {
        // Known before the run (its bytes on disk), or made since (empty on
        // disk until synced, like anything written to it).
        std::string bytes = test::readFile(path);
        File& f = files_[st.st_ino];
        if (started_) f.versions.push_back("");
        if (f.versions.empty() || f.versions.back() != bytes) f.versions.push_back(std::move(bytes));
      }
    }
    if (now != d.current) {
      d.current = std::move(now);
      dirty_ = true;
    }
  }

  File* fileOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_) return nullptr;
    File& f = files_[st.st_ino];
    if (f.versions.empty()) f.versions.push_back("");  // made in this run
    return &f;
  }

  void makeDurable(File& f) {
    if (f.versions.size() > 1) {
      f.versions.erase(f.versions.begin(), f.versions.end() - 1);
      dirty_ = true;
    }
  }

  static std::vector<std::string> unsyncedNames(const Dir& d) {
    std::vector<std::string> names;
    for (const auto& [name, ino] : d.current) {
      const auto was = d.durable.find(name);
      if (was == d.durable.end() || was->second != ino) names.push_back(name);
    }
    for (const auto& [name, ino] : d.durable) {
      if (d.current.find(name) == d.current.end()) names.push_back(name);
    }
    return names;
  }

  // The inode that name in directory dir leads to in state s; 0 for none.
  ino_t entryIn(const State& s, ino_t dir, const std::string& name) const {
    const Dir& d = dirs_.at(dir);
    const bool kept = s.kept != (s.dir == dir && s.name == name);
    const std::map<std::string, ino_t>& entries = kept ? d.current : d.durable;
    const auto e = entries.find(name);
    return e == entries.end() ? 0 : e->second;
  }
  std::vector<std::string> namesIn(const State& s, ino_t dir) const {
    std::vector<std::string> names;
    const Dir& d = dirs_.at(dir);
    for (const auto* entries : {&d.durable, &d.current}) {
      for (const auto& [name, ino] : *entries) {
        if (entryIn(s, dir, name) == ino && std::find(names.begin(), names.end(), name) == names.end()) {
          names.push_back(name);
        }
      }
    }
    return names;
  }
  // The bytes of file ino in state s, or what stands there instead.
  std::string bytesIn(const State& s, ino_t ino) const {
    if (ino == 0) return "<missing>";
    const auto f = files_.find(ino);
    if (f == files_.end()) return "<not a regular file>";
    const std::vector<std::string>& v = f->second.versions;
    return v[s.file == ino ? s.version : s.kept ? v.size() - 1 : 0];
  }

  // What state s shows: the destination, the recovery files, whether the
  // run log says <nil>.
  std::string outcome(const State& s) const {
    std::string out;
    ino_t dir = root_;
    std::string dirPath;
    std::string_view rest = destination_;
    std::string dest = "<missing>";
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      if (slash == std::string_view::npos) {
        dest = bytesIn(s, entryIn(s, dir, part));
        break;
      }
      const ino_t next = entryIn(s, dir, part);
      if (dirs_.find(next) == dirs_.end()) break;
      dir = next;
      dirPath += part + "/";
      rest.remove_prefix(slash + 1);
    }
    putField(out, destination_.empty() ? "" : dest);
    const std::string log = bytesIn(s, entryIn(s, root_, "tarnwick.log"));
    const std::vector<std::string> messages = test::logMessagesOf(log);
    putField(out, std::find(messages.begin(), messages.end(), "<nil>") != messages.end() ? "1" : "0");
    const bool namesRecovery = !messages.empty() && messages.back().find(".tarnwick-new") != std::string::npos;
    putField(out, namesRecovery ? messages.back() : "");
    std::vector<std::pair<std::string, std::string>> recoveries;
    for (const auto& [d, prefix] : {std::pair{dir, dirPath}, std::pair{root_, std::string()}}) {
      if (d == root_ && !prefix.empty()) continue;
      for (const std::string& name : namesIn(s, d)) {
        if (name.ends_with(".tarnwick-new")) recoveries.emplace_back(prefix + name, bytesIn(s, entryIn(s, d, name)));
      }
      if (d == root_) break;
    }
    putField(out, std::to_string(recoveries.size()));
    for (const auto& [name, bytes] : recoveries) {
      putField(out, name);
      putField(out, bytes);
    }
    return out;
  }

  std::string nameOf(ino_t ino) const {
    for (const auto& [d, dir] : dirs_) {
      for (const auto& [name, i] : dir.current) {
        if (i == ino) return (dir.path == "." ? "" : dir.path + "/") + name;
      }
    }
    return "an unnamed file";
  }

  std::string describe(const State& s) const {
    std::string text = s.kept ? "every unsynced change kept" : "every unsynced change lost";
    if (s.file != 0) {
      text += ", but " + nameOf(s.file) + " as after its change " + std::to_string(s.version) + " of " +
              std::to_string(files_.at(s.file).versions.size() - 1) + " since its last sync";
    }
    if (s.dir != 0) {
      const Dir& d = dirs_.at(s.dir);
      text += ", but the entry " + (d.path == "." ? "" : d.path + "/") + s.name + (s.kept ? " lost" : " kept");
    }
    return text;
  }

  std::string destination_;
  dev_t dev_ = 0;
  ino_t root_ = 0;
  std::map<ino_t, File> files_;
  std::map<ino_t, Dir> dirs_;
  bool started_ = false;
  bool dirty_ = false;
  bool logNotDurable_ = false;
  long states_ = 0;
  long points_ = 0;
  std::map<std::string, std::string> outcomes_;  // outcome -> the first state that showed it
};

class FaultInjector final : public SystemCalls {
 public:
  Fault fault = Fault::kNone;
  long failAt = 0;  // the call, counted from 1, that meets the fault
  int error = EIO;
  Conditions when;
  long calls = 0;
  std::string kinds;  // the Kind of every call made, one byte each
  PowerLossModel disk;
  // Two runs made to overlap: at its ftruncate of the file pauseAt, the run
  // writes a byte to pausedFd and waits for one on resumeFd; where an
  // exclusive flock would wait, it writes a byte to waitsFd first.
  ino_t pauseAt = 0;
  int pausedFd = -1;
  int resumeFd = -1;
  int waitsFd = -1;

  // Sets the standing conditions up; in the child, before the run.
  void prepare(const std::string& destination) {
    disk.start(destination);
    struct stat st {};
    if (!when.noRoomFor.empty() && ::stat(when.noRoomFor.c_str(), &st) == 0) {
      noRoomIno_ = st.st_ino;
      noRoomSize_ = st.st_size;
    }
  }

  int openat(int dirfd, const char* path, int flags, mode_t mode) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const bool creates = (flags & O_CREAT) != 0 || unnamed;
    if (creates && std::find(noNew_.begin(), noNew_.end(), dirfd) != noNew_.end()) return fail(EACCES);
    const int fd = SystemCalls::openat(dirfd, path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY) != 0 &&
        std::find(when.noNewFiles.begin(), when.noNewFiles.end(), path) != when.noNewFiles.end()) {
      noNew_.push_back(fd);
    }
    if (fd >= 0 && creates && !unnamed) disk.namesChanged(dirfd, path);
    if (fd >= 0 && (flags & O_TRUNC) != 0) disk.dataChanged(fd);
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
    n = shortened(n);
    if (int r = roomFor(fd, &n); r != 0) return r;
    const ssize_t r = SystemCalls::write(fd, buf, n);
    if (r > 0) disk.dataChanged(fd);
    return r;
  }
  ssize_t copy_file_range(int from, int to, size_t n) override {
    if (int r = step(kInterruptible | kCounted); r != 0) return r;
    n = shortened(n);
    if (int r = roomFor(to, &n); r != 0) return r;
    const ssize_t r = SystemCalls::copy_file_range(from, to, n);
    if (r > 0) disk.dataChanged(to);
    return r;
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
    const int r = SystemCalls::unlinkat(dirfd, path, flags);
    if (r == 0) disk.namesChanged(dirfd, path);
    return r;
  }
  int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) override {
    if (int r = step(kReplaces); r != 0) return r;
    if (when.renameOnto != 0 && std::string_view(newPath) == when.renameTarget) return fail(when.renameOnto);
    const int r = SystemCalls::renameat(oldDir, oldPath, newDir, newPath);
    if (r == 0) {
      disk.namesChanged(oldDir, oldPath);
      disk.namesChanged(newDir, newPath);
    }
    return r;
  }
  int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override {
    if (int r = step(kReplaces); r != 0) return r;
    if (std::find(noNew_.begin(), noNew_.end(), newDir) != noNew_.end()) return fail(EACCES);
    const int r = SystemCalls::linkat(oldDir, oldPath, newDir, newPath, flags);
    if (r == 0) disk.namesChanged(newDir, newPath);
    return r;
  }
  ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t n) override {
    if (int r = step(kPlain); r != 0) return r;
    return SystemCalls::readlinkat(dirfd, path, buf, n);
  }
  int fsync(int fd) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const int r = SystemCalls::fsync(fd);
    if (r == 0) disk.synced(fd);
    return r;
  }
  int fdatasync(int fd) override {
    if (int r = step(kInterruptible); r != 0) return r;
    const int r = SystemCalls::fdatasync(fd);
    if (r == 0) disk.synced(fd);
    return r;
  }
  int ftruncate(int fd, off_t length) override {
    if (int r = step(kInterruptible); r != 0) return r;
    if (pauseAt != 0 && inode(fd) == pauseAt) {
      pauseAt = 0;
      char byte = 'P';
      if (::write(pausedFd, &byte, 1) != 1 || ::read(resumeFd, &byte, 1) != 1) ::_exit(123);
    }
    const int r = SystemCalls::ftruncate(fd, length);
    if (r == 0) disk.dataChanged(fd);
    return r;
  }
  int fallocate(int fd, int mode, off_t offset, off_t length) override {
    if (int r = step(kInterruptible); r != 0) return r;
    if (noRoomIno_ != 0 && inode(fd) == noRoomIno_ && offset + length > noRoomSize_) return fail(ENOSPC);
    const int r = SystemCalls::fallocate(fd, mode, offset, length);
    if (r == 0) disk.dataChanged(fd);
    return r;
  }
  int flock(int fd, int operation) override {
    if (int r = step(kInterruptible); r != 0) return r;
    if (waitsFd >= 0 && (operation & (LOCK_EX | LOCK_NB)) == LOCK_EX) {
      if (SystemCalls::flock(fd, operation | LOCK_NB) == 0) return 0;
      if (errno != EWOULDBLOCK) return -1;
      char byte = 'W';
      if (::write(waitsFd, &byte, 1) != 1) ::_exit(123);
    }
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
  uid_t geteuid() override {
    step(kNeverFails);
    return SystemCalls::geteuid();
  }
  ssize_t getrandom(void* buf, size_t n, unsigned flags) override {
    if (int r = step(kInterruptible | kCounted); r != 0) return r;
    return SystemCalls::getrandom(buf, shortened(n), flags);
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  static ino_t inode(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
  }

  // Counts the call; returns -1 with errno set when it is to fail, 0 when
  // it goes ahead (a short count is applied by the caller). Past the
  // fault, first works out what a power loss here would leave.
  int step(unsigned kind) {
    shorten_ = false;
    kinds.push_back(static_cast<char>(kind));
    ++calls;
    if (calls > failAt) disk.crashPoint(calls);
    if (calls != failAt) return 0;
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

  // A file that cannot grow (a full file system): a transfer into it
  // stops at its size, ENOSPC when nothing fits.
  int roomFor(int fd, size_t* n) {
    if (noRoomIno_ == 0 || inode(fd) != noRoomIno_) return 0;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const off_t room = at < 0 || at >= noRoomSize_ ? 0 : noRoomSize_ - at;
    if (room == 0 && *n > 0) return fail(ENOSPC);
    *n = std::min(*n, static_cast<size_t>(room));
    return 0;
  }

  bool shorten_ = false;
  std::vector<int> noNew_;
  ino_t noRoomIno_ = 0;
  off_t noRoomSize_ = 0;
};

// What the power-loss model saw in one run.
struct CrashReport {
  long states = 0;  // crash states worked out
  long points = 0;  // calls before which something had changed
  bool logNotDurable = false;
  struct Seen {
    std::string where;  // the first state that showed it
    std::string destination;
    bool saysNil = false;
    std::string namingEntry;  // the last entry on disk, when it names a recovery file
    std::vector<std::pair<std::string, std::string>> recoveries;  // name, bytes
  };
  std::vector<Seen> outcomes;
};

CrashReport parseReport(std::string_view in) {
  CrashReport r;
  r.states = std::strtol(takeField(in).c_str(), nullptr, 10);
  r.points = std::strtol(takeField(in).c_str(), nullptr, 10);
  r.logNotDurable = takeField(in) == "1";
  const long n = std::strtol(takeField(in).c_str(), nullptr, 10);
  for (long i = 0; i < n; ++i) {
    CrashReport::Seen seen;
    seen.where = takeField(in);
    const std::string key = takeField(in);
    std::string_view k = key;
    seen.destination = takeField(k);
    seen.saysNil = takeField(k) == "1";
    seen.namingEntry = takeField(k);
    const long recoveries = std::strtol(takeField(k).c_str(), nullptr, 10);
    for (long j = 0; j < recoveries; ++j) {
      std::string name = takeField(k);
      seen.recoveries.emplace_back(std::move(name), takeField(k));
    }
    r.outcomes.push_back(std::move(seen));
  }
  return r;
}

struct Outcome {
  int status = -1;    // exit status of the child, or 128 + the signal that ended it
  std::string kinds;  // the Kind of each system call made, one byte each
  std::string out;    // what standard output received, when it was a pipe
  bool reported = false;  // the run returned and sent what its model saw
  CrashReport crashes;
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

// The injector of a forked child, set up for c.
FaultInjector& childInjector(const Case& c, Fault fault, long failAt, int error) {
  static FaultInjector injector;
  injector.fault = fault;
  injector.failAt = failAt;
  injector.error = error;
  injector.when = c.when;
  injector.prepare(c.stdoutIs == Case::kPipe ? "" : c.destination);
  return injector;
}

// In a forked child in the case's directory: runs c under injector, sends
// the kinds of the calls made and what the model saw on report (unless it
// is -1), and ends.
[[noreturn]] void runInChild(const Case& c, FaultInjector& injector, int report) {
  std::vector<std::string> args{"tarnwick"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setSystemCalls(&injector);
  const int status = run(static_cast<int>(args.size()), argv.data());
  setSystemCalls(nullptr);
  injector.disk.finish();
  std::string blob;
  putField(blob, injector.kinds);
  blob += injector.disk.report();
  for (size_t at = 0; report >= 0 && at < blob.size();) {
    const ssize_t n = ::write(report, blob.data() + at, blob.size() - at);
    if (n <= 0) ::_exit(122);
    at += static_cast<size_t>(n);
  }
  ::_exit(status);
}

// Sets standard output and error of a child up for c.
void childOutput(const Case& c, int pipeEnd) {
  int stdoutFd = -1;
  if (c.stdoutIs == Case::kPipe) stdoutFd = pipeEnd;
  if (c.stdoutIs == Case::kAppendFile) stdoutFd = ::open("all.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
  if (c.stdoutIs == Case::kDevNull) stdoutFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (stdoutFd < 0 || devNull < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(121);
}

void readReport(const std::string& blob, Outcome* o) {
  if (blob.empty()) return;
  std::string_view in = blob;
  o->kinds = takeField(in);
  o->crashes = parseReport(in);
  o->reported = true;
}

// Runs c in dir in a forked child with the injector set as given.
Outcome runChild(const TempDir& dir, const Case& c, Fault fault, long failAt, int error) {
  int report[2];
  int out[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) std::abort();
  if (c.stdoutIs == Case::kPipe && ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    childOutput(c, out[1]);
    runInChild(c, childInjector(c, fault, failAt, error), report[1]);
  }
  ::close(report[1]);
  if (out[1] >= 0) ::close(out[1]);
  Outcome o;
  if (out[0] >= 0) {
    o.out = test::drain(out[0]);
    ::close(out[0]);
  }
  readReport(test::drain(report[0]), &o);
  ::close(report[0]);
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

// The permission bits, owner and extended attributes of a file.
struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::map<std::string, std::string> xattrs;
  bool operator==(const Attributes&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Attributes& a) {
  os << "mode " << std::oct << a.mode << std::dec << ", owner " << a.uid << ":" << a.gid << ", attributes {";
  for (const auto& [name, value] : a.xattrs) os << " " << name << "=" << value;
  return os << " }";
}

Attributes attributesOf(const std::string& path) {
  Attributes a;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return a;
  a.mode = st.st_mode & 07777;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  std::string names(4096, '\0');
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.c_str() + at)) + 1) {
    const char* name = names.c_str() + at;
    std::string value(4096, '\0');
    const ssize_t len = ::getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(len > 0 ? static_cast<size_t>(len) : 0);
    a.xattrs[name] = value;
  }
  return a;
}

// What a clean run of a case does to its destination.
struct Expected {
  std::string before, after;  // the destination's bytes
  Attributes beforeAttributes, afterAttributes;
  std::vector<std::string> namesBefore, namesAfter;
};

// Checks one faulty run of c against the clean run's outcome.
void checkRun(const TempDir& dir, const Case& c, const Outcome& o, const Expected& x, bool mustSucceed) {
  ASSERT_TRUE(o.status == 0 || o.status == kKilled || o.status == 2) << "status " << o.status;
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
  if (!c.stream && now != "<missing>") {
    if (now == x.after) {
      EXPECT_EQ(attributesOf(dir.file(c.destination)), x.afterAttributes) << "the new content, but not as a clean run leaves it";
    } else if (now == x.before) {
      EXPECT_EQ(attributesOf(dir.file(c.destination)), x.beforeAttributes) << "the old content, but not as it was";
    }
  }
  if (mustSucceed) {
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(now == x.after) << now;
    if (c.args[0] == "merge") {
      EXPECT_TRUE(saidNil) << (log.empty() ? "" : log.back());
    }
    std::erase(names, "tarnwick.log");
    EXPECT_EQ(names, x.namesAfter);
    return;
  }
  if (c.stream) {
    // Written directly: what arrived is the old bytes followed by a part of
    // the new document, the whole of it when the run said <nil>.
    ASSERT_TRUE(now.starts_with(x.before)) << now;
    const std::string added = now.substr(x.before.size());
    const std::string whole = x.after.substr(x.before.size());
    EXPECT_TRUE(whole.starts_with(added)) << added;
    if (saidNil) {
      EXPECT_EQ(added, whole);
    }
    return;
  }
  if (saidNil) {
    EXPECT_TRUE(now == x.after) << "<nil>, but the destination holds: " << now;
  }
  if (now != x.before && now != x.after) {
    ASSERT_FALSE(recovery.empty()) << "torn, and no recovery file: " << now;
    EXPECT_EQ(readFile(dir.file(recovery)), x.after) << "the recovery file is not the whole result";
    if (o.status != kKilled && !log.empty()) {
      EXPECT_NE(log.back().find(recovery), std::string::npos) << log.back();
    }
  }
  if (!recovery.empty()) {
    EXPECT_EQ(readFile(dir.file(recovery)), x.after) << "a recovery file that is not the whole result";
  }
  // Nothing else is left, but for a named temporary file when the kill came
  // between linking it in and renaming it: the names are those before the
  // run or those after it.
  std::erase_if(names, [&](const std::string& n) {
    return n == recovery || n == "tarnwick.log" ||
           (o.status == kKilled && n.starts_with(".tarnwick-") && n.ends_with(".tmp"));
  });
  EXPECT_TRUE(names == x.namesBefore || names == x.namesAfter)
      << ::testing::PrintToString(names) << " is neither " << ::testing::PrintToString(x.namesBefore) << " nor "
      << ::testing::PrintToString(x.namesAfter);
}

// Checks what the power-loss model of one run saw: in every state the
// destination on disk is old or whole (or a recovery file on disk is), any
// recovery file holds the whole result, a recovery file that the run log
// on disk names is there whole, and <nil> on disk comes with the new
// content on disk.
void checkCrashStates(const Case& c, const Outcome& o, const Expected& x) {
  if (!o.reported) return;
  EXPECT_FALSE(o.crashes.logNotDurable)
      << "the run ended with run-log entries that are not on disk: a power loss would take them";
  if (c.stdoutIs == Case::kPipe) return;
  for (const CrashReport::Seen& s : o.crashes.outcomes) {
    SCOPED_TRACE(s.where);
    const std::string& now = s.destination;
    if (c.stream) {
      ASSERT_TRUE(now.starts_with(x.before)) << now;
      EXPECT_TRUE(x.after.starts_with(now)) << now;
      if (s.saysNil) {
        EXPECT_EQ(now, x.after) << "the run log on disk says <nil>";
      }
      continue;
    }
    bool rescued = false;
    for (const auto& [name, bytes] : s.recoveries) {
      EXPECT_EQ(bytes, x.after) << "after a power loss the recovery file " << name << " is not the whole result";
      rescued = rescued || bytes == x.after;
    }
    EXPECT_TRUE(now == x.before || now == x.after || rescued)
        << "after a power loss the destination holds neither its old bytes nor the new ones, and no recovery file "
           "holds them: "
        << now;
    if (s.saysNil) {
      EXPECT_EQ(now, x.after) << "the run log on disk says <nil>, but the destination on disk is not the new one";
    }
    if (!s.namingEntry.empty()) {
      const bool named = std::any_of(s.recoveries.begin(), s.recoveries.end(), [&](const auto& r) {
        return s.namingEntry.find(r.first) != std::string::npos && r.second == x.after;
      });
      EXPECT_TRUE(named) << "the run log on disk names a recovery file that is not on disk whole: " << s.namingEntry;
    }
    if (::testing::Test::HasFailure()) return;
  }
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
  Expected x;
  const std::string destination = clean.file(c.destination);
  x.before = c.stdoutIs == Case::kPipe ? "" : readFile(destination);
  x.beforeAttributes = attributesOf(destination);
  x.namesBefore = listDir(clean.path());
  const Outcome counted = runChild(clean, c, Fault::kNone, 0, 0);
  ASSERT_EQ(counted.status, 0);
  ASSERT_TRUE(counted.reported);
  ASSERT_FALSE(counted.kinds.empty());
  x.after = c.stdoutIs == Case::kPipe ? counted.out : readFile(destination);
  x.afterAttributes = attributesOf(destination);
  ASSERT_NE(x.before, x.after);
  x.namesAfter = listDir(clean.path());
  std::erase(x.namesAfter, "tarnwick.log");
  if (c.args[0] == "merge") {
    ASSERT_EQ(test::lastEntry(clean.path()), "<nil>");
    if (!c.stream && x.before != "<missing>") {
      EXPECT_EQ(x.afterAttributes, x.beforeAttributes) << "a merged destination keeps its mode, owner and attributes";
    }
  }
  checkCrashStates(c, counted, x);
  if (::testing::Test::HasFailure()) return;
  long states = counted.crashes.states;
  long points = counted.crashes.points;
  long outcomes = static_cast<long>(counted.crashes.outcomes.size());

  struct Try {
    Fault fault;
    int error;
  };
  const long calls = static_cast<long>(counted.kinds.size());
  const long stride = faultStride();
  long runs = 0;
  long made = 1;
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
      ++made;
      TempDir dir(scratchBase());
      c.setup(dir);
      const Outcome o = runChild(dir, c, t.fault, n, t.error);
      const bool harmless = t.fault == Fault::kShort || (t.fault == Fault::kError && t.error == EINTR);
      checkRun(dir, c, o, x, harmless);
      checkCrashStates(c, o, x);
      if (::testing::Test::HasFailure()) return;  // one broken call says enough
      states += o.crashes.states;
      points += o.crashes.points;
      outcomes += static_cast<long>(o.crashes.outcomes.size());
    }
  }
  std::cout << "[ crashes  ] " << c.name << ": " << made << " runs; power lost in " << states << " states at "
            << points << " points, " << outcomes << " outcomes (distinct per run), all held\n";
}

void sourceAndDelta(const TempDir& d) {
  writeFile(d.file("src.json"), kSource);
  writeFile(d.file("delta.json"), kDelta);
}

std::vector<std::string> merge(const std::string& destination) {
  return {"merge", "+", "src.json", "delta.json", destination};
}

std::vector<Case> mergeCases() {
  // An existing destination has a mode that neither a new file nor the
  // umask gives.
  const auto withOld = [](const std::string& name) {
    return [name](const TempDir& d) {
      sourceAndDelta(d);
      writeFile(d.file(name), kOld);
      ASSERT_EQ(::chmod(d.file(name).c_str(), 0640), 0);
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
         ASSERT_EQ(::chmod(d.file("d/out.json").c_str(), 0640), 0);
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

// A destination written in place on a full file system (its directory
// takes no new file, so its recovery file goes to the current directory,
// on another file system): the room for its whole new length is asked for
// before its first byte changes, so it keeps its old bytes and nothing is
// left behind.
TEST(FaultInjectionRefusalTest, InPlaceOnAFullFileSystemLeavesTheDestinationUntouched) {
  TempDir dir(scratchBase());
  const std::string old = "{\"old\": 1}\n";  // shorter than the result: it has to grow
  Case c{"", merge("d/out.json"),
         [&](const TempDir& d) {
           sourceAndDelta(d);
           ASSERT_EQ(::mkdir(d.file("d").c_str(), 0755), 0);
           writeFile(d.file("d/out.json"), old);
         },
         "d/out.json", {0, "", 0, {"d"}, "d/out.json"}};
  c.setup(dir);
  const Outcome o = runChild(dir, c, Fault::kNone, 0, 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(test::lastEntry(dir.path()), "write d/out.json: no space left on device");
  EXPECT_EQ(readFile(dir.file("d/out.json")), old);
  EXPECT_EQ(listDir(dir.file("d")), std::vector<std::string>{"out.json"});
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"d", "delta.json", "src.json", "tarnwick.log"}));
}

// Two runs write one file in place at once, made to overlap without a
// clock: the first stops just before it truncates the file to its new
// length, having copied its bytes in; the second then runs. Holding the
// lock, the first makes the second wait until it is done, and the file
// ends as one whole result; without it, the first would cut the second's
// bytes to its own length.
TEST(FaultInjectionConcurrencyTest, InPlaceWritersTakeTurns) {
  TempDir dir(scratchBase());
  sourceAndDelta(dir);
  writeFile(dir.file("small.json"), R"({"a": 1})");
  writeFile(dir.file("out.json"), kOld);
  ASSERT_EQ(::link(dir.file("out.json").c_str(), dir.file("twin.json").c_str()), 0);
  const Case first{"first", merge("out.json"), nullptr, "out.json"};
  const Case second{"second", {"merge", "-", "src.json", "small.json", "out.json"}, nullptr, "out.json"};
  // Each result alone, for comparison.
  std::string results[2];
  for (int i = 0; i < 2; ++i) {
    TempDir alone(scratchBase());
    sourceAndDelta(alone);
    writeFile(alone.file("small.json"), R"({"a": 1})");
    ASSERT_EQ(runChild(alone, i == 0 ? first : second, Fault::kNone, 0, 0).status, 0);
    results[i] = readFile(alone.file("out.json"));
  }
  ASSERT_NE(results[0].size(), results[1].size());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("out.json").c_str(), &st), 0);

  int paused[2], resume[2];
  ASSERT_EQ(::pipe2(paused, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(resume, O_CLOEXEC), 0);
  const pid_t a = ::fork();
  if (a == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    childOutput(first, -1);
    FaultInjector& injector = childInjector(first, Fault::kNone, 0, 0);
    injector.pauseAt = st.st_ino;
    injector.pausedFd = paused[1];
    injector.resumeFd = resume[0];
    runInChild(first, injector, -1);
  }
  ::close(paused[1]);
  ::close(resume[0]);
  char byte = 0;
  ASSERT_EQ(::read(paused[0], &byte, 1), 1) << "the first run never truncated the file in place";

  int waits[2];
  ASSERT_EQ(::pipe2(waits, O_CLOEXEC), 0);
  const pid_t b = ::fork();
  if (b == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    childOutput(second, -1);
    FaultInjector& injector = childInjector(second, Fault::kNone, 0, 0);
    injector.waitsFd = waits[1];
    runInChild(second, injector, -1);
  }
  ::close(waits[1]);
  // The second run either waits for a lock the first holds, or has ended.
  (void)::read(waits[0], &byte, 1);
  ::close(waits[0]);
  ASSERT_EQ(::write(resume[1], "G", 1), 1);
  ::close(resume[1]);
  ::close(paused[0]);
  const int statusA = test::waitFor(a);
  const int statusB = test::waitFor(b);
  EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << statusA;
  EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << statusB;
  const std::vector<std::string> log = logMessages(dir.path());
  EXPECT_EQ(std::count(log.begin(), log.end(), "<nil>"), 2) << ::testing::PrintToString(log);
  const std::string out = readFile(dir.file("twin.json"));
  EXPECT_TRUE(out == results[0] || out == results[1]) << "a mix of the two runs: " << out;
  for (const std::string& n : listDir(dir.path())) EXPECT_FALSE(n.ends_with(".tarnwick-new")) << n;
}

}  // namespace
}  // namespace tarnwick
