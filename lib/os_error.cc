#include "lib/os_error.h"

#include <cstring>

namespace tarnwick {

std::string systemErrorText(int err) {
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr || *desc == '\0') return "errno " + std::to_string(err);
  std::string text(desc);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(systemErrorText(err));
  return Error::make(std::move(text));
}

Error renameError(std::string_view oldPath, std::string_view newPath, int err) {
  std::string text = "rename ";
  text.append(oldPath).append(" ").append(newPath).append(": ").append(systemErrorText(err));
  return Error::make(std::move(text));
}

}  // namespace tarnwick
