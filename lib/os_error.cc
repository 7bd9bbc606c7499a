/*
 * Words an error number as text, then has pathError, renameError and outOfMemory build a prefix
 * and hand it to contextError, which joins the two and carries the number along.
 */
#include "lib/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnwick {

Error Error::system(int errnum) {
  // The system's description of the number, starting with a lower-case
  // letter.
  const char* desc = strerrordesc_np(errnum);
  // A number without a description still gets a text that tells it apart: 4095 becomes "errno
  // 4095".
  if (desc == nullptr || *desc == '\0') return Error("errno " + std::to_string(errnum), errnum);
  std::string text(desc);
  // Plain ASCII arithmetic, independent of the locale: 'N' - 'A' + 'a' is 'n'.
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error(std::move(text), errnum);
}

Error contextError(std::string_view context, const Error& e) {
  std::string text;
  // The 2 counts the ": " between the parts.
  text.reserve(context.size() + 2 + e.text().size());
  text.append(context).append(": ").append(e.text());
  return Error(std::move(text), e.code());
}

Error pathError(std::string_view op, std::string_view path, const Error& e) {
  std::string context(op);
  context.append(" ").append(path);
  return contextError(context, e);
}

Error renameError(std::string_view oldPath, std::string_view newPath, const Error& e) {
  std::string context = "rename ";
  context.append(oldPath).append(" ").append(newPath);
  return contextError(context, e);
}

Error outOfMemory(std::string_view context) { return contextError(context, Error::system(ENOMEM)); }

}  // namespace tarnwick
