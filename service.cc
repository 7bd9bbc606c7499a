#include "service.h"

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "lib/file_replacement.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/number.h"
#include "lib/os_error.h"
#include "lib/output_buffer.h"
#include "lib/page_memory.h"
#include "lib/os.h"

namespace tarnwick {

// ---- Merge modes ----

void modeAdd::SourceHasKey(SourceObject& source, const Value&, std::string_view, const Value& deltaValue) const {
  source.put(deltaValue);
}
void modeAdd::SourceNotHasKey(SourceObject& source, const Value&, std::string_view, const Value& deltaValue) const {
  source.put(deltaValue);
}

void modeLess::SourceHasKey(SourceObject& source, const Value&, std::string_view, const Value&) const {
  source.erase();
}
void modeLess::SourceNotHasKey(SourceObject&, const Value&, std::string_view, const Value&) const {}

void modeSame::SourceHasKey(SourceObject& source, const Value&, std::string_view, const Value& deltaValue) const {
  source.put(deltaValue);
}
void modeSame::SourceNotHasKey(SourceObject&, const Value&, std::string_view, const Value&) const {}

namespace {

const modeAdd kAdd;
const modeLess kLess;
const modeSame kSame;

// Every mode, its sign, name, log line and help words in one place.
const MergeMode kModes[] = {
    {"+", "add", "Inside Add", "set the members the delta names, add those the source lacks", kAdd},
    {"-", "remove", "Inside Remove", "remove the members the delta names", kLess},
    {"=", "equal", "Inside equal",
     "set only the members the source already has (any other\n      mode word merges this way too)", kSame},
};
// The mode of a sign no mode has, and of a name no mode has.
const MergeMode& kOtherSigns = kModes[2];
const MergeMode& kOtherNames = kModes[0];

}  // namespace

std::span<const MergeMode> mergeModes() { return kModes; }

const MergeMode& modeOfSign(std::string_view sign) {
  for (const MergeMode& m : kModes) {
    if (m.sign == sign) return m;
  }
  return kOtherSigns;
}

const MergeMode& modeNamed(std::string_view name) {
  for (const MergeMode& m : kModes) {
    if (m.name == name) return m;
  }
  return kOtherNames;
}

namespace {

// ---- Array merge index ----

// The name an array element is matched by, in the room of a string_view:
// the text of a string name member, or the value of a number one. Numbers
// of equal value are one name (80, 80.0 and 8e1; 0 and -0); a number and a
// string are never one name. Also the key a walk stands under: a member
// name, or the name of a matched element.
class ElementName {
 public:
  ElementName() = default;
  ElementName(std::string_view text) : text_(text.data()), size_(text.size()) {}  // NOLINT: a text is a name
  static ElementName number(double d) {
    ElementName n;
    n.number_ = d == 0 ? 0.0 : d;  // one name for both zeros
    n.size_ = kNumeric;
    return n;
  }

  bool numeric() const { return size_ == kNumeric; }
  // REQUIRES: !numeric().
  std::string_view text() const { return {text_, size_}; }
  // The name as written: the text, or the number in its written form.
  std::string written() const {
    if (!numeric()) return std::string(text());
    char buf[kNumberRoom];
    return std::string(buf, formatNumber(number_, buf));
  }

  bool operator==(const ElementName& other) const {
    if (size_ != other.size_) return false;
    if (size_ == kNumeric) return number_ == other.number_;
    return text() == other.text();
  }
  size_t hash() const {
    if (!numeric()) return std::hash<std::string_view>{}(text());
    uint64_t bits;
    std::memcpy(&bits, &number_, sizeof bits);
    bits ^= bits >> 33;  // the low bits of a small integer's double are all zero
    bits *= 0xff51afd7ed558ccdULL;
    return static_cast<size_t>(bits ^ bits >> 33);
  }

 private:
  static constexpr size_t kNumeric = SIZE_MAX;  // no text is that long
  union {
    const char* text_ = nullptr;
    double number_;
  };
  size_t size_ = 0;
};

// The index of one array merge: the source elements by name (each name at
// the place of its first element, holding its last), the delta elements by
// name likewise, and the elements only the delta has that the mode added.
// Names and elements are kept side by side, at the same positions.
struct nameIndex {
  ScratchVector<ElementName> sourceNames;
  ScratchVector<Value*> sourceElements;  // inside the source array, changed in place
  ScratchVector<ElementName> deltaNames;
  ScratchVector<const Value*> deltaElements;
  ScratchVector<const Value*> added;
  ScratchVector<uint32_t> sourceTable;  // open addressing: position + 1, or 0
  ScratchVector<uint32_t> deltaTable;

  void clear() {
    sourceNames.clear();
    sourceElements.clear();
    deltaNames.clear();
    deltaElements.clear();
    added.clear();
  }
};

// ---- Words for a person ----
//
// A merge error's detail says, in words a person knows, what each document
// holds where the merge stopped and why that cannot merge. Made only when
// an error is, so they cost the merge nothing.

const char* pluralWords(Kind k) {
  switch (k) {
    case Kind::kNull: return "nulls";
    case Kind::kFalse:
    case Kind::kTrue: return "booleans";
    case Kind::kNumber: return "numbers";
    case Kind::kString: return "strings";
    case Kind::kArray: return "arrays";
    case Kind::kObject: return "objects";
  }
  return "";
}

// What v is, an array by what it holds: "a number", "an array of strings",
// "an empty array", "an array of mixed values".
std::string valueWords(const Value& v) {
  if (!v.isArray()) return kindWords(v.kind());
  if (v.size() == 0) return "an empty array";
  const auto group = [](Kind k) { return k == Kind::kTrue ? Kind::kFalse : k; };
  const Kind first = group(v.elements()[0].kind());
  for (size_t i = 1; i < v.size(); ++i) {
    if (group(v.elements()[i].kind()) != first) return "an array of mixed values";
  }
  return std::string("an array of ") + pluralWords(first);
}

// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::string ordinal(size_t n) {
  const size_t lastTwo = n % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// A member name as a member path shows it: bare, or between double quotes
// (with \" and \\ inside) when empty or holding a character that the path
// itself uses, a space or a control character.
void appendPathName(std::string& path, std::string_view name) {
  bool bare = !name.empty();
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '.' || c == '[' || c == ']' || c == '=' || c == '"' || c == '\\') bare = false;
  }
  if (bare) {
    path.append(name);
    return;
  }
  path += '"';
  for (const char c : name) {
    if (c == '"' || c == '\\') path += '\\';
    path += c;
  }
  path += '"';
}

constexpr std::string_view kArrayRule =
    "an array merges only with an array, or with an object holding a string \"prop\" and an array \"value\"";

// What a null against an object or an array in add or equal mode is for.
constexpr std::string_view kNullRemoves = "; null removes a member in remove mode only";

// Why a delta object cannot merge into an array: its "prop" or "value" is
// missing or of the wrong kind.
std::string propValueProblem(const Value& source, const Member* prop, const Member* value) {
  std::string why = "the source holds " + valueWords(source) + ", the delta holds an object whose ";
  if (prop == nullptr || !prop->value.isString()) {
    why += "\"prop\" is ";
    why += prop == nullptr ? "missing" : kindWords(prop->value.kind());
  } else {
    why += "\"value\" is ";
    why += value == nullptr ? "missing" : kindWords(value->value.kind());
  }
  return why.append(": ").append(kArrayRule);
}

// Why the element at pos of array, the source's or the delta's (side), has
// no name to match by: it is no object (only where the delta's "prop" asks
// for names), or its name member is missing or no string or number.
// holds: what each side holds ("the source holds ..., the delta holds
// ..."). byProp: the delta's "prop" chose the name member.
std::string elementProblem(const std::string& holds, std::string_view side, const Value& array, size_t pos,
                           std::string_view nameMember, bool byProp) {
  constexpr std::string_view kByProp = ": only arrays of objects merge by \"prop\"";
  const Value& element = array.elements()[pos];
  bool anyObject = false;
  for (size_t i = 0; i < array.size() && !anyObject; ++i) anyObject = array.elements()[i].isObject();
  if (!anyObject) return holds + std::string(kByProp);
  std::string why = "the " + std::string(side) + " array's " + ordinal(pos + 1) + " element ";
  if (!element.isObject()) return why + "is " + kindWords(element.kind()) + std::string(kByProp);
  const Member* name = element.find(nameMember);
  const std::string quoted = std::string(1, '"').append(nameMember).append(1, '"');
  if (name == nullptr) {
    why += "has no " + quoted;
  } else {
    why += "holds " + quoted + " as " + kindWords(name->value.kind());
  }
  why += byProp ? ": the delta's \"prop\" matches elements by a string or number "
                : ": elements are matched by a string or number ";
  return why + quoted;
}

// Whether an element of array from pos on is not an object.
bool holdsNonObject(const Value& array, size_t pos) {
  for (size_t i = pos; i < array.size(); ++i) {
    if (!array.elements()[i].isObject()) return true;
  }
  return false;
}

void resetTable(ScratchVector<uint32_t>& table, size_t n) {
  size_t cap = 16;
  while (cap < n * 2) cap *= 2;
  table.assign(cap, 0);
}

// Looks name up in table, which indexes names; when missing, stores pos
// there. Returns the position stored for name (pos when it was missing).
uint32_t findOrInsert(ScratchVector<uint32_t>& table, const ScratchVector<ElementName>& names, ElementName name,
                      uint32_t pos) {
  const size_t mask = table.size() - 1;
  for (size_t i = name.hash() & mask;; i = (i + 1) & mask) {
    if (table[i] == 0) {
      table[i] = pos + 1;
      return pos;
    }
    if (names[table[i] - 1] == name) return table[i] - 1;
  }
}

uint32_t find(const ScratchVector<uint32_t>& table, const ScratchVector<ElementName>& names, ElementName name) {
  const size_t mask = table.size() - 1;
  for (size_t i = name.hash() & mask;; i = (i + 1) & mask) {
    if (table[i] == 0) return UINT32_MAX;
    if (names[table[i] - 1] == name) return table[i] - 1;
  }
}

// Indexes elements by their name member: each name stands at the place of
// its first element and holds its last. Returns count, or the position of
// the first element that is not an object with a string or number name
// member.
template <class Element>
size_t indexElements(Value* elements, size_t count, std::string_view nameMember, ScratchVector<ElementName>& names,
                     ScratchVector<Element*>& indexed, ScratchVector<uint32_t>& table) {
  resetTable(table, count);
  for (size_t i = 0; i < count; ++i) {
    if (!elements[i].isObject()) return i;
    const Member* m = elements[i].find(nameMember);
    if (m == nullptr) return i;
    ElementName name;
    if (m->value.isString()) {
      name = m->value.asString();
    } else if (m->value.kind() == Kind::kNumber) {
      name = ElementName::number(m->value.asNumber());
    } else {
      return i;
    }
    const auto pos = static_cast<uint32_t>(names.size());
    const uint32_t found = findOrInsert(table, names, name, pos);
    if (found == pos) {
      names.push_back(name);
      indexed.push_back(&elements[i]);
    } else {
      indexed[found] = &elements[i];  // a later element of the same name replaces it
    }
  }
  return count;
}

}  // namespace

// The walk of mergeMaps, with explicit stacks so that deep documents need
// no deep call stack.
class Merger {
 public:
  Merger(const IMergeMode& mode, Arena& arena) : mode_(mode), arena_(arena) {}

  Error run(Value& source, const Value& delta);

  // The changes a mode makes through a SourceObject, to the walk on top:
  // member name added with value (names come in ascending order), the
  // delta element value added to the array, member removed.
  void addMember(const Name& name, const Value& value) { added_.push_back({name, value}); }
  void addElement(const Value& value) { index().added.push_back(&value); }
  void removeMember(const Member& member) {
    removed_.push_back(static_cast<size_t>(&member - walks_.back().slot->members()));
  }

 private:
  struct Walk {
    bool array;
    Value* slot;           // the source object or array, replaced when rebuilt
    const Value* delta;    // object walks: the delta object
    ElementName key;       // the member name, or the element name, under which the enclosing walk found it
    size_t next = 0;       // next delta member or delta index entry
    size_t addedStart = 0;
    size_t removedStart = 0;
    std::string_view nameMember = {};  // array walks: the member that names the elements
  };

  nameIndex& index() { return *indexes_[indexDepth_ - 1]; }
  void pushObject(Value* slot, const Value* delta, ElementName key) {
    walks_.push_back({false, slot, delta, key, 0, added_.size(), removed_.size()});
  }
  Error mergeMember(size_t i);
  Error visitMember(size_t walk);
  // The mode's SourceHasKey for the source member sm of the object walk on
  // top, named dm.name in the delta.
  void plainMember(Member& sm, const Member& dm) {
    SourceObject object(*this, &sm, &dm.name);
    mode_.SourceHasKey(object, *walks_.back().delta, dm.name.asString(), dm.value);
  }
  // The mode's SourceNotHasKey for the delta element named name, which the
  // source array lacks.
  void newElement(ElementName name, const Value& element);
  Error startArray(size_t walk, Member& sm, const Member& dm);
  void visitElement(size_t walk);
  void finishObject(const Walk& w);
  // The error text met at member key of the object walk walk, naming that
  // member from the top as its place, with detail for a person.
  Error fail(size_t walk, std::string_view key, std::string text, std::string detail) const;
  // "a.l[name=x].key": member key of the object walk walk, from the top.
  std::string memberPath(size_t walk, std::string_view key) const;

  const IMergeMode& mode_;
  Arena& arena_;
  ScratchVector<Walk> walks_;
  ScratchVector<Member> added_;    // members added by object walks, in name order
  ScratchVector<size_t> removed_;  // positions removed by object walks, ascending
  std::vector<std::unique_ptr<nameIndex>> indexes_;  // reused across array merges
  size_t indexDepth_ = 0;
};

Error Merger::run(Value& source, const Value& delta) {
  pushObject(&source, &delta, {});
  Error err;
  for (size_t i = 0; i < delta.size() && err.ok(); ++i) err = mergeMember(i);
  finishObject(walks_[0]);
  walks_.pop_back();
  return err;
}

// Merges member i of the delta object of the bottom walk, and all below it.
Error Merger::mergeMember(size_t i) {
  walks_[0].next = i;
  Error err = visitMember(0);
  while (walks_.size() > 1) {
    const size_t top = walks_.size() - 1;
    Walk& w = walks_[top];
    if (!err.ok()) {
      // An error ends every walk it passes, each adding the key it stood
      // under: an object its member name, a matched element its name, an
      // array its member name. An array merge that ends so is not rebuilt.
      if (w.array) {
        --indexDepth_;
      } else {
        finishObject(w);
      }
      const ElementName key = w.key;
      walks_.pop_back();
      // Appended in place: a deep error costs its length, not its square.
      err.append(":");
      if (key.numeric()) {
        err.append(key.written());
      } else {
        err.append(key.text());
      }
      continue;
    }
    if (w.array) {
      if (w.next < index().deltaNames.size()) {
        visitElement(top);
        continue;
      }
      *w.slot = mergeServiceImpl::arrayOf(index().sourceElements, index().added, arena_);
      --indexDepth_;
      walks_.pop_back();
      continue;
    }
    if (w.next == w.delta->size()) {
      finishObject(w);
      walks_.pop_back();
      continue;
    }
    err = visitMember(top);
  }
  return err;
}

Error Merger::visitMember(size_t walk) {
  Walk& w = walks_[walk];
  const Member& dm = w.delta->members()[w.next++];
  const std::string_view key = dm.name.asString();
  Member* sm = w.slot->find(key);
  if (sm == nullptr) {
    SourceObject object(*this, nullptr, &dm.name);
    mode_.SourceNotHasKey(object, *w.delta, key, dm.value);
    return Error();
  }
  switch (sm->value.kind()) {
    case Kind::kObject:
      if (dm.value.isObject()) {
        pushObject(&sm->value, &dm.value, key);
        return Error();
      }
      if (dm.value.isNull() && mode_.NullTakesAnyMember()) {
        plainMember(*sm, dm);
        return Error();
      }
      return fail(walk, key, std::string(kTypeMismatch).append(key),
                  "the source holds an object, the delta holds " + valueWords(dm.value) +
                      ": only an object can merge into an object" +
                      (dm.value.isNull() ? std::string(kNullRemoves) : std::string()));
    case Kind::kArray:
      return startArray(walk, *sm, dm);
    default:
      // A plain value, or null: the mode decides, whatever the delta holds.
      plainMember(*sm, dm);
      return Error();
  }
}

// Starts the merge of the source array sm, a member of the object walk
// walk, with the delta member dm; or hands sm to the mode as a plain value
// when one of the arrays holds an element that is not an object.
Error Merger::startArray(size_t walk, Member& sm, const Member& dm) {
  Value* slot = &sm.value;
  const Value& deltaValue = dm.value;
  const std::string_view key = dm.name.asString();
  std::string_view nameMember = "name";
  const Value* deltaArray = &deltaValue;
  const bool byProp = deltaValue.isObject();
  if (byProp) {
    const Member* prop = deltaValue.find("prop");
    const Member* value = deltaValue.find("value");
    if (prop == nullptr || value == nullptr || !prop->value.isString() || !value->value.isArray()) {
      return fail(walk, key, std::string(kDeltaFormat), propValueProblem(*slot, prop, value));
    }
    nameMember = prop->value.asString();
    deltaArray = &value->value;
  } else if (!deltaValue.isArray()) {
    if (deltaValue.isNull() && mode_.NullTakesAnyMember()) {
      plainMember(sm, dm);
      return Error();
    }
    return fail(walk, key, std::string(kDeltaFormat),
                "the source holds " + valueWords(*slot) + ", the delta holds " + valueWords(deltaValue) + ": " +
                    std::string(kArrayRule) + (deltaValue.isNull() ? std::string(kNullRemoves) : std::string()));
  }

  if (indexDepth_ == indexes_.size()) indexes_.push_back(std::make_unique<nameIndex>());
  nameIndex& idx = *indexes_[indexDepth_];
  idx.clear();

  const auto holds = [&] {
    return "the source holds " + valueWords(*slot) + ", the delta holds " +
           (byProp ? "an object whose \"value\" is " : "") + valueWords(*deltaArray);
  };
  const size_t badSource =
      indexElements(slot->elements(), slot->size(), nameMember, idx.sourceNames, idx.sourceElements, idx.sourceTable);
  // Arrays that do not both hold objects only are plain values; this is
  // known for sure only where indexing stops, as objects without a name
  // are an error only beside arrays of objects.
  if (badSource != slot->size()) {
    if (!byProp && (holdsNonObject(*slot, badSource) || holdsNonObject(*deltaArray, 0))) {
      plainMember(sm, dm);
      return Error();
    }
    return fail(walk, key, std::string(kSourceFormat),
                elementProblem(holds(), "source", *slot, badSource, nameMember, byProp));
  }
  const size_t badDelta =
      indexElements(deltaArray->elements(), deltaArray->size(), nameMember, idx.deltaNames, idx.deltaElements,
                    idx.deltaTable);
  if (badDelta != deltaArray->size()) {
    if (!byProp && holdsNonObject(*deltaArray, badDelta)) {
      plainMember(sm, dm);
      return Error();
    }
    return fail(walk, key, std::string(kDeltaFormat),
                elementProblem(holds(), "delta", *deltaArray, badDelta, nameMember, byProp));
  }
  ++indexDepth_;
  walks_.push_back({true, slot, nullptr, key, 0, 0, 0, nameMember});
  return Error();
}

Error Merger::fail(size_t walk, std::string_view key, std::string text, std::string detail) const {
  Error e = Error::make(std::move(text));
  e.setWhere(memberPath(walk, key));
  e.setDetail(std::move(detail));
  return e;
}

std::string Merger::memberPath(size_t walk, std::string_view key) const {
  std::string path;
  // Step i goes from walk i - 1 to walk i; the last step to member key.
  for (size_t i = 1; i <= walk + 1; ++i) {
    const ElementName name = i <= walk ? walks_[i].key : ElementName(key);
    const Walk& from = walks_[i - 1];
    if (from.array) {
      path += '[';
      appendPathName(path, from.nameMember);
      path += '=';
      if (name.numeric()) {
        path += name.written();
      } else {
        appendPathName(path, name.text());
      }
      path += ']';
    } else {
      if (!path.empty()) path += '.';
      appendPathName(path, name.text());
    }
  }
  return path;
}

void Merger::visitElement(size_t walk) {
  nameIndex& idx = index();
  const size_t d = walks_[walk].next++;
  const ElementName name = idx.deltaNames[d];
  const Value& element = *idx.deltaElements[d];
  const uint32_t pos = find(idx.sourceTable, idx.sourceNames, name);
  if (pos == UINT32_MAX) {
    newElement(name, element);
    return;
  }
  // Both are objects: the element merge descends into the source element.
  pushObject(idx.sourceElements[pos], &element, name);
}

void Merger::newElement(ElementName name, const Value& element) {
  SourceObject object(*this, nullptr, nullptr);
  if (name.numeric()) {
    mode_.SourceNotHasKey(object, element, name.written(), element);
  } else {
    mode_.SourceNotHasKey(object, element, name.text(), element);
  }
}

// The object rebuilt after its walk, when members were added or removed.
void Merger::finishObject(const Walk& w) {
  const size_t addedCount = added_.size() - w.addedStart;
  const size_t removedCount = removed_.size() - w.removedStart;
  const Member* members = w.slot->members();
  const size_t n = w.slot->size();
  if (addedCount == 0 && removedCount == 0) return;  // values changed in place, if at all
  const size_t count = n - removedCount + addedCount;
  Member* out = count > 0 ? arena_.allocate<Member>(count) : nullptr;
  // Both runs are in name order: merge them, leaving out removed members.
  const Member* add = added_.data() + w.addedStart;
  const Member* addEnd = added_.data() + added_.size();
  const size_t* rem = removed_.data() + w.removedStart;
  const size_t* remEnd = removed_.data() + removed_.size();
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rem != remEnd && *rem == i) {
      ++rem;
      continue;
    }
    while (add != addEnd && nameBefore(add->name.asString(), members[i].name.asString())) out[o++] = *add++;
    out[o++] = members[i];
  }
  while (add != addEnd) out[o++] = *add++;
  *w.slot = Value::object(out, count);
  added_.resize(w.addedStart);
  removed_.resize(w.removedStart);
}

// An object walk has the delta's name for key; an array walk adds elements.
void SourceObject::put(const Value& value) {
  if (member_ != nullptr) {
    member_->value = value;
  } else if (name_ != nullptr) {
    merger_.addMember(*name_, value);
  } else {
    merger_.addElement(value);
  }
}

void SourceObject::erase() {
  if (member_ != nullptr) merger_.removeMember(*member_);
}

// ---- The service ----

Error mergeServiceImpl::mergeMaps(Value& source, const Value& delta, const IMergeMode& mode, Arena& arena) const {
  Merger merger(mode, arena);
  return merger.run(source, delta);
}

Value mergeServiceImpl::arrayOf(std::span<Value* const> kept, std::span<const Value* const> added, Arena& arena) {
  size_t count = 0;
  for (const Value* e : kept) count += e->size() > 0 ? 1 : 0;
  for (const Value* e : added) count += e->size() > 0 ? 1 : 0;
  if (count == 0) return Value::array(nullptr, 0);
  Value* out = arena.allocate<Value>(count);
  size_t o = 0;
  for (const Value* e : kept) {
    if (e->size() > 0) out[o++] = *e;
  }
  for (const Value* e : added) {
    if (e->size() > 0) out[o++] = *e;
  }
  return Value::array(out, count);
}

Error mergeServiceImpl::parseFile(const std::string& path, Document& doc) const {
  UniqueFd fd;
  if (Error e = openFile(path, O_RDONLY, 0, &fd); !e.ok()) return pathError("open", path, e);
  if (Error e = doc.input().start(fd.get()); !e.ok()) return pathError("read", path, e);
  TextPlace place;
  // A document that does not fit in memory is the reader's error.
  Error result = readDocument(doc, path, &place);
  // For a person, a syntax error names its place, and a document without
  // a value its file and what that means; the text stays as it is.
  if (result.ok()) return result;
  if (place.line > 0) {
    result.setWhere(path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column));
  } else if (place.noValue) {
    result.setWhere(path);
    result.setDetail("no JSON value: the file is empty or holds only white space");
  }
  return result;
}

namespace {

// Hands the writer's chunks to a file replacement; after the first failure
// it only keeps the error.
class ReplacementSink final : public ByteSink {
 public:
  explicit ReplacementSink(FileReplacement& file) : file_(file) {}
  void consume(std::string_view bytes) override {
    if (error_.ok()) error_ = file_.write(bytes.data(), bytes.size());
  }
  const Error& error() const { return error_; }

 private:
  FileReplacement& file_;
  Error error_;
};

}  // namespace

Error mergeServiceImpl::dumpFile(const std::string& path, const Value& root, FileReplacement& file) const {
  if (Error e = file.open(path, FileReplacement::Mode::kUpdate); !e.ok()) return pathError("open", path, e);
  ReplacementSink sink(file);
  const Error written = unlessOutOfMemory("write " + path, [&] {
    OutputBuffer text(&sink);
    writeDocument(root, text);
    return Error();
  });
  if (!written.ok()) return written;
  if (!sink.error().ok()) return pathError("write", path, sink.error());
  if (Error e = file.commit(); !e.ok()) return commitError(path, e, file);
  return Error();
}

Error mergeServiceImpl::mergeDocuments(Document& source, const Document& delta, const IMergeMode& mode) const {
  const Value& deltaRoot = delta.root();  // an absent delta has no members
  if (!deltaRoot.isObject() || deltaRoot.size() == 0) return Error();
  if (!source.absent()) return mergeMaps(source.root(), deltaRoot, mode, source.arena());
  // An absent source merges as an empty object and stays absent unless the
  // merge gave it members (only adding does).
  Value object = Value::object(nullptr, 0);
  Error e = mergeMaps(object, deltaRoot, mode, source.arena());
  if (e.ok() && object.size() > 0) source.root() = object;
  return e;
}

Error mergeServiceImpl::Merge(MergeRequest& request) const {
  request.mode = &modeNamed(request.modeName).mode;
  // The destination is locked before anything is read and stays locked
  // until the result is durable: runs that update one file take turns, and
  // each builds on the last one's result. A file left by an interrupted
  // run stops the merge before it reads what may be torn; any other
  // trouble with the destination is reported once the inputs are read.
  FileReplacement file;
  if (Error e = file.lock(request.destination, FileReplacement::Mode::kUpdate); !e.ok()) {
    return pathError("open", request.destination, e);
  }
  for (const std::string* input : {&request.source, &request.delta}) {
    if (Error e = file.checkInput(*input); !e.ok()) return pathError("open", *input, e);
  }
  Document source;
  Document delta;
  if (Error e = parseFile(request.source, source); !e.ok()) return e;
  if (Error e = parseFile(request.delta, delta); !e.ok()) return e;
  if (Error e = mergeDocuments(source, delta, *request.mode); !e.ok()) return e;
  // The merged source shares the delta's values: both live until written.
  return dumpFile(request.destination, source.root(), file);
}

}  // namespace tarnwick
