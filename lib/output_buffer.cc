/*
 * Drains or grows the buffer once reserve finds too little room: with a sink the held bytes go out
 * first, and the mapping grows only if it is still too small.
 */
#include "lib/output_buffer.h"

#include <new>

#include "lib/page_memory.h"

namespace tarnwick {

OutputBuffer::~OutputBuffer() { unmapPages(data_, static_cast<size_t>(limit_ - data_)); }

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
  // Without a sink, 200 KiB held of 256 KiB and n = 100 KiB leave only 56 KiB, so grown doubles to
  // 512 KiB.
  size_t grown = cap < kChunk ? kChunk : cap;
  while (grown - size < n) grown *= 2;
  void* p = data_ == nullptr ? mapPages(grown) : remapPages(data_, cap, grown);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  next_ = data_ + size;
  limit_ = data_ + grown;
}

}  // namespace tarnwick
