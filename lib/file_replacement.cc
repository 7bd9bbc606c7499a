#include "lib/file_replacement.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace tarnwick {

namespace {

// Write-back of the temporary file starts every this many bytes, so that
// little is left for the final sync to wait for.
constexpr off_t kWriteBackChunk = off_t{8} << 20;

// The file that path leads to once symbolic links in its last component are
// followed: the path itself when it is no link (or names nothing), a
// dangling link's target for a file to be created. Returns 0 or errno.
int followLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstatPath(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = std::move(path);
      return 0;
    }
    std::string next;
    if (int err = readLink(path, &next); err != 0) return err;
    if (next.empty() || next[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    }
    path = std::move(next);
  }
  return ELOOP;
}

// What kUpdate writes to directly rather than replaces: anything but a
// regular file or a directory (which is refused).
bool writtenDirectly(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

}  // namespace

bool FileReplacement::writesDirectly(const std::string& path) {
  struct stat st {};
  return !path.empty() && statPath(path, &st) == 0 && writtenDirectly(st);
}

FileReplacement::~FileReplacement() {
  if (!committed_ && !tempName_.empty()) (void)unlinkAt(dir_.get(), tempName_);
}

int FileReplacement::open(const std::string& path, Mode mode) {
  if (path.empty()) return ENOENT;
  struct stat st {};
  // kUpdate looks at what the path leads to; the kernel follows every kind
  // of link, those under /proc to pipes and open files included.
  const int lookup = mode == Mode::kUpdate ? statPath(path, &st) : lstatPath(path, &st);
  if (lookup != 0 && lookup != ENOENT) return lookup;
  const bool exists = lookup == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  int err = 0;
  std::string target = path;
  if (mode == Mode::kUpdate) {
    if (exists && writtenDirectly(st)) {
      // A device, pipe or FIFO: written directly, never read back.
      out_ = openFile(path, O_WRONLY, 0, &err);
      stream_ = true;
      return out_.valid() ? 0 : err;
    }
    if (exists) {
      // Opened now, as the check that it may be written.
      dest_ = openFile(path, O_WRONLY, 0, &err);
      if (!dest_.valid()) return err;
      inPlace_ = st.st_nlink > 1;
      finalMode_ = st.st_mode & 07777;
    }
    // The new file goes beside the file the links lead to (a dangling
    // link's target is created).
    if (int e = followLinks(path, &target); e != 0) return e;
    struct stat found {};
    if (exists && (statPath(target, &found) != 0 || !sameEntry(found, st))) {
      // Reached only through a link that names no path (under /proc).
      return stageInMemory();
    }
  }
  if (!exists || mode == Mode::kRecreate) finalMode_ = 0666 & ~fileCreationMask();

  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  base_ = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base_.empty()) return EISDIR;
  dir_ = openFile(dir, O_RDONLY | O_DIRECTORY, 0, &err);
  if (dir_.valid()) err = openTemporary();
  if (err != 0) {
    // No temporary file can be made beside a destination that exists: it
    // is written in place, if it can be written.
    if (!exists) return err;
    renameError_ = err;
    if (!dest_.valid()) {
      dest_ = openFile(target, O_WRONLY, 0, &err);
      if (!dest_.valid()) return err;
    }
    return stageInMemory();
  }
  if (exists && mode == Mode::kUpdate && !inPlace_) {
    // The new file takes the old one's owner; where it cannot, the old file
    // is written in place and keeps its own.
    struct stat temp {};
    if (statFd(out_.get(), &temp) != 0 ||
        ((temp.st_uid != st.st_uid || temp.st_gid != st.st_gid) && changeOwner(out_.get(), st.st_uid, st.st_gid) != 0)) {
      inPlace_ = true;
    }
  }
  return 0;
}

int FileReplacement::stageInMemory() {
  // The new content waits in memory and is written in place.
  int err = 0;
  out_ = openMemoryFile(&err);
  if (!out_.valid()) return err;
  inPlace_ = true;
  return 0;
}

int FileReplacement::openTemporary() {
  int err = 0;
  out_ = openAt(dir_.get(), ".", O_TMPFILE | O_RDWR, 0600, &err);
  if (out_.valid()) {
    unnamed_ = true;
    return 0;
  }
  // A file system without unnamed files: a named one, removed unless it
  // becomes the destination.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryName(attempt);
    out_ = openAt(dir_.get(), name, O_CREAT | O_EXCL | O_RDWR, 0600, &err);
    if (out_.valid()) {
      tempName_ = name;
      return 0;
    }
    if (err != EEXIST) return err;
  }
  return err;
}

std::string FileReplacement::temporaryName(int attempt) const {
  return ".tarnwick-" + std::to_string(processId()) + "-" + std::to_string(attempt) + ".tmp";
}

int FileReplacement::write(const char* data, size_t n) {
  if (int err = writeAll(out_.get(), data, n); err != 0) return err;
  written_ += static_cast<off_t>(n);
  if (!stream_ && written_ - writeBackFrom_ >= kWriteBackChunk) {
    // Only a hint to the kernel: its failure is not the write's.
    (void)startWriteBack(out_.get(), writeBackFrom_, written_ - writeBackFrom_);
    writeBackFrom_ = written_;
  }
  return 0;
}

int FileReplacement::commit() {
  int err = 0;
  if (!stream_) err = inPlace_ ? writeInPlace() : linkAndRename();
  if (err == 0) committed_ = true;
  return err;
}

int FileReplacement::linkAndRename() {
  if (int err = changeMode(out_.get(), finalMode_); err != 0) return err;
  if (int err = syncData(out_.get()); err != 0) return err;
  if (unnamed_) {
    // Linked in only now, so that a kill while writing leaves nothing.
    int err = EEXIST;
    for (int attempt = 0; err == EEXIST && attempt < 100; ++attempt) {
      tempName_ = temporaryName(attempt);
      err = linkUnnamedAt(out_.get(), dir_.get(), tempName_);
    }
    if (err != 0) {
      tempName_.clear();
      return writeInPlace();
    }
  }
  if (int err = renameAt(dir_.get(), tempName_, base_); err != 0) {
    (void)unlinkAt(dir_.get(), tempName_);
    tempName_.clear();
    if (err != EXDEV && err != EBUSY && err != EPERM) return err;
    renameError_ = err;
    return writeInPlace();
  }
  tempName_.clear();
  // Some file systems cannot sync a directory: that is no failure of ours.
  const int err = syncAll(dir_.get());
  return err == EINVAL ? 0 : err;
}

int FileReplacement::writeInPlace() {
  int err = 0;
  if (!dest_.valid()) {
    dest_ = openAt(dir_.get(), base_, O_WRONLY | O_CREAT, 0666, &err);
    if (!dest_.valid()) return err;
  }
  struct stat temp {};
  if ((err = statFd(out_.get(), &temp)) != 0) return err;
  const off_t length = temp.st_size;
  // Nothing of the destination changes until its whole new length is sure
  // to fit.
  if (const off_t limit = fileSizeLimit(); limit >= 0 && length > limit) return EFBIG;
  if ((err = reserveRoom(dest_.get(), length)) != 0 && err != EOPNOTSUPP && err != ENOSYS) return err;
  if ((err = seekTo(out_.get(), 0)) != 0 || (err = seekTo(dest_.get(), 0)) != 0) return err;
  off_t copied = 0;
  if ((err = copyContents(out_.get(), dest_.get(), &copied).err) != 0) return err;
  if ((err = setFileSize(dest_.get(), length)) != 0) return err;
  return syncData(dest_.get());
}

}  // namespace tarnwick
