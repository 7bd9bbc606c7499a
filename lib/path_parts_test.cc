#include "lib/path_parts.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PathPartsTest, SplitsAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"f", ".", "f"},
           {"", ".", ""},
           {"/f", "/", "f"},
           {"/", "/", ""},
           {"d/f", "d", "f"},
           {"/d/e/f", "/d/e", "f"},
           {"./f", ".", "f"},
           {"d//f", "d/", "f"},
           {"d/", "d", ""},
           {"d/..", "d", ".."},
       }) {
    const PathParts parts = splitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

TEST(PathPartsTest, PutsANameBackIntoItsDirectory) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  for (const Case& c : std::initializer_list<Case>{
           {".", "f", "f"},
           {"/", "f", "/f"},
           {"d", "f", "d/f"},
           {"d/", "f", "d/f"},
           {"/d/e", ".f.1-2.tarnwick-new", "/d/e/.f.1-2.tarnwick-new"},
       }) {
    EXPECT_EQ(inDirectory(c.dir, c.name), c.path) << c.dir << " " << c.name;
  }
  // A path with a name comes back whole from its parts (unless it starts
  // with "./" or doubles its last slash: the same entry, spelt shorter).
  for (const char* path : {"f", "/f", "d/f", "/d/e/f", "../f"}) {
    const PathParts parts = splitPath(path);
    EXPECT_EQ(inDirectory(parts.directory, parts.name), path);
  }
}

}  // namespace
}  // namespace tarnwick
