#include "lib/input_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/os.h"
#include "lib/tuning.h"

namespace tarnwick {

namespace {

size_t pageRound(size_t n) {
  // The page size comes with the process's start-up data: no system call.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

size_t hugePageRound(size_t n) { return (n + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

InputBuffer::~InputBuffer() { releasePages(data_, reserved_); }

Error InputBuffer::commit(size_t bytes) {
  // From a megabyte on, whole huge pages, so the committed part can be
  // backed by them.
  bytes = bytes >= kHugePageBytes / 2 ? hugePageRound(bytes) : pageRound(bytes);
  bytes = std::min(bytes, reserved_);
  if (bytes <= committed_) return Error();
  if (Error e = commitPages(data_ + committed_, bytes - committed_); !e.ok()) return e;
  committed_ = bytes;
  return Error();
}

Error InputBuffer::start(int fd) {
  fd_ = fd;
  off_t regular = -1;
  if (Error e = regularFileSize(fd, &regular); !e.ok()) return e;
  const size_t fileSize = regular > 0 ? static_cast<size_t>(regular) : 0;
  // Address space only: nothing is charged until commit() opens it up. A
  // regular file gets room for its size and a little more (it may grow
  // while it is read); any other source room up to the stream limit, or
  // less where address space is limited (ulimit -v), down to 1 MiB: the
  // bound then comes sooner.
  size_t room = fileSize > 0 ? kFileGrowthRoom : streamLimit_;
  for (;;) {
    // A whole number of huge pages, which the kernel places on a huge page
    // boundary.
    reserved_ = hugePageRound(fileSize + room + kPadding);
    Error e = reservePages(reserved_, &data_);
    if (e.ok()) break;
    if (e.code() != ENOMEM || room <= (size_t{1} << 20)) {
      reserved_ = 0;
      return e;
    }
    room /= 4;
  }
  adviseHugePages(data_, reserved_);
  fileSize_ = fileSize;
  if (fileSize == 0) return Error();
  if (Error e = commit(fileSize + kPadding); !e.ok()) return e;
  // One read of the whole file (continued where the kernel cut it short:
  // it caps single reads at about 2 GiB).
  return readFull(fd, data_, fileSize, &size_);
}

Error InputBuffer::startFromMemory(std::string_view bytes) {
  fd_ = -1;
  reserved_ = pageRound(bytes.size() + kPadding);
  if (Error e = mapZeroed(reserved_, &data_); !e.ok()) {
    reserved_ = 0;
    return e;
  }
  committed_ = reserved_;
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
  return Error();
}

bool InputBuffer::more() {
  if (fd_ < 0 || !error_.ok()) return false;
  const size_t limit = reserved_ - kPadding;
  if (size_ >= limit) {
    error_ = Error::system(EFBIG);
    return false;
  }
  const size_t want = std::min(chunk_, limit - size_);
  if (error_ = commit(size_ + want + kPadding); !error_.ok()) return false;
  size_t n = 0;
  if (error_ = readSome(fd_, data_ + size_, want, &n); !error_.ok()) return false;
  if (n == 0) {
    fd_ = -1;
    return false;
  }
  size_ += n;
  // Larger reads only once a read has filled the one before: a source that
  // sends little at a time is not given room it does not use.
  if (n == want && chunk_ < kMaxStreamChunk) chunk_ *= 2;
  return true;
}

}  // namespace tarnwick
