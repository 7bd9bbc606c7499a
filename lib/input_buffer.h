#pragma once
// The bytes of one document file, read into one contiguous buffer that never
// moves, so views into it stay valid while more is read.
//
// A regular file is read in one pass into memory the process owns, so the
// document is the file as it was read, whatever another program does to it
// afterwards. Any other source (a pipe, a FIFO, a device) is read on
// demand: the reader asks for more only when it needs the next byte, so a
// source that stays open or never ends is read only as far as the first
// value requires. The buffer reserves address space up front and commits
// memory as it fills, up to a bound: about a regular file's size,
// streamLimit bytes for any other source.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/tuning.h"

namespace tarnwick {

class InputBuffer {
 public:
  // 4 GiB: far beyond any configuration file, and still short of exhausting
  // the memory of a machine that pipes an endless source in.
  static constexpr size_t kDefaultStreamLimit = size_t{4} << 30;
  // Bytes past the data that are always readable, so scanners may load
  // whole words near the end.
  static constexpr size_t kPadding = 64;

  explicit InputBuffer(size_t streamLimit = kDefaultStreamLimit) : streamLimit_(streamLimit) {}
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer();

  // Starts reading fd, which stays owned by the caller and must stay open
  // while more() is called: a regular file is read whole now. Returns none,
  // or the error of the call that failed.
  Error start(int fd);
  // Starts with a copy of bytes already in memory, and nothing more to read.
  // Returns none, or the error of the mapping that failed.
  Error startFromMemory(std::string_view bytes);
  // Reads more bytes after the current end. Returns true when some arrived;
  // false at end of file or on failure (then error() is set).
  bool more();
  // Stops reading: no further more() touches the file.
  void finish() { fd_ = -1; }

  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  // The size a regular file had when reading started; 0 for other sources.
  size_t fileSize() const { return fileSize_; }
  // Why more() stopped early: the error of the read or commit that failed,
  // "file too large" (EFBIG) when the bound was reached; none otherwise.
  const Error& error() const { return error_; }

 private:
  Error commit(size_t bytes);

  size_t streamLimit_;
  int fd_ = -1;
  char* data_ = nullptr;
  size_t reserved_ = 0;
  size_t committed_ = 0;
  size_t size_ = 0;
  size_t fileSize_ = 0;
  size_t chunk_ = kFirstStreamChunk;
  Error error_;
};

}  // namespace tarnwick
