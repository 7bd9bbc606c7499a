#pragma once
// The run log's line logger. Each entry is stamped with the UTC date and
// time and the source position (base file name and line) of the statement
// that writes it, built whole in one buffer and written with one call under
// the run log's lock, so entries never interleave. An entry is all or
// nothing: one that cannot be written whole is undone. A write that fails
// is remembered, so the run can end by saying that its record is
// incomplete.
//
// Text that comes from outside tarnwick (arguments, paths, member names
// inside error texts) is written with its control characters escaped (see
// escapeControls), so that it can neither start a line that looks like an
// entry of its own nor carry a terminal's escape sequences. Only text that
// an operand marks as tarnwick's own keeps its line breaks.

#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#include "lib/error.h"

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace tarnwick {

// The place of a statement in the source: file, function and line. Where the
// standard library has no SourceLocation (clang 14 with libstdc++ 12),
// the compiler's own builtins give the same three facts.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation loc;
    loc.file_ = file;
    loc.function_ = function;
    loc.line_ = line;
    return loc;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#endif

// A statement's place as entries and the start-up panic show it: the base
// name of its source file, ":" and its line ("main.cc:311").
std::string sourcePosition(const SourceLocation& loc);

// text with every control character written as an escape: a line feed as
// the two characters \n, a carriage return as \r, any other as \u and four
// lower-case hexadecimal digits (\u001b). The control characters are the
// bytes below 0x20 and 0x7F, the C1 controls U+0080 to U+009F (UTF-8 C2 80
// to C2 9F: \u009b, a terminal's CSI) and the line and paragraph
// separators U+2028 and U+2029 (\u2028), which some readers take for line
// ends. Every other byte, the backslash and bytes that are not UTF-8
// included, stays as it is, so escaping an escaped text changes nothing.
std::string escapeControls(std::string_view text);
// Appends escapeControls(text) to out.
void appendEscapingControls(std::string& out, std::string_view text);

// Text of tarnwick's own, written as it stands, line breaks included (the
// usage text of several lines).
struct OwnText {
  std::string_view text;
};

// One operand of a spaced-form entry: a text, a list of texts, an error, or
// text of tarnwick's own.
class LogOperand {
 public:
  LogOperand(OwnText own) : text_(own.text), own_(true) {}
  LogOperand(std::string_view s) : text_(s) {}
  LogOperand(const char* s) : text_(s) {}
  LogOperand(const std::string& s) : text_(s) {}
  LogOperand(const std::vector<std::string_view>& list);
  LogOperand(const Error& e) : text_(e.text()) {}
  LogOperand(const LogOperand&) = delete;
  LogOperand& operator=(const LogOperand&) = delete;

  std::string_view text() const { return text_; }
  // Whether the text is tarnwick's own, written without escapes.
  bool own() const { return own_; }

 private:
  std::string owned_;
  std::string_view text_;
  bool own_ = false;
};

class Logger {
 public:
  // Writes to fd, which the logger does not own. The clock defaults to the
  // system's.
  explicit Logger(int fd, std::time_t (*clock)() = nullptr) : fd_(fd), clock_(clock) {}

  // The spaced form: the operands with one space between every two, then a
  // newline. Control characters are escaped in every operand but OwnText.
  void print(std::initializer_list<LogOperand> operands,
             SourceLocation loc = SourceLocation::current()) const;
  // An entry in the spaced form that the watcher is not told of: what a
  // command logs that is no failure of it.
  void note(std::initializer_list<LogOperand> operands, SourceLocation loc = SourceLocation::current()) const;
  // The result form: the error's text, or "<nil>" when there is none, with
  // its control characters escaped.
  void result(const Error& e, SourceLocation loc = SourceLocation::current()) const;

  // The entry for message written at loc and time t (exposed for tests).
  static std::string entry(std::string_view message, const SourceLocation& loc, std::time_t t);

  // The error of the first entry that could not be written whole; none
  // while every entry has been.
  const Error& writeFailure() const { return writeFailure_; }

  // Calls watcher with the message of every spaced-form entry written from
  // now on (after its entry was written), as its operands make it: before
  // control characters are escaped, so that it compares with texts made
  // from the same operands. An empty function stops that.
  void watch(std::function<void(std::string_view)> watcher) { watcher_ = std::move(watcher); }
  // Calls watcher with the error of every result-form entry written from
  // now on (after its entry was written); none for "<nil>". An empty
  // function stops that.
  void watchResults(std::function<void(const Error&)> watcher) { resultWatcher_ = std::move(watcher); }

 private:
  void write(std::string_view message, const SourceLocation& loc) const;

  int fd_;
  std::time_t (*clock_)();
  mutable Error writeFailure_;
  std::function<void(std::string_view)> watcher_;
  std::function<void(const Error&)> resultWatcher_;
};

}  // namespace tarnwick
