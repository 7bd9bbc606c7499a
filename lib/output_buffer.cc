/*
 * Holds written bytes between data_ and next_; a reservation that does not fit first empties them
 * into the sink, if there is one, then grows the mapping if needed.
 */
#include "lib/output_buffer.h"

#include <new>

#include "lib/os.h"
#include "lib/page_memory.h"

namespace tarnwick {

OutputBuffer::~OutputBuffer() { releasePages(data_, static_cast<size_t>(limit_ - data_)); }

void OutputBuffer::flush() {
  if (sink_ == nullptr || next_ == data_) return;
  sink_->consume(view());
  flushed_ += size();
  next_ = data_;
}

void OutputBuffer::makeRoom(size_t n) {
  const size_t cap = static_cast<size_t>(limit_ - data_);
  if (sink_ != nullptr) {
    flush();
    if (cap >= n) return;
  }
  const size_t size = this->size();
  // With no room yet, n = 300 KiB starts at 256 KiB and doubles once to 512 KiB.
  size_t grown = cap < kChunk ? kChunk : cap;
  while (grown - size < n) grown *= 2;
  // Room that cannot be mapped is memory that cannot be had.
  char* p = nullptr;
  if (!(data_ == nullptr ? mapPages(grown, true, &p) : remapPages(data_, cap, grown, &p)).ok()) {
    throw std::bad_alloc();
  }
  data_ = p;
  // Remapping may move the bytes, so next_ is rebuilt from the saved size.
  next_ = data_ + size;
  limit_ = data_ + grown;
}

}  // namespace tarnwick
