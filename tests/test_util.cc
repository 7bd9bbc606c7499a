/*
 * Starts the tarnwick binary in a child process and gives tests what surrounds such a run: scratch
 * directories, whole-file reads and writes, and a parser that splits the run log into messages. A
 * run passes from runTarnwick through startProcess, drain and waitFor; the caller must close its
 * own copies of the write ends before draining, because drain returns only at end of file or on an
 * error. Reading the log hinges on the stamp, which decides whether a line begins an entry or
 * continues one.
 */
#include "tests/test_util.h"

#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/output_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::test {

TempDir::TempDir(const std::string& base) {
  const char* env = std::getenv("TMPDIR");
  // A non-empty base wins, then TMPDIR, then /tmp; a TMPDIR set to nothing counts as unset.
  const std::string dir = !base.empty() ? base : env != nullptr && *env != '\0' ? env : "/tmp";
  std::string tmpl = dir + "/tarnwick-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl holds the real path only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker tells a missing file from an empty one; logMessages compares against this exact text.
  if (!in) return "<missing>";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still exists here.
  return ::lstat(path.c_str(), &st) == 0;
}

void makeOld(const std::string& path) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Errors other than EINTR count as the end too, such as the EIO a pseudo-terminal gives once
      // its other side is closed.
      return s;
    }
  }
}

#ifdef TARNWICK_EMULATOR
bool emulated() { return true; }
#else
bool emulated() { return false; }
#endif

pid_t startProcess(const std::string& dir, std::vector<std::string> argv, int out, int err,
                   const std::function<void()>& prepare) {
#ifdef TARNWICK_EMULATOR
  // The emulator's command, its words separated by spaces, before the program.
  std::vector<std::string> emulator;
  std::istringstream words(TARNWICK_EMULATOR);
  for (std::string w; words >> w;) emulator.push_back(w);
  argv.insert(argv.begin(), emulator.begin(), emulator.end());
#endif
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves by _exit, so it neither flushes stdio buffers copied from the test nor runs
    // its exit handlers.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(out >= 0 ? out : devnull, 1);
    ::dup2(err >= 0 ? err : devnull, 2);
    // Runs after the redirections and before the exec, so what it changes applies to the child
    // alone.
    if (prepare) prepare();
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The program gets an empty environment, so the test's own variables cannot sway it.
    char* envp[] = {nullptr};
    ::execve(args[0], args.data(), envp);
    ::_exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

RunResult runTarnwick(const std::string& dir, const std::vector<std::string>& args) {
  int errPipe[2];
  int outPipe[2];
  if (::pipe(errPipe) != 0 || ::pipe(outPipe) != 0) std::abort();
  std::vector<std::string> argv{TARNWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = startProcess(dir, argv, outPipe[1], errPipe[1]);
  ::close(errPipe[1]);
  ::close(outPipe[1]);
  RunResult r;
  r.stdoutText = drain(outPipe[0]);
  r.stderrText = drain(errPipe[0]);
  ::close(errPipe[0]);
  ::close(outPipe[0]);
  const int status = waitFor(pid);
  // A run ended by a signal gives -1; 127 can mean that chdir or execve failed.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

namespace {

// The length of the stamp "YYYY/MM/DD HH:MM:SS file:line: " at the start of
// line, or 0 when there is none.
size_t stampLength(std::string_view line) {
  auto digits = [&](size_t at, size_t n) {
    if (line.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
    }
    return true;
  };
  static constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    // A '0' in the shape stands for any digit and other characters must match exactly, so
    // 9999/99/99 passes as a date.
    if (kShape[i] == '0' ? !digits(i, 1) : line[i] != kShape[i]) return 0;
  }
  size_t i = kShape.size();
  const size_t fileStart = i;
  while (i < line.size() && line[i] != ':' && line[i] != ' ') ++i;
  if (i == fileStart || i >= line.size() || line[i] != ':') return 0;
  ++i;
  const size_t lineStart = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == lineStart || line[lineStart] == '0') return 0;
  // For "2026/12/17 18:00:00 main.cc:1: " i is 29 here, and the result is 31.
  if (line.substr(i, 2) != ": ") return 0;
  return i + 2;
}

}  // namespace

bool hasStamp(std::string_view line) { return stampLength(line) > 0; }

std::vector<std::string> logMessages(const std::string& dir) {
  const std::string text = readFile(dir + "/tarnwick.log");
  if (text == "<missing>") return {};
  return logMessagesOf(text);
}

std::vector<std::string> logMessagesOf(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (size_t n = stampLength(line); n > 0) {
      entries.push_back(line.substr(n));
    } else if (!entries.empty()) {
      // A line without a stamp belongs to the entry above, with its newline restored; lines before
      // the first stamp are dropped.
      entries.back() += "\n" + line;
    }
  }
  return entries;
}

std::string lastEntry(const std::string& dir) {
  const std::vector<std::string> entries = logMessages(dir);
  return entries.empty() ? "<no entry>" : entries.back();
}

std::string written(const Value& root) {
  OutputBuffer out;
  writeDocument(root, out);
  return std::string(out.view());
}

std::string canonical(std::string_view text) {
  Document doc;
  if (!doc.input().startFromMemory(text).ok()) return "startFromMemory failed";
  const Error e = readDocument(doc, "doc.json");
  // Yields the rewritten document or the reader's error text, so one string comparison covers both
  // outcomes.
  return e.ok() ? written(doc.root()) : std::string(e.text());
}

}  // namespace tarnwick::test
