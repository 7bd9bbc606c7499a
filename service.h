#pragma once
// The merge service: reads a source and a delta document, merges the delta
// into the source under one of three modes, and writes the result.
//
// Errors travel as values: every operation that can fail returns an Error,
// and the first error ends the operation that met it.

#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_value.h"

namespace tarnwick {

class FileReplacement;  // lib/file_replacement.h
class Merger;           // the walk of mergeMaps, in service.cc

// The merge's error texts. Each is followed by ":<key>" for every walk
// that encloses the member it was met at; kTypeMismatch first by that
// member's own key.
inline constexpr std::string_view kTypeMismatch = "TypeMismatch: ";
inline constexpr std::string_view kDeltaFormat = "Not supported format for delta file";
inline constexpr std::string_view kSourceFormat = "Not supported format for source file";

// The source object a mode changes, at the member key the mode was called
// for. A value put over a member the object has is set at once; added and
// removed members wait until the walk of the object has visited every
// delta member, and the object is then rebuilt once, its members in name
// order. In an array merge the object is the source array, its members the
// elements by name: put adds the delta's element.
class SourceObject {
 public:
  // Sets member key to value, adding the member when the object lacks it.
  void put(const Value& value);
  // Removes member key; nothing when the object lacks it.
  void erase();

 private:
  friend class Merger;
  SourceObject(Merger& merger, Member* member, const Name* name) : merger_(merger), member_(member), name_(name) {}

  Merger& merger_;
  Member* member_;    // the member key, or nullptr when the object lacks it
  const Name* name_;  // the delta's name for key, which an added member takes; nullptr in an array merge
};

// Decides what a delta member does to a plain source member, or to a source
// object that lacks it. The delta object is passed along; no mode reads it.
class IMergeMode {
 public:
  virtual ~IMergeMode() = default;
  // The source has key, holding a plain value: a string, number, boolean or
  // null; an array that, beside the delta's array, is no pair of arrays of
  // objects (either holds an element that is not an object); or, when
  // NullTakesAnyMember and the delta value is null, an object or array.
  virtual void SourceHasKey(SourceObject& source, const Value& delta, std::string_view key,
                            const Value& deltaValue) const = 0;
  // The source has no member key.
  virtual void SourceNotHasKey(SourceObject& source, const Value& delta, std::string_view key,
                               const Value& deltaValue) const = 0;
  // Whether a delta null is handed to SourceHasKey whatever the source
  // member holds. Otherwise null against an object or an array is an error.
  virtual bool NullTakesAnyMember() const { return false; }
};

// Add: overwrites plain members and adds missing ones.
class modeAdd final : public IMergeMode {
 public:
  void SourceHasKey(SourceObject& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(SourceObject& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
};

// Remove: deletes the plain members the delta names; its values play no
// part, but for null, which deletes the member whatever it holds.
class modeLess final : public IMergeMode {
 public:
  void SourceHasKey(SourceObject& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(SourceObject& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
  bool NullTakesAnyMember() const override { return true; }
};

// Equal: overwrites plain members that exist; adds nothing.
class modeSame final : public IMergeMode {
 public:
  void SourceHasKey(SourceObject& source, const Value& delta, std::string_view key,
                    const Value& deltaValue) const override;
  void SourceNotHasKey(SourceObject& source, const Value& delta, std::string_view key,
                       const Value& deltaValue) const override;
};

// A merge mode as the merge command offers it: the mode sign that selects
// it, its name, the run log's line for it and the help's words for it.
struct MergeMode {
  std::string_view sign;     // "+", "-" or "="
  std::string_view name;     // "add", "remove" or "equal"
  std::string_view logText;  // "Inside Add", "Inside Remove" or "Inside equal"
  std::string_view summary;  // what it does, for --help
  const IMergeMode& mode;
};

// The three modes, add, remove and equal.
std::span<const MergeMode> mergeModes();

// The mode a mode sign selects: "+" add, "-" remove, and equal for any
// other sign.
const MergeMode& modeOfSign(std::string_view sign);

// The mode a mode name selects: "equal", "remove", and add for any other
// name.
const MergeMode& modeNamed(std::string_view name);

// What the merge command asks of the driver.
struct MergeRequest {
  std::string source;       // the source document's path
  std::string delta;        // the delta document's path
  std::string destination;  // the path to write to; empty when none was given
  std::string modeName;     // "add", "remove" or "equal": see modeNamed
  const IMergeMode* mode = nullptr;  // the mode Merge chooses from modeName; unset until then
};

// The merge service. It holds no state.
//
// Memory that cannot be had is named where what ran out is known: a
// document that does not fit is parseFile's "read <path>: cannot allocate
// memory" (the reader's), a text that cannot be made dumpFile's "write
// <path>: cannot allocate memory". Anywhere else an operation throws
// std::bad_alloc, and the merge command's catch names it "merge: cannot
// allocate memory".
class mergeServiceImpl {
 public:
  // Chooses request.mode from request.modeName (see modeNamed), reads
  // request.source and request.delta, merges them (mergeDocuments) and
  // writes the result to request.destination (dumpFile). The destination
  // is locked before anything is read and stays locked until the result is
  // durable. Nothing is written unless both documents were read and the
  // merge succeeded; what is written is made from the bytes read, whatever
  // happens to the files meanwhile.
  Error Merge(MergeRequest& request) const;

  // Reads the document at path into doc. Errors: the "open" or "read" path
  // error text, or the reader's error; a syntax error's where() is
  // "<path>:<line>:<column>", and the where() of "EOF" (no value in the
  // file) is the path, with a detail() that says so.
  Error parseFile(const std::string& path, Document& doc) const;

  // Writes root (an object, or null for an absent document) to path in the
  // fixed format through file, the replacement of path (locked already, as
  // Merge locks its destination before reading, or not yet): the file is
  // replaced whole or not at all, and on any failure the destination keeps
  // its old content. Symbolic links are followed; the file keeps its
  // permission bits, owner and hard links. Returns none once the new
  // content is on stable storage; otherwise the "open" or "write" path
  // error text.
  Error dumpFile(const std::string& path, const Value& root, FileReplacement& file) const;

  // Merges the delta document into the source document under mode, as
  // mergeMaps merges their roots. An absent delta, or one without members,
  // merges nothing. An absent source merges as an empty object and stays
  // absent unless the merge gave it members (only adding does). The merged
  // source shares the delta's values: both live until it is written.
  Error mergeDocuments(Document& source, const Document& delta, const IMergeMode& mode) const;

  // Merges the delta object into the source object in place under mode;
  // new storage comes from arena. A source object merges with a delta
  // object. A source array merges with a delta array, or with a delta
  // object holding a string "prop" and an array "value": when both arrays
  // hold objects only, elements are matched by their name member ("name",
  // or the member "prop" names), a string or a number (numbers of equal
  // value are one name; a number never names what a string does); a delta
  // array beside which either array holds an element that is not an object
  // is a plain value for the mode. The mode decides plain source values,
  // and a delta null where NullTakesAnyMember. Members are visited in
  // ascending name order, matched array elements in delta order; the first
  // error ends the walk (changes made before it stay, and an array merge it
  // ends is not rebuilt). Error texts: kTypeMismatch followed by the
  // member's key, kDeltaFormat, kSourceFormat, each followed by ":<key>"
  // for every enclosing walk: an object's member name, a matched element's
  // name (a number in its written form), then the array's member name
  // ("TypeMismatch: o:a:l" for member o of the element named a in array
  // l). The error's where() names the member from the top ("l[name=a].o",
  // "ports[containerPort=80].o") and its detail() says what each document
  // holds there and why that does not merge.
  Error mergeMaps(Value& source, const Value& delta, const IMergeMode& mode, Arena& arena) const;

 private:
  friend class Merger;

  // The array an array merge leaves: the kept source elements (each where
  // the first element of its name stood), then the elements the mode added
  // from the delta, in delta order; elements left without members are
  // dropped.
  static Value arrayOf(std::span<Value* const> kept, std::span<const Value* const> added, Arena& arena);
};

}  // namespace tarnwick
