#include "lib/page_memory.h"

#include <new>

#include "lib/os.h"
#include "lib/tuning.h"

namespace tarnwick {

namespace {

constexpr size_t kHugePage = kHugePageBytes;

// An array smaller than a huge page gets small pages: a huge page would
// bring in 2 MiB for it.
size_t scratchMapping(size_t bytes) {
  const size_t unit = bytes < kHugePage ? size_t{4096} : kHugePage;
  return (bytes + unit - 1) & ~(unit - 1);
}

}  // namespace

void* mapPages(size_t bytes, bool populate) {
  char* p = nullptr;
  if (!mapZeroed(bytes, &p).ok()) return nullptr;
  if (bytes >= kHugePage) adviseHugePages(p, bytes);
  if (populate) populatePages(p, bytes);
  return p;
}

void* remapPages(void* p, size_t oldBytes, size_t newBytes) {
  char* q = nullptr;
  if (!remapZeroed(static_cast<char*>(p), oldBytes, newBytes, &q).ok()) return nullptr;
  if (newBytes >= kHugePage) adviseHugePages(q, newBytes);
  return q;
}

void unmapPages(void* p, size_t bytes) { releasePages(static_cast<char*>(p), bytes); }

// An array of kScratchLarge or more is mapped straight from the kernel, in
// huge pages from 2 MiB on (smaller ones come from the heap).
void* allocateScratch(size_t bytes) {
  if (bytes < kScratchLarge) return ::operator new(bytes);
  void* p = mapPages(scratchMapping(bytes), false);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void freeScratch(void* p, size_t bytes) {
  if (bytes < kScratchLarge) {
    ::operator delete(p);
  } else {
    unmapPages(p, scratchMapping(bytes));
  }
}

}  // namespace tarnwick
