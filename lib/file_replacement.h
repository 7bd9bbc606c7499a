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
// in place instead: a file with more than one hard link, one whose owner or
// extended attributes the new file cannot take, one that rename cannot
// replace (EXDEV, EBUSY, EPERM: bind mounts, sticky directories), one in a
// directory that takes no new file. Then, holding an exclusive lock on the
// destination (so two runs never mix their bytes), the complete new content
// is first made durable under the visible name ".<name>.tarnwick-new" beside
// it (in the current directory when the destination's directory takes no
// new file), then copied over the destination, which is synced, and only
// then is that recovery file removed. A crash in between leaves the whole
// result there. Its whole new length is reserved in the destination first
// (and checked against the file-size limit), so a full disk or a limit
// leaves the destination untouched.
//
// Devices, pipes, FIFOs and sockets are written directly, opened
// write-only; so is a path that names one of the process's own descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), through that descriptor at its
// current offset: nothing is truncated, renamed over or replaced.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "lib/error.h"
#include "lib/os.h"

namespace tarnwick {

class FileReplacement {
 public:
  enum class Mode {
    // The file the path leads to gets the new content: symbolic links are
    // followed, and the file keeps its permission bits, owner, extended
    // attributes and hard links. A new file gets 0666 less the umask.
    kUpdate,
    // The entry at the path itself becomes a new file with 0666 less the
    // umask, whatever stood there (a link, another file); a device, FIFO or
    // socket is written into instead.
    kRecreate,
  };

  // The name of the recovery file for a destination named name.
  static std::string recoveryName(const std::string& name) { return "." + name + ".tarnwick-new"; }

  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Prepares the replacement of path. Returns none, or the system error
  // that opening the destination met (its code() EISDIR for a directory,
  // ENOENT for the empty path or a missing directory, EBADF for a
  // descriptor of this process that is not open for writing, and so on).
  Error open(const std::string& path, Mode mode);

  // Appends bytes to the new content. Returns none or the write's error.
  Error write(const char* data, size_t n);
  // Where new content may also be copied to directly, at its current
  // offset.
  int fd() const { return stream_ >= 0 ? stream_ : out_.get(); }

  // Puts the new content in place, on stable storage. Returns none, or the
  // error of the call that failed.
  Error commit();

  // Why an existing destination could not be replaced by a new file (no
  // temporary file could be made beside it, or rename refused), so that it
  // is written in place, or not at all when open() failed; none otherwise.
  // Known after open(), or after commit() for a refused rename.
  const Error& renameError() const { return renameError_; }

  // After a failed commit(): the path of the recovery file that holds the
  // whole new content when the destination may have been changed part-way;
  // empty when the destination is as it was.
  const std::string& keptCopy() const { return keptCopy_; }

 private:
  Error openStaging(const std::string& dir);
  Error openTemporary();
  std::string temporaryName(int attempt) const;
  Error publish(const std::string& name);
  Error linkAndRename();
  Error writeInPlace();

  int stream_ = -1;            // written directly: a device, pipe or FIFO, or a descriptor of ours
  UniqueFd streamOwned_;       // stream_ when we opened it
  bool inPlace_ = false;       // written into the destination at commit
  bool committed_ = false;
  UniqueFd out_;               // the temporary file
  UniqueFd dest_;              // the existing destination, when written in place
  UniqueFd dir_;               // the directory of the temporary file
  std::string dirPath_;        // its path, for the recovery file's
  bool besideDestination_ = false;  // dir_ is the destination's directory
  std::string target_;         // the destination, symbolic links followed
  std::string base_;           // the destination's name in its directory
  std::string tempName_;       // a named temporary file to remove, if any
  bool unnamed_ = false;       // out_ is an O_TMPFILE file
  mode_t finalMode_ = 0;       // the permission bits the new file gets
  Error renameError_;
  std::string keptCopy_;
};

// The error of a failed commit() of file, the replacement of path: the
// "write" path error, naming the recovery file that holds the whole new
// content when the destination may have been changed part-way.
Error commitError(const std::string& path, const Error& e, const FileReplacement& file);

}  // namespace tarnwick
