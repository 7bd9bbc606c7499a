#pragma once
// The hexadecimal digits tarnwick writes: lower case, in every \u escape
// of a document or a run-log entry and in temporary file names.

namespace tarnwick {

inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace tarnwick
