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

Error mapPages(size_t bytes, bool populate, char** p) {
  if (Error e = mapZeroed(bytes, p); !e.ok()) return e;
  if (bytes >= kHugePage) adviseHugePages(*p, bytes);
  if (populate) populatePages(*p, bytes);
  return Error();
}

Error remapPages(char* p, size_t oldBytes, size_t newBytes, char** moved) {
  if (Error e = remapZeroed(p, oldBytes, newBytes, moved); !e.ok()) return e;
  if (newBytes >= kHugePage) adviseHugePages(*moved, newBytes);
  return Error();
}

// An array of kScratchLarge or more is mapped straight from the kernel, in
// huge pages from 2 MiB on (smaller ones come from the heap). A mapping
// that fails is memory that cannot be had, as operator new reports it.
void* allocateScratch(size_t bytes) {
  if (bytes < kScratchLarge) return ::operator new(bytes);
  char* p = nullptr;
  if (!mapPages(scratchMapping(bytes), false, &p).ok()) throw std::bad_alloc();
  return p;
}

void freeScratch(void* p, size_t bytes) {
  if (bytes < kScratchLarge) {
    ::operator delete(p);
  } else {
    releasePages(static_cast<char*>(p), scratchMapping(bytes));
  }
}

}  // namespace tarnwick
