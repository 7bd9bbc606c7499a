#pragma once
// The error value of tarnwick: none (success) or an error carrying a text.
// Success costs one null pointer; texts are composed by plain concatenation.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class [[nodiscard]] Error {
 public:
  Error() = default;  // none
  static Error make(std::string text) { return Error(std::move(text)); }

  Error(const Error& other) : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
  Error& operator=(const Error& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;

  bool ok() const { return text_ == nullptr; }
  // Appends to the text of an error, in place. REQUIRES: !ok().
  void append(std::string_view more) { text_->append(more); }
  // The error's text; empty for none.
  std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  // The result form: the text, or "<nil>" for none.
  std::string_view resultText() const { return text_ ? std::string_view(*text_) : std::string_view("<nil>"); }

 private:
  explicit Error(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  std::unique_ptr<std::string> text_;
};

}  // namespace tarnwick
