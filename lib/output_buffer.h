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
    if (static_cast<size_t>(limit_ - next_) < n) makeRoom(n);
    return next_;
  }
  // Marks the bytes up to p (inside the reserved room) as written.
  void commit(char* p) { next_ = p; }

  void append(std::string_view s) {
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    next_ = p + s.size();
  }

  // Hands the bytes held to the sink (none without a sink).
  void flush();
  // Every byte written so far, handed on or held.
  size_t total() const { return flushed_ + size(); }

  // The bytes held: all of them when there is no sink.
  const char* data() const { return data_; }
  size_t size() const { return static_cast<size_t>(next_ - data_); }
  std::string_view view() const { return {data_, size()}; }

 private:
  void makeRoom(size_t n);

  ByteSink* sink_ = nullptr;
  char* data_ = nullptr;   // the held bytes start here
  char* next_ = nullptr;   // and end here, where the next ones go
  char* limit_ = nullptr;  // the end of the room
  size_t flushed_ = 0;
};

}  // namespace tarnwick
