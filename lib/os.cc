/*
 * Reaches the kernel in two steps: the SystemCalls members forward their arguments to the matching
 * system call, and the free functions call those members through sys() and turn the outcome into
 * an Error. The one piece of shared state is the pointer current, which decides which SystemCalls
 * object serves them. Calls whose result is only success or failure mostly go through retry, while
 * those that hand back a number or a descriptor run a loop of their own; both read errno straight
 * after the failing call. Larger operations are built from smaller ones here: copyContents falls
 * back to copyByLoop, which uses mapZeroed, readSome, writeAll and releasePages. Memory from
 * reservePages has to pass through commitPages before it is touched.
 */
#include "lib/os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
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
  // The null offset pointers make the kernel use and advance the offsets of both descriptors.
  // copyContents relies on this to switch to read and write midway without repeating or skipping
  // bytes.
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
  // glibc declares the first parameter as an enum in C++, and an int does not convert to one
  // without the cast.
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
mode_t SystemCalls::umask(mode_t mask) { return ::umask(mask); }
pid_t SystemCalls::getpid() { return ::getpid(); }
uid_t SystemCalls::geteuid() { return ::geteuid(); }
ssize_t SystemCalls::getrandom(void* buf, size_t n, unsigned flags) { return ::getrandom(buf, n, flags); }

namespace {

SystemCalls kernel;
// Must never be null, since sys() dereferences it unchecked; setSystemCalls keeps it so by putting
// kernel in for nullptr.
SystemCalls* current = &kernel;

// The error of the call that just failed.
Error lastError() { return Error::system(errno); }

// Runs call until it succeeds or fails with something other than EINTR.
template <class Call>
Error retry(Call call) {
  while (call() < 0) {
    if (errno != EINTR) return lastError();
  }
  return Error();
}

}  // namespace

SystemCalls& sys() { return *current; }

// Ownership does not move: the caller keeps calls alive for as long as it is in place. Handing the
// returned pointer back in a later call restores the earlier state, also when that was the
// kernel's own object.
SystemCalls* setSystemCalls(SystemCalls* calls) {
  SystemCalls* previous = current;
  current = calls != nullptr ? calls : &kernel;
  return previous;
}

// ---- Files and directories ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor in reset() and then take over -1.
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
    // Marks the object empty, so a second reset() or the destructor does not close the same number
    // again, which may by then belong to another file.
    fd_ = -1;
  }
}

Error openAt(int dirfd, const std::string& path, int flags, mode_t mode, UniqueFd* fd) {
  for (;;) {
    // O_CLOEXEC is set in the open itself, so there is no moment in which another thread could
    // fork and exec a program that inherits the descriptor.
    const int opened = sys().openat(dirfd, path.c_str(), flags | O_CLOEXEC, mode);
    if (opened >= 0) {
      *fd = UniqueFd(opened);
      return Error();
    }
    if (errno != EINTR) return lastError();
  }
}

Error readSome(int fd, char* buf, size_t n, size_t* got) {
  for (;;) {
    const ssize_t r = sys().read(fd, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    if (errno != EINTR) return lastError();
  }
}

Error readFull(int fd, char* buf, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    size_t more = 0;
    if (Error e = readSome(fd, buf + done, n - done, &more); !e.ok()) return e;
    // A read of 0 bytes is the end of the file, not an error: asking for 100 bytes of a 60-byte
    // file gives none and *got 60. Callers that need all n bytes must compare *got with n.
    if (more == 0) break;
    done += more;
  }
  *got = done;
  return Error();
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, buf moves on by 4 and the next
// round offers the other 6. After an error the bytes already taken stay written and the offset
// stays advanced.
Error writeAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = sys().write(fd, buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (r == 0) return Error::system(EIO);  // a write that takes nothing would loop forever
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return Error();
}

Error statPath(const std::string& path, struct stat* st) {
  return retry([&] { return sys().fstatat(AT_FDCWD, path.c_str(), st, 0); });
}

Error lstatPath(const std::string& path, struct stat* st) {
  return retry([&] { return sys().fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW); });
}

Error statFd(int fd, struct stat* st) {
  // AT_EMPTY_PATH makes fstatat describe fd itself, so one member of SystemCalls serves stat,
  // lstat and fstat.
  return retry([&] { return sys().fstatat(fd, "", st, AT_EMPTY_PATH); });
}

Error regularFileSize(int fd, off_t* size) {
  struct stat st {};
  if (Error e = statFd(fd, &st); !e.ok()) return e;
  *size = S_ISREG(st.st_mode) ? st.st_size : -1;
  return Error();
}

Error unlinkPath(const std::string& path) { return unlinkAt(AT_FDCWD, path); }

Error rmdirPath(const std::string& path) {
  return retry([&] { return sys().unlinkat(AT_FDCWD, path.c_str(), AT_REMOVEDIR); });
}

Error renamePath(const std::string& oldPath, const std::string& newPath) {
  return retry([&] { return sys().renameat(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str()); });
}

Error unlinkAt(int dirfd, const std::string& name) {
  return retry([&] { return sys().unlinkat(dirfd, name.c_str(), 0); });
}

// An existing newName is replaced in one step, unlike linkAt, which refuses a name that is taken.
Error renameAt(int dirfd, const std::string& oldName, const std::string& newName) {
  return retry([&] { return sys().renameat(dirfd, oldName.c_str(), dirfd, newName.c_str()); });
}

Error statAt(int dirfd, const std::string& name, struct stat* st, bool follow) {
  return retry([&] { return sys().fstatat(dirfd, name.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW); });
}

Error rmdirAt(int dirfd, const std::string& name) {
  return retry([&] { return sys().unlinkat(dirfd, name.c_str(), AT_REMOVEDIR); });
}

Error linkAt(int dirfd, const std::string& from, const std::string& to) {
  return retry([&] { return sys().linkat(dirfd, from.c_str(), dirfd, to.c_str(), 0); });
}

Error linkUnnamedAt(int fd, int dirfd, const std::string& name) {
  // AT_EMPTY_PATH needs a capability that root has; the descriptor's
  // entry in /proc serves everyone else.
  Error e = retry([&] { return sys().linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH); });
  // A taken name would stop the second way just as well, so EEXIST is final; other errors lead on
  // to the /proc entry.
  if (e.ok() || e.code() == EEXIST) return e;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes the new name refer to the open
  // file instead of to that link.
  return retry([&] { return sys().linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW); });
}

Error readLink(const std::string& path, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = sys().readlinkat(AT_FDCWD, path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // readlinkat cuts a long target short without saying so, so a full buffer may hold only part
    // of it. A target of exactly 256 bytes fills the first buffer, which doubles to 512; the
    // second call returns 256, which is less than 512, and the result is accepted.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return Error();
    }
    buf.resize(buf.size() * 2);
  }
}

Error changeMode(int fd, mode_t mode) {
  return retry([&] { return sys().fchmod(fd, mode); });
}

Error changeOwner(int fd, uid_t uid, gid_t gid) {
  return retry([&] { return sys().fchown(fd, uid, gid); });
}

// The offset of fd does not move, so after shrinking a file it can lie beyond the new end.
Error setFileSize(int fd, off_t length) {
  return retry([&] { return sys().ftruncate(fd, length); });
}

// Fails on descriptors that have no offset, such as pipes.
Error seekTo(int fd, off_t offset) {
  return retry([&] { return sys().lseek(fd, offset, SEEK_SET); });
}

Error currentOffset(int fd, off_t* offset) {
  for (;;) {
    // Moving by 0 from the current position changes nothing and returns the offset.
    const off_t at = sys().lseek(fd, 0, SEEK_CUR);
    if (at >= 0) {
      *offset = at;
      return Error();
    }
    if (errno != EINTR) return lastError();
  }
}

Error reserveRoom(int fd, off_t length) {
  // fallocate rejects a length of 0 with EINVAL, so an empty reservation is answered here.
  if (length == 0) return Error();
  return retry([&] { return sys().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); });
}

Error syncData(int fd) {
  return retry([&] { return sys().fdatasync(fd); });
}

Error syncAll(int fd) {
  return retry([&] { return sys().fsync(fd); });
}

Error lockExclusive(int fd) {
  return retry([&] { return sys().flock(fd, LOCK_EX); });
}

Error unlockFile(int fd) {
  return retry([&] { return sys().flock(fd, LOCK_UN); });
}

Error tryLockExclusive(int fd, bool* busy) {
  *busy = false;
  // LOCK_NB turns waiting into EWOULDBLOCK, which is reported through *busy and not as an error,
  // so callers must look at both.
  Error e = retry([&] { return sys().flock(fd, LOCK_EX | LOCK_NB); });
  if (e.code() == EWOULDBLOCK) {
    *busy = true;
    return Error();
  }
  return e;
}

Error lockShared(int fd) {
  return retry([&] { return sys().flock(fd, LOCK_SH); });
}

// Attributes are set one at a time, so after an error those already copied stay on to. Attributes
// that only to has are left alone.
Error copyAttributes(int from, int to) {
  // The list of names, then each value; either may grow between the call
  // that sizes it and the call that fills it (ERANGE), so both are asked
  // again then.
  std::string names;
  for (;;) {
    // A size of 0 asks only how many bytes the list needs.
    ssize_t n = sys().flistxattr(from, nullptr, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOTSUP ? Error() : lastError();  // a file system without them: nothing to copy
    names.resize(static_cast<size_t>(n));
    if (n == 0) return Error();
    n = sys().flistxattr(from, names.data(), names.size());
    if (n >= 0) {
      // The list may also have shrunk since it was sized; cutting it to the bytes really filled
      // keeps the walk below from reading leftovers as names.
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE && errno != EINTR) return lastError();
  }
  std::string value;
  // The names lie end to end, each closed by a zero byte. For user.a and user.bc the list is 15
  // bytes: at goes from 0 to 7 (6 characters and the zero), then to 15, which ends the loop.
  for (size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    for (;;) {
      ssize_t n = sys().fgetxattr(from, name, nullptr, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastError();
      value.resize(static_cast<size_t>(n));
      n = sys().fgetxattr(from, name, value.data(), value.size());
      if (n >= 0) {
        value.resize(static_cast<size_t>(n));
        break;
      }
      if (errno != ERANGE && errno != EINTR) return lastError();
    }
    // Flags of 0 create the attribute or replace one of the same name.
    if (Error e = retry([&] { return sys().fsetxattr(to, name, value.data(), value.size(), 0); }); !e.ok()) {
      return e;
    }
  }
  return Error();
}

Error openFlags(int fd, int* flags) {
  for (;;) {
    const int f = sys().fcntl(fd, F_GETFL, 0);
    if (f >= 0) {
      *flags = f;
      return Error();
    }
    if (errno != EINTR) return lastError();
  }
}

namespace {

// Adds to *copied without clearing it, so the count continues from what copyContents has already
// copied; *readFailed must likewise be false on entry.
Error copyByLoop(int from, int to, off_t* copied, bool* readFailed) {
  constexpr size_t kBlock = size_t{1} << 20;
  char* buf = nullptr;
  if (Error e = mapZeroed(kBlock, &buf); !e.ok()) {
    *readFailed = true;
    return e;
  }
  Error result;
  for (;;) {
    size_t n = 0;
    if (result = readSome(from, buf, kBlock, &n); !result.ok()) {
      *readFailed = true;
      break;
    }
    if (n == 0) break;
    // Leaves *readFailed false, which tells the caller that the destination failed. Breaking out
    // instead of returning lets the buffer be released below.
    if (result = writeAll(to, buf, n); !result.ok()) break;
    *copied += static_cast<off_t>(n);
  }
  releasePages(buf, kBlock);
  return result;
}

}  // namespace

Error copyContents(int from, int to, off_t* copied, bool* readFailed) {
  *copied = 0;
  *readFailed = false;
  for (;;) {
    // Asks for up to 1 GiB at a time; the kernel may copy less, and the loop goes on from the
    // advanced offsets.
    const ssize_t n = sys().copy_file_range(from, to, size_t{1} << 30);
    if (n > 0) {
      *copied += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // These errors concern room or size limits at the destination, so the copy ends here with
    // *readFailed still false; the fallback loop would only meet them again.
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) return lastError();
    // The end of the source, a pair of files the kernel cannot copy between
    // (other file systems, pipes, files of unknown size such as those in
    // /proc), or an error the kernel does not assign to either side: the
    // read/write loop goes on from the offsets reached and tells which side
    // fails.
    return copyByLoop(from, to, copied, readFailed);
  }
}

// ---- Memory ----

Error mapZeroed(size_t bytes, char** p) {
  void* m = sys().mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return lastError();
  *p = static_cast<char*>(m);
  return Error();
}

Error reservePages(size_t bytes, char** p) {
  // PROT_NONE makes any access fault until commitPages opens the range, and MAP_NORESERVE asks for
  // no swap space to be set aside for it.
  void* m = sys().mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return lastError();
  *p = static_cast<char*>(m);
  return Error();
}

// p must lie on a page boundary, as mprotect demands; the end of the range is rounded up to whole
// pages.
Error commitPages(char* p, size_t bytes) {
  if (sys().mprotect(p, bytes, PROT_READ | PROT_WRITE) != 0) return lastError();
  return Error();
}

// Once this succeeds, use only *moved: the mapping may have left its old address, and pointers
// into it are then stale. Pages added to a mapping from mapZeroed read as zero.
Error remapZeroed(char* p, size_t oldBytes, size_t newBytes, char** moved) {
  void* m = sys().mremap(p, oldBytes, newBytes, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return lastError();
  *moved = static_cast<char*>(m);
  return Error();
}

void releasePages(char* p, size_t bytes) {
  // munmap of a whole mapping fails only where the arguments name none:
  // there is nothing to give back then, and nothing for a caller to do.
  if (p != nullptr) (void)sys().munmap(p, bytes);
}

void adviseHugePages(char* p, size_t bytes) { (void)sys().madvise(p, bytes, MADV_HUGEPAGE); }

// The range must be writable already, so on a reservation commitPages comes first. If the advice
// is refused, pages are still faulted in on first use.
void populatePages(char* p, size_t bytes) { (void)sys().madvise(p, bytes, MADV_POPULATE_WRITE); }

// ---- Process, clock and terminal ----

bool isTerminal(int fd) { return sys().isatty(fd) == 1; }

Error ignoreSignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  return retry([&] { return sys().sigaction(sig, &action, nullptr); });
}

pid_t processId() { return sys().getpid(); }

uid_t effectiveUserId() { return sys().geteuid(); }

Error randomBytes(void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = sys().getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // ENOSYS and EPERM mean the call itself is unavailable, so they go on to the device below;
    // other errors end the function.
    if (got < 0 && errno != ENOSYS && errno != EPERM) return lastError();
    if (got < 0) {
      // A kernel (or a sandbox) without the call: its device serves.
      UniqueFd fd;
      if (Error e = openFile("/dev/urandom", O_RDONLY, 0, &fd); !e.ok()) return e;
      size_t read = 0;
      // Fills only what is still missing, from p on, and keeps the bytes getrandom has already
      // delivered.
      if (Error e = readFull(fd.get(), p, n, &read); !e.ok()) return e;
      return read == n ? Error() : Error::system(EIO);
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Error();
}

mode_t fileCreationMask() {
  // umask can only be read by setting it, so it is set to 0 for a moment and the next call puts
  // the old value back.
  const mode_t mask = sys().umask(0);
  (void)sys().umask(mask);
  return mask;
}

Error fileSizeLimit(off_t* limit) {
  struct rlimit got {};
  if (sys().getrlimit(RLIMIT_FSIZE, &got) != 0) return lastError();
  *limit = got.rlim_cur == RLIM_INFINITY ? -1 : static_cast<off_t>(got.rlim_cur);
  return Error();
}

std::time_t currentTime() { return sys().time(); }

}  // namespace tarnwick
