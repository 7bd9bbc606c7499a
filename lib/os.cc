#include "lib/os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// ---- The kernel's calls ----

int SystemCalls::openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags, mode);
}
int SystemCalls::close(int fd) { return ::close(fd); }
ssize_t SystemCalls::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t SystemCalls::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t SystemCalls::copy_file_range(int from, int to, size_t n) {
  return ::copy_file_range(from, nullptr, to, nullptr, n, 0);
}
off_t SystemCalls::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int SystemCalls::fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int SystemCalls::unlinkat(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int SystemCalls::renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  return ::renameat(oldDir, oldPath, newDir, newPath);
}
int SystemCalls::linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
  return ::linkat(oldDir, oldPath, newDir, newPath, flags);
}
ssize_t SystemCalls::readlinkat(int dirfd, const char* path, char* buf, size_t n) {
  return ::readlinkat(dirfd, path, buf, n);
}
int SystemCalls::fsync(int fd) { return ::fsync(fd); }
int SystemCalls::fdatasync(int fd) { return ::fdatasync(fd); }
int SystemCalls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemCalls::fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int SystemCalls::sync_file_range(int fd, off_t offset, off_t length, unsigned flags) {
  return ::sync_file_range(fd, offset, length, flags);
}
int SystemCalls::flock(int fd, int operation) { return ::flock(fd, operation); }
int SystemCalls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemCalls::fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
int SystemCalls::fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
ssize_t SystemCalls::flistxattr(int fd, char* list, size_t n) { return ::flistxattr(fd, list, n); }
ssize_t SystemCalls::fgetxattr(int fd, const char* name, void* value, size_t n) {
  return ::fgetxattr(fd, name, value, n);
}
int SystemCalls::fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
  return ::fsetxattr(fd, name, value, n, flags);
}
void* SystemCalls::mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, n, prot, flags, fd, offset);
}
void* SystemCalls::mremap(void* p, size_t oldBytes, size_t newBytes, int flags) {
  return ::mremap(p, oldBytes, newBytes, flags);
}
int SystemCalls::munmap(void* p, size_t n) { return ::munmap(p, n); }
int SystemCalls::mprotect(void* p, size_t n, int prot) { return ::mprotect(p, n, prot); }
int SystemCalls::madvise(void* p, size_t n, int advice) { return ::madvise(p, n, advice); }
std::time_t SystemCalls::time() { return ::time(nullptr); }
int SystemCalls::isatty(int fd) { return ::isatty(fd); }
int SystemCalls::sigaction(int sig, const struct sigaction* action, struct sigaction* previous) {
  return ::sigaction(sig, action, previous);
}
int SystemCalls::getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
mode_t SystemCalls::umask(mode_t mask) { return ::umask(mask); }
pid_t SystemCalls::getpid() { return ::getpid(); }

namespace {

SystemCalls kernel;
SystemCalls* current = &kernel;

// Runs call until it succeeds or fails with something other than EINTR;
// returns 0 or errno.
template <class Call>
int retry(Call call) {
  while (call() < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

SystemCalls& sys() { return *current; }

SystemCalls* setSystemCalls(SystemCalls* calls) {
  SystemCalls* previous = current;
  current = calls != nullptr ? calls : &kernel;
  return previous;
}

// ---- Files and directories ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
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
    (void)sys().close(fd_);
    fd_ = -1;
  }
}

UniqueFd openAt(int dirfd, const std::string& path, int flags, mode_t mode, int* err) {
  for (;;) {
    const int fd = sys().openat(dirfd, path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) {
      *err = errno;
      return UniqueFd();
    }
  }
}

ssize_t readSome(int fd, char* buf, size_t len, int* err) {
  for (;;) {
    const ssize_t n = sys().read(fd, buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) {
      *err = errno;
      return -1;
    }
  }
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

int writeAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    const ssize_t n = sys().write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a write that takes nothing would loop forever
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int statPath(const std::string& path, struct stat* st) {
  return retry([&] { return sys().fstatat(AT_FDCWD, path.c_str(), st, 0); });
}

int lstatPath(const std::string& path, struct stat* st) {
  return retry([&] { return sys().fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW); });
}

int statFd(int fd, struct stat* st) {
  return retry([&] { return sys().fstatat(fd, "", st, AT_EMPTY_PATH); });
}

off_t regularFileSize(int fd) {
  struct stat st {};
  if (statFd(fd, &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? st.st_size : -1;
}

int unlinkPath(const std::string& path) { return unlinkAt(AT_FDCWD, path); }

int rmdirPath(const std::string& path) {
  return retry([&] { return sys().unlinkat(AT_FDCWD, path.c_str(), AT_REMOVEDIR); });
}

int renamePath(const std::string& oldPath, const std::string& newPath) {
  return retry([&] { return sys().renameat(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str()); });
}

int unlinkAt(int dirfd, const std::string& name) {
  return retry([&] { return sys().unlinkat(dirfd, name.c_str(), 0); });
}

int renameAt(int dirfd, const std::string& oldName, const std::string& newName) {
  return retry([&] { return sys().renameat(dirfd, oldName.c_str(), dirfd, newName.c_str()); });
}

int linkUnnamedAt(int fd, int dirfd, const std::string& name) {
  // AT_EMPTY_PATH needs a capability that root has; the descriptor's
  // entry in /proc serves everyone else.
  const int err = retry([&] { return sys().linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH); });
  if (err == 0 || err == EEXIST) return err;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return retry([&] { return sys().linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW); });
}

int readLink(const std::string& path, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = sys().readlinkat(AT_FDCWD, path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

int changeMode(int fd, mode_t mode) {
  return retry([&] { return sys().fchmod(fd, mode); });
}

int changeOwner(int fd, uid_t uid, gid_t gid) {
  return retry([&] { return sys().fchown(fd, uid, gid); });
}

int setFileSize(int fd, off_t length) {
  return retry([&] { return sys().ftruncate(fd, length); });
}

int seekTo(int fd, off_t offset) {
  return retry([&] { return sys().lseek(fd, offset, SEEK_SET); });
}

int reserveRoom(int fd, off_t length) {
  if (length == 0) return 0;
  return retry([&] { return sys().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); });
}

int syncData(int fd) {
  return retry([&] { return sys().fdatasync(fd); });
}

int syncAll(int fd) {
  return retry([&] { return sys().fsync(fd); });
}

int startWriteBack(int fd, off_t offset, off_t length) {
  return retry([&] { return sys().sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
}

int lockExclusive(int fd) {
  return retry([&] { return sys().flock(fd, LOCK_EX); });
}

int copyAttributes(int from, int to) {
  // The list of names, then each value; either may grow between the call
  // that sizes it and the call that fills it (ERANGE), so both are asked
  // again then.
  std::string names;
  for (;;) {
    ssize_t n = sys().flistxattr(from, nullptr, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOTSUP ? 0 : errno;  // a file system without them: nothing to copy
    names.resize(static_cast<size_t>(n));
    if (n == 0) return 0;
    n = sys().flistxattr(from, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE && errno != EINTR) return errno;
  }
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    for (;;) {
      ssize_t n = sys().fgetxattr(from, name, nullptr, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      value.resize(static_cast<size_t>(n));
      n = sys().fgetxattr(from, name, value.data(), value.size());
      if (n >= 0) {
        value.resize(static_cast<size_t>(n));
        break;
      }
      if (errno != ERANGE && errno != EINTR) return errno;
    }
    if (int err = retry([&] { return sys().fsetxattr(to, name, value.data(), value.size(), 0); }); err != 0) {
      return err;
    }
  }
  return 0;
}

int openFlags(int fd, int* err) {
  for (;;) {
    const int flags = sys().fcntl(fd, F_GETFL, 0);
    if (flags >= 0) return flags;
    if (errno != EINTR) {
      *err = errno;
      return -1;
    }
  }
}

namespace {

CopyResult copyByLoop(int from, int to, off_t* copied) {
  constexpr size_t kBlock = size_t{1} << 20;
  int err = 0;
  char* buf = mapZeroed(kBlock, &err);
  if (buf == nullptr) return {err, true};
  CopyResult result;
  for (;;) {
    const ssize_t n = readSome(from, buf, kBlock, &err);
    if (n <= 0) {
      if (n < 0) result = {err, true};
      break;
    }
    if (int werr = writeAll(to, buf, static_cast<size_t>(n)); werr != 0) {
      result = {werr, false};
      break;
    }
    *copied += n;
  }
  releasePages(buf, kBlock);
  return result;
}

}  // namespace

CopyResult copyContents(int from, int to, off_t* copied) {
  *copied = 0;
  for (;;) {
    const ssize_t n = sys().copy_file_range(from, to, size_t{1} << 30);
    if (n > 0) {
      *copied += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return {errno, false};
    // The end of the source, a pair of files the kernel cannot copy between
    // (other file systems, pipes, files of unknown size such as those in
    // /proc), or an error the kernel does not assign to either side: the
    // read/write loop goes on from the offsets reached and tells which side
    // fails.
    return copyByLoop(from, to, copied);
  }
}

// ---- Memory ----

char* mapZeroed(size_t bytes, int* err) {
  void* p = sys().mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *err = errno;
    return nullptr;
  }
  return static_cast<char*>(p);
}

char* reservePages(size_t bytes, int* err) {
  void* p = sys().mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    *err = errno;
    return nullptr;
  }
  return static_cast<char*>(p);
}

int commitPages(char* p, size_t bytes) { return sys().mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0 ? 0 : errno; }

char* remapZeroed(char* p, size_t oldBytes, size_t newBytes) {
  void* q = sys().mremap(p, oldBytes, newBytes, MREMAP_MAYMOVE);
  return q == MAP_FAILED ? nullptr : static_cast<char*>(q);
}

void releasePages(char* p, size_t bytes) {
  if (p != nullptr) (void)sys().munmap(p, bytes);
}

void adviseHugePages(char* p, size_t bytes) { (void)sys().madvise(p, bytes, MADV_HUGEPAGE); }

void populatePages(char* p, size_t bytes) { (void)sys().madvise(p, bytes, MADV_POPULATE_WRITE); }

// ---- Process, clock and terminal ----

bool isTerminal(int fd) { return sys().isatty(fd) == 1; }

int ignoreSignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  return retry([&] { return sys().sigaction(sig, &action, nullptr); });
}

pid_t processId() { return sys().getpid(); }

mode_t fileCreationMask() {
  const mode_t mask = sys().umask(0);
  (void)sys().umask(mask);
  return mask;
}

off_t fileSizeLimit() {
  struct rlimit limit {};
  if (sys().getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<off_t>(limit.rlim_cur);
}

std::time_t currentTime() { return sys().time(); }

}  // namespace tarnwick
