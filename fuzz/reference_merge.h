#pragma once
// A plain model of the merge for the merge fuzzer to check tarnwick's merge
// against: ordinary values (std::map, std::vector, std::string), recursion,
// linear searches, deep copies. It is written from the merge rules alone
// (README.md's merge rules, the comments in service.h) and uses none of
// tarnwick's code, so it can be read and believed in one sitting; speed
// does not matter.
//
// The rules it follows, for a delta object merged into a source object:
//
// - Delta members are visited in ascending byte order of their names; the
//   first error ends the whole merge.
// - Source lacks the member: add mode adds the delta's value; remove and
//   equal do nothing.
// - Source holds a plain value (string, number, boolean, null): add and
//   equal set the member to the delta's value, whatever it is; remove
//   removes the member.
// - Source holds an object: a delta object merges into it recursively; a
//   delta null in remove mode removes the member; anything else is the error
//   "TypeMismatch: <key>".
// - Source holds an array:
//   - a delta null in remove mode removes the member;
//   - a delta array matches elements by "name"; a delta object with a
//     string "prop" and an array "value" matches the elements of "value" by
//     the member "prop" names; any other delta object, and any string,
//     number, boolean or null, is "Not supported format for delta file";
//   - with a delta array, when either array holds an element that is not an
//     object, the source array is a plain value (see above);
//   - otherwise every element of both arrays must be an object whose name
//     member is a string or a number, or the merge fails with "Not supported
//     format for source file" (source checked first) or "... delta file";
//   - names are equal when both are strings with the same bytes or both are
//     numbers of equal value (0 and -0 are one name); a number never equals
//     a string;
//   - each array is indexed by name: a name stands where its first element
//     stood and holds its last element;
//   - delta names in their index order: a name the source has merges the
//     delta element into the source element recursively; a name it lacks is
//     added (add mode) or ignored;
//   - the result is the kept source elements in index order, then the added
//     delta elements in delta index order, leaving out every element that
//     ended without members.
// - Error texts gain ":<key>" for every enclosing level, innermost first: an
//   object member's name, a matched element's name (a number in its written
//   form, a zero as "0"), then the array member's name. A format error of an
//   array gains no key of its own; "TypeMismatch: " starts with the member's
//   key.
//
// For whole documents (absent = the top level was null): an absent delta,
// or one without members, merges nothing; an absent source merges as an
// empty object and stays absent unless the merge gave it members.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::fuzz::model {

struct Plain;
using Object = std::map<std::string, Plain>;  // std::string orders bytes as unsigned
using Array = std::vector<Plain>;

struct Plain {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  Array array;
  Object object;
};

// Same kinds and contents; numbers compared by their bits, so 0 and -0
// differ.
inline bool operator==(const Plain& a, const Plain& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Plain::Kind::kNull: return true;
    case Plain::Kind::kBoolean: return a.boolean == b.boolean;
    case Plain::Kind::kNumber: return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case Plain::Kind::kString: return a.string == b.string;
    case Plain::Kind::kArray: return a.array == b.array;
    case Plain::Kind::kObject: return a.object == b.object;
  }
  return false;
}

enum class Mode { kAdd, kRemove, kEqual };

inline constexpr std::string_view kTypeMismatch = "TypeMismatch: ";
inline constexpr std::string_view kDeltaFormat = "Not supported format for delta file";
inline constexpr std::string_view kSourceFormat = "Not supported format for source file";

// A number as the document writer writes it: the shortest digits that read
// back to the same double; plain notation for zero and for magnitudes from
// 1e-6 up to below 1e21, else d.ddde+XX / d.ddde-X (at least two exponent
// digits when positive, none padded when negative).
inline std::string writtenNumber(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, r.ptr);  // "-1.2345e+06"
  const size_t e = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(d);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
      out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exponent < 0 ? "e-" : "e+";
  std::string expDigits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (exponent >= 0 && expDigits.size() < 2) expDigits = "0" + expDigits;
  return out + expDigits;
}

// An array element's name: the text of a string name member, or the value
// of a number one.
struct ElementName {
  bool numeric = false;
  double number = 0;
  std::string text;

  bool operator==(const ElementName& other) const {
    if (numeric != other.numeric) return false;
    return numeric ? number == other.number : text == other.text;
  }
  // As an error text names it; both zeros are the one name 0.
  std::string written() const { return numeric ? writtenNumber(number == 0 ? 0.0 : number) : text; }
};

// The element's name by nameMember, or nothing when it has none: it is no
// object, or its name member is missing or neither a string nor a number.
inline std::optional<ElementName> nameOf(const Plain& element, const std::string& nameMember) {
  if (element.kind != Plain::Kind::kObject) return std::nullopt;
  const auto it = element.object.find(nameMember);
  if (it == element.object.end()) return std::nullopt;
  if (it->second.kind == Plain::Kind::kString) return ElementName{false, 0, it->second.string};
  if (it->second.kind == Plain::Kind::kNumber) return ElementName{true, it->second.number, ""};
  return std::nullopt;
}

inline bool holdsNonObject(const Array& array) {
  for (const Plain& element : array) {
    if (element.kind != Plain::Kind::kObject) return true;
  }
  return false;
}

inline bool allNamed(const Array& array, const std::string& nameMember) {
  for (const Plain& element : array) {
    if (!nameOf(element, nameMember)) return false;
  }
  return true;
}

// An index entry: a name and the position of the element it holds in the
// array the index was made of.
struct IndexEntry {
  ElementName name;
  size_t position;
};

// name -> element, each name where its first element stood, holding its
// last. REQUIRES: allNamed(array, nameMember).
inline std::vector<IndexEntry> indexByName(const Array& array, const std::string& nameMember) {
  std::vector<IndexEntry> index;
  for (size_t i = 0; i < array.size(); ++i) {
    const ElementName name = *nameOf(array[i], nameMember);
    bool found = false;
    for (IndexEntry& entry : index) {
      if (entry.name == name) {
        entry.position = i;
        found = true;
        break;
      }
    }
    if (!found) index.push_back({name, i});
  }
  return index;
}

// The error text, or empty for success.
inline std::string mergeObject(Object& source, const Object& delta, Mode mode);

// Merges two arrays of named objects. Returns the error text of an element
// merge, with the element's name appended, or empty.
inline std::string mergeElements(Array& source, const Array& delta, const std::string& nameMember, Mode mode) {
  const std::vector<IndexEntry> kept = indexByName(source, nameMember);
  const std::vector<IndexEntry> deltaIndex = indexByName(delta, nameMember);
  std::vector<size_t> added;  // positions in delta
  for (const IndexEntry& d : deltaIndex) {
    const IndexEntry* match = nullptr;
    for (const IndexEntry& s : kept) {
      if (s.name == d.name) match = &s;
    }
    if (match == nullptr) {
      if (mode == Mode::kAdd) added.push_back(d.position);
      continue;
    }
    const std::string error = mergeObject(source[match->position].object, delta[d.position].object, mode);
    if (!error.empty()) return error + ":" + d.name.written();
  }
  Array result;
  for (const IndexEntry& s : kept) {
    if (!source[s.position].object.empty()) result.push_back(std::move(source[s.position]));
  }
  for (const size_t a : added) {
    if (!delta[a].object.empty()) result.push_back(delta[a]);
  }
  source = std::move(result);
  return "";
}

inline std::string mergeObject(Object& source, const Object& delta, Mode mode) {
  for (const auto& [key, d] : delta) {
    const auto it = source.find(key);
    if (it == source.end()) {
      if (mode == Mode::kAdd) source[key] = d;
      continue;
    }
    Plain& s = it->second;
    bool plain = false;  // s is a plain value for the mode to decide
    if (s.kind == Plain::Kind::kObject) {
      if (d.kind == Plain::Kind::kObject) {
        const std::string error = mergeObject(s.object, d.object, mode);
        if (!error.empty()) return error + ":" + key;
      } else if (d.kind == Plain::Kind::kNull && mode == Mode::kRemove) {
        plain = true;
      } else {
        return std::string(kTypeMismatch) + key;
      }
    } else if (s.kind == Plain::Kind::kArray) {
      std::string nameMember = "name";
      const Array* deltaArray = nullptr;
      bool byProp = false;
      if (d.kind == Plain::Kind::kArray) {
        deltaArray = &d.array;
      } else if (d.kind == Plain::Kind::kObject) {
        const auto prop = d.object.find("prop");
        const auto value = d.object.find("value");
        if (prop == d.object.end() || value == d.object.end() || prop->second.kind != Plain::Kind::kString ||
            value->second.kind != Plain::Kind::kArray) {
          return std::string(kDeltaFormat);
        }
        nameMember = prop->second.string;
        deltaArray = &value->second.array;
        byProp = true;
      } else if (d.kind == Plain::Kind::kNull && mode == Mode::kRemove) {
        plain = true;
      } else {
        return std::string(kDeltaFormat);
      }
      if (deltaArray != nullptr) {
        if (!byProp && (holdsNonObject(s.array) || holdsNonObject(*deltaArray))) {
          plain = true;
        } else if (!allNamed(s.array, nameMember)) {
          return std::string(kSourceFormat);
        } else if (!allNamed(*deltaArray, nameMember)) {
          return std::string(kDeltaFormat);
        } else {
          const std::string error = mergeElements(s.array, *deltaArray, nameMember, mode);
          if (!error.empty()) return error + ":" + key;
        }
      }
    } else {
      plain = true;
    }
    if (plain) {
      if (mode == Mode::kRemove) {
        source.erase(it);
      } else {
        s = d;
      }
    }
  }
  return "";
}

// A whole document: its top-level object, or nothing when absent.
using Doc = std::optional<Object>;

// Merges delta into source as the merge command does. Returns the error
// text, or empty.
inline std::string mergeDocuments(Doc& source, const Doc& delta, Mode mode) {
  if (!delta || delta->empty()) return "";
  if (source) return mergeObject(*source, *delta, mode);
  Object empty;
  const std::string error = mergeObject(empty, *delta, mode);
  if (error.empty() && !empty.empty()) source = empty;
  return error;
}

}  // namespace tarnwick::fuzz::model
