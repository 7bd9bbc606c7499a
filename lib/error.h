#pragma once
// The error value of tarnwick: none (success) or an error carrying a text,
// and optionally the system error number it came from, the place it
// concerns ("src.json:4:12") and a detail that says what went wrong in a
// person's words. Success costs one null pointer; texts are composed by
// plain concatenation.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class [[nodiscard]] Error {
 public:
  Error() = default;  // none
  static Error make(std::string text) { return Error(std::move(text), 0); }
  // The error of a failed system call: the system's text for errnum ("no
  // such file or directory"; "errno N" for a number it has no text for),
  // with errnum as code(). Defined beside the other system texts, in
  // lib/os_error.cc.
  static Error system(int errnum);

  Error(const Error& other) : body_(other.body_ ? std::make_unique<Body>(*other.body_) : nullptr) {}
  Error& operator=(const Error& other) {
    if (this != &other) body_ = other.body_ ? std::make_unique<Body>(*other.body_) : nullptr;
    return *this;
  }
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;

  bool ok() const { return body_ == nullptr; }
  // The system error number the error came from (ENOENT, EXDEV...), kept
  // when context is put in front of its text; 0 for none and for errors
  // that are not system errors.
  int code() const { return body_ ? body_->code : 0; }
  // Appends to the text of an error, in place. REQUIRES: !ok().
  void append(std::string_view more) { body_->text.append(more); }
  // The error's text; empty for none.
  std::string_view text() const { return body_ ? std::string_view(body_->text) : std::string_view(); }
  // The result form: the text, or "<nil>" for none.
  std::string_view resultText() const {
    return body_ ? std::string_view(body_->text) : std::string_view("<nil>");
  }
  // The place the error concerns, such as "src.json:4:12" for a document
  // that cannot be read or "a.l[name=x].o" for the member a merge failed
  // at; empty when there is none. It is not part of the text, so the run
  // log's entry stays the text alone.
  std::string_view where() const { return body_ ? std::string_view(body_->where) : std::string_view(); }
  // REQUIRES: !ok().
  void setWhere(std::string where) { body_->where = std::move(where); }
  // What went wrong, for a person reading a terminal rather than a script
  // reading the run log: "the source holds an object, the delta holds a
  // number: ...". Empty when the text says it well enough; like where(), it
  // is not part of the text.
  std::string_view detail() const { return body_ ? std::string_view(body_->detail) : std::string_view(); }
  // REQUIRES: !ok().
  void setDetail(std::string detail) { body_->detail = std::move(detail); }

 private:
  struct Body {
    std::string text;
    std::string where;
    std::string detail;
    int code;
  };
  Error(std::string text, int code) : body_(std::make_unique<Body>(Body{std::move(text), {}, {}, code})) {}
  // Puts context in front of an error's text (lib/os_error.cc).
  friend Error contextError(std::string_view context, const Error& e);

  std::unique_ptr<Body> body_;
};

// The error as a person reads it: "<where>: <detail>", with the text in
// place of a detail the error lacks and without "<where>: " when it names no
// place.
inline std::string describe(const Error& e) {
  std::string line;
  if (!e.where().empty()) line.append(e.where()).append(": ");
  line.append(e.detail().empty() ? e.text() : e.detail());
  return line;
}

}  // namespace tarnwick
