#pragma once
// A bump allocator for document nodes. Nodes are trivially destructible and
// live exactly as long as their document, so nothing is freed one by one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/tuning.h"

namespace tarnwick {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Uninitialised room for n objects of T, aligned for T.
  template <class T>
  T* allocate(size_t n) {
    static_assert(alignof(T) <= kAlign);
    return static_cast<T*>(allocateBytes(n * sizeof(T)));
  }
  void* allocateBytes(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(end_ - next_) < bytes) return allocateSlow(bytes);
    char* p = next_;
    next_ += bytes;
    return p;
  }
  // Gives back the tail of the most recent allocation, which started at p
  // and now needs only `bytes`.
  void shrinkLast(void* p, size_t bytes) {
    char* q = static_cast<char*>(p);
    if (q >= blockStart_ && q < end_) next_ = q + ((bytes + kAlign - 1) & ~(kAlign - 1));
  }
  // Says that about `bytes` of nodes are to come. From half a megabyte on,
  // blocks start at a huge page (one fault where small blocks take
  // hundreds).
  void expect(size_t bytes) {
    if (bytes >= (size_t{512} << 10) && blockSize_ < kLargeArenaBlock) blockSize_ = kLargeArenaBlock;
  }

  // Copies n objects of T into the arena.
  template <class T>
  T* copy(const T* src, size_t n) {
    if (n == 0) return nullptr;
    T* dst = allocate<T>(n);
    std::memcpy(static_cast<void*>(dst), src, n * sizeof(T));
    return dst;
  }

 private:
  static constexpr size_t kAlign = 8;
  struct Block {
    void* data;
    size_t bytes;
  };
  void* allocateSlow(size_t bytes);
  void* newBlock(size_t bytes);

  std::vector<Block> blocks_;
  char* blockStart_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t blockSize_ = kFirstArenaBlock;
};

}  // namespace tarnwick
