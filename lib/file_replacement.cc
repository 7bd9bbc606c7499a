#include "lib/file_replacement.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "lib/hex_digits.h"
#include "lib/os_error.h"
#include "lib/path_parts.h"

namespace tarnwick {

namespace {

// path, a symbolic link's text, resolved against the directory of the
// link: the link's own path up to its name goes in front of a relative one.
std::string besideLink(const std::string& link, std::string path) {
  if (path.empty() || path[0] != '/') path.insert(0, link, 0, link.size() - splitPath(link).name.size());
  return path;
}

// Where a walk along symbolic links ended.
struct LinkEnd {
  std::string path;   // the path reached
  Error lookup;       // the error of its lstat (ENOENT: it names nothing), or none
  struct stat st {};  // its lstat, when it was looked up and lookup is none
};

// Follows path through the symbolic links that its last component leads
// to, at most 40 of them (ELOOP beyond): one lstat and, for a link, one
// readlink each, a relative link text taken from the link's directory.
// The walk ends, in *end, at the first path that is no link or cannot be
// looked up, or before the lookup of the first for which stopAt(path)
// returns true (stopAt may first put another spelling of the same path in
// its place). Returns none, or ELOOP, or the error of a readlink.
template <class StopAt>
Error walkLinks(std::string path, LinkEnd* end, StopAt stopAt) {
  for (int hops = 0; hops <= 40; ++hops) {  // 40 links followed, as the kernel does
    if (!stopAt(path)) {
      end->lookup = lstatPath(path, &end->st);
      if (end->lookup.ok() && S_ISLNK(end->st.st_mode)) {
        std::string next;
        if (Error e = readLink(path, &next); !e.ok()) return e;
        path = besideLink(path, std::move(next));
        continue;
      }
    }
    end->path = std::move(path);
    return Error();
  }
  return Error::system(ELOOP);
}

// The file that path leads to once symbolic links in its last component are
// followed: the path itself when it is no link (or names nothing), a
// dangling link's target for a file to be created. *found tells whether
// it names a file, and *st is then its lstat.
Error followLinks(const std::string& path, std::string* target, struct stat* st, bool* found) {
  LinkEnd end;
  if (Error e = walkLinks(path, &end, [](std::string&) { return false; }); !e.ok()) return e;
  if (!end.lookup.ok() && end.lookup.code() != ENOENT) return end.lookup;
  *found = end.lookup.ok();
  *st = end.st;
  *target = std::move(end.path);
  return Error();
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

// Whether p (tidied) is a name of one of this process's descriptors:
// /dev/stdin, /dev/stdout, /dev/stderr, or a number in /dev/fd/,
// /proc/self/fd/, /proc/thread-self/fd/ or pidDir (/proc/<our pid>/fd/);
// *fd is then that descriptor, -1 for a name that is no number.
bool namesOwnDescriptor(const std::string& p, const std::string& pidDir, int* fd) {
  if (p == "/dev/stdin" || p == "/dev/stdout" || p == "/dev/stderr") {
    *fd = p == "/dev/stdin" ? 0 : p == "/dev/stdout" ? 1 : 2;
    return true;
  }
  for (std::string_view dir : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                               std::string_view("/proc/thread-self/fd/"), std::string_view(pidDir)}) {
    if (p.starts_with(dir)) {
      *fd = descriptorNumber(std::string_view(p).substr(dir.size()));
      return true;
    }
  }
  return false;
}

// In *fd, the descriptor of this process that path names, directly or
// through symbolic links (see namesOwnDescriptor); -1 for any other path.
// Returns none or the error of a lookup that failed.
Error ownDescriptor(const std::string& path, int* fd) {
  *fd = -1;
  const std::string pidDir = "/proc/" + std::to_string(processId()) + "/fd/";
  LinkEnd end;
  Error e = walkLinks(path, &end, [&](std::string& p) {
    p = tidy(p);
    return namesOwnDescriptor(p, pidDir, fd);
  });
  if (!e.ok()) return e;
  // A path that names nothing, or a file that is no link: none of ours.
  return end.lookup.code() == ENOENT || end.lookup.code() == ENOTDIR ? Error() : end.lookup;
}

// What is written into rather than replaced: a device, FIFO or socket.
bool writtenInto(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

FileReplacement::WaitNotice waitNotice = nullptr;

// Takes an exclusive lock on fd, telling waitNotice about path first when
// another run holds it.
Error lockWaiting(int fd, const std::string& path) {
  bool busy = false;
  if (Error e = tryLockExclusive(fd, &busy); !e.ok() || !busy) return e;
  if (waitNotice != nullptr) waitNotice(path);
  return lockExclusive(fd);
}

// Locks that this file system cannot take: the write goes ahead without,
// unless it is to be written in place.
bool lockUnsupported(const Error& e) {
  return e.code() == ENOLCK || e.code() == EOPNOTSUPP || e.code() == ENOSYS;
}

// In *guarded, whether the file st, in the directory dir, is one that is
// written only by its owner or the directory's: dir is sticky and everyone
// may write in it. The kernel refuses a shell's ">" on such a file
// likewise. Returns none or the error of dir's stat.
Error stickyGuarded(const std::string& dir, const struct stat& st, bool* guarded) {
  struct stat d {};
  if (Error e = statPath(dir, &d); !e.ok()) return e;
  *guarded = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0 && st.st_uid != effectiveUserId() &&
             st.st_uid != d.st_uid;
  return Error();
}

// Where the recovery file of the file st, named base in dir, stands: dir
// and then the current directory are looked at. Returns none, with *at the
// path of the one found or empty when there is none, or the error of a
// lookup that failed.
Error findRecovery(const std::string& dir, const std::string& base, const struct stat& st, std::string* at) {
  const std::string name = FileReplacement::recoveryName(base, st);
  at->clear();
  struct stat found {};
  for (const std::string& place : {dir, std::string(".")}) {
    std::string path = inDirectory(place, name);
    Error e = lstatPath(path, &found);
    if (e.ok()) {
      *at = std::move(path);
      return Error();
    }
    // A name too long to exist holds no recovery file either.
    if (e.code() != ENOENT && e.code() != ENAMETOOLONG) return e;
    if (place == ".") break;
  }
  return Error();
}

// The error of a run that found the recovery file at for the file at path.
Error interrupted(const std::string& at, const std::string& path) {
  return Error::make(at + " holds the whole new content of an interrupted run: restore it (cat " + at + " > " + path +
                     ") or remove it, then run again");
}

// A fresh temporary name: ".tarnwick-", 16 random hex digits, ".tmp".
Error temporaryName(std::string* name) {
  unsigned char bytes[8];
  if (Error e = randomBytes(bytes, sizeof bytes); !e.ok()) return e;
  std::string out = ".tarnwick-";
  for (unsigned char b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  *name = out + ".tmp";
  return Error();
}

}  // namespace

void FileReplacement::setWaitNotice(WaitNotice notice) { waitNotice = notice; }

std::string FileReplacement::recoveryName(const std::string& name, const struct stat& st) {
  const std::string suffix = "." + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".tarnwick-new";
  // The whole within NAME_MAX bytes; a name cut short keeps whole UTF-8
  // sequences.
  constexpr size_t kNameMax = 255;
  size_t keep = name.size();
  if (1 + keep + suffix.size() > kNameMax) {
    keep = kNameMax - 1 - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + name.substr(0, keep) + suffix;
}

FileReplacement::~FileReplacement() {
  // A temporary file still named (not renamed over the destination) goes;
  // a removal that fails leaves it under its .tarnwick- name.
  if (!tempName_.empty()) (void)unlinkAt(dir_.get(), tempName_);
}

Error FileReplacement::lock(const std::string& path, Mode mode) {
  looked_ = true;
  path_ = path;
  mode_ = mode;
  pending_ = lookUp();
  if (!pending_.ok() || !exists_ || !S_ISREG(st_.st_mode)) return Error();
  // An earlier run that wrote this file in place and did not finish: its
  // recovery file may hold the only whole copy. A lookup that fails is
  // open()'s error.
  std::string at;
  const std::string dir = unnamedTarget_ ? std::string(".") : splitPath(target_).directory;
  pending_ = findRecovery(dir, splitPath(unnamedTarget_ ? path_ : target_).name, st_, &at);
  return at.empty() ? Error() : interrupted(at, path_);
}

// Looks the destination up: what it is, where it leads, and (an existing
// regular file) its lock. Returns none or the error open() reports.
Error FileReplacement::lookUp() {
  if (path_.empty()) return Error::system(ENOENT);
  if (Error e = ownDescriptor(path_, &own_); !e.ok() || own_ >= 0) return e;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // kUpdate looks at what the path leads to; the kernel follows every
    // kind of link, those under /proc to pipes and open files included.
    Error lookup = mode_ == Mode::kUpdate ? statPath(path_, &st_) : lstatPath(path_, &st_);
    if (!lookup.ok() && lookup.code() != ENOENT) return lookup;
    exists_ = lookup.ok();
    target_ = path_;
    unnamedTarget_ = false;
    if (mode_ == Mode::kUpdate) {
      // The new file goes beside the file the links lead to (a dangling
      // link's target is created).
      struct stat found {};
      bool named = false;
      if (Error e = followLinks(path_, &target_, &found, &named); !e.ok()) return e;
      // Reached only through a link that names no path (another process's
      // descriptor under /proc): written in place.
      unnamedTarget_ = exists_ && (!named || !sameEntry(found, st_));
    }
    if (!exists_) return Error();
    if ((S_ISREG(st_.st_mode) || S_ISFIFO(st_.st_mode)) && !unnamedTarget_) {
      bool guarded = false;
      if (Error e = stickyGuarded(splitPath(target_).directory, st_, &guarded); !e.ok()) return e;
      if (guarded) return Error::system(EACCES);
    }
    if (!S_ISREG(st_.st_mode)) return Error();
    bool moved = false;
    if (Error e = lockDestination(&moved); !e.ok() || !moved) return e;
  }
  return Error::system(EAGAIN);
}

// Opens and locks the regular file that path_ names; once it holds the
// lock, checks that path_ names that file still, and sets *moved (dest_
// closed) when it names another by then. locked_ stays false when the
// file system takes no lock, or (kRecreate) the file cannot be opened.
Error FileReplacement::lockDestination(bool* moved) {
  // Opened for writing now, as the check that it may be written; a file
  // that only its entry is replaced of needs to be readable at least.
  Error e = openFile(path_, O_WRONLY, 0, &dest_);
  destWritable_ = e.ok();
  if (!e.ok() && mode_ == Mode::kRecreate) {
    if (!openFile(path_, O_RDONLY, 0, &dest_).ok()) return Error();  // nothing to lock it with
    e = Error();
  }
  if (!e.ok()) return e;
  if (e = lockWaiting(dest_.get(), path_); !e.ok()) return lockUnsupported(e) ? Error() : e;
  struct stat held {};
  struct stat now {};
  if (e = statFd(dest_.get(), &held); !e.ok()) return e;
  e = mode_ == Mode::kUpdate ? statPath(path_, &now) : lstatPath(path_, &now);
  if (e.ok() && sameEntry(held, now)) {
    st_ = held;
    locked_ = true;
    return Error();
  }
  // Another run gave the path a new file meanwhile: that is the one to
  // lock.
  dest_.reset();
  destWritable_ = false;
  *moved = e.ok() || e.code() == ENOENT;
  return *moved ? Error() : e;
}

Error FileReplacement::checkInput(const std::string& path) const {
  if (path.empty()) return Error();
  std::string target;
  struct stat st {};
  bool found = false;
  if (Error e = followLinks(path, &target, &st, &found); !e.ok() || !found || !S_ISREG(st.st_mode)) return e;
  // The destination itself was looked at under its lock.
  if (locked_ && sameEntry(st, st_)) return Error();
  const PathParts parts = splitPath(target);
  std::string at;
  if (Error e = findRecovery(parts.directory, parts.name, st, &at); !e.ok() || at.empty()) return e;
  // A run writing it in place holds its lock until its recovery file is
  // gone: that one is waited for. Where the file cannot be opened or
  // locked, the recovery file found is reported all the same.
  UniqueFd fd;
  if (openFile(target, O_RDONLY, 0, &fd).ok()) {
    bool busy = false;
    if (tryLockExclusive(fd.get(), &busy).ok() && busy) {
      if (waitNotice != nullptr) waitNotice(path);
      (void)lockShared(fd.get());
    }
    fd.reset();
    if (Error e = findRecovery(parts.directory, parts.name, st, &at); !e.ok() || at.empty()) return e;
  }
  return interrupted(at, path);
}

Error FileReplacement::open(const std::string& path, Mode mode) {
  if (!looked_) {
    if (Error e = lock(path, mode); !e.ok()) return e;
  }
  if (!pending_.ok()) return pending_;
  Way way = Way::kReplaced;
  if (Error e = classify(&way); !e.ok()) return e;
  switch (way) {
    case Way::kOwnDescriptor: return openOwnDescriptor();
    case Way::kStream: return openStream();
    case Way::kUnnamedInPlace: return openUnnamedInPlace();
    case Way::kReplaced: break;
  }
  return openReplacement();
}

// How the destination that lookUp found is written, or the error that
// refuses it: a directory to update, a socket.
Error FileReplacement::classify(Way* way) {
  if (own_ >= 0) {
    *way = Way::kOwnDescriptor;
    return Error();
  }
  if (exists_ && S_ISDIR(st_.st_mode)) {
    if (mode_ == Mode::kUpdate) return Error::system(EISDIR);
    directory_ = true;
  }
  if (exists_ && S_ISSOCK(st_.st_mode)) return Error::make("a socket is not a destination");
  if (exists_ && writtenInto(st_)) {
    *way = Way::kStream;
  } else if (mode_ == Mode::kUpdate && exists_ && unnamedTarget_) {
    *way = Way::kUnnamedInPlace;
  } else {
    *way = Way::kReplaced;
  }
  return Error();
}

// One of this process's descriptors: written through it, if it is open for
// writing (EBADF: it is not open, or only for reading).
Error FileReplacement::openOwnDescriptor() {
  int flags = 0;
  if (Error e = openFlags(own_, &flags); !e.ok()) return e;
  if ((flags & O_ACCMODE) == O_RDONLY) return Error::system(EBADF);
  stream_ = own_;
  return Error();
}

// A device, pipe or FIFO: written directly, never read back.
Error FileReplacement::openStream() {
  if (Error e = openFile(path_, O_WRONLY, 0, &streamOwned_); !e.ok()) return e;
  stream_ = streamOwned_.get();
  return Error();
}

// A file reached only through a link that names no path: written in place,
// its recovery file kept in the current directory.
Error FileReplacement::openUnnamedInPlace() {
  inPlace_ = true;
  finalMode_ = st_.st_mode & 07777;
  base_ = splitPath(path_).name;
  return openStaging(".");
}

// A new file beside the destination, to be renamed over it at commit(): it
// takes the permission bits of the file it replaces (0666 less the umask
// for a new one), and its owner and extended attributes. A file with more
// than one link, or one whose owner or attributes the new file cannot
// take, is written in place instead; so is one beside which no new file
// can be made.
Error FileReplacement::openReplacement() {
  const bool updates = mode_ == Mode::kUpdate && exists_;
  if (updates) {
    inPlace_ = st_.st_nlink > 1;
    finalMode_ = st_.st_mode & 07777;
  } else {
    finalMode_ = 0666 & ~fileCreationMask();
  }
  PathParts parts = splitPath(target_);
  base_ = std::move(parts.name);
  if (base_.empty()) return Error::system(exists_ ? EISDIR : ENOENT);
  if (Error e = openStaging(parts.directory); !e.ok()) return openInPlaceInstead(std::move(e));
  besideDestination_ = true;
  if (updates && !inPlace_ && !copyOwnerAndAttributes().ok()) inPlace_ = true;
  return Error();
}

// No temporary file could be made beside the destination (staging, the
// error why): one that exists is written in place, if it can be written,
// its recovery file kept in the current directory. A directory stays.
Error FileReplacement::openInPlaceInstead(Error staging) {
  if (!exists_) return staging;
  renameError_ = staging;
  if (directory_) return Error::system(EISDIR);
  if (Error e = openWritable(); !e.ok()) return e;
  inPlace_ = true;
  return openStaging(".").ok() ? Error() : staging;
}

// Gives the new file the old one's owner and extended attributes (ACLs and
// security labels among them). Returns none, or the error of the call that
// failed: the old file is then written in place and keeps its own.
Error FileReplacement::copyOwnerAndAttributes() {
  struct stat temp {};
  if (Error e = statFd(out_.get(), &temp); !e.ok()) return e;
  if (temp.st_uid != st_.st_uid || temp.st_gid != st_.st_gid) {
    if (Error e = changeOwner(out_.get(), st_.st_uid, st_.st_gid); !e.ok()) return e;
  }
  return copyAttributes(dest_.get(), out_.get());
}

// A descriptor that writes the destination, beside the locked one when
// that one is read-only (a second lock on it would wait for our own).
Error FileReplacement::openWritable() {
  if (dest_.valid() && destWritable_) return Error();
  UniqueFd* into = dest_.valid() ? &destWrite_ : &dest_;
  if (dir_.valid() && besideDestination_) return openAt(dir_.get(), base_, O_WRONLY, 0, into);
  return openFile(target_, O_WRONLY, 0, into);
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
  // becomes the destination. A name another made first is never used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    if (e = temporaryName(&name); !e.ok()) return e;
    e = openAt(dir_.get(), name, O_CREAT | O_EXCL | O_RDWR, 0600, &out_);
    if (e.ok()) {
      tempName_ = name;
      return e;
    }
    if (e.code() != EEXIST) return e;
  }
  return e;
}

Error FileReplacement::write(const char* data, size_t n) { return writeAll(stream_ >= 0 ? stream_ : out_.get(), data, n); }

Error FileReplacement::commit() {
  Error e;
  if (stream_ >= 0) {
    // A regular file or a disk behind the descriptor is synced; pipes,
    // terminals and other devices have nothing to sync.
    struct stat st {};
    e = statFd(stream_, &st);
    if (e.ok() && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) e = syncData(stream_);
  } else {
    e = inPlace_ ? writeInPlace() : linkAndRename();
  }
  return e;
}

// Makes the temporary file durable under base_ in its directory, replacing
// whatever had that name (an empty directory removed first).
Error FileReplacement::publish() {
  if (Error e = syncData(out_.get()); !e.ok()) return e;
  dataSynced_ = true;
  if (unnamed_) {
    // Linked in only now, so that a kill while writing leaves nothing.
    Error e = Error::system(EEXIST);
    for (int attempt = 0; e.code() == EEXIST && attempt < 100; ++attempt) {
      if (e = temporaryName(&tempName_); !e.ok()) break;
      e = linkUnnamedAt(out_.get(), dir_.get(), tempName_);
    }
    unnamed_ = false;
    if (!e.ok()) {
      tempName_.clear();
      return e;
    }
  }
  if (directory_) {
    // The new file is whole and durable: only now does the directory go.
    if (Error e = rmdirAt(dir_.get(), base_); !e.ok()) {
      renameError_ = e;
      return Error::system(EISDIR);
    }
  }
  if (Error e = renameAt(dir_.get(), tempName_, base_); !e.ok()) return e;
  tempName_.clear();
  contentInPlace_ = true;
  // Some file systems cannot sync a directory: that is no failure of ours.
  Error e = syncAll(dir_.get());
  return e.code() == EINVAL ? Error() : e;
}

Error FileReplacement::linkAndRename() {
  if (Error e = changeMode(out_.get(), finalMode_); !e.ok()) return e;
  Error e = publish();
  if (!directory_ && !contentInPlace_ && (e.code() == EXDEV || e.code() == EBUSY || e.code() == EPERM)) {
    // rename cannot replace this entry: it is written in place, the
    // temporary file (still beside it) serving as its recovery file.
    renameError_ = std::move(e);
    if (Error openErr = openWritable(); !openErr.ok()) return openErr;
    return writeInPlace();
  }
  return e;
}

// Makes the temporary file durable as the recovery file name, a name that
// must be free. On failure no recovery file is left, unless keptCopy_
// says where.
Error FileReplacement::publishRecovery(const std::string& name) {
  if (!dataSynced_) {
    if (Error e = syncData(out_.get()); !e.ok()) return e;
    dataSynced_ = true;
  }
  Error e = tempName_.empty() ? linkUnnamedAt(out_.get(), dir_.get(), name) : linkAt(dir_.get(), tempName_, name);
  if (e.code() == EEXIST) return interrupted(inDirectory(dirPath_, name), path_);
  if (!e.ok()) return e;
  unnamed_ = false;
  keptCopy_ = inDirectory(dirPath_, name);
  if (!tempName_.empty() && unlinkAt(dir_.get(), tempName_).ok()) tempName_.clear();
  e = syncAll(dir_.get());
  if (e.ok() || e.code() == EINVAL) return Error();
  (void)removeRecovery(name);
  return e;
}

// Removes the recovery file name, if it is still the one this run made.
Error FileReplacement::removeRecovery(const std::string& name) {
  struct stat ours {};
  struct stat there {};
  if (Error e = statFd(out_.get(), &ours); !e.ok()) return e;
  if (Error e = statAt(dir_.get(), name, &there, false); !e.ok()) {
    if (e.code() != ENOENT) return e;
    keptCopy_.clear();
    return Error();
  }
  if (!sameEntry(ours, there)) {
    keptCopy_.clear();  // not ours to remove
    return Error();
  }
  if (Error e = unlinkAt(dir_.get(), name); !e.ok()) return e;
  keptCopy_.clear();
  return Error();
}

Error FileReplacement::writeInPlace() {
  const int dest = destFd();
  // One run at a time writes the destination (and its recovery file): the
  // lock was taken at open unless the file became ours to write only now.
  if (!locked_) {
    if (Error e = lockWaiting(dest, path_); !e.ok()) return e;
    locked_ = true;
  }
  struct stat temp {};
  if (Error e = statFd(out_.get(), &temp); !e.ok()) return e;
  const off_t length = temp.st_size;
  struct stat destSt {};
  if (Error e = statFd(dest, &destSt); !e.ok()) return e;
  // Nothing of the destination changes until its whole new length is sure
  // to fit.
  off_t limit = -1;
  if (Error e = fileSizeLimit(&limit); !e.ok()) return e;
  if (limit >= 0 && length > limit) return Error::system(EFBIG);
  if (Error e = reserveRoom(dest, length); !e.ok() && e.code() != EOPNOTSUPP && e.code() != ENOSYS) {
    return e;
  }
  // The recovery file is the destination owner's to read (where it can
  // be given away), and no one else's.
  if (temp.st_uid != destSt.st_uid || temp.st_gid != destSt.st_gid) {
    (void)changeOwner(out_.get(), destSt.st_uid, destSt.st_gid);
  }
  if ((temp.st_mode & 07777) != 0600) {
    if (Error e = changeMode(out_.get(), 0600); !e.ok()) return e;
  }
  // The whole new content durable under a visible name first.
  const std::string recovery = recoveryName(base_, destSt);
  if (Error e = publishRecovery(recovery); !e.ok()) return e;
  const auto untouched = [&](Error e) {
    // The destination is as it was: the recovery file has nothing to keep
    // (one that cannot be removed stays named in keptCopy_).
    (void)removeRecovery(recovery);
    return e;
  };
  if (Error e = seekTo(out_.get(), 0); !e.ok()) return untouched(std::move(e));
  if (Error e = seekTo(dest, 0); !e.ok()) return untouched(std::move(e));
  off_t copied = 0;
  bool readFailed = false;
  if (Error e = copyContents(out_.get(), dest, &copied, &readFailed); !e.ok()) {
    // Untouched only when nothing was written; a destination whose offset
    // cannot be had may have changed, and its recovery file stays.
    off_t at = -1;
    if (currentOffset(dest, &at).ok() && at == 0) return untouched(std::move(e));
    return e;
  }
  if (Error e = setFileSize(dest, length); !e.ok()) return e;
  if (Error e = syncData(dest); !e.ok()) return e;
  // The destination is whole and durable: the recovery file has served.
  contentInPlace_ = true;
  return removeRecovery(recovery);
}

Error commitError(const std::string& path, const Error& e, const FileReplacement& file) {
  // A directory that could not be removed: it stays, and no file is there.
  if (file.replacesDirectory() && !file.renameError().ok()) return pathError("open", path, e);
  if (file.contentInPlace()) {
    std::string context = "write " + path + ": the new content is in place, but ";
    context += file.keptCopy().empty() ? "its directory entry may not be durable"
                                       : file.keptCopy() + " could not be removed";
    return contextError(context, e);
  }
  Error out = pathError("write", path, e);
  if (!file.keptCopy().empty()) out.append(" (the whole new content is kept in " + file.keptCopy() + ")");
  return out;
}

}  // namespace tarnwick
