#include "lib/file_replacement.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "lib/os_error.h"

namespace tarnwick {

namespace {

// Write-back of the temporary file starts every this many bytes, so that
// little is left for the final sync to wait for.
constexpr off_t kWriteBackChunk = off_t{8} << 20;

// path resolved against the directory of link, a symbolic link's text.
std::string besideLink(const std::string& link, std::string path) {
  if (path.empty() || path[0] != '/') {
    const size_t slash = link.rfind('/');
    if (slash != std::string::npos) path.insert(0, link, 0, slash + 1);
  }
  return path;
}

// The file that path leads to once symbolic links in its last component are
// followed: the path itself when it is no link (or names nothing), a
// dangling link's target for a file to be created. Returns 0 or errno.
int followLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    const int err = lstatPath(path, &st);
    if (err != 0 && err != ENOENT) return err;
    if (err == ENOENT || !S_ISLNK(st.st_mode)) {
      *target = std::move(path);
      return 0;
    }
    std::string next;
    if (int e = readLink(path, &next); e != 0) return e;
    path = besideLink(path, std::move(next));
  }
  return ELOOP;
}

// The number that text holds in decimal, or -1.
int descriptorNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// path with repeated slashes and "." components taken out.
std::string tidy(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() || path[0] == '/') out += '/';
      out.append(part);
    }
    i = j + 1;
  }
  return out.empty() && !path.empty() && path[0] == '/' ? "/" : out;
}

// In *fd, the descriptor of this process that path names, directly or
// through symbolic links: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N or /proc/<our pid>/fd/N; -1 for
// any other path. Returns 0 or the errno of a lookup that failed.
int ownDescriptor(std::string path, int* fd) {
  *fd = -1;
  const std::string pid = "/proc/" + std::to_string(processId()) + "/fd/";
  for (int hops = 0; hops < 40; ++hops) {
    const std::string p = tidy(path);
    if (p == "/dev/stdin" || p == "/dev/stdout" || p == "/dev/stderr") {
      *fd = p == "/dev/stdin" ? 0 : p == "/dev/stdout" ? 1 : 2;
      return 0;
    }
    for (std::string_view dir : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                 std::string_view("/proc/thread-self/fd/"), std::string_view(pid)}) {
      if (p.starts_with(dir)) {
        *fd = descriptorNumber(std::string_view(p).substr(dir.size()));
        return 0;
      }
    }
    struct stat st {};
    const int err = lstatPath(p, &st);
    if (err == ENOENT || err == ENOTDIR || (err == 0 && !S_ISLNK(st.st_mode))) return 0;
    if (err != 0) return err;
    std::string next;
    if (int e = readLink(p, &next); e != 0) return e;
    path = besideLink(p, std::move(next));
  }
  return ELOOP;
}

// What is written into rather than replaced: a device, FIFO or socket.
bool writtenInto(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileReplacement::~FileReplacement() {
  if (!committed_ && !tempName_.empty()) (void)unlinkAt(dir_.get(), tempName_);
}

int FileReplacement::open(const std::string& path, Mode mode) {
  if (path.empty()) return ENOENT;
  int own = -1;
  if (int e = ownDescriptor(path, &own); e != 0) return e;
  if (own >= 0) {
    int err = 0;
    const int flags = openFlags(own, &err);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return EBADF;
    stream_ = own;
    return 0;
  }
  struct stat st {};
  // kUpdate looks at what the path leads to; the kernel follows every kind
  // of link, those under /proc to pipes and open files included.
  const int lookup = mode == Mode::kUpdate ? statPath(path, &st) : lstatPath(path, &st);
  if (lookup != 0 && lookup != ENOENT) return lookup;
  const bool exists = lookup == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  int err = 0;
  if (exists && writtenInto(st)) {
    // A device, pipe, FIFO or socket: written directly, never read back.
    streamOwned_ = openFile(path, O_WRONLY, 0, &err);
    stream_ = streamOwned_.get();
    return streamOwned_.valid() ? 0 : err;
  }
  target_ = path;
  if (mode == Mode::kUpdate) {
    if (exists) {
      // Opened now, as the check that it may be written.
      dest_ = openFile(path, O_WRONLY, 0, &err);
      if (!dest_.valid()) return err;
      inPlace_ = st.st_nlink > 1;
      finalMode_ = st.st_mode & 07777;
    }
    // The new file goes beside the file the links lead to (a dangling
    // link's target is created).
    if (int e = followLinks(path, &target_); e != 0) return e;
    struct stat found {};
    if (exists && (statPath(target_, &found) != 0 || !sameEntry(found, st))) {
      // Reached only through a link that names no path (another process's
      // descriptor under /proc): written in place, the recovery file kept
      // in the current directory.
      inPlace_ = true;
      base_ = path.substr(path.rfind('/') + 1);
      return openStaging(".");
    }
  }
  if (!exists || mode == Mode::kRecreate) finalMode_ = 0666 & ~fileCreationMask();
  const size_t slash = target_.rfind('/');
  base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base_.empty()) return EISDIR;
  if ((err = openStaging(directoryOf(target_))) != 0) {
    // No temporary file can be made beside a destination that exists: it
    // is written in place, if it can be written, its recovery file kept in
    // the current directory.
    if (!exists) return err;
    renameError_ = err;
    if (!dest_.valid()) {
      int openErr = 0;
      dest_ = openFile(target_, O_WRONLY, 0, &openErr);
      if (!dest_.valid()) return openErr;
    }
    inPlace_ = true;
    return openStaging(".") == 0 ? 0 : err;
  }
  besideDestination_ = true;
  if (exists && mode == Mode::kUpdate && !inPlace_) {
    // The new file takes the old one's owner and extended attributes (ACLs
    // and security labels among them); where it cannot, the old file is
    // written in place and keeps its own.
    struct stat temp {};
    if (statFd(out_.get(), &temp) != 0 ||
        ((temp.st_uid != st.st_uid || temp.st_gid != st.st_gid) &&
         changeOwner(out_.get(), st.st_uid, st.st_gid) != 0) ||
        copyAttributes(dest_.get(), out_.get()) != 0) {
      inPlace_ = true;
    }
  }
  return 0;
}

int FileReplacement::openStaging(const std::string& dir) {
  int err = 0;
  dir_ = openFile(dir, O_RDONLY | O_DIRECTORY, 0, &err);
  if (!dir_.valid()) return err;
  dirPath_ = dir;
  return openTemporary();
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
  if (stream_ >= 0) return writeAll(stream_, data, n);
  if (int err = writeAll(out_.get(), data, n); err != 0) return err;
  written_ += static_cast<off_t>(n);
  if (written_ - writeBackFrom_ >= kWriteBackChunk) {
    // Only a hint to the kernel: its failure is not the write's.
    (void)startWriteBack(out_.get(), writeBackFrom_, written_ - writeBackFrom_);
    writeBackFrom_ = written_;
  }
  return 0;
}

int FileReplacement::commit() {
  int err = 0;
  if (stream_ >= 0) {
    // A regular file behind a descriptor of ours is synced; pipes,
    // terminals and devices have nothing to sync.
    struct stat st {};
    err = statFd(stream_, &st);
    if (err == 0 && S_ISREG(st.st_mode)) err = syncData(stream_);
  } else {
    err = inPlace_ ? writeInPlace() : linkAndRename();
  }
  if (err == 0) committed_ = true;
  return err;
}

// Makes the temporary file durable under name in its directory, replacing
// whatever had that name. Returns 0 or errno.
int FileReplacement::publish(const std::string& name) {
  if (int err = syncData(out_.get()); err != 0) return err;
  if (unnamed_) {
    // Linked in only now, so that a kill while writing leaves nothing.
    int err = EEXIST;
    for (int attempt = 0; err == EEXIST && attempt < 100; ++attempt) {
      tempName_ = temporaryName(attempt);
      err = linkUnnamedAt(out_.get(), dir_.get(), tempName_);
    }
    unnamed_ = false;
    if (err != 0) {
      tempName_.clear();
      return err;
    }
  }
  if (int err = renameAt(dir_.get(), tempName_, name); err != 0) return err;
  tempName_.clear();
  // Some file systems cannot sync a directory: that is no failure of ours.
  const int err = syncAll(dir_.get());
  return err == EINVAL ? 0 : err;
}

int FileReplacement::linkAndRename() {
  if (int err = changeMode(out_.get(), finalMode_); err != 0) return err;
  const int err = publish(base_);
  if (err == EXDEV || err == EBUSY || err == EPERM) {
    // rename cannot replace this entry: it is written in place, the
    // temporary file (still beside it) serving as its recovery file.
    renameError_ = err;
    if (!dest_.valid()) {
      int openErr = 0;
      dest_ = openAt(dir_.get(), base_, O_WRONLY, 0, &openErr);
      if (!dest_.valid()) return openErr;
    }
    return writeInPlace();
  }
  return err;
}

int FileReplacement::writeInPlace() {
  int err = 0;
  // One run at a time writes the destination (and its recovery file).
  if ((err = lockExclusive(dest_.get())) != 0) return err;
  struct stat temp {};
  if ((err = statFd(out_.get(), &temp)) != 0) return err;
  const off_t length = temp.st_size;
  // Nothing of the destination changes until its whole new length is sure
  // to fit.
  if (const off_t limit = fileSizeLimit(); limit >= 0 && length > limit) return EFBIG;
  if ((err = reserveRoom(dest_.get(), length)) != 0 && err != EOPNOTSUPP && err != ENOSYS) return err;
  // The whole new content durable under a visible name first.
  const std::string recovery = recoveryName(base_);
  if ((err = publish(recovery)) != 0) return err;
  const std::string recoveryPath = besideDestination_ && dirPath_ != "." ? dirPath_ + "/" + recovery : recovery;
  keptCopy_ = recoveryPath;
  if ((err = seekTo(out_.get(), 0)) != 0 || (err = seekTo(dest_.get(), 0)) != 0) return err;
  off_t copied = 0;
  if ((err = copyContents(out_.get(), dest_.get(), &copied).err) != 0) return err;
  if ((err = setFileSize(dest_.get(), length)) != 0) return err;
  if ((err = syncData(dest_.get())) != 0) return err;
  keptCopy_.clear();
  // The destination is whole and durable: the recovery file has served.
  // Should its removal fail, it holds the same bytes as the destination.
  (void)unlinkAt(dir_.get(), recovery);
  return 0;
}

Error commitError(const std::string& path, int err, const FileReplacement& file) {
  Error e = pathError("write", path, err);
  if (!file.keptCopy().empty()) e.append(" (the whole new content is kept in " + file.keptCopy() + ")");
  return e;
}

}  // namespace tarnwick
