/*
 * Turns operands or an error into one stamped line and writes it to the log's descriptor. print
 * joins its operands and result takes the error's text; both escape control characters before
 * handing the message to write, which has entry build the line and keeps the first failure. entry
 * escapes nothing itself, so a line feed that reaches it starts a new line in the log.
 */
#include "lib/logger.h"

#include <cstdio>
#include <utility>

#include "lib/os.h"

namespace tarnwick {

void appendEscapingControls(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative, pass for
    // less than 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    // Bytes from done up to i are plain and not yet copied: for "ab", a line feed and "cd", "ab"
    // is copied at i = 2, done becomes 3, and the append after the loop adds "cd".
    out.append(text.substr(done, i - done));
    done = i + 1;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out.append(text.substr(done));
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapingControls(out, text);
  return out;
}

LogOperand::LogOperand(const std::vector<std::string_view>& list) {
  owned_.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) owned_ += ' ';
    owned_.append(list[i]);
  }
  owned_ += ']';
  // Set last, since appending to owned_ can move its buffer and leave an earlier view dangling.
  text_ = owned_;
}

std::string Logger::entry(std::string_view message, const SourceLocation& loc, std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string_view file = loc.file_name();
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string line = stamp;
  line.append(file).append(":").append(std::to_string(loc.line())).append(": ");
  line.append(message);
  // The position text makes line non-empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  return line;
}

void Logger::write(std::string_view message, const SourceLocation& loc) const {
  const std::time_t now = clock_ != nullptr ? clock_() : currentTime();
  const std::string line = entry(message, loc, now);
  // The run goes on after a failed write; the first failure is kept for
  // the end of the run.
  Error e = writeAll(fd_, line.data(), line.size());
  if (!e.ok() && writeFailure_.ok()) writeFailure_ = std::move(e);
}

namespace {

// The operands with one space between every two; with escape, each operand
// as the run log writes it.
std::string joinOperands(std::initializer_list<LogOperand> operands, bool escape) {
  std::string joined;
  bool first = true;
  for (const LogOperand& op : operands) {
    if (!first) joined += ' ';
    first = false;
    if (escape && !op.own()) {
      appendEscapingControls(joined, op.text());
    } else {
      joined.append(op.text());
    }
  }
  return joined;
}

}  // namespace

void Logger::print(std::initializer_list<LogOperand> operands, SourceLocation loc) const {
  std::string message = joinOperands(operands, true);
  // Added after joining, so this line feed is not escaped.
  message += '\n';
  write(message, loc);
  if (watcher_) watcher_(joinOperands(operands, false));
}

void Logger::result(const Error& e, SourceLocation loc) const {
  std::string message;
  appendEscapingControls(message, e.resultText());
  write(message, loc);
}

}  // namespace tarnwick
