/*
 * Wraps Linux calls for files, descriptors, signals and memory mappings, turning errno into a
 * return value or an *err that is written only on failure. Calls that open something hand back a
 * UniqueFd, so the descriptor closes with its owner. Copying tries the kernel first and then falls
 * into copyByLoop, which moves blocks through readSome and writeAll; both stages use the
 * descriptors' own offsets, so the second starts where the first stopped. Address space goes from
 * reservePages through commitPages to releasePages.
 */
#include "lib/posix_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace tarnwick {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself must skip reset, which would close the very descriptor being kept.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) {
    // A close interrupted by a signal has released the descriptor on Linux;
    // retrying could close a descriptor opened meanwhile. Errors are ignored.
    ::close(fd_);
    // The value -1 marks the object as empty, so a later reset or the destructor does not close
    // the same number again.
    fd_ = -1;
  }
}

UniqueFd openFile(const std::string& path, int flags, mode_t mode, int* err) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) {
      *err = errno;
      return UniqueFd();
    }
  }
}

ssize_t readSome(int fd, char* buf, size_t len, int* err) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) {
      *err = errno;
      return -1;
    }
  }
}

int writeAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a write that takes nothing would loop forever
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts 4 bytes
    // further on with 6 left.
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int statPath(const std::string& path, struct stat* st) {
  while (::stat(path.c_str(), st) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int lstatPath(const std::string& path, struct stat* st) {
  while (::lstat(path.c_str(), st) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {

// Runs call until it succeeds or fails with something other than EINTR;
// returns 0 or errno.
template <class Call>
int retry(Call call) {
  // Only 0 counts as success here, so calls that return a descriptor or a count, where positive
  // values are good, keep their own loops.
  while (call() != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int unlinkPath(const std::string& path) {
  return retry([&] { return ::unlink(path.c_str()); });
}

int rmdirPath(const std::string& path) {
  return retry([&] { return ::rmdir(path.c_str()); });
}

int renamePath(const std::string& oldPath, const std::string& newPath) {
  return retry([&] { return ::rename(oldPath.c_str(), newPath.c_str()); });
}

int unlinkAt(int dirfd, const std::string& name) {
  return retry([&] { return ::unlinkat(dirfd, name.c_str(), 0); });
}

int renameAt(int dirfd, const std::string& oldName, const std::string& newName) {
  return retry([&] { return ::renameat(dirfd, oldName.c_str(), dirfd, newName.c_str()); });
}

int linkUnnamedAt(int fd, int dirfd, const std::string& name) {
  // AT_EMPTY_PATH needs a capability that root has; the descriptor's
  // entry in /proc serves everyone else.
  int err = retry([&] { return ::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH); });
  // A taken name would be refused by the second route as well, so EEXIST is final; other errors
  // lead to the /proc attempt, whose result is returned.
  if (err == 0 || err == EEXIST) return err;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link, so without AT_SYMLINK_FOLLOW the call would try to link
  // that entry and not the file behind it.
  return retry([&] { return ::linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW); });
}

UniqueFd openAt(int dirfd, const std::string& name, int flags, mode_t mode, int* err) {
  for (;;) {
    int fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) {
      *err = errno;
      return UniqueFd();
    }
  }
}

UniqueFd openMemoryFile(int* err) {
  int fd = ::memfd_create("tarnwick", MFD_CLOEXEC);
  if (fd < 0) *err = errno;
  return UniqueFd(fd);
}

int statFd(int fd, struct stat* st) {
  return retry([&] { return ::fstat(fd, st); });
}

int changeMode(int fd, mode_t mode) {
  return retry([&] { return ::fchmod(fd, mode); });
}

int changeOwner(int fd, uid_t uid, gid_t gid) {
  return retry([&] { return ::fchown(fd, uid, gid); });
}

int setFileSize(int fd, off_t length) {
  return retry([&] { return ::ftruncate(fd, length); });
}

int seekTo(int fd, off_t offset) {
  return ::lseek(fd, offset, SEEK_SET) < 0 ? errno : 0;
}

int reserveRoom(int fd, off_t length) {
  if (length == 0) return 0;
  return retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); });
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int ignoreSignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  return ::sigaction(sig, &action, nullptr) == 0 ? 0 : errno;
}

int setSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(sig, &action, previous) == 0 ? 0 : errno;
}

int setSignalAction(int sig, const struct sigaction& action) {
  return ::sigaction(sig, &action, nullptr) == 0 ? 0 : errno;
}

UniqueFd duplicateFd(int fd, int* err) {
  // The copy shares its file offset with fd, so reading or seeking through one moves the other.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) *err = errno;
  return UniqueFd(copy);
}

pid_t processId() { return ::getpid(); }

mode_t fileCreationMask() {
  // The mask can be read only by setting it, so it is 0 until the next call puts it back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

off_t fileSizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<off_t>(limit.rlim_cur);
}

int syncData(int fd) {
  return retry([&] { return ::fdatasync(fd); });
}

int syncAll(int fd) {
  return retry([&] { return ::fsync(fd); });
}

int startWriteBack(int fd, off_t offset, off_t length) {
  return retry([&] { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
}

int readLink(const std::string& path, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // readlink cuts a long target without an error, so only a result shorter than the buffer is
    // known to be whole: 255 bytes fit in the first 256, but exactly 256 cause another try with
    // 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

CopyResult copyByLoop(int from, int to, off_t* copied) {
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    int err = 0;
    ssize_t n = readSome(from, buf.get(), kBlock, &err);
    if (n < 0) return {err, true};
    if (n == 0) return {};
    // Bytes are counted only after the whole block is written, so on a failed write *copied leaves
    // out any part of that block that got through.
    if (int werr = writeAll(to, buf.get(), static_cast<size_t>(n)); werr != 0) return {werr, false};
    *copied += n;
  }
}

}  // namespace

CopyResult copyContents(int from, int to, off_t* copied) {
  *copied = 0;
  for (;;) {
    // Null offset pointers make the kernel advance both descriptors' own offsets, which the
    // fallback loop relies on; each call asks for at most 1 GiB.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      *copied += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // These errors concern room or size at the destination, so they are reported as write failures
    // without trying the loop.
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return {errno, false};
    // The end of the source, a pair of files the kernel cannot copy between
    // (other file systems, pipes, files of unknown size such as those in
    // /proc), or an error the kernel does not assign to either side: the
    // read/write loop goes on from the offsets reached and tells which side
    // fails.
    return copyByLoop(from, to, copied);
  }
}

}  // namespace tarnwick

namespace tarnwick {

// ---- Memory and reading for the document input ----

char* reservePages(size_t bytes, int* err) {
  // PROT_NONE makes any touch fault until commitPages opens the range, and MAP_NORESERVE asks that
  // no swap be set aside for it.
  void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    *err = errno;
    return nullptr;
  }
  return static_cast<char*>(p);
}

int commitPages(char* p, size_t bytes) {
  return ::mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0 ? 0 : errno;
}

char* mapZeroed(size_t bytes, int* err) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *err = errno;
    return nullptr;
  }
  return static_cast<char*>(p);
}

void releasePages(char* p, size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes);
}

ssize_t readFull(int fd, char* buf, size_t len, int* err) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = readSome(fd, buf + done, len - done, err);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

off_t regularFileSize(int fd) {
  struct stat st {};
  while (::fstat(fd, &st) != 0) {
    if (errno != EINTR) return -1;
  }
  // An empty regular file gives 0, so callers must test for a negative value, not for zero, to
  // find a pipe or device.
  return S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace tarnwick
