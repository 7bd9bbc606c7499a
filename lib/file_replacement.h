#pragma once
// Replacing a file whole or not at all.
//
// The new content goes into a temporary file in the destination's
// directory: an unnamed one (O_TMPFILE) where the file system allows it, so
// that a kill leaves nothing behind. commit() makes it durable, links it in
// under a temporary name and renames it over the destination, then makes
// the directory durable. Until that rename the destination holds its old
// content; after it, the complete new content. A replacement dropped
// without commit() removes its temporary file and leaves the destination
// as it was.
//
// Where a rename would break what the user has, the destination is written
// in place instead, after its new content is complete in the temporary
// file: its whole new length is reserved first (and checked against the
// file-size limit), so a full disk or a limit leaves it untouched. That is
// the case for a file with more than one hard link, one whose owner the
// temporary file cannot take, and one that rename cannot replace (EXDEV,
// EBUSY, EPERM: bind mounts, sticky directories). Devices, pipes and FIFOs
// are written directly, opened write-only.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "lib/posix_file.h"

namespace tarnwick {

class FileReplacement {
 public:
  enum class Mode {
    // The file the path leads to gets the new content: symbolic links are
    // followed, and the file keeps its permission bits, owner and hard
    // links. A new file gets 0666 less the umask.
    kUpdate,
    // The entry at the path itself becomes a new file with 0666 less the
    // umask, whatever stood there (a link, a device, another file).
    kRecreate,
  };

  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Prepares the replacement of path. Returns 0, or the errno that opening
  // the destination met (EISDIR for a directory, ENOENT for the empty path
  // or a missing directory, and so on).
  int open(const std::string& path, Mode mode);

  // Whether open(path, Mode::kUpdate) would write to path directly (a
  // device, pipe or FIFO): bytes written there cannot be taken back, so
  // they must be final when they are written.
  static bool writesDirectly(const std::string& path);

  // Appends bytes to the new content. Returns 0 or errno.
  int write(const char* data, size_t n);
  // Where new content may also be copied to directly, at its current
  // offset.
  int fd() const { return out_.get(); }

  // Puts the new content in place, on stable storage. Returns 0 or errno.
  int commit();

  // Why an existing destination could not be replaced by a new file (no
  // temporary file could be made beside it, or rename refused), so that it
  // is written in place, or not at all when open() failed; 0 otherwise.
  // Known after open(), or after commit() for a refused rename.
  int renameError() const { return renameError_; }

 private:
  int openTemporary();
  int stageInMemory();
  std::string temporaryName(int attempt) const;
  int linkAndRename();
  int writeInPlace();

  bool stream_ = false;        // a device, pipe or FIFO written directly
  bool inPlace_ = false;       // written into the destination at commit
  bool committed_ = false;
  UniqueFd out_;               // the temporary file, or the stream
  UniqueFd dest_;              // the existing destination, when written in place
  UniqueFd dir_;               // the destination's directory
  std::string base_;           // the destination's name in dir_
  std::string tempName_;       // a named temporary file to remove, if any
  bool unnamed_ = false;       // out_ is an O_TMPFILE file
  mode_t finalMode_ = 0;       // the permission bits the new file gets
  off_t written_ = 0;
  off_t writeBackFrom_ = 0;    // start of the bytes not yet handed to write-back
  int renameError_ = 0;
};

}  // namespace tarnwick
