#pragma once
// A path cut into the directory that holds its last component and that
// component's name, and a name put back into its directory: the one place
// that knows that a path without a slash names an entry of the current
// directory ".", and one with a single leading slash an entry of "/".

#include <string>
#include <string_view>

namespace tarnwick {

struct PathParts {
  // The text before the last slash; "." when there is no slash, "/" when
  // the only slash leads the path.
  std::string directory;
  // The text after the last slash (the whole path when there is none);
  // empty when the path ends with a slash.
  std::string name;
};

PathParts splitPath(std::string_view path);

// name in the directory dir (as splitPath gives it), as a path: name alone
// for ".", one slash between them otherwise.
std::string inDirectory(std::string_view dir, std::string_view name);

}  // namespace tarnwick
