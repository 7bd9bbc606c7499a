#include "lib/logger.h"

#include <cstdio>
#include <utility>

#include "lib/hex_digits.h"
#include "lib/os.h"
#include "lib/path_parts.h"

namespace tarnwick {

void appendEscapingControls(std::string& out, std::string_view text) {
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f && c != 0xc2 && c != 0xe2) continue;
    // The character that starts at i, as a code point to escape, and its
    // length in bytes; none when it is to stay. 0xC2 and 0xE2 only ever
    // lead a sequence, so a match is a whole character wherever it starts.
    unsigned code = c;
    size_t length = 1;
    if (c == 0xc2) {
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
      if (next < 0x80 || next > 0x9f) continue;  // not a C1 control
      code = next;
      length = 2;
    } else if (c == 0xe2) {
      if (text.substr(i, 3) != "\xE2\x80\xA8" && text.substr(i, 3) != "\xE2\x80\xA9") continue;
      code = 0x2000 + static_cast<unsigned char>(text[i + 2]) - 0x80;
      length = 3;
    }
    out.append(text.substr(done, i - done));
    done = i + length;
    i += length - 1;
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xf];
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

std::string sourcePosition(const SourceLocation& loc) {
  return splitPath(loc.file_name()).name + ":" + std::to_string(loc.line());
}

std::string Logger::entry(std::string_view message, const SourceLocation& loc, std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.append(sourcePosition(loc)).append(": ");
  line.append(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void Logger::write(std::string_view message, const SourceLocation& loc) const {
  const std::time_t now = clock_ != nullptr ? clock_() : currentTime();
  const std::string line = entry(message, loc, now);
  // An entry is all or nothing: a write that comes up short (a full file
  // system, a file-size limit) is undone, so the next entry starts a line
  // of its own. Runs that share the run log take turns under its lock, so
  // that an undo only ever cuts what its own run wrote. Where the lock
  // cannot be had the entry is written all the same, and left as it ends;
  // so is one whose length before or after cannot be had, and a lock that
  // cannot be given up goes with the descriptor. Either way a failed write
  // is still reported at the end of the run.
  const bool locked = lockExclusive(fd_).ok();
  off_t start = -1;
  if (locked) (void)regularFileSize(fd_, &start);
  Error e = writeAll(fd_, line.data(), line.size());
  off_t end = -1;
  if (!e.ok() && start >= 0 && regularFileSize(fd_, &end).ok() && end > start && setFileSize(fd_, start).ok()) {
    (void)syncData(fd_);
  }
  if (locked) (void)unlockFile(fd_);
  // The run goes on after a failed write; the first failure is kept for
  // the end of the run.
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
  note(operands, loc);
  if (watcher_) watcher_(joinOperands(operands, false));
}

void Logger::note(std::initializer_list<LogOperand> operands, SourceLocation loc) const {
  std::string message = joinOperands(operands, true);
  message += '\n';
  write(message, loc);
}

void Logger::result(const Error& e, SourceLocation loc) const {
  std::string message;
  appendEscapingControls(message, e.resultText());
  write(message, loc);
  if (resultWatcher_) resultWatcher_(e);
}

}  // namespace tarnwick
