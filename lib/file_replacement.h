#pragma once
// Replacing a file whole or not at all.
//
// The new content goes into a temporary file in the destination's
// directory: an unnamed one (O_TMPFILE) where the file system allows it, so
// that a kill leaves nothing behind, else one created exclusively under an
// unpredictable name ".tarnwick-<random hex>.tmp". commit() makes it
// durable, links it in under such a name and renames it over the
// destination, then makes the directory durable. Until that rename the
// destination holds its old content; after it, the complete new content. A
// replacement dropped without commit() removes its temporary file and
// leaves the destination as it was.
//
// Every write of an existing regular destination holds an exclusive lock
// (flock) on the file the path names, from lock() (or open()) until the
// replacement goes: the lock is taken, then the path is looked up again
// and, should it name another file by then, taken on that one. A merge
// takes it before it reads its inputs, so that runs updating one file take
// turns and none loses another's update. While another run holds it,
// setWaitNotice's function is told, once.
//
// Where a rename would break what the user has, the destination is written
// in place instead: a file with more than one hard link, one whose owner or
// extended attributes the new file cannot take, one that rename cannot
// replace (EXDEV, EBUSY, EPERM: bind mounts), one in a directory that takes
// no new file. Then its whole new length is reserved (and checked against
// the file-size limit), so that a full disk or a limit leaves it
// untouched; the complete new content is made durable as its recovery
// file; that is copied over the destination, which is cut to length and
// synced, and only then is the recovery file removed. A crash in between
// leaves the whole result in the recovery file.
//
// The recovery file is named ".<name>.<device>-<inode>.tarnwick-new" (the
// destination's device and inode numbers in decimal; <name> shortened to
// keep the whole within 255 bytes), beside the destination, or in the
// current directory when the destination's directory takes no new file.
// It belongs to one file and to the run that made it: it is linked in
// only under a free name, never renamed over anything; it has the
// destination's owner and group and mode 0600; only its run removes it. A
// run that finds one for its destination or for a file it reads (an
// interrupted run's) writes nothing and says where it is.
//
// An existing regular file or FIFO in a sticky directory that everyone may
// write is not written when neither this user nor the directory's owner
// owns it (as the kernel refuses a shell's ">" there). Devices, pipes and
// FIFOs are written directly, opened write-only; so is a path that names
// one of the process's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), through that descriptor at its current offset: nothing
// is truncated, renamed over or replaced. A regular file or block device
// written so is synced. A socket is no destination.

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
    // umask, whatever stood there (a link, another file, an empty
    // directory); a device or FIFO is written into instead.
    kRecreate,
  };

  // Told the path of a destination whose lock another run holds, just
  // before the wait for it (nullptr: no one is told).
  using WaitNotice = void (*)(const std::string& path);
  static void setWaitNotice(WaitNotice notice);

  // The name of the recovery file of the file st (device and inode) named
  // name in its directory.
  static std::string recoveryName(const std::string& name, const struct stat& st);

  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // The first step of open(), for a caller that reads before it writes:
  // looks path up and takes the lock on an existing regular destination.
  // Returns none, or the error that says that an earlier run's recovery
  // file for the destination is there (to follow "open <path>: "). Any
  // other error is open()'s, which must follow with the same path and
  // mode.
  Error lock(const std::string& path, Mode mode);

  // After lock(): none, or the error that says that an earlier run's
  // recovery file for the file at path, which the caller reads, is there,
  // or the error of a lookup of path or of that file that failed. A run
  // that is writing that file in place is waited for.
  Error checkInput(const std::string& path) const;

  // Prepares the replacement of path (taking the lock first unless lock()
  // did). Returns none, or the error that opening the destination met (its
  // code() EISDIR for a directory, ENOENT for the empty path or a missing
  // directory, EACCES for another's file in a sticky directory, EBADF for
  // a descriptor of this process that is not open for writing, and so
  // on), or the recovery-file error of lock(). kRecreate takes an empty
  // directory too: it is removed once the new file is ready to take its
  // place (commit() fails with EISDIR, and renameError() says why, when
  // it cannot be).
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

  // After a failed commit(): the path of the recovery file that is left,
  // holding the whole new content (the destination may have been changed
  // part-way); empty when there is none.
  const std::string& keptCopy() const { return keptCopy_; }

  // After a failed commit(): whether the destination holds the complete new
  // content all the same (a step after it failed: syncing the directory
  // after the rename, removing the recovery file).
  bool contentInPlace() const { return contentInPlace_; }

  // Whether the destination is a directory that the new file replaces.
  bool replacesDirectory() const { return directory_; }

 private:
  // How open() writes the destination.
  enum class Way {
    kOwnDescriptor,   // through a descriptor of this process
    kStream,          // into a device, pipe or FIFO
    kUnnamedInPlace,  // in place: a file no path names
    kReplaced,        // replaced by a new file (or in place where none can be)
  };

  Error lookUp();
  Error lockDestination(bool* moved);
  Error classify(Way* way);
  Error openOwnDescriptor();
  Error openStream();
  Error openUnnamedInPlace();
  Error openReplacement();
  Error openInPlaceInstead(Error staging);
  Error copyOwnerAndAttributes();
  Error openStaging(const std::string& dir);
  Error openTemporary();
  Error publish();
  Error publishRecovery(const std::string& name);
  Error removeRecovery(const std::string& name);
  Error linkAndRename();
  Error writeInPlace();
  Error openWritable();
  int destFd() const { return destWrite_.valid() ? destWrite_.get() : dest_.get(); }

  std::string path_;           // the destination as given
  Mode mode_ = Mode::kUpdate;
  bool looked_ = false;        // lock() has run
  Error pending_;              // what lock() met, for open() to return
  int own_ = -1;               // the descriptor of ours that path_ names
  bool exists_ = false;
  struct stat st_ {};          // the destination, when it exists
  bool unnamedTarget_ = false; // reached through a link that names no path
  bool locked_ = false;        // dest_ holds the lock
  bool directory_ = false;     // an (empty) directory to replace
  int stream_ = -1;            // written directly: a device, pipe or FIFO, or a descriptor of ours
  UniqueFd streamOwned_;       // stream_ when we opened it
  bool inPlace_ = false;       // written into the destination at commit
  bool contentInPlace_ = false;
  UniqueFd out_;               // the temporary file
  UniqueFd dest_;              // the existing destination: locked, opened for writing where it can be
  bool destWritable_ = false;
  UniqueFd destWrite_;         // a writable one when dest_ is not
  UniqueFd dir_;               // the directory of the temporary file
  std::string dirPath_;        // its path, for the recovery file's
  bool dataSynced_ = false;    // out_'s data is on stable storage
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
// content when one is left; when the destination holds the new content
// all the same, it says so ("the new content is in place, but ...").
Error commitError(const std::string& path, const Error& e, const FileReplacement& file);

}  // namespace tarnwick
