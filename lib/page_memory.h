#pragma once
// Large anonymous memory straight from the kernel, asked to be backed by
// huge pages: a 60 MB document then costs a few dozen page faults instead of
// tens of thousands.

#include <cstddef>
#include <new>
#include <vector>

#include "lib/error.h"

namespace tarnwick {

// Maps bytes of zeroed read-write memory: none and *p filled, or the
// mapping's error. populate faults it all in at once (for memory about to
// be filled); otherwise pages arrive as they are touched, so untouched ones
// cost nothing. releasePages (lib/os.h) gives it back.
Error mapPages(size_t bytes, bool populate, char** p);
// Grows or shrinks a mapping, moving it when needed: none and *moved filled
// with its new address, or the error (the old mapping then stays). Pages it
// adds arrive as they are touched.
Error remapPages(char* p, size_t oldBytes, size_t newBytes, char** moved);

// Room for working arrays that may grow large (the reader's stacks, the
// merge's indexes): from 64 KiB on, straight from the kernel, in huge
// pages from 2 MiB on, its pages arriving as they are touched; smaller
// requests come from the heap. Throws std::bad_alloc like operator new.
void* allocateScratch(size_t bytes);
void freeScratch(void* p, size_t bytes);

// A standard allocator for such arrays: std::vector<T, ScratchAllocator<T>>.
template <class T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateScratch(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { freeScratch(p, n * sizeof(T)); }
  friend bool operator==(ScratchAllocator, ScratchAllocator) { return true; }
};
template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

}  // namespace tarnwick
