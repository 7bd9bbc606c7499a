// tarnwick: merges a delta JSON document into a source document, and moves,
// renames and removes files. It reads only its command line, writes nothing
// to standard output, and records what it did in the run log "tarnwick.log"
// in the current directory. When standard error is a terminal, a person
// running it there also gets one short line for each failure.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_replacement.h"
#include "lib/logger.h"
#include "lib/os_error.h"
#include "lib/os.h"
#include "lib/path_parts.h"
#include "lib/unicode_lower.h"
#include "service.h"

namespace tarnwick {
namespace {

constexpr const char* kRunLog = "tarnwick.log";
// The memory a run makes sure of before it starts: 8 KiB.
constexpr size_t kStartingRoom = size_t{8} << 10;
constexpr std::string_view kUsage =
    "Usage: \n$ tarnwick merge/copy <source.file> <delta.file> [<destination.file>]\n\n"
    "# if <destination.file> is not passed, it is set to <source.file>";

// The process-wide run log, set before any command runs, and its file.
const Logger* logger = nullptr;
int runLogFd = -1;

// ---- Standard error ----

// Writes one line on standard error.
void say(std::string line) {
  line = escapeControls(line) + '\n';
  (void)writeAll(STDERR_FILENO, line.data(), line.size());
}

// Whether a person is likely reading standard error: only then does a run
// add its own lines there. Scripts see the run log alone.
bool stderrIsTerminal() {
  static const bool terminal = isTerminal(STDERR_FILENO);
  return terminal;
}

// One line for a person at a terminal; nothing where no one is.
void tell(std::string line) {
  if (stderrIsTerminal()) say(std::move(line));
}

// What a run with --exit-status asked for and what its command reported:
// with it, a failure's line goes to standard error wherever that is, and the
// exit status says whether the command failed.
bool exitStatusAsked = false;
bool commandFailed = false;

// The line of a failure the command reported: at a terminal, and on any
// standard error when --exit-status asked for it.
void failure(std::string line) {
  commandFailed = true;
  if (exitStatusAsked) {
    say(std::move(line));
  } else {
    tell(std::move(line));
  }
}

using Args = std::vector<std::string_view>;

// Stops the run: "panic: " and the error on standard error, an empty line
// and the calls that were active, innermost first; exit status 2.
[[noreturn]] void panic(const Error& e, std::initializer_list<SourceLocation> calls) {
  std::string text = "panic: ";
  text.append(e.text()).append("\n\nactive calls:\n");
  for (const SourceLocation& loc : calls) {
    text.append("\t").append(loc.function_name()).append("\n\t\t");
    text.append(sourcePosition(loc)).append("\n");
  }
  (void)writeAll(STDERR_FILENO, text.data(), text.size());
  std::_Exit(2);
}

// Opens the run log: read-write, created 0644, every write appended and
// synchronous with its data. It stays open until the process ends.
int openRunLog(SourceLocation caller) {
  UniqueFd fd;
  if (Error e = openFile(kRunLog, O_RDWR | O_CREAT | O_APPEND | O_DSYNC, 0644, &fd); !e.ok()) {
    panic(pathError("open", kRunLog, e), {SourceLocation::current(), caller});
  }
  return fd.release();
}

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so
// that a file opened later (the run log) never takes the place of standard
// error and receives its lines.
void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    int flags = 0;
    if (openFlags(fd, &flags).code() != EBADF) continue;
    UniqueFd null;
    // The lowest free descriptor: fd itself, the lower ones being open.
    if (!openFile("/dev/null", O_RDWR, 0, &null).ok() || null.get() != fd) continue;
    (void)null.release();
  }
}

// ---- File commands ----

// Removes one file system entry: unlink, else rmdir. The failure reported
// is rmdir's, unless rmdir found no directory, then unlink's.
void removeFile(const std::string& path) {
  const Error unlinkErr = unlinkPath(path);
  if (unlinkErr.ok()) return;
  const Error rmdirErr = rmdirPath(path);
  if (rmdirErr.ok()) return;
  logger->print({pathError("remove", path, rmdirErr.code() == ENOTDIR ? unlinkErr : rmdirErr)});
}

// The run log's own file, named by path (following links when follow). A
// failed lookup answers no. For path that is safe: a path that cannot be
// looked up names no file the command could write or remove, so the
// command meets the same failure and reports it, or makes a new file,
// which is not the run log. The run log's own lookup reads the descriptor
// open since the start, with no path to fail on.
bool namesRunLog(const std::string& path, bool follow) {
  struct stat pathSt {};
  struct stat logSt {};
  const Error lookup = follow ? statPath(path, &pathSt) : lstatPath(path, &pathSt);
  return lookup.ok() && statFd(runLogFd, &logSt).ok() && sameEntry(pathSt, logSt);
}

// Whether oldPath and newPath, two paths of one file that is no directory,
// are two names of it: two entries, not one entry named twice ("f" and
// "./f"). Entries are one when their directories and names are.
bool twoNamesOfOneFile(const std::string& oldPath, const std::string& newPath) {
  const PathParts from = splitPath(oldPath);
  const PathParts to = splitPath(newPath);
  if (from.name != to.name) return true;
  struct stat oldDir {};
  struct stat newDir {};
  return statPath(from.directory, &oldDir).ok() && statPath(to.directory, &newDir).ok() &&
         !sameEntry(oldDir, newDir);
}

Error notADestination(std::string_view op, std::string_view path) {
  std::string text(op);
  text.append(" ").append(path).append(": the run log is not a destination");
  return Error::make(std::move(text));
}

// Copies the bytes of from, opened as in, into a new file that replaces the
// entry to whole, or not at all: a failed read, a full disk or a kill leaves
// to as it was. from stays in place. An empty directory at to goes only
// once the new file is ready to take its place.
void moveFile(const std::string& from, const UniqueFd& in, const std::string& to) {
  FileReplacement out;
  // An interrupted run's recovery file, for to or for from, stops the move.
  if (Error e = out.lock(to, FileReplacement::Mode::kRecreate); !e.ok()) {
    return logger->print({pathError("open", to, e)});
  }
  if (Error e = out.checkInput(from); !e.ok()) return logger->print({pathError("open", from, e)});
  const Error openErr = out.open(to, FileReplacement::Mode::kRecreate);
  // An entry that nothing can replace (on a read-only file system, under
  // /proc) could not have been removed either.
  const bool removeRefused = !out.renameError().ok();
  if (removeRefused) logger->print({pathError("remove", to, out.renameError())});
  if (!openErr.ok()) {
    logger->print({pathError("open", to, openErr)});
    return;
  }
  off_t copied = 0;
  bool readFailed = false;
  if (Error e = copyContents(in.get(), out.fd(), &copied, &readFailed); !e.ok()) {
    logger->print({readFailed ? pathError("read", from, e) : pathError("write", to, e)});
    return;
  }
  if (Error e = out.commit(); !e.ok()) {
    // A directory that could not be removed (it holds files) stays.
    if (out.replacesDirectory() && !out.renameError().ok()) logger->print({pathError("remove", to, out.renameError())});
    logger->print({commitError(to, e, out)});
    return;
  }
  // An entry that rename could not replace (a mount point, a sticky
  // directory) was written in place: it could not be removed either.
  if (!removeRefused && !out.renameError().ok()) logger->print({pathError("remove", to, out.renameError())});
}

// move <from> <to>: to ends up holding a copy of from. The source is looked
// up, opened and checked before anything happens to the destination, so a
// missing, unreadable or directory source never costs it; a file moved onto
// itself stays as it is, and so does the run log. The run log tells what
// removing the destination would have met: a new destination logs "no such
// file or directory", as the removal of a missing entry does.
void commandMove(const Args& args) {
  const std::string from(args[2]);
  const std::string to(args[3]);
  struct stat fromSt {};
  const Error lookup = statPath(from, &fromSt);
  if (lookup.code() == ENOENT) return logger->print({"File ", from, " Does not exist"});
  struct stat toSt {};
  if (lookup.ok() && statPath(to, &toSt).ok() && sameEntry(fromSt, toSt)) return;
  if (namesRunLog(to, false) || namesRunLog(to, true)) return logger->print({notADestination("open", to)});
  const Error toLookup = lstatPath(to, &toSt);
  if (toLookup.code() == ENOENT) {
    // A new destination: no failure of the move, which neither
    // --exit-status nor a terminal takes for one.
    logger->note({pathError("remove", to, toLookup)});
  } else if (!toLookup.ok()) {
    logger->print({pathError("remove", to, toLookup)});
  }
  UniqueFd in;
  if (Error e = openFile(from, O_RDONLY, 0, &in); !e.ok()) return logger->print({pathError("open", from, e)});
  if (statFd(in.get(), &fromSt).ok() && S_ISDIR(fromSt.st_mode)) {
    logger->print({pathError("read", from, Error::system(EISDIR))});
    return;
  }
  // An empty directory at to goes only once the copy is synced and ready
  // to replace it: a copy that fails (a full disk) leaves it in place.
  moveFile(from, in, to);
}
// Gives the entry old the name new. An existing directory at new is never
// replaced: that is "file exists", unless old and new are two texts for the
// very same entry. Nor is the run log. Two names of one file stay as they
// are, and the run log says so.
void rename(const std::string& oldPath, const std::string& newPath) {
  if (namesRunLog(newPath, false)) {
    logger->print({notADestination("rename " + oldPath, newPath)});
    return;
  }
  struct stat newSt {};
  if (lstatPath(newPath, &newSt).ok()) {
    struct stat oldSt {};
    const Error oldLookup = lstatPath(oldPath, &oldSt);
    if (S_ISDIR(newSt.st_mode)) {
      if (!oldLookup.ok()) {
        logger->print({renameError(oldPath, newPath, oldLookup)});
        return;
      }
      if (oldPath == newPath || !sameEntry(oldSt, newSt)) {
        logger->print({renameError(oldPath, newPath, Error::system(EEXIST))});
        return;
      }
    } else if (oldLookup.ok() && sameEntry(oldSt, newSt) && twoNamesOfOneFile(oldPath, newPath)) {
      // The system's rename leaves two names of one file as they are.
      logger->print({renameError(oldPath, newPath,
                                 Error::make(oldPath + " and " + newPath + " are the same file"))});
      return;
    }
  }
  if (Error e = renamePath(oldPath, newPath); !e.ok()) {
    logger->print({renameError(oldPath, newPath, e)});
    if (e.code() == EXDEV) {
      tell("tarnwick: rename: " + oldPath + " and " + newPath + " are on different file systems: use tarnwick move " +
           oldPath + " " + newPath + ", then tarnwick removefile - - " + oldPath);
    }
  }
}

void commandRename(const Args& args) { rename(std::string(args[2]), std::string(args[3])); }

// removefile - - <path>: the run log stays, as it does for move and rename.
void commandRemoveFile(const Args& args) {
  const std::string path(args[4]);
  if (namesRunLog(path, false)) {
    logger->print({Error::make("remove " + path + ": the run log is not removable")});
    return;
  }
  removeFile(path);
}

// ---- Merge command ----

// Whether a mode other than "+" and "-" reads as the name of one, such as
// "add" or "remove", so that the person who wrote it meant to add or remove.
bool looksLikeAModeName(std::string_view mode) {
  static constexpr std::string_view kNames[] = {"add",    "plus",  "append", "insert", "++",  "remove", "minus",
                                                "delete", "del",   "rm",     "sub",    "subtract", "--"};
  const std::string lowered = lowerCommandWord(mode);
  return std::find(std::begin(kNames), std::end(kNames), lowered) != std::end(kNames);
}

// merge <mode> <source> <delta> [<destination>]: "+" adds, "-" removes,
// anything else keeps to the members that exist.
void commandMerge(const Args& args) {
  MergeRequest request;
  request.source = args[3];
  request.delta = args[4];
  if (args.size() > 5) request.destination = args[5];
  const MergeMode& mode = modeOfSign(args[2]);
  logger->print({mode.logText});
  request.modeName = mode.name;
  // A sign that no mode has, merging in equal mode, may be a typo: a person
  // at a terminal is told.
  if (args[2] != mode.sign) {
    std::string line = "tarnwick: merge: mode '" + std::string(args[2]) + "' is not + or -: merging in equal mode";
    if (looksLikeAModeName(args[2])) line += " (use + to add, - to remove)";
    tell(std::move(line));
  }
  // The run log only ever grows: a document written over it would end it.
  if (namesRunLog(request.destination, true)) {
    logger->result(notADestination("open", request.destination));
    return;
  }
  mergeServiceImpl service;
  logger->result(service.Merge(request));
  if (request.destination.empty()) tell("tarnwick: merge: no <destination.json> given: nothing was written");
}

// ---- Dispatch ----

struct Operand {
  std::string_view name;  // empty for a position the command skips
  bool required = true;
};

struct Command {
  std::string_view word;
  void (*run)(const Args&);
  // The operands the command reads, by position from argument 2.
  std::span<const Operand> operands;
  // Added to the missing-operand line, when the operands alone do not say
  // where they go.
  std::string_view missingNote;
  // Which entries report the command's failures: its result entry (the
  // merge, whose other entries say what it does), or every entry it logs
  // but notes (the file commands, which log little but failures).
  bool failureIsResult = false;
};

// The table is constant data, made before the process starts: nothing is
// allocated for it, so a process short of memory gets as far as its entry.
// Without a destination the merge still runs, and its result entry says
// that the empty path cannot be opened.
constexpr Operand kMergeOperands[] = {{"<mode>"}, {"<source.json>"}, {"<delta.json>"}, {"<destination.json>", false}};
constexpr Operand kMoveOperands[] = {{"<from>"}, {"<to>"}};
constexpr Operand kRenameOperands[] = {{"<old>"}, {"<new>"}};
constexpr Operand kRemoveFileOperands[] = {{""}, {""}, {"<path>"}};

constexpr Command kCommands[] = {
    {"merge", commandMerge, kMergeOperands, "", true},
    {"move", commandMove, kMoveOperands, ""},
    {"rename", commandRename, kRenameOperands, ""},
    {"removefile", commandRemoveFile, kRemoveFileOperands,
     " (the path is the third operand: tarnwick removefile - - <path>)"},
};

// --help: a line for each command, its skipped operands as "-", then the
// option and a line for each mode.
std::string helpText() {
  std::string text;
  for (const Command& c : kCommands) {
    text.append(text.empty() ? "Usage: " : "       ").append("tarnwick ").append(c.word);
    for (const Operand& op : c.operands) text.append(" ").append(op.name.empty() ? "-" : op.name);
    text.append("\n");
  }
  text.append(
      "       tarnwick --help | --version\n"
      "\n"
      "Option, before the command word:\n"
      "  -e, --exit-status\n"
      "      exit 1 when the command fails (a merge whose result is not <nil>,\n"
      "      a file command that logs a failure) and 2 for a usage error or an\n"
      "      unknown command word, and show the failure's line on standard error\n"
      "      even where that is no terminal; without it, a command that ran\n"
      "      exits 0 whatever it reported\n"
      "\n"
      "Merge modes:\n");
  for (const MergeMode& m : mergeModes()) {
    text.append("  ").append(m.sign).append("   ").append(m.name).append(": ").append(m.summary).append("\n");
  }
  text.append(
      "\n"
      "The commands write nothing to standard output. Every run of a command\n"
      "appends what it did to tarnwick.log in the current directory; the last\n"
      "entry of a merge is its result, <nil> for success. See tarnwick(1).\n");
  return text;
}

// Names the operands missing from args on standard error, when a required
// one is; true then.
bool reportMissing(const Command& c, const Args& args) {
  std::string missing;
  bool required = false;
  for (size_t i = 0; i < c.operands.size(); ++i) {
    if (2 + i < args.size() || c.operands[i].name.empty()) continue;
    missing.append(" ").append(c.operands[i].name);
    required = required || c.operands[i].required;
  }
  if (!required) return false;
  std::string line = "tarnwick: ";
  line.append(c.word).append(": missing").append(missing).append(c.missingNote);
  say(std::move(line));
  return true;
}

// The edit distance between a and b, an adjacent transposition counting
// as one edit.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The line for a word that names no command: the closest command when one
// is within two edits, and the commands there are.
std::string unknownCommandLine(std::string_view given, std::string_view lowered) {
  std::string line = "tarnwick: unknown command '";
  line.append(given).append("'");
  const Command* closest = nullptr;
  size_t best = 3;
  // A word of three letters or more that begins exactly one command names
  // it ("remove", "mer"), however far it is from the whole word.
  for (const Command& c : kCommands) {
    if (lowered.size() < 3 || !c.word.starts_with(lowered)) continue;
    closest = closest == nullptr ? &c : nullptr;
    if (closest == nullptr) break;
  }
  if (closest != nullptr) best = 0;
  for (const Command& c : kCommands) {
    const size_t distance = editDistance(lowered, c.word);
    if (distance < best) {
      best = distance;
      closest = &c;
    }
  }
  if (closest != nullptr) line.append(": did you mean '").append(closest->word).append("'?");
  line.append(" (commands:");
  for (const Command& c : kCommands) line.append(&c == kCommands ? " " : ", ").append(c.word);
  line.append("; see tarnwick --help)");
  return line;
}

// While the command runs, each entry that reports its failure is a failure
// of the run, its line shown as failure() shows it.
void watchFailures(const Command& c, Logger& log) {
  std::string prefix = "tarnwick: ";
  prefix.append(c.word).append(": ");
  if (c.failureIsResult) {
    log.watchResults([prefix](const Error& result) {
      if (!result.ok()) failure(prefix + describe(result));
    });
    return;
  }
  log.watch([prefix](std::string_view message) { failure(prefix + std::string(message)); });
}

// Runs the command that args name; returns the exit status.
int dispatch(const Args& args, Logger& log) {
  if (args.size() < 2) {
    say("tarnwick: missing <command> (see tarnwick --help)");
    return 2;
  }
  const std::string word = lowerCommandWord(args[1]);
  for (const Command& c : kCommands) {
    if (c.word != word) continue;
    if (reportMissing(c, args)) return 2;
    watchFailures(c, log);
    // Memory that cannot be had ends the command with an entry, never the
    // run with an abort.
    const Error e = unlessOutOfMemory(c.word, [&] {
      c.run(args);
      return Error();
    });
    if (!e.ok()) {
      if (c.failureIsResult) {
        logger->result(e);
      } else {
        logger->print({e});
      }
    }
    log.watch(nullptr);
    log.watchResults(nullptr);
    return exitStatusAsked && commandFailed ? 1 : 0;
  }
  failure(unknownCommandLine(args[1], word));
  // A word without a command ends the run as a finished one does, unless
  // the exit status is to tell.
  return exitStatusAsked ? 2 : 0;
}

// --help, -h and --version: requests for output, not runs of a command, so
// they go to standard output and leave the run log alone. Returns the exit
// status, or -1 when args ask for neither.
int answerRequest(const Args& args) {
  if (args.size() < 2) return -1;
  const std::string word = lowerCommandWord(args[1]);
  std::string text;
  if (word == "--help" || word == "-h" || word == "help") {
    text = helpText();
  } else if (word == "--version") {
    text = "tarnwick " TARNWICK_VERSION "\n";
  } else {
    return -1;
  }
  if (Error e = writeAll(STDOUT_FILENO, text.data(), text.size()); !e.ok()) {
    say("tarnwick: write error: " + std::string(e.text()));
    return 1;
  }
  return 0;
}

// The arguments without the options before the command word, which are
// taken note of: --exit-status (-e), in any letter case.
Args withoutOptions(const Args& given) {
  exitStatusAsked = false;
  commandFailed = false;
  size_t i = std::min<size_t>(1, given.size());
  for (; i < given.size(); ++i) {
    const std::string word = lowerCommandWord(given[i]);
    if (word != "--exit-status" && word != "-e") break;
    exitStatusAsked = true;
  }
  Args args(given.begin(), given.begin() + std::min<size_t>(1, given.size()));
  args.insert(args.end(), given.begin() + static_cast<std::ptrdiff_t>(i), given.end());
  return args;
}

}  // namespace

// The run log is opened and the "Arguments" entry written before anything
// else, so every run of a command leaves its record.
int run(int argc, char** argv) {
  // Reporting anything, even that memory ran out, takes memory of its own
  // (an exception's, an entry's): a process that cannot have a little at
  // the start says so and ends, as one too small to load does.
  void* room = std::malloc(kStartingRoom);
  if (room == nullptr) {
    constexpr std::string_view kNoRoom = "tarnwick: cannot allocate memory\n";
    (void)writeAll(STDERR_FILENO, kNoRoom.data(), kNoRoom.size());
    return 2;
  }
  std::free(room);  // kept by the allocator for what follows
  // A reader that goes away or a file-size limit is an error of the write
  // that meets it, reported like any other.
  (void)ignoreSignal(SIGPIPE);
  (void)ignoreSignal(SIGXFSZ);
  const Args given(argv, argv + argc);
  const Args args = withoutOptions(given);
  if (const int status = answerRequest(args); status >= 0) return status;
  openStandardDescriptors();
  const int logFd = openRunLog(SourceLocation::current());
  runLogFd = logFd;
  Logger log(logFd);
  logger = &log;

  logger->print({"Arguments ", given});
  // The options are not operands.
  const size_t operands = args.size() - 1;
  if (operands < 3 || operands > 5) logger->print({OwnText{kUsage}});

  FileReplacement::setWaitNotice(
      [](const std::string& path) { tell("tarnwick: waiting for another run to finish writing " + path); });
  const int status = dispatch(args, log);
  // The run log is the only report of a run: a run whose record is
  // incomplete does not end as a success.
  if (const Error& e = log.writeFailure(); !e.ok()) {
    say("tarnwick: cannot write the run log: " + std::string(e.text()));
    return 2;
  }
  return status;
}

}  // namespace tarnwick

// Tests build this unit without the process entry and call run() themselves.
#ifndef TARNWICK_LIBRARY_ENTRY
int main(int argc, char** argv) { return tarnwick::run(argc, argv); }
#endif
