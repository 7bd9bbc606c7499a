#include "lib/file_replacement.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "lib/os_error.h"

namespace tarnwick {

namespace {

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
// dangling link's target for a file to be created.
Error followLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    Error e = lstatPath(path, &st);
    if (!e.ok() && e.code() != ENOENT) return e;
    if (!e.ok() || !S_ISLNK(st.st_mode)) {
      *target = std::move(path);
      return Error();
    }
    std::string next;
    if (e = readLink(path, &next); !e.ok()) return e;
    path = besideLink(path, std::move(next));
  }
  return Error::system(ELOOP);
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
// any other path. Returns none or the error of a lookup that failed.
Error ownDescriptor(std::string path, int* fd) {
  *fd = -1;
  const std::string pid = "/proc/" + std::to_string(processId()) + "/fd/";
  for (int hops = 0; hops < 40; ++hops) {
    const std::string p = tidy(path);
    if (p == "/dev/stdin" || p == "/dev/stdout" || p == "/dev/stderr") {
      *fd = p == "/dev/stdin" ? 0 : p == "/dev/stdout" ? 1 : 2;
      return Error();
    }
    for (std::string_view dir : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                 std::string_view("/proc/thread-self/fd/"), std::string_view(pid)}) {
      if (p.starts_with(dir)) {
        *fd = descriptorNumber(std::string_view(p).substr(dir.size()));
        return Error();
      }
    }
    struct stat st {};
    Error e = lstatPath(p, &st);
    if (e.code() == ENOENT || e.code() == ENOTDIR || (e.ok() && !S_ISLNK(st.st_mode))) return Error();
    if (!e.ok()) return e;
    std::string next;
    if (e = readLink(p, &next); !e.ok()) return e;
    path = besideLink(p, std::move(next));
  }
  return Error::system(ELOOP);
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
  // A removal that fails leaves the temporary file under its .tarnwick- name.
  if (!committed_ && !tempName_.empty()) (void)unlinkAt(dir_.get(), tempName_);
}

Error FileReplacement::open(const std::string& path, Mode mode) {
  if (path.empty()) return Error::system(ENOENT);
  int own = -1;
  if (Error e = ownDescriptor(path, &own); !e.ok()) return e;
  if (own >= 0) {
    int flags = 0;
    if (!openFlags(own, &flags).ok() || (flags & O_ACCMODE) == O_RDONLY) return Error::system(EBADF);
    stream_ = own;
    return Error();
  }
  struct stat st {};
  // kUpdate looks at what the path leads to; the kernel follows every kind
  // of link, those under /proc to pipes and open files included.
  Error lookup = mode == Mode::kUpdate ? statPath(path, &st) : lstatPath(path, &st);
  if (!lookup.ok() && lookup.code() != ENOENT) return lookup;
  const bool exists = lookup.ok();
  if (exists && S_ISDIR(st.st_mode)) return Error::system(EISDIR);
  if (exists && writtenInto(st)) {
    // A device, pipe, FIFO or socket: written directly, never read back.
    if (Error e = openFile(path, O_WRONLY, 0, &streamOwned_); !e.ok()) return e;
    stream_ = streamOwned_.get();
    return Error();
  }
  target_ = path;
  if (mode == Mode::kUpdate) {
    if (exists) {
      // Opened now, as the check that it may be written.
      if (Error e = openFile(path, O_WRONLY, 0, &dest_); !e.ok()) return e;
      inPlace_ = st.st_nlink > 1;
      finalMode_ = st.st_mode & 07777;
    }
    // The new file goes beside the file the links lead to (a dangling
    // link's target is created).
    if (Error e = followLinks(path, &target_); !e.ok()) return e;
    struct stat found {};
    if (exists && (!statPath(target_, &found).ok() || !sameEntry(found, st))) {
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
  if (base_.empty()) return Error::system(EISDIR);
  if (Error e = openStaging(directoryOf(target_)); !e.ok()) {
    // No temporary file can be made beside a destination that exists: it
    // is written in place, if it can be written, its recovery file kept in
    // the current directory.
    if (!exists) return e;
    renameError_ = e;
    if (!dest_.valid()) {
      if (Error openErr = openFile(target_, O_WRONLY, 0, &dest_); !openErr.ok()) return openErr;
    }
    inPlace_ = true;
    return openStaging(".").ok() ? Error() : e;
  }
  besideDestination_ = true;
  if (exists && mode == Mode::kUpdate && !inPlace_) {
    // The new file takes the old one's owner and extended attributes (ACLs
    // and security labels among them); where it cannot, the old file is
    // written in place and keeps its own.
    struct stat temp {};
    if (!statFd(out_.get(), &temp).ok() ||
        ((temp.st_uid != st.st_uid || temp.st_gid != st.st_gid) &&
         !changeOwner(out_.get(), st.st_uid, st.st_gid).ok()) ||
        !copyAttributes(dest_.get(), out_.get()).ok()) {
      inPlace_ = true;
    }
  }
  return Error();
}

Error FileReplacement::openStaging(const std::string& dir) {
  if (Error e = openFile(dir, O_RDONLY | O_DIRECTORY, 0, &dir_); !e.ok()) return e;
  dirPath_ = dir;
  return openTemporary();
}

Error FileReplacement::openTemporary() {
  Error e = openAt(dir_.get(), ".", O_TMPFILE | O_RDWR, 0600, &out_);
  if (e.ok()) {
    unnamed_ = true;
    return e;
  }
  // A file system without unnamed files: a named one, removed unless it
  // becomes the destination.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporaryName(attempt);
    e = openAt(dir_.get(), name, O_CREAT | O_EXCL | O_RDWR, 0600, &out_);
    if (e.ok()) {
      tempName_ = name;
      return e;
    }
    if (e.code() != EEXIST) return e;
  }
  return e;
}

std::string FileReplacement::temporaryName(int attempt) const {
  return ".tarnwick-" + std::to_string(processId()) + "-" + std::to_string(attempt) + ".tmp";
}

Error FileReplacement::write(const char* data, size_t n) { return writeAll(stream_ >= 0 ? stream_ : out_.get(), data, n); }

Error FileReplacement::commit() {
  Error e;
  if (stream_ >= 0) {
    // A regular file behind a descriptor of ours is synced; pipes,
    // terminals and devices have nothing to sync.
    struct stat st {};
    e = statFd(stream_, &st);
    if (e.ok() && S_ISREG(st.st_mode)) e = syncData(stream_);
  } else {
    e = inPlace_ ? writeInPlace() : linkAndRename();
  }
  if (e.ok()) committed_ = true;
  return e;
}

// Makes the temporary file durable under name in its directory, replacing
// whatever had that name.
Error FileReplacement::publish(const std::string& name) {
  if (Error e = syncData(out_.get()); !e.ok()) return e;
  if (unnamed_) {
    // Linked in only now, so that a kill while writing leaves nothing.
    Error e = Error::system(EEXIST);
    for (int attempt = 0; e.code() == EEXIST && attempt < 100; ++attempt) {
      tempName_ = temporaryName(attempt);
      e = linkUnnamedAt(out_.get(), dir_.get(), tempName_);
    }
    unnamed_ = false;
    if (!e.ok()) {
      tempName_.clear();
      return e;
    }
  }
  if (Error e = renameAt(dir_.get(), tempName_, name); !e.ok()) return e;
  tempName_.clear();
  // Some file systems cannot sync a directory: that is no failure of ours.
  Error e = syncAll(dir_.get());
  return e.code() == EINVAL ? Error() : e;
}

Error FileReplacement::linkAndRename() {
  if (Error e = changeMode(out_.get(), finalMode_); !e.ok()) return e;
  Error e = publish(base_);
  if (e.code() == EXDEV || e.code() == EBUSY || e.code() == EPERM) {
    // rename cannot replace this entry: it is written in place, the
    // temporary file (still beside it) serving as its recovery file.
    renameError_ = std::move(e);
    if (!dest_.valid()) {
      if (Error openErr = openAt(dir_.get(), base_, O_WRONLY, 0, &dest_); !openErr.ok()) return openErr;
    }
    return writeInPlace();
  }
  return e;
}

Error FileReplacement::writeInPlace() {
  // One run at a time writes the destination (and its recovery file).
  if (Error e = lockExclusive(dest_.get()); !e.ok()) return e;
  struct stat temp {};
  if (Error e = statFd(out_.get(), &temp); !e.ok()) return e;
  const off_t length = temp.st_size;
  // Nothing of the destination changes until its whole new length is sure
  // to fit.
  if (const off_t limit = fileSizeLimit(); limit >= 0 && length > limit) return Error::system(EFBIG);
  if (Error e = reserveRoom(dest_.get(), length); !e.ok() && e.code() != EOPNOTSUPP && e.code() != ENOSYS) {
    return e;
  }
  // The whole new content durable under a visible name first.
  const std::string recovery = recoveryName(base_);
  if (Error e = publish(recovery); !e.ok()) return e;
  const std::string recoveryPath = besideDestination_ && dirPath_ != "." ? dirPath_ + "/" + recovery : recovery;
  keptCopy_ = recoveryPath;
  if (Error e = seekTo(out_.get(), 0); !e.ok()) return e;
  if (Error e = seekTo(dest_.get(), 0); !e.ok()) return e;
  off_t copied = 0;
  bool readFailed = false;
  if (Error e = copyContents(out_.get(), dest_.get(), &copied, &readFailed); !e.ok()) return e;
  if (Error e = setFileSize(dest_.get(), length); !e.ok()) return e;
  if (Error e = syncData(dest_.get()); !e.ok()) return e;
  keptCopy_.clear();
  // The destination is whole and durable: the recovery file has served.
  // Should its removal fail, it holds the same bytes as the destination.
  (void)unlinkAt(dir_.get(), recovery);
  return Error();
}

Error commitError(const std::string& path, const Error& e, const FileReplacement& file) {
  Error out = pathError("write", path, e);
  if (!file.keptCopy().empty()) out.append(" (the whole new content is kept in " + file.keptCopy() + ")");
  return out;
}

}  // namespace tarnwick
