#include "lib/arena.h"

#include <new>

namespace tarnwick {

Arena::~Arena() {
  for (void* b : blocks_) ::operator delete(b);
}

void* Arena::allocateSlow(size_t bytes) {
  // Blocks double up to 64 MiB. A request larger than a quarter block gets
  // a block of its own, so the tail of the current block stays in use.
  if (blockSize_ < (size_t{64} << 20)) blockSize_ *= 2;
  if (bytes > blockSize_ / 4) {
    void* b = ::operator new(bytes);
    blocks_.push_back(b);
    return b;
  }
  void* b = ::operator new(blockSize_);
  blocks_.push_back(b);
  blockStart_ = static_cast<char*>(b);
  next_ = blockStart_ + bytes;
  end_ = blockStart_ + blockSize_;
  return blockStart_;
}

}  // namespace tarnwick
