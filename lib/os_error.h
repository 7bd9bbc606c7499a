#pragma once
// Texts for failed operating-system calls.

#include <string>
#include <string_view>

#include "lib/error.h"

namespace tarnwick {

// The system's description of an error number, starting with a lower-case
// letter ("no such file or directory"); "errno N" for a number that has none.
std::string systemErrorText(int err);

// "<op> <path>: <system text>", for op one of "open", "read", "write", "remove".
Error pathError(std::string_view op, std::string_view path, int err);

// "rename <old> <new>: <system text>".
Error renameError(std::string_view oldPath, std::string_view newPath, int err);

}  // namespace tarnwick
