#include "lib/arena.h"

#include <new>

#include "lib/os.h"
#include "lib/page_memory.h"

namespace tarnwick {

Arena::~Arena() {
  for (const Block& b : blocks_) releasePages(static_cast<char*>(b.data), b.bytes);
}

void* Arena::newBlock(size_t bytes) {
  // Not faulted in ahead: the tail of the last block may never be used. A
  // block that cannot be mapped is memory that cannot be had.
  char* b = nullptr;
  if (!mapPages(bytes, false, &b).ok()) throw std::bad_alloc();
  blocks_.push_back({b, bytes});
  return b;
}

void* Arena::allocateSlow(size_t bytes) {
  // Blocks double up to 16 MiB, so the unused tail of the last one stays
  // small. A request larger than a quarter block gets a block of its own,
  // so the tail of the current block stays in use.
  if (blockSize_ < kMaxArenaBlock) blockSize_ *= 2;
  if (bytes > blockSize_ / 4) return newBlock(bytes);
  void* b = newBlock(blockSize_);
  blockStart_ = static_cast<char*>(b);
  next_ = blockStart_ + bytes;
  end_ = blockStart_ + blockSize_;
  return blockStart_;
}

}  // namespace tarnwick
