#pragma once
// A growable byte buffer for the writer: room is reserved in advance, then
// bytes are stored through a raw pointer without further checks.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace tarnwick {

class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { std::free(data_); }

  // Makes room for n more bytes and returns where they go.
  char* reserve(size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_ + size_;
  }
  // Marks the bytes up to p (inside the reserved room) as written.
  void commit(char* p) { size_ = static_cast<size_t>(p - data_); }

  void append(std::string_view s) {
    char* p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void grow(size_t n) {
    size_t cap = cap_ < 4096 ? 4096 : cap_;
    while (cap - size_ < n) cap *= 2;
    void* p = std::realloc(data_, cap);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = cap;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace tarnwick
