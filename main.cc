// tarnwick: merges a delta JSON document into a source document, and moves,
// renames and removes files. It reads only its command line, writes nothing
// to standard output, and records what it did in the run log "tarnwick.log"
// in the current directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_replacement.h"
#include "lib/logger.h"
#include "lib/os_error.h"
#include "lib/posix_file.h"
#include "lib/unicode_lower.h"
#include "service.h"

namespace tarnwick {
namespace {

constexpr const char* kRunLog = "tarnwick.log";
constexpr std::string_view kUsage =
    "Usage: \n$ tarnwick merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

// The process-wide run log, set before any command runs, and its file.
const Logger* logger = nullptr;
int runLogFd = -1;

// Whether path names the run log's own file.
bool isRunLog(const std::string& path) {
  struct stat pathSt {};
  struct stat logSt {};
  return statPath(path, &pathSt) == 0 && statFd(runLogFd, &logSt) == 0 && sameEntry(pathSt, logSt);
}

using Args = std::vector<std::string_view>;

// Stops the run: "panic: " and the error on standard error, an empty line
// and the calls that were active, innermost first; exit status 2.
[[noreturn]] void panic(const Error& e, std::initializer_list<std::source_location> calls) {
  std::string text = "panic: ";
  text.append(e.text()).append("\n\nactive calls:\n");
  for (const std::source_location& loc : calls) {
    std::string_view file = loc.file_name();
    if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    text.append("\t").append(loc.function_name()).append("\n\t\t");
    text.append(file).append(":").append(std::to_string(loc.line())).append("\n");
  }
  (void)writeAll(STDERR_FILENO, text.data(), text.size());
  std::_Exit(2);
}

// Opens the run log: read-write, created 0644, every write appended and
// synchronous with its data. It stays open until the process ends.
int openRunLog(std::source_location caller) {
  int err = 0;
  UniqueFd fd = openFile(kRunLog, O_RDWR | O_CREAT | O_APPEND | O_DSYNC, 0644, &err);
  if (!fd.valid()) panic(pathError("open", kRunLog, err), {std::source_location::current(), caller});
  return fd.release();
}

// ---- File commands ----

// Removes one file system entry: unlink, else rmdir. The failure reported
// is rmdir's, unless rmdir found no directory, then unlink's.
void removeFile(const std::string& path) {
  const int unlinkErr = unlinkPath(path);
  if (unlinkErr == 0) return;
  const int rmdirErr = rmdirPath(path);
  if (rmdirErr == 0) return;
  logger->print({pathError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr)});
}

// Copies the bytes of from, opened as in, into a new file that replaces the
// entry to whole, or not at all: a failed read, a full disk or a kill leaves
// to as it was. from stays in place.
void moveFile(const std::string& from, const UniqueFd& in, const std::string& to) {
  FileReplacement out;
  if (int err = out.open(to, FileReplacement::Mode::kRecreate); err != 0) {
    logger->print({pathError("open", to, err)});
    return;
  }
  off_t copied = 0;
  if (CopyResult r = copyContents(in.get(), out.fd(), &copied); r.err != 0) {
    logger->print({r.readFailed ? pathError("read", from, r.err) : pathError("write", to, r.err)});
    return;
  }
  if (int err = out.commit(); err != 0) {
    logger->print({pathError("write", to, err)});
    return;
  }
  // An entry that could not be replaced (a mount point, a sticky
  // directory) was written in place: it could not be removed either.
  if (out.renameError() != 0) logger->print({pathError("remove", to, out.renameError())});
}

// move <from> <to>: to ends up holding a copy of from. The source is looked
// up and opened before anything happens to the destination, so a missing or
// unreadable source never costs it; a file moved onto itself stays as it is.
// The run log tells what removing the destination would have met: a new
// destination logs "no such file or directory", as the removal of a missing
// entry does.
void commandMove(const Args& args) {
  const std::string from(args[2]);
  const std::string to(args[3]);
  struct stat fromSt {};
  const int lookup = statPath(from, &fromSt);
  if (lookup == ENOENT) {
    logger->print({"File ", from, " Does not exist"});
    return;
  }
  struct stat toSt {};
  if (lookup == 0 && statPath(to, &toSt) == 0 && sameEntry(fromSt, toSt)) return;
  const int toLookup = lstatPath(to, &toSt);
  if (toLookup != 0) {
    logger->print({pathError("remove", to, toLookup)});
  } else if (S_ISDIR(toSt.st_mode)) {
    removeFile(to);  // an empty directory goes; it holds no data
  }
  int err = 0;
  const UniqueFd in = openFile(from, O_RDONLY, 0, &err);
  if (!in.valid()) {
    logger->print({pathError("open", from, err)});
    return;
  }
  moveFile(from, in, to);
}
// Gives the entry old the name new. An existing directory at new is never
// replaced: that is "file exists", unless old and new are two texts for the
// very same entry.
void rename(const std::string& oldPath, const std::string& newPath) {
  struct stat newSt {};
  if (lstatPath(newPath, &newSt) == 0 && S_ISDIR(newSt.st_mode)) {
    struct stat oldSt {};
    if (int err = lstatPath(oldPath, &oldSt); err != 0) {
      logger->print({renameError(oldPath, newPath, err)});
      return;
    }
    if (oldPath == newPath || !sameEntry(oldSt, newSt)) {
      logger->print({renameError(oldPath, newPath, EEXIST)});
      return;
    }
  }
  if (int err = renamePath(oldPath, newPath); err != 0) logger->print({renameError(oldPath, newPath, err)});
}

void commandRename(const Args& args) { rename(std::string(args[2]), std::string(args[3])); }

void commandRemoveFile(const Args& args) { removeFile(std::string(args[4])); }

// ---- Merge command ----

// merge <mode> <source> <delta> [<destination>]: "+" adds, "-" removes,
// anything else keeps to the members that exist.
void commandMerge(const Args& args) {
  MergeRequest request;
  request.source = args[3];
  request.delta = args[4];
  if (args.size() > 5) request.destination = args[5];
  if (args[2] == "+") {
    logger->print({"Inside Add"});
    request.modeName = "add";
  } else if (args[2] == "-") {
    logger->print({"Inside Remove"});
    request.modeName = "remove";
  } else {
    logger->print({"Inside equal"});
    request.modeName = "equal";
  }
  // The run log only ever grows: a document written over it would end it.
  if (isRunLog(request.destination)) {
    logger->result(Error::make("open " + request.destination + ": the run log is not a destination"));
    return;
  }
  mergeServiceImpl service;
  Error result = service.Merge(request);
  logger->result(result);
}

// ---- Dispatch ----

struct Command {
  std::string_view word;
  void (*run)(const Args&);
  // The operands the command reads, by position from argument 2; empty
  // names are positions it skips.
  std::vector<std::string_view> operands;
};

const Command kCommands[] = {
    {"merge", commandMerge, {"<mode>", "<source.file>", "<delta.file>"}},
    {"move", commandMove, {"<from>", "<to>"}},
    {"rename", commandRename, {"<old>", "<new>"}},
    {"removefile", commandRemoveFile, {"", "", "<path>"}},
};

// Names the operands missing from args on standard error; true when any is.
bool reportMissing(const Command& c, const Args& args) {
  std::string missing;
  for (size_t i = 0; i < c.operands.size(); ++i) {
    if (2 + i < args.size() || c.operands[i].empty()) continue;
    missing.append(" ").append(c.operands[i]);
  }
  if (missing.empty()) return false;
  std::string line = "tarnwick: ";
  line.append(c.word).append(": missing").append(missing).append("\n");
  (void)writeAll(STDERR_FILENO, line.data(), line.size());
  return true;
}

int run(int argc, char** argv) {
  // A reader that goes away or a file-size limit is an error of the write
  // that meets it, reported like any other.
  (void)ignoreSignal(SIGPIPE);
  (void)ignoreSignal(SIGXFSZ);
  const int logFd = openRunLog(std::source_location::current());
  runLogFd = logFd;
  const Logger log(logFd);
  logger = &log;

  const Args args(argv, argv + argc);
  logger->print({"Arguments ", args});
  const size_t operands = args.size() - 1;
  if (operands < 3 || operands > 5) logger->print({kUsage});

  if (args.size() < 2) {
    static constexpr std::string_view kMissing = "tarnwick: missing <command>\n";
    (void)writeAll(STDERR_FILENO, kMissing.data(), kMissing.size());
    return 2;
  }
  const std::string word = toLowerSimple(args[1]);
  for (const Command& c : kCommands) {
    if (c.word != word) continue;
    if (reportMissing(c, args)) return 2;
    c.run(args);
    return 0;
  }
  return 0;  // a word without a command ends the run quietly
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::run(argc, argv); }
