#pragma once
// The OS layer: every call tarnwick makes to the kernel (files,
// directories, memory, clock, terminal, signals) goes through here.
//
// SystemCalls holds the raw calls, one virtual function each, with the
// kernel's own conventions (-1 and errno). The functions below it are the
// only users of SystemCalls: they retry calls that a signal interrupted,
// continue short reads and writes, and turn failures into Error values.
// Each of them that can fail returns none on success, or the error of the
// call that failed (Error::system: the system's text, the errno as
// code()); what it fills through its pointers is filled on success only,
// unless it says otherwise. Tests put a SystemCalls of their own in place
// with setSystemCalls to fail or end the process at any call.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "lib/error.h"

namespace tarnwick {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int openat(int dirfd, const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buf, size_t n);
  virtual ssize_t write(int fd, const void* buf, size_t n);
  virtual ssize_t copy_file_range(int from, int to, size_t n);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fstatat(int dirfd, const char* path, struct stat* st, int flags);
  virtual int unlinkat(int dirfd, const char* path, int flags);
  virtual int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath);
  virtual int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags);
  virtual ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t n);
  virtual int fsync(int fd);
  virtual int fdatasync(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual int fallocate(int fd, int mode, off_t offset, off_t length);
  virtual int flock(int fd, int operation);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t uid, gid_t gid);
  virtual int fcntl(int fd, int cmd, int arg);
  virtual ssize_t flistxattr(int fd, char* list, size_t n);
  virtual ssize_t fgetxattr(int fd, const char* name, void* value, size_t n);
  virtual int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags);
  virtual void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset);
  virtual void* mremap(void* p, size_t oldBytes, size_t newBytes, int flags);
  virtual int munmap(void* p, size_t n);
  virtual int mprotect(void* p, size_t n, int prot);
  virtual int madvise(void* p, size_t n, int advice);
  virtual std::time_t time();
  virtual int isatty(int fd);
  virtual int sigaction(int sig, const struct sigaction* action, struct sigaction* previous);
  virtual int getrlimit(int resource, struct rlimit* limit);
  virtual mode_t umask(mode_t mask);
  virtual pid_t getpid();
  virtual uid_t geteuid();
  virtual ssize_t getrandom(void* buf, size_t n, unsigned flags);
};

// The calls in use: the kernel's, unless a test set others.
SystemCalls& sys();
// Puts calls in place of the current ones (nullptr: the kernel's again);
// returns the ones it replaces.
SystemCalls* setSystemCalls(SystemCalls* calls);

// Owns one open file descriptor and closes it (errors ignored) when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// ---- Files and directories ----

// Opens path (relative to the directory open at dirfd, or to the current
// directory for AT_FDCWD) with flags | O_CLOEXEC. Returns none and fills
// *fd, or the open's error.
Error openAt(int dirfd, const std::string& path, int flags, mode_t mode, UniqueFd* fd);
inline Error openFile(const std::string& path, int flags, mode_t mode, UniqueFd* fd) {
  return openAt(AT_FDCWD, path, flags, mode, fd);
}

// One read of at most n bytes. Returns none and fills *got with the byte
// count (0 at end of file), or the read's error.
Error readSome(int fd, char* buf, size_t n, size_t* got);
// Reads until n bytes arrived or the file ends. Returns none and fills
// *got with the byte count, or the first failed read's error.
Error readFull(int fd, char* buf, size_t n, size_t* got);
// Writes all n bytes at the current offset; none or the error.
Error writeAll(int fd, const char* buf, size_t n);

// stat, lstat and fstat: none and *st filled, or the error.
Error statPath(const std::string& path, struct stat* st);
Error lstatPath(const std::string& path, struct stat* st);
Error statFd(int fd, struct stat* st);
// The size of fd when it is a regular file, -1 for any other (a pipe, a
// device): none and *size filled, or the fstat's error.
Error regularFileSize(int fd, off_t* size);

// Whether two stat results name the same file system entry.
inline bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// unlink, rmdir and rename of paths; each returns none or the error.
Error unlinkPath(const std::string& path);
Error rmdirPath(const std::string& path);
Error renamePath(const std::string& oldPath, const std::string& newPath);
// The same inside the directory open at dirfd.
Error unlinkAt(int dirfd, const std::string& name);
Error renameAt(int dirfd, const std::string& oldName, const std::string& newName);
// stat and lstat of name in the directory open at dirfd; none and *st
// filled, or the error.
Error statAt(int dirfd, const std::string& name, struct stat* st, bool follow);
// rmdir of name in the directory open at dirfd; none or the error.
Error rmdirAt(int dirfd, const std::string& name);
// A second name, to, for the file named from in the directory open at
// dirfd; fails with EEXIST when to is taken. None or the error.
Error linkAt(int dirfd, const std::string& from, const std::string& to);
// Gives the unnamed file open at fd (opened with O_TMPFILE) the name name in
// the directory open at dirfd; none or the error.
Error linkUnnamedAt(int fd, int dirfd, const std::string& name);
// The text of the symbolic link at path: none and *target filled, or the
// error.
Error readLink(const std::string& path, std::string* target);

// fchmod; fchown; ftruncate; lseek to offset; none or the error.
Error changeMode(int fd, mode_t mode);
Error changeOwner(int fd, uid_t uid, gid_t gid);
Error setFileSize(int fd, off_t length);
Error seekTo(int fd, off_t offset);
// The current offset of fd: none and *offset filled, or the error.
Error currentOffset(int fd, off_t* offset);
// Reserves room for length bytes at the start of fd without changing its
// size. Returns none, or the error: its code() ENOSPC, EDQUOT or EFBIG
// when the room cannot be had, EOPNOTSUPP or ENOSYS when the file system
// cannot reserve.
Error reserveRoom(int fd, off_t length);
// fdatasync and fsync; none or the error.
Error syncData(int fd);
Error syncAll(int fd);
// Waits for, then holds, an exclusive lock on the file open at fd (shared
// by every descriptor opened on it); it goes when fd is closed. None or
// the error.
Error lockExclusive(int fd);
// Gives up the lock lockExclusive took on fd; none or the error.
Error unlockFile(int fd);
// The same without waiting: none, with *busy true when another open file
// holds a lock on it (nothing is then held), or the error.
Error tryLockExclusive(int fd, bool* busy);
// Waits for, then holds, a shared lock on the file open at fd; none or the
// error.
Error lockShared(int fd);
// Copies every extended attribute of from (ACLs and security labels
// included) to to. None, or the error of the first that cannot be copied.
Error copyAttributes(int from, int to);

// The flags fd was opened with (O_ACCMODE, O_APPEND...): none and *flags
// filled, or the error (EBADF when fd is not open).
Error openFlags(int fd, int* flags);

// Copies every byte of from (from its current offset to its end) to the
// current offset of to. The kernel copies where it can; otherwise a
// read/write loop does. Returns none or the error of the call that
// failed; fills, either way, *copied with the bytes copied and *readFailed
// with whether the call that failed read from from (false on success).
Error copyContents(int from, int to, off_t* copied, bool* readFailed);

// ---- Memory ----

// Maps bytes of zeroed memory: read-write, or (reserve) address space that
// nothing backs until commitPages opens part of it up. None and *p
// filled, or the error.
Error mapZeroed(size_t bytes, char** p);
Error reservePages(size_t bytes, char** p);
// Makes [p, p + bytes) of a reservation readable and writable; none or the
// error.
Error commitPages(char* p, size_t bytes);
// Grows or shrinks the mapping at p, moving it when needed: none and
// *moved filled with its new address, or the error (the old mapping then
// stays).
Error remapZeroed(char* p, size_t oldBytes, size_t newBytes, char** moved);
// Gives a mapping or reservation back (nothing for nullptr).
void releasePages(char* p, size_t bytes);
// Advice on [p, p + bytes): back it with huge pages; fault it all in now.
// Advice that the kernel does not take changes nothing.
void adviseHugePages(char* p, size_t bytes);
void populatePages(char* p, size_t bytes);

// ---- Process, clock and terminal ----

// Whether fd is a terminal.
bool isTerminal(int fd);
// Sets signal sig to be ignored; none or the error.
Error ignoreSignal(int sig);
// This process's id.
pid_t processId();
// The user the process acts as (its effective user id).
uid_t effectiveUserId();
// Fills buf with n random bytes from the kernel; none or the error.
Error randomBytes(void* buf, size_t n);
// The process's file mode creation mask.
mode_t fileCreationMask();
// The file-size limit of this process (RLIMIT_FSIZE), -1 for none: none and
// *limit filled, or the error.
Error fileSizeLimit(off_t* limit);
// The current time, in seconds since the epoch.
std::time_t currentTime();

}  // namespace tarnwick
