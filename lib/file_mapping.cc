#include "lib/file_mapping.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "lib/tuning.h"

namespace tarnwick {

namespace {

// The guard: the file pages of every live mapping, and whether a fault cut
// them short. One thread runs tarnwick, so the handler only ever
// interrupts code that is not changing these records.
struct GuardedPages {
  char* begin = nullptr;
  char* end = nullptr;
  volatile sig_atomic_t cut = 0;
};
// A source and a delta are mapped at once; more documents are read, not
// mapped.
constexpr int kGuardSlots = 4;
GuardedPages guarded[kGuardSlots];
struct sigaction previousAction {};
bool guardInstalled = false;
size_t pageBytes = 0;

// A bus error inside a mapped file's pages: the file became shorter. The
// rest of its pages become zeroes, so the access that faulted goes on. Any
// other bus error is handed back to the action the guard replaced.
void onBusError(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  char* const at = static_cast<char*>(info->si_addr);
  for (GuardedPages& g : guarded) {
    if (g.begin == nullptr || at < g.begin || at >= g.end) continue;
    char* const page = g.begin + static_cast<size_t>(at - g.begin) / pageBytes * pageBytes;
    if (mapZeroesAt(page, static_cast<size_t>(g.end - page)) == 0) {
      g.cut = 1;
      errno = savedErrno;
      return;
    }
    break;
  }
  // The access faults again, under the previous action.
  (void)setSignalAction(SIGBUS, previousAction);
  errno = savedErrno;
}

int installGuard() {
  if (guardInstalled) return 0;
  pageBytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (int err = setSignalHandler(SIGBUS, onBusError, &previousAction); err != 0) return err;
  guardInstalled = true;
  return 0;
}

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileMapping::~FileMapping() { unmap(); }

int FileMapping::map(int fd, size_t size, size_t padding) {
  unmap();
  if (int err = installGuard(); err != 0) return err;
  int slot = 0;
  while (slot < kGuardSlots && guarded[slot].begin != nullptr) ++slot;
  if (slot == kGuardSlots) return EMFILE;
  int err = 0;
  if ((err = statFd(fd, &stamp_)) != 0) return err;
  if (!S_ISREG(stamp_.st_mode) || static_cast<size_t>(stamp_.st_size) != size) return EAGAIN;
  file_ = duplicateFd(fd, &err);
  if (!file_.valid()) return err;
  // A whole number of huge pages, which the kernel places on a huge page
  // boundary: the file's pages can then be mapped whole where the kernel
  // holds them in huge pages.
  const size_t fileBytes = roundUp(size, pageBytes);
  length_ = roundUp(fileBytes + padding, kHugePageBytes);
  base_ = reservePages(length_, &err);
  if (base_ == nullptr) {
    file_.reset();
    return err;
  }
  if ((err = mapFileAt(fd, base_, fileBytes)) != 0 || (err = commitPages(base_ + fileBytes, length_ - fileBytes)) != 0) {
    unmap();
    return err;
  }
  guarded[slot].cut = 0;
  guarded[slot].end = base_ + fileBytes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded[slot].begin = base_;
  slot_ = slot;
  return 0;
}

int FileMapping::changed() const {
  if (base_ == nullptr) return 0;
  if (guarded[slot_].cut != 0) return EAGAIN;
  struct stat now {};
  if (statFd(file_.get(), &now) != 0 || now.st_size != stamp_.st_size || !sameTime(now.st_mtim, stamp_.st_mtim) ||
      !sameTime(now.st_ctim, stamp_.st_ctim)) {
    return EAGAIN;
  }
  return 0;
}

void FileMapping::unmap() {
  if (slot_ >= 0) {
    guarded[slot_].begin = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded[slot_].end = nullptr;
    slot_ = -1;
  }
  releasePages(base_, length_);
  base_ = nullptr;
  length_ = 0;
  file_.reset();
}

}  // namespace tarnwick
