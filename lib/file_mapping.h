#pragma once
// A large regular file's bytes seen through a read-only mapping rather than
// read into memory: no copy, and no fresh pages to clear (the pages are the
// ones the kernel already holds for the file).
//
// Another program may change the file while it is mapped. Bytes it writes
// show through the mapping, and pages past a new, shorter end fault
// (SIGBUS). A guard catches such a fault and maps zeroed pages over the
// rest of the mapping, so the access goes on; changed() then tells that
// the bytes seen are not the file as it was when mapped (cut short,
// written to, or grown since), and nothing made from them may be used.

#include <sys/stat.h>

#include <cstddef>

#include "lib/posix_file.h"

namespace tarnwick {

class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  // Maps the size bytes of the regular file open at fd, followed by padding
  // readable zero bytes, on a huge page boundary. fd stays the caller's.
  // Returns 0 or errno; on failure nothing stays mapped.
  int map(int fd, size_t size, size_t padding);

  const char* data() const { return base_; }
  bool mapped() const { return base_ != nullptr; }

  // 0 while the file is as it was when mapped; EAGAIN once it has been cut
  // short, written to or grown, or can no longer be looked at.
  int changed() const;

 private:
  void unmap();

  char* base_ = nullptr;
  size_t length_ = 0;  // the whole mapping, padding included
  int slot_ = -1;      // the guard's record of the file's pages
  UniqueFd file_;      // for looking at the file again
  struct stat stamp_ {};
};

}  // namespace tarnwick
