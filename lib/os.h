#pragma once
// The OS layer: every call tarnwick makes to the kernel (files,
// directories, memory, clock, terminal, signals) goes through here.
//
// SystemCalls holds the raw calls, one virtual function each, with the
// kernel's own conventions (-1 and errno). The functions below it are the
// only users of SystemCalls: they retry calls that a signal interrupted,
// continue short reads and writes, and turn failures into an errno value
// (0 for success). Tests put a SystemCalls of their own in place with
// setSystemCalls to fail or end the process at any call.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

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
  virtual int sync_file_range(int fd, off_t offset, off_t length, unsigned flags);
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
// directory for AT_FDCWD) with flags | O_CLOEXEC. On failure returns an
// invalid fd and sets *err.
UniqueFd openAt(int dirfd, const std::string& path, int flags, mode_t mode, int* err);
inline UniqueFd openFile(const std::string& path, int flags, mode_t mode, int* err) {
  return openAt(AT_FDCWD, path, flags, mode, err);
}

// One read of at most len bytes. Returns the byte count (0 at end of file),
// or -1 with *err set.
ssize_t readSome(int fd, char* buf, size_t len, int* err);
// Reads until len bytes arrived or the file ends. Returns the byte count,
// or -1 with *err set.
ssize_t readFull(int fd, char* buf, size_t len, int* err);
// Writes all len bytes at the current offset. Returns 0 or errno.
int writeAll(int fd, const char* buf, size_t len);

// stat, lstat and fstat; 0 or errno.
int statPath(const std::string& path, struct stat* st);
int lstatPath(const std::string& path, struct stat* st);
int statFd(int fd, struct stat* st);
// The size of fd when it is a regular file, or -1 (a pipe, a device, a
// failed fstat).
off_t regularFileSize(int fd);

// Whether two stat results name the same file system entry.
inline bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// unlink, rmdir and rename of paths; each returns 0 or errno.
int unlinkPath(const std::string& path);
int rmdirPath(const std::string& path);
int renamePath(const std::string& oldPath, const std::string& newPath);
// The same inside the directory open at dirfd.
int unlinkAt(int dirfd, const std::string& name);
int renameAt(int dirfd, const std::string& oldName, const std::string& newName);
// Gives the unnamed file open at fd (opened with O_TMPFILE) the name name in
// the directory open at dirfd. Returns 0 or errno.
int linkUnnamedAt(int fd, int dirfd, const std::string& name);
// The text of the symbolic link at path in *target; 0 or errno.
int readLink(const std::string& path, std::string* target);

// fchmod; fchown; ftruncate; lseek to offset; 0 or errno.
int changeMode(int fd, mode_t mode);
int changeOwner(int fd, uid_t uid, gid_t gid);
int setFileSize(int fd, off_t length);
int seekTo(int fd, off_t offset);
// Reserves room for length bytes at the start of fd without changing its
// size: ENOSPC, EDQUOT or EFBIG when the room cannot be had, EOPNOTSUPP or
// ENOSYS when the file system cannot reserve. Returns 0 or errno.
int reserveRoom(int fd, off_t length);
// fdatasync and fsync; 0 or errno.
int syncData(int fd);
int syncAll(int fd);
// Starts writing back the bytes [offset, offset + length) to the disk
// without waiting for them; 0 or errno.
int startWriteBack(int fd, off_t offset, off_t length);
// Waits for, then holds, an exclusive lock on the file open at fd (shared
// by every descriptor opened on it); it goes when fd is closed. 0 or errno.
int lockExclusive(int fd);
// Copies every extended attribute of from (ACLs and security labels
// included) to to. 0, or the errno of the first that cannot be copied.
int copyAttributes(int from, int to);

// The flags fd was opened with (O_ACCMODE, O_APPEND...), or -1 with *err
// set when fd is not open.
int openFlags(int fd, int* err);

// Result of copyContents: which side failed and how.
struct CopyResult {
  int err = 0;              // 0 on success
  bool readFailed = false;  // the failed call read from `from`
};
// Copies every byte of from (from its current offset to its end) to the
// current offset of to. The kernel copies where it can; otherwise a
// read/write loop does. Returns the bytes copied in *copied.
CopyResult copyContents(int from, int to, off_t* copied);

// ---- Memory ----

// Maps bytes of zeroed memory: read-write, or (reserve) address space that
// nothing backs until commitPages opens part of it up. Returns nullptr and
// sets *err on failure.
char* mapZeroed(size_t bytes, int* err);
char* reservePages(size_t bytes, int* err);
// Makes [p, p + bytes) of a reservation readable and writable; 0 or errno.
int commitPages(char* p, size_t bytes);
// Grows or shrinks a mapping, moving it when needed; nullptr on failure
// (the old mapping then stays).
char* remapZeroed(char* p, size_t oldBytes, size_t newBytes);
// Gives a mapping or reservation back.
void releasePages(char* p, size_t bytes);
// Advice on [p, p + bytes): back it with huge pages; fault it all in now.
void adviseHugePages(char* p, size_t bytes);
void populatePages(char* p, size_t bytes);

// ---- Process, clock and terminal ----

// Whether fd is a terminal.
bool isTerminal(int fd);
// Sets signal sig to be ignored; 0 or errno.
int ignoreSignal(int sig);
// This process's id.
pid_t processId();
// The process's file mode creation mask.
mode_t fileCreationMask();
// The file-size limit of this process (RLIMIT_FSIZE), or -1 for none.
off_t fileSizeLimit();
// The current time, in seconds since the epoch.
std::time_t currentTime();

}  // namespace tarnwick
