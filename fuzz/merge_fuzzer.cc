// libFuzzer target for the merge.
//
// Input layout: the first byte is the mode sign as the merge command takes
// it ('+' add, '-' remove, any other byte equal); the source document's
// bytes follow up to the first zero byte, and the delta document's bytes
// come after it. A zero byte cannot stand inside a document's value, so the
// split loses no document.
//
// Both documents are read as the merge driver reads them; when both read,
// they are merged twice: by tarnwick's mergeMaps, the way the merge command
// merges whole documents, and by the plain model in reference_merge.h, on
// copies of the documents as ordinary values. The two must agree exactly:
// the same error text, or no error and equal documents (same kinds, names,
// order of array elements, strings, and numbers to the bit). A merge error
// must also say where and why, and a merged document's written text must
// read back to an equal document (document_check.h). Nothing may trip a
// sanitizer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/document_check.h"
#include "fuzz/reference_merge.h"
#include "service.h"

namespace {

using namespace tarnwick;
namespace model = tarnwick::fuzz::model;

// ---- The calls into tarnwick's merge: the mode objects and mergeMaps ----

const IMergeMode& modeObject(model::Mode mode) {
  static const modeAdd add{};
  static const modeLess less{};
  static const modeSame same{};
  switch (mode) {
    case model::Mode::kAdd: return add;
    case model::Mode::kRemove: return less;
    case model::Mode::kEqual: return same;
  }
  return same;
}

// Merges delta into source as the merge command does: an absent delta, or
// one without members, merges nothing; an absent source merges as an empty
// object and stays absent unless the merge gave it members.
Error mergeWithTarnwick(Document& source, const Document& delta, model::Mode mode) {
  const Value& deltaRoot = delta.root();
  if (!deltaRoot.isObject() || deltaRoot.size() == 0) return Error();
  const mergeServiceImpl service;
  if (!source.absent()) return service.mergeMaps(source.root(), deltaRoot, modeObject(mode), source.arena());
  Value object = Value::object(nullptr, 0);
  Error e = service.mergeMaps(object, deltaRoot, modeObject(mode), source.arena());
  if (e.ok() && object.size() > 0) source.root() = object;
  return e;
}

// ---- Documents as the model's plain values ----

// The model recurses; documents deeper than this are checked without it.
constexpr size_t kModelDepth = 2500;

size_t depthOf(const Value& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Value*, size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (v->isArray()) {
      for (size_t i = 0; i < v->size(); ++i) todo.push_back({&v->elements()[i], depth + 1});
    } else if (v->isObject()) {
      for (size_t i = 0; i < v->size(); ++i) todo.push_back({&v->members()[i].value, depth + 1});
    }
  }
  return deepest;
}

model::Plain plainOf(const Value& v) {
  model::Plain p;
  switch (v.kind()) {
    case Kind::kNull:
      p.kind = model::Plain::Kind::kNull;
      break;
    case Kind::kFalse:
    case Kind::kTrue:
      p.kind = model::Plain::Kind::kBoolean;
      p.boolean = v.kind() == Kind::kTrue;
      break;
    case Kind::kNumber:
      p.kind = model::Plain::Kind::kNumber;
      p.number = v.asNumber();
      break;
    case Kind::kString:
      p.kind = model::Plain::Kind::kString;
      p.string = std::string(v.asString());
      break;
    case Kind::kArray:
      p.kind = model::Plain::Kind::kArray;
      for (size_t i = 0; i < v.size(); ++i) p.array.push_back(plainOf(v.elements()[i]));
      break;
    case Kind::kObject:
      p.kind = model::Plain::Kind::kObject;
      for (size_t i = 0; i < v.size(); ++i) {
        const Member& m = v.members()[i];
        p.object[std::string(m.name.asString())] = plainOf(m.value);
      }
      break;
  }
  return p;
}

model::Doc docOf(const Value& root) {
  if (root.isNull()) return std::nullopt;
  return plainOf(root).object;
}

// The model's document in a compact text, for a failure report.
void describe(const model::Plain& p, std::string& out) {
  switch (p.kind) {
    case model::Plain::Kind::kNull: out += "null"; break;
    case model::Plain::Kind::kBoolean: out += p.boolean ? "true" : "false"; break;
    case model::Plain::Kind::kNumber: out += model::writtenNumber(p.number); break;
    case model::Plain::Kind::kString: out += '"' + p.string + '"'; break;
    case model::Plain::Kind::kArray: {
      out += '[';
      const char* comma = "";
      for (const model::Plain& e : p.array) {
        out += comma;
        describe(e, out);
        comma = ",";
      }
      out += ']';
      break;
    }
    case model::Plain::Kind::kObject: {
      out += '{';
      const char* comma = "";
      for (const auto& [name, value] : p.object) {
        out += comma;
        out += '"' + name + "\":";
        describe(value, out);
        comma = ",";
      }
      out += '}';
      break;
    }
  }
}

std::string describe(const model::Doc& doc) {
  if (!doc) return "null (absent)";
  model::Plain p;
  p.kind = model::Plain::Kind::kObject;
  p.object = *doc;
  std::string out;
  describe(p, out);
  return out;
}

bool isMergeError(std::string_view text) {
  return text.starts_with(kTypeMismatch) || text.starts_with(kDeltaFormat) || text.starts_with(kSourceFormat);
}

model::Mode modeOfSign(char sign) {
  if (sign == '+') return model::Mode::kAdd;
  if (sign == '-') return model::Mode::kRemove;
  return model::Mode::kEqual;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

  const model::Mode mode = modeOfSign(input[0]);
  const bool modelled = depthOf(source.root()) <= kModelDepth && depthOf(delta.root()) <= kModelDepth;
  model::Doc expected;
  std::string expectedError;
  if (modelled) {
    expected = docOf(source.root());
    expectedError = model::mergeDocuments(expected, docOf(delta.root()), mode);
  }

  const Error e = mergeWithTarnwick(source, delta, mode);
  if (modelled && e.text() != expectedError) {
    const std::string both = "tarnwick: " + std::string(e.ok() ? "no error" : e.text()) +
                             "\nthe model: " + (expectedError.empty() ? "no error" : expectedError);
    fuzz::require(false, "the merge's outcome differs from the model's", both);
  }
  if (!e.ok()) {
    fuzz::require(isMergeError(e.text()), "a merge error with an unknown text", e.text());
    fuzz::require(!e.where().empty() && !e.detail().empty(), "a merge error that does not say where and why",
                  e.text());
    return 0;
  }
  fuzz::require(source.absent() || source.root().isObject(), "the merged root is no object");
  if (modelled) {
    const model::Doc merged = docOf(source.root());
    if (merged != expected) {
      const std::string both = "tarnwick: " + describe(merged) + "\nthe model: " + describe(expected);
      fuzz::require(false, "the merged document differs from the model's", both);
    }
  }
  fuzz::checkWritten(source.root());
  return 0;
}
