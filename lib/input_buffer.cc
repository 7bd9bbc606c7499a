#include "lib/input_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/page_memory.h"
#include "lib/posix_file.h"

namespace tarnwick {

namespace {

size_t pageRound(size_t n) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

InputBuffer::~InputBuffer() {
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
