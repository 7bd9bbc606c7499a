#pragma once
// The merge service: reads a source and a delta document, merges the delta
// into the source under one of three modes, and writes the result.
//
// Errors travel as values: every operation that can fail returns an Error,
// and the first error ends the operation that met it.

#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_value.h"

namespace tarnwick {

class IMergeMode;

// What the merge command asks of the driver.
struct MergeRequest {
  std::string source;       // the source document's path
  std::string delta;        // the delta document's path
  std::string destination;  // the path to write to; empty when none was given
  std::string modeName;     // "add", "remove" or "equal"
  const IMergeMode* mode = nullptr;  // chosen by Merge from modeName
};

// The object a merge mode changes. put sets the member key (adding it when
// the object lacks it); erase removes it.
class ObjectEditor {
 public:
  virtual void put(std::string_view key, const Value& value) = 0;
  virtual void erase(std::string_view key) = 0;

 protected:
  ~ObjectEditor() = default;
};

// Decides what a delta member does to a plain source member, or to a source
// object that lacks it. The delta object is passed along; no mode reads it.
class IMergeMode {
 public:
  virtual ~IMergeMode() = default;
  // The source has key, holding a string, number, boolean or null.
  virtual void SourceHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                            const Value& deltaValue) const = 0;
  // The source has no member key.
  virtual void SourceNotHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                               const Value& deltaValue) const = 0;
};

// Add: overwrites plain members and adds missing ones.
class modeAdd final : public IMergeMode {
 public:
  void SourceHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
};

// Remove: deletes the plain members the delta names; its values play no part.
class modeLess final : public IMergeMode {
 public:
  void SourceHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
};

// Equal: overwrites plain members that exist; adds nothing.
class modeSame final : public IMergeMode {
 public:
  void SourceHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(ObjectEditor& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
};

// The mode for a mode name: "equal", "remove", and add for any other name.
const IMergeMode& modeFor(std::string_view modeName);

struct nameIndex;

// The merge service. It holds no state.
class mergeServiceImpl {
 public:
  // Reads request.source and request.delta, merges, and writes the result
  // to request.destination. Sets request.mode. Nothing is written unless
  // both documents were read and the merge succeeded; what is written is
  // made from the bytes read, whatever happens to the files meanwhile.
  Error Merge(MergeRequest& request) const;

  // Reads the document at path into doc. Errors: the "open" or "read" path
  // error text, or the reader's error; a syntax error's where() is
  // "<path>:<line>:<column>", and the where() of "EOF" (no value in the
  // file) is the path, with a detail() that says so.
  Error parseFile(const std::string& path, Document& doc) const;

  // Writes root (an object, or null for an absent document) to path in the
  // fixed format, replacing the file whole or not at all (see
  // FileReplacement): on any failure the destination keeps its old content.
  // Symbolic links are followed; the file keeps its permission bits, owner
  // and hard links. Returns none once the new content is on stable storage;
  // otherwise the "open" or "write" path error text.
  Error dumpFile(const std::string& path, const Value& root) const;

  // Merges the delta object into the source object in place under
  // request.mode; new storage comes from arena. Members are visited in
  // ascending name order, matched array elements in delta order; the first
  // error ends the walk (changes made before it stay, and an array merge it
  // ends is not rebuilt). Error texts: "TypeMismatch: <key>", "Not
  // supported format for delta file", "Not supported format for source
  // file", each followed by ":<key>" for every enclosing walk: an object's
  // member name, a matched element's name, then the array's member name
  // ("TypeMismatch: o:a:l" for member o of the element named a in array l).
  // The error's where() names the member from the top ("l[name=a].o") and
  // its detail() says what each document holds there and why that does not
  // merge.
  Error mergeMaps(Value& source, const Value& delta, const MergeRequest& request, Arena& arena) const;

  // The array rebuilt from an array merge's index: the surviving source
  // elements where the first of their name stood, then the elements only
  // the delta has, in its order; elements left without members are dropped.
  Value arrayOf(const nameIndex& index, Arena& arena) const;
};

}  // namespace tarnwick
