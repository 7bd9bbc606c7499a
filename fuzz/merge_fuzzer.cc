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
// text reads back to an equal document; nothing may trip a sanitizer. A
// merge that succeeds must also have done what the rules settle for the
// top-level members whatever their values: a delta null in remove mode
// removes the member, and an array beside which the other holds an element
// that is not an object is set to the delta's array (add, equal) or
// removed (remove).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/document_check.h"
#include "service.h"

namespace {

bool isMergeError(std::string_view text) {
  using namespace tarnwick;
  return text.starts_with(kTypeMismatch) || text.starts_with(kDeltaFormat) || text.starts_with(kSourceFormat);
}

bool holdsNonObject(const tarnwick::Value& array) {
  for (size_t i = 0; i < array.size(); ++i) {
    if (!array.elements()[i].isObject()) return true;
  }
  return false;
}

// A top-level member whose outcome the rules settle whatever it holds:
// removed, or set to the delta's array.
struct Settled {
  std::string_view name;
  bool removed;
  tarnwick::Value array;  // the delta's array, when not removed
};

std::vector<Settled> settledMembers(const tarnwick::Value& source, const tarnwick::Value& delta, bool remove) {
  using namespace tarnwick;
  std::vector<Settled> settled;
  if (!source.isObject() || !delta.isObject()) return settled;
  for (size_t i = 0; i < delta.size(); ++i) {
    const Member& dm = delta.members()[i];
    const Member* sm = source.find(dm.name.asString());
    if (sm == nullptr) continue;
    const Value& s = sm->value;
    const Value& d = dm.value;
    const bool plainArrays = s.isArray() && d.isArray() && (holdsNonObject(s) || holdsNonObject(d));
    if (remove && (d.isNull() || plainArrays)) settled.push_back({dm.name.asString(), true, Value()});
    if (!remove && plainArrays) settled.push_back({dm.name.asString(), false, d});
  }
  return settled;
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

  const ModeChoice& mode = modeOfSign(input.substr(0, 1));
  const std::vector<Settled> settled = settledMembers(source.root(), delta.root(), mode.name == "remove");
  const Error e = mergeServiceImpl().mergeDocuments(source, delta, mode.mode);
  if (!e.ok()) {
    fuzz::require(isMergeError(e.text()), "a merge error with an unknown text", e.text());
    fuzz::require(!e.where().empty() && !e.detail().empty(), "a merge error that does not say where and why",
                  e.text());
    return 0;
  }
  fuzz::require(source.absent() || source.root().isObject(), "the merged root is no object");
  for (const Settled& s : settled) {
    const Member* m = source.root().find(s.name);
    if (s.removed) {
      fuzz::require(m == nullptr, "a member remove mode should remove is left", s.name);
    } else {
      fuzz::require(m != nullptr && m->value.isArray() && m->value.elements() == s.array.elements() &&
                        m->value.size() == s.array.size(),
                    "an array that is not both of objects is not replaced", s.name);
    }
  }
  fuzz::checkWritten(source.root());
  return 0;
}
