/*
 * Checks the exact wording and the code() of errors built from system numbers, first bare, then
 * wrapped in contexts, and last when an allocation failure is turned into an error. The first two
 * tests run tables of cases through one loop each. The expected texts are the C library's own
 * descriptions with a lower-case first letter, so they depend on its wording.
 */
#include "lib/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(OsErrorTest, SystemTextStartsLowerCaseAndKeepsItsNumber) {
  struct Case {
    int err;
    std::string text;
  };
  // The last two rows take the fallback branch of Error::system, which must keep even a negative
  // number in both text and code().
  const std::vector<Case> cases = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EPERM, "operation not permitted"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {EEXIST, "file exists"},
      {ENOTEMPTY, "directory not empty"},
      {EXDEV, "invalid cross-device link"},
      {ENOSPC, "no space left on device"},
      {EROFS, "read-only file system"},
      {EFBIG, "file too large"},
      {ENOMEM, "cannot allocate memory"},
      // Numbers the system has no description for.
      {4095, "errno 4095"},
      {-1, "errno -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Error e = Error::system(c.err);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.code(), c.err);
  }
  // Zero means no system number: success has it, and so does a failure made from text alone, so
  // code() cannot tell whether an error is ok.
  EXPECT_EQ(Error().code(), 0);
  EXPECT_EQ(Error::make("EOF").code(), 0);
}

TEST(OsErrorTest, ContextFormsKeepTheSystemNumber) {
  struct Case {
    Error error;
    std::string text;
    int code;
  };
  // Contexts are joined as they stand: an empty path leaves "open : ", and a path with a space
  // gets no quotes. Wrapping twice puts the outer context first, as in "outer: read in: ...", and
  // keeps the innermost number.
  const std::vector<Case> cases = {
      {pathError("open", "tarnwick.log", Error::system(EISDIR)), "open tarnwick.log: is a directory", EISDIR},
      {pathError("read", "dir/in.json", Error::system(EISDIR)), "read dir/in.json: is a directory", EISDIR},
      {pathError("write", "/dev/full", Error::system(ENOSPC)), "write /dev/full: no space left on device", ENOSPC},
      {pathError("remove", "a b", Error::system(ENOENT)), "remove a b: no such file or directory", ENOENT},
      {pathError("open", "", Error::system(ENOENT)), "open : no such file or directory", ENOENT},
      {pathError("remove", "x", Error::system(4095)), "remove x: errno 4095", 4095},
      {renameError("old", "new dir", Error::system(EEXIST)), "rename old new dir: file exists", EEXIST},
      {renameError("a", "/dev/shm/a", Error::system(EXDEV)), "rename a /dev/shm/a: invalid cross-device link", EXDEV},
      {contextError("merge", Error::system(ENOMEM)), "merge: cannot allocate memory", ENOMEM},
      {contextError("outer", pathError("read", "in", Error::system(EIO))), "outer: read in: input/output error", EIO},
      {contextError("parse", Error::make("EOF")), "parse: EOF", 0},
      {outOfMemory("write out.json"), "write out.json: cannot allocate memory", ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.error.ok());
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.code(), c.code);
  }
}

// A step's own result passes through; memory it cannot have becomes the
// error of its context.
TEST(OsErrorTest, UnlessOutOfMemoryTurnsOnlyAllocationFailureIntoItsError) {
  // Success and an ordinary failure both come back without the "merge" prefix, since the context
  // is used only when std::bad_alloc is caught.
  EXPECT_TRUE(unlessOutOfMemory("merge", [] { return Error(); }).ok());
  EXPECT_EQ(unlessOutOfMemory("merge", [] { return Error::make("TypeMismatch: a"); }).text(), "TypeMismatch: a");
  // The lambda needs its explicit return type: with only a throw in its body it would be deduced
  // as void, and the template could not return its result as an Error.
  const Error e = unlessOutOfMemory("read src.json", []() -> Error { throw std::bad_alloc(); });
  EXPECT_EQ(e.text(), "read src.json: cannot allocate memory");
  EXPECT_EQ(e.code(), ENOMEM);
}

}  // namespace
}  // namespace tarnwick
