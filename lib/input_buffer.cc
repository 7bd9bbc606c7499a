#include "lib/input_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/page_memory.h"
#include "lib/posix_file.h"
#include "lib/thread_start.h"

namespace tarnwick {

namespace {

size_t pageRound(size_t n) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

InputBuffer::~InputBuffer() {
  finish();
  if (data_ != nullptr) ::munmap(data_, reserved_);
}

int InputBuffer::commit(size_t bytes, bool populate) {
  // From a megabyte on, whole huge pages, so the committed part can be
  // backed by them.
  constexpr size_t kHuge = size_t{2} << 20;
  bytes = bytes >= kHuge / 2 ? (bytes + kHuge - 1) & ~(kHuge - 1) : pageRound(bytes);
  bytes = std::min(bytes, reserved_);
  if (bytes <= committed_) return 0;
  if (::mprotect(data_ + committed_, bytes - committed_, PROT_READ | PROT_WRITE) != 0) return errno;
  if (populate) populatePages(data_ + committed_, bytes - committed_);
  committed_ = bytes;
  return 0;
}

void InputBuffer::finish() {
  if (loader_.joinable()) {
    stopLoader_.store(true, std::memory_order_relaxed);
    loader_.join();
  }
  fd_ = -1;
}

// The loader thread's work: the file in chunks, each faulted in and read,
// then published. A small first chunk lets the reader start at once.
void InputBuffer::load(size_t fileSize) {
  constexpr size_t kFirst = size_t{256} << 10;
  constexpr size_t kChunk = size_t{2} << 20;
  size_t done = 0;
  int err = 0;
  while (done < fileSize && !stopLoader_.load(std::memory_order_relaxed)) {
    const size_t end = std::min(fileSize, done == 0 ? kFirst : (done + kChunk) & ~(kChunk - 1));
    populatePages(data_ + done, end - done);
    size_t at = done;
    while (at < end) {
      const ssize_t n = readSome(fd_, data_ + at, end - at, &err);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (at > done) {
      done = at;
      loaded_.store(done << 1, std::memory_order_release);
      loaded_.notify_one();
    }
    if (at < end) break;  // an error, or the file got shorter
  }
  loaderError_ = err;
  loaded_.store(done << 1 | 1, std::memory_order_release);
  loaded_.notify_one();
}

size_t InputBuffer::awaitLoaded() const {
  for (;;) {
    const uint64_t state = loaded_.load(std::memory_order_acquire);
    if (state & 1) return static_cast<size_t>(state >> 1);
    loaded_.wait(state, std::memory_order_acquire);
  }
}

// Waits until the loader has published more than size_ bytes, and takes
// them. False once it has stopped with nothing more: the error, if any, is
// then in error_.
bool InputBuffer::awaitLoader() {
  for (;;) {
    const uint64_t state = loaded_.load(std::memory_order_acquire);
    if (state >> 1 > size_) {
      size_ = static_cast<size_t>(state >> 1);
      return true;
    }
    if (state & 1) {
      loader_.join();
      error_ = loaderError_;
      return false;
    }
    loaded_.wait(state, std::memory_order_acquire);
  }
}

int InputBuffer::start(int fd) {
  fd_ = fd;
  struct stat st {};
  size_t fileSize = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    fileSize = static_cast<size_t>(st.st_size);
  }
  // Address space only: nothing is charged until commit() opens it up.
  // Where address space is limited (ulimit -v), settle for less room past
  // the file's size, down to 1 MiB: the bound then comes sooner.
  size_t room = streamLimit_;
  void* p;
  for (;;) {
    // A whole number of huge pages, which the kernel places on a huge page
    // boundary.
    reserved_ = (fileSize + room + kPadding + (size_t{2} << 20) - 1) & ~((size_t{2} << 20) - 1);
    p = ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) break;
    if (errno != ENOMEM || room <= (size_t{1} << 20)) {
      reserved_ = 0;
      return errno;
    }
    room /= 4;
  }
  data_ = static_cast<char*>(p);
  adviseHugePages(data_, reserved_);
  fileSize_ = fileSize;
  if (fileSize == 0) return 0;
  if (fileSize >= kLoaderMinimum) {
    if (int err = commit(fileSize + kPadding, false); err != 0) return err;
    chunk_ = std::max(chunk_, fileSize / 8);
    loader_ = startThread([this, fileSize] { load(fileSize); });
    if (loader_.joinable()) return 0;
    // No thread to be had: read it here, in one go.
  }
  if (int err = commit(fileSize + kPadding); err != 0) return err;
  // One read of the whole file; the loop only continues a read that the
  // kernel cut short (it caps single reads at about 2 GiB).
  while (size_ < fileSize) {
    int err = 0;
    ssize_t n = readSome(fd, data_ + size_, fileSize - size_, &err);
    if (n < 0) return err;
    if (n == 0) break;
    size_ += static_cast<size_t>(n);
  }
  chunk_ = std::max(chunk_, fileSize / 8);
  return 0;
}

int InputBuffer::startFromMemory(std::string_view bytes) {
  fd_ = -1;
  reserved_ = pageRound(bytes.size() + kPadding);
  void* p = ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    reserved_ = 0;
    return errno;
  }
  data_ = static_cast<char*>(p);
  committed_ = reserved_;
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
  return 0;
}

bool InputBuffer::more() {
  if (fd_ < 0 || error_ != 0) return false;
  if (loader_.joinable()) {
    if (awaitLoader()) return true;
    if (error_ != 0) return false;
    // The whole file as it was at the start is in; read on in the usual way
    // if it has grown since.
  }
  const size_t limit = reserved_ - kPadding;
  if (size_ >= limit) {
    error_ = EFBIG;
    return false;
  }
  const size_t want = std::min(chunk_, limit - size_);
  if (int err = commit(size_ + want + kPadding); err != 0) {
    error_ = err;
    return false;
  }
  int err = 0;
  ssize_t n = readSome(fd_, data_ + size_, want, &err);
  if (n < 0) {
    error_ = err;
    return false;
  }
  if (n == 0) {
    fd_ = -1;
    return false;
  }
  size_ += static_cast<size_t>(n);
  // Larger reads as the stream proves long, to keep the call count low.
  if (chunk_ < (size_t{64} << 20)) chunk_ *= 2;
  return true;
}

}  // namespace tarnwick
