#pragma once
// The run log's line logger. Each entry is stamped with the UTC date and
// time and the source position (base file name and line) of the statement
// that writes it, built whole in one buffer and written with one call, so
// entries never interleave. A failed write is ignored.

#include <ctime>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace tarnwick {

// One operand of a spaced-form entry: a text, a list of texts, or an error.
class LogOperand {
 public:
  LogOperand(std::string_view s) : text_(s) {}
  LogOperand(const char* s) : text_(s) {}
  LogOperand(const std::string& s) : text_(s) {}
  LogOperand(const std::vector<std::string_view>& list);
  LogOperand(const Error& e) : text_(e.text()) {}
  LogOperand(const LogOperand&) = delete;
  LogOperand& operator=(const LogOperand&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::string owned_;
  std::string_view text_;
};

class Logger {
 public:
  // Writes to fd, which the logger does not own. The clock defaults to the
  // system's.
  explicit Logger(int fd, std::time_t (*clock)() = nullptr) : fd_(fd), clock_(clock) {}

  // The spaced form: the operands with one space between every two, then a
  // newline.
  void print(std::initializer_list<LogOperand> operands,
             std::source_location loc = std::source_location::current()) const;
  // The result form: the error's text, or "<nil>" when there is none.
  void result(const Error& e, std::source_location loc = std::source_location::current()) const;

  // The entry for message written at loc and time t (exposed for tests).
  static std::string entry(std::string_view message, const std::source_location& loc, std::time_t t);

 private:
  void write(std::string_view message, const std::source_location& loc) const;

  int fd_;
  std::time_t (*clock_)();
};

}  // namespace tarnwick
