#pragma once
// The writer's output: room is reserved in advance, then bytes are stored
// through a raw pointer without further checks.
//
// Without a sink the buffer keeps the whole text in memory, in pages from
// the kernel that grow by remapping, without copying. With a sink it holds
// one chunk at a time and hands each full chunk to the sink, so writing a
// large document needs no second copy of it in memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/byte_scan.h"
#include "lib/tuning.h"

namespace tarnwick {

// Where a buffer's chunks go.
class ByteSink {
 public:
  virtual void consume(std::string_view bytes) = 0;

 protected:
  ~ByteSink() = default;
};

class OutputBuffer {
 public:
  static constexpr size_t kChunk = kOutputChunk;

  OutputBuffer() = default;
  explicit OutputBuffer(ByteSink* sink) : sink_(sink) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer();

  // Makes room for n more bytes and returns where they go.
  char* reserve(size_t n) {
    if (cap_ - size_ < n) makeRoom(n);
    return data_ + size_;
  }
  // Marks the bytes up to p (inside the reserved room) as written.
  void commit(char* p) { size_ = static_cast<size_t>(p - data_); }

  void append(std::string_view s) {
    char* p = reserve(s.size());
    copyBytes(p, s.data(), s.size());
    size_ += s.size();
  }

  // Hands the bytes held to the sink (none without a sink).
  void flush();
  // Every byte written so far, handed on or held.
  size_t total() const { return flushed_ + size_; }

  // The bytes held: all of them when there is no sink.
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void makeRoom(size_t n);

  ByteSink* sink_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t flushed_ = 0;
};

}  // namespace tarnwick
