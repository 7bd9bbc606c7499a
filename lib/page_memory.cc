#include "lib/page_memory.h"

#include <sys/mman.h>

namespace tarnwick {

void* mapPages(size_t bytes, bool populate) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  adviseHugePages(p, bytes);
  if (populate) populatePages(p, bytes);
  return p;
}

void* remapPages(void* p, size_t oldBytes, size_t newBytes) {
  void* q = ::mremap(p, oldBytes, newBytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) return nullptr;
  adviseHugePages(q, newBytes);
  if (newBytes > oldBytes) populatePages(static_cast<char*>(q) + oldBytes, newBytes - oldBytes);
  return q;
}

void unmapPages(void* p, size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes);
}

void adviseHugePages(void* p, size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (bytes >= kHuge) ::madvise(p, bytes, MADV_HUGEPAGE);
}

void populatePages(void* p, size_t bytes) { ::madvise(p, bytes, MADV_POPULATE_WRITE); }

}  // namespace tarnwick
