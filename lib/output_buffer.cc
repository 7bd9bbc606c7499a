#include "lib/output_buffer.h"

#include <new>

#include "lib/page_memory.h"

namespace tarnwick {

OutputBuffer::~OutputBuffer() { unmapPages(data_, cap_); }

void OutputBuffer::flush() {
  if (sink_ == nullptr || size_ == 0) return;
  sink_->consume(view());
  flushed_ += size_;
  size_ = 0;
}

void OutputBuffer::makeRoom(size_t n) {
  if (sink_ != nullptr) {
    flush();
    if (cap_ >= n) return;
  }
  size_t cap = cap_ < kChunk ? kChunk : cap_;
  while (cap - size_ < n) cap *= 2;
  void* p = data_ == nullptr ? mapPages(cap) : remapPages(data_, cap_, cap);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  cap_ = cap;
}

}  // namespace tarnwick
