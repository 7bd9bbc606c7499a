#pragma once
// Helpers shared by tarnwick's tests: documents written back, a temporary
// directory that is removed afterwards, whole-file reads and writes, and
// runs of the built binary.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_value.h"

namespace tarnwick::test {

// The text the writer writes for root.
std::string written(const Value& root);
// text read as a document and written back; the reader's error text when
// it does not read.
std::string canonical(std::string_view text);

// A fresh directory under $TMPDIR (or /tmp), or under base when given,
// removed with its contents when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// The whole content of a file; "<missing>" when it cannot be opened.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);
bool exists(const std::string& path);
// Sets a file's access and modification times far back (2000-01-01), so
// that a change made within the same tick of a coarse clock still moves
// them.
void makeOld(const std::string& path);
// The names in a directory, sorted (hidden ones included).
std::vector<std::string> listDir(const std::string& dir);

struct RunResult {
  int status = -1;     // exit status, or -1 when the process did not exit
  std::string stderrText;
  std::string stdoutText;
};

// Whether the tests and the binary run under an emulator (a cross build's
// tests under qemu-user): where the emulator cannot do what a test needs,
// the test is skipped.
bool emulated();

// Starts argv (argv[0] the program's path: the tarnwick binary or a copy
// of it, started through the emulator when emulated()) in directory dir
// with an empty environment, standard input from /dev/null and standard
// output and error on out and err (-1 for /dev/null); prepare, when given,
// runs in the child just before the program starts. Returns the child's
// pid.
pid_t startProcess(const std::string& dir, std::vector<std::string> argv, int out, int err,
                   const std::function<void()>& prepare = {});
// Everything read from fd until its end or an error.
std::string drain(int fd);
// The wait status of the child pid, as waitpid gives it.
int waitFor(pid_t pid);

// Runs the built tarnwick binary with args (argument 0 is added) in
// directory dir, with an empty environment and standard input from
// /dev/null.
RunResult runTarnwick(const std::string& dir, const std::vector<std::string>& args);

// The messages of the run log's entries in dir, stamps removed
// (continuation lines joined to their entry with "\n").
std::vector<std::string> logMessages(const std::string& dir);
// The same for the text of a run log.
std::vector<std::string> logMessagesOf(const std::string& text);

// The message of the run log's last entry in dir; "<no entry>" when there
// is none.
std::string lastEntry(const std::string& dir);

// Whether a run-log line starts with a well-formed stamp
// "YYYY/MM/DD HH:MM:SS file:line: ".
bool hasStamp(std::string_view line);

}  // namespace tarnwick::test
