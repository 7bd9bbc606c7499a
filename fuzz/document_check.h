#pragma once
// Checks shared by the fuzz targets: the writer's output of a document reads
// back to an equal document, writing that again gives the same bytes, and
// the shortcuts the reader
// leaves for the writer (kept number texts, strings marked as needing no
// escapes) do not change a byte. A broken check prints what broke and
// aborts, so libFuzzer keeps the input as a crash.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/input_buffer.h"
#include "lib/json_reader.h"
#include "lib/json_value.h"
#include "lib/json_writer.h"
#include "lib/output_buffer.h"

namespace tarnwick::fuzz {

inline void require(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "tarnwick fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "---\n%.*s\n---\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

// Whether a and b hold the same value: same kinds, same member names in the
// same order, byte-equal strings, and numbers with the same bits (so 0 and
// -0 differ). Walks with an explicit stack: documents nest 10000 deep.
inline bool sameValue(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> todo{{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::kNull:
      case Kind::kFalse:
      case Kind::kTrue:
        break;
      case Kind::kNumber:
        if (std::bit_cast<uint64_t>(x->asNumber()) != std::bit_cast<uint64_t>(y->asNumber())) return false;
        break;
      case Kind::kString:
        if (x->asString() != y->asString()) return false;
        break;
      case Kind::kArray:
        if (x->size() != y->size()) return false;
        for (size_t i = 0; i < x->size(); ++i) todo.push_back({&x->elements()[i], &y->elements()[i]});
        break;
      case Kind::kObject:
        if (x->size() != y->size()) return false;
        for (size_t i = 0; i < x->size(); ++i) {
          const Member& mx = x->members()[i];
          const Member& my = y->members()[i];
          if (mx.name.asString() != my.name.asString()) return false;
          todo.push_back({&mx.value, &my.value});
        }
        break;
    }
  }
  return true;
}

// Drops the shortcuts the reader leaves for the writer, in place: the
// canonical text kept with a number, the mark of a string that needs no
// escaping. The writer must then produce the same bytes the slow way.
inline void dropWriterShortcuts(Value& root) {
  std::vector<Value*> todo{&root};
  while (!todo.empty()) {
    Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case Kind::kNumber:
        *v = Value::number(v->asNumber());
        break;
      case Kind::kString:
        *v = Value::string(v->asString());
        break;
      case Kind::kArray:
        for (size_t i = 0; i < v->size(); ++i) todo.push_back(&v->elements()[i]);
        break;
      case Kind::kObject:
        for (size_t i = 0; i < v->size(); ++i) {
          Member& m = v->members()[i];
          if (Name::isShort(m.name.value())) m.name = Value::string(m.name.asString());
          todo.push_back(&m.value);
        }
        break;
      default:
        break;
    }
  }
}

// Writes root and checks that the text is what a document's text must be:
// it reads back without error to a
// document equal to root, and writing that document gives the same bytes.
// Last, root loses its writer shortcuts (see dropWriterShortcuts) and must
// still write the same bytes.
inline void checkWritten(Value& root) {
  OutputBuffer first;
  writeDocument(root, first);
  const std::string_view text = first.view();
  require(first.total() == text.size(), "an in-memory buffer handed bytes on", text);

  Document again;
  require(again.input().startFromMemory(text).ok(), "startFromMemory failed");
  const Error e = readDocument(again, "written");
  require(e.ok(), "the written text does not read back", text);
  require(sameValue(root, again.root()), "the written text reads back to a different document", text);

  OutputBuffer second;
  writeDocument(again.root(), second);
  require(second.view() == text, "writing the document read back gives different bytes", second.view());

  dropWriterShortcuts(root);
  OutputBuffer plain;
  writeDocument(root, plain);
  if (plain.view() != text) {
    const std::string both = "with them:\n" + std::string(text) + "without them:\n" + std::string(plain.view());
    require(false, "the writer's shortcuts change the text", both);
  }
}

}  // namespace tarnwick::fuzz
