/*
 * Cuts a path at its last slash and joins the halves again, with "." standing for no slash.
 */
#include "lib/path_parts.h"

namespace tarnwick {

PathParts splitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string inDirectory(std::string_view dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string path(dir);
  // Without this check, "/" and "f" would join as "//f".
  if (!path.ends_with('/')) path += '/';
  return path.append(name);
}

}  // namespace tarnwick
