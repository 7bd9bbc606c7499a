#include "lib/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(OsErrorTest, SystemTextStartsLowerCase) {
  struct Case {
    int err;
    std::string text;
  };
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
      // Numbers the system has no description for.
      {4095, "errno 4095"},
      {-1, "errno -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(systemErrorText(c.err), c.text);
  }
}

TEST(OsErrorTest, PathAndRenameForms) {
  struct Case {
    Error error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {pathError("open", "tarnwick.log", EISDIR), "open tarnwick.log: is a directory"},
      {pathError("read", "dir/in.json", EISDIR), "read dir/in.json: is a directory"},
      {pathError("write", "/dev/full", ENOSPC), "write /dev/full: no space left on device"},
      {pathError("remove", "a b", ENOENT), "remove a b: no such file or directory"},
      {pathError("open", "", ENOENT), "open : no such file or directory"},
      {pathError("remove", "x", 4095), "remove x: errno 4095"},
      {renameError("old", "new dir", EEXIST), "rename old new dir: file exists"},
      {renameError("a", "/dev/shm/a", EXDEV), "rename a /dev/shm/a: invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.error.ok());
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
}  // namespace tarnwick
