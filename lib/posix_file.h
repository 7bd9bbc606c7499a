#pragma once
// Thin wrappers over the file system calls tarnwick makes. Every call is
// retried when a signal interrupts it, and writes go on until every byte is
// written. Functions return 0 or the errno of the failed call.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tarnwick {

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

// Opens path with flags | O_CLOEXEC. On failure returns an invalid fd and
// sets *err.
UniqueFd openFile(const std::string& path, int flags, mode_t mode, int* err);

// One read of at most len bytes. Returns the byte count (0 at end of file),
// or -1 with *err set.
ssize_t readSome(int fd, char* buf, size_t len, int* err);

// Writes all len bytes at the current offset. Returns 0 or errno.
int writeAll(int fd, const char* buf, size_t len);

// stat and lstat; return 0 or errno.
int statPath(const std::string& path, struct stat* st);
int lstatPath(const std::string& path, struct stat* st);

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

// Opens name inside the directory open at dirfd (flags | O_CLOEXEC). On
// failure returns an invalid fd and sets *err.
UniqueFd openAt(int dirfd, const std::string& name, int flags, mode_t mode, int* err);

// An anonymous file in memory, named nowhere in the file system.
UniqueFd openMemoryFile(int* err);

// fstat; fchmod; fchown; ftruncate; lseek to offset; 0 or errno.
int statFd(int fd, struct stat* st);
int changeMode(int fd, mode_t mode);
int changeOwner(int fd, uid_t uid, gid_t gid);
int setFileSize(int fd, off_t length);
int seekTo(int fd, off_t offset);

// Reserves room for length bytes at the start of fd without changing its
// size: ENOSPC, EDQUOT or EFBIG when the room cannot be had. EOPNOTSUPP or
// ENOSYS when the file system cannot reserve. Returns 0 or errno.
int reserveRoom(int fd, off_t length);

// Whether fd is a terminal.
bool isTerminal(int fd);

// Sets signal sig to be ignored; 0 or errno.
int ignoreSignal(int sig);
// Sets handler (called with the signal's details) for signal sig, and the
// action it replaces in *previous; 0 or errno.
int setSignalHandler(int sig, void (*handler)(int, siginfo_t*, void*), struct sigaction* previous);
// Sets action for signal sig; 0 or errno. Safe in a signal handler.
int setSignalAction(int sig, const struct sigaction& action);

// A second descriptor for the file open at fd (close-on-exec). On failure
// returns an invalid fd and sets *err.
UniqueFd duplicateFd(int fd, int* err);

// This process's id.
pid_t processId();

// The process's file mode creation mask.
mode_t fileCreationMask();

// The file-size limit of this process (RLIMIT_FSIZE), or -1 for none.
off_t fileSizeLimit();

// fdatasync and fsync; 0 or errno.
int syncData(int fd);
int syncAll(int fd);

// Starts writing back the bytes [offset, offset + length) to the disk
// without waiting for them; 0 or errno.
int startWriteBack(int fd, off_t offset, off_t length);

// The text of the symbolic link at path in *target; 0 or errno.
int readLink(const std::string& path, std::string* target);

// Result of copyContents: which side failed and how.
struct CopyResult {
  int err = 0;            // 0 on success
  bool readFailed = false;  // the failed call read from `from`
};

// Copies every byte of from (from its current offset to its end) to the
// current offset of to. The kernel copies where it can; otherwise a
// read/write loop does. Returns the bytes copied in *copied.
CopyResult copyContents(int from, int to, off_t* copied);

}  // namespace tarnwick

namespace tarnwick {

// ---- Memory and reading for the document input ----

// Reserves bytes of address space that nothing backs until commitPages
// opens part of it up. Returns nullptr and sets *err on failure.
char* reservePages(size_t bytes, int* err);
// Makes [p, p + bytes) of a reservation readable and writable. Returns 0 or
// errno.
int commitPages(char* p, size_t bytes);
// Maps bytes of zeroed read-write memory. Returns nullptr and sets *err on
// failure.
char* mapZeroed(size_t bytes, int* err);
// Gives a reservation or mapping back.
void releasePages(char* p, size_t bytes);
// Reads until len bytes arrived or the file ends. Returns the byte count,
// or -1 with *err set.
ssize_t readFull(int fd, char* buf, size_t len, int* err);
// The size of fd when it is a regular file, or -1 (a pipe, a device, a
// failed fstat).
off_t regularFileSize(int fd);

}  // namespace tarnwick
