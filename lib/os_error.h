#pragma once
// Errors of failed operating-system calls with the context they concern,
// and the one place where memory that cannot be had becomes an error.
//
// Every context joins as "<context>: <text>", composed by contextError
// alone; the error keeps its system error number (Error::code).

#include <new>
#include <string_view>

#include "lib/error.h"

namespace tarnwick {

// "<context>: <text of e>", with e's code(). REQUIRES: !e.ok().
Error contextError(std::string_view context, const Error& e);

// "<op> <path>: <text of e>", for op one of "open", "read", "write", "remove".
Error pathError(std::string_view op, std::string_view path, const Error& e);

// "rename <old> <new>: <text of e>".
Error renameError(std::string_view oldPath, std::string_view newPath, const Error& e);

// "<context>: cannot allocate memory", with ENOMEM as code().
Error outOfMemory(std::string_view context);

// Runs step, which returns an Error, and returns what it returns; when
// memory cannot be had inside it (std::bad_alloc from an allocation, the
// arena or the output buffer), outOfMemory(context) instead. This is the
// only place that catches std::bad_alloc: a command that runs out of
// memory ends with an error value, never with an abort.
template <class Step>
Error unlessOutOfMemory(std::string_view context, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return outOfMemory(context);
  }
}

}  // namespace tarnwick
