#include "lib/posix_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarnwick {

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
    ::close(fd_);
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
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int writeAllAt(int fd, const char* buf, size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, buf, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    buf += n;
    len -= static_cast<size_t>(n);
    offset += n;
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

CopyResult copyByLoop(int from, int to, off_t* copied) {
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    int err = 0;
    ssize_t n = readSome(from, buf.get(), kBlock, &err);
    if (n < 0) return {err, true};
    if (n == 0) return {};
    if (int werr = writeAll(to, buf.get(), static_cast<size_t>(n)); werr != 0) return {werr, false};
    *copied += n;
  }
}

}  // namespace

CopyResult copyContents(int from, int to, off_t* copied) {
  *copied = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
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

}  // namespace tarnwick

namespace tarnwick {

// ---- Memory and reading for the document input ----

char* reservePages(size_t bytes, int* err) {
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
  return S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace tarnwick
