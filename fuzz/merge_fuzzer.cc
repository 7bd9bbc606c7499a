// libFuzzer target for the merge.
//
// Input layout: the first byte is the mode sign as the merge command takes
// it ('+' add, '-' remove, any other byte equal); the source document's
// bytes follow up to the first zero byte, and the delta document's bytes
// come after it. A zero byte cannot stand inside a document's value, so the
// split loses no document.
//
// Both documents are read as the merge driver reads them; when both read,
// they are merged by mergeDocuments, as the driver merges them. The merge
// must end in an error value with one of the merge's error texts, naming
// the member it stopped at and saying why, or in a document whose written
// text reads back to an equal document; nothing may trip a sanitizer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/document_check.h"
#include "service.h"

namespace {

bool isMergeError(std::string_view text) {
  using namespace tarnwick;
  return text.starts_with(kTypeMismatch) || text.starts_with(kDeltaFormat) || text.starts_with(kSourceFormat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view sourceText = input.substr(1);
  std::string_view deltaText;
  if (const size_t cut = sourceText.find('\0'); cut != std::string_view::npos) {
    deltaText = sourceText.substr(cut + 1);
    sourceText = sourceText.substr(0, cut);
  }

  // The delta's values are moved into the source: both documents live until
  // the result has been written.
  Document source;
  Document delta;
  fuzz::require(source.input().startFromMemory(sourceText).ok(), "startFromMemory failed");
  fuzz::require(delta.input().startFromMemory(deltaText).ok(), "startFromMemory failed");
  if (!readDocument(source, "source").ok()) return 0;
  if (!readDocument(delta, "delta").ok()) return 0;

  const Error e = mergeServiceImpl().mergeDocuments(source, delta, modeOfSign(input.substr(0, 1)).mode);
  if (!e.ok()) {
    fuzz::require(isMergeError(e.text()), "a merge error with an unknown text", e.text());
    fuzz::require(!e.where().empty() && !e.detail().empty(), "a merge error that does not say where and why",
                  e.text());
    return 0;
  }
  fuzz::require(source.absent() || source.root().isObject(), "the merged root is no object");
  fuzz::checkWritten(source.root());
  return 0;
}
