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
#include <string>
#include <string_view>
#include <vector>

#include "lib/file_replacement.h"
#include "lib/logger.h"
#include "lib/os_error.h"
#include "lib/os.h"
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

using Args = std::vector<std::string_view>;

// Stops the run: "panic: " and the error on standard error, an empty line
// and the calls that were active, innermost first; exit status 2.
[[noreturn]] void panic(const Error& e, std::initializer_list<SourceLocation> calls) {
  std::string text = "panic: ";
  text.append(e.text()).append("\n\nactive calls:\n");
  for (const SourceLocation& loc : calls) {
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
int openRunLog(SourceLocation caller) {
  UniqueFd fd;
  if (Error e = openFile(kRunLog, O_RDWR | O_CREAT | O_APPEND | O_DSYNC, 0644, &fd); !e.ok()) {
    panic(pathError("open", kRunLog, e), {SourceLocation::current(), caller});
  }
  return fd.release();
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

// The run log's own file, named by path (following links when follow).
bool namesRunLog(const std::string& path, bool follow) {
  struct stat pathSt {};
  struct stat logSt {};
  const Error lookup = follow ? statPath(path, &pathSt) : lstatPath(path, &pathSt);
  return lookup.ok() && statFd(runLogFd, &logSt).ok() && sameEntry(pathSt, logSt);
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
  if (!toLookup.ok()) logger->print({pathError("remove", to, toLookup)});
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
// very same entry. Nor is the run log.
void rename(const std::string& oldPath, const std::string& newPath) {
  if (namesRunLog(newPath, false)) {
    logger->print({notADestination("rename " + oldPath, newPath)});
    return;
  }
  struct stat newSt {};
  if (lstatPath(newPath, &newSt).ok() && S_ISDIR(newSt.st_mode)) {
    struct stat oldSt {};
    if (Error e = lstatPath(oldPath, &oldSt); !e.ok()) {
      logger->print({renameError(oldPath, newPath, e)});
      return;
    }
    if (oldPath == newPath || !sameEntry(oldSt, newSt)) {
      logger->print({renameError(oldPath, newPath, Error::system(EEXIST))});
      return;
    }
  }
  if (Error e = renamePath(oldPath, newPath); !e.ok()) logger->print({renameError(oldPath, newPath, e)});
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
  const ModeChoice& mode = modeOfSign(args[2]);
  logger->print({mode.logText});
  request.modeName = mode.name;
  // A sign other than "=" that falls through to equal may be a typo: a
  // person at a terminal is told.
  if (&mode == &modeOfSign("=") && args[2] != "=") {
    tell("tarnwick: merge: mode '" + std::string(args[2]) + "' is not + or -: merging in equal mode");
  }
  // The run log only ever grows: a document written over it would end it.
  if (namesRunLog(request.destination, true)) {
    const Error refused = notADestination("open", request.destination);
    logger->result(refused);
    tell("tarnwick: merge: " + describe(refused));
    return;
  }
  mergeServiceImpl service;
  Error result = service.Merge(request);
  logger->result(result);
  if (!result.ok()) tell("tarnwick: merge: " + describe(result));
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
  std::vector<Operand> operands;
  // Added to the missing-operand line, when the operands alone do not say
  // where they go.
  std::string_view missingNote;
};

const Command kCommands[] = {
    // Without a destination the merge still runs, and its result entry
    // says that the empty path cannot be opened.
    {"merge", commandMerge, {{"<mode>"}, {"<source.json>"}, {"<delta.json>"}, {"<destination.json>", false}}, ""},
    {"move", commandMove, {{"<from>"}, {"<to>"}}, ""},
    {"rename", commandRename, {{"<old>"}, {"<new>"}}, ""},
    {"removefile", commandRemoveFile, {{""}, {""}, {"<path>"}},
     " (the path is the third operand: tarnwick removefile - - <path>)"},
};

constexpr std::string_view kHelp =
    "Usage: tarnwick merge <mode> <source.json> <delta.json> <destination.json>\n"
    "       tarnwick move <from> <to>\n"
    "       tarnwick rename <old> <new>\n"
    "       tarnwick removefile - - <path>\n"
    "       tarnwick --help | --version\n"
    "\n"
    "Merge modes:\n"
    "  +   add: set the members the delta names, add those the source lacks\n"
    "  -   remove: remove the members the delta names\n"
    "  =   equal: set only the members the source already has (any other\n"
    "      mode word merges this way too)\n"
    "\n"
    "The commands write nothing to standard output. Every run of a command\n"
    "appends what it did to tarnwick.log in the current directory; the last\n"
    "entry of a merge is its result, <nil> for success. See tarnwick(1).\n";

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
  line.append(" (commands: merge, move, rename, removefile; see tarnwick --help)");
  return line;
}

// While a file command runs at a terminal, what it logs (only its failures)
// is shown there too.
void echoFileCommandFailures(const Command& c, const Args& args, Logger& log) {
  if (!stderrIsTerminal() || c.word == "merge") return;
  std::string prefix = "tarnwick: ";
  prefix.append(c.word).append(": ");
  // move removes its destination before copying onto it; that a new
  // destination was not there to remove is no failure of the move.
  std::string expected;
  if (c.word == "move") expected = "remove " + std::string(args[3]) + ": no such file or directory";
  log.watch([prefix, expected](std::string_view message) {
    if (!expected.empty() && message == expected) return;
    say(prefix + std::string(message));
  });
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
    echoFileCommandFailures(c, args, log);
    // Memory that cannot be had ends the command with an entry, never the
    // run with an abort.
    const Error e = unlessOutOfMemory(c.word, [&] {
      c.run(args);
      return Error();
    });
    if (!e.ok()) {
      if (c.word == "merge") {
        logger->result(e);
      } else {
        logger->print({e});
      }
    }
    log.watch(nullptr);
    return 0;
  }
  tell(unknownCommandLine(args[1], word));
  return 0;  // a word without a command ends the run, as a finished one does
}

// --help, -h and --version: requests for output, not runs of a command, so
// they go to standard output and leave the run log alone. Returns the exit
// status, or -1 when args ask for neither.
int answerRequest(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string word = lowerCommandWord(argv[1]);
  std::string text;
  if (word == "--help" || word == "-h" || word == "help") {
    text = kHelp;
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

}  // namespace

// The run log is opened and the "Arguments" entry written before anything
// else, so every run of a command leaves its record.
int run(int argc, char** argv) {
  // A reader that goes away or a file-size limit is an error of the write
  // that meets it, reported like any other.
  (void)ignoreSignal(SIGPIPE);
  (void)ignoreSignal(SIGXFSZ);
  if (const int status = answerRequest(argc, argv); status >= 0) return status;
  const int logFd = openRunLog(SourceLocation::current());
  runLogFd = logFd;
  Logger log(logFd);
  logger = &log;

  const Args args(argv, argv + argc);
  logger->print({"Arguments ", args});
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
