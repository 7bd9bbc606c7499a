// The merge service: mergeMaps under the three modes, array merges by name,
// the error texts and their key suffixes, and Merge on absent documents.
// Documents are read from memory and compared in their written form.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/output_buffer.h"
#include "service.h"
#include "tests/test_util.h"

namespace tarnwick {
namespace {

std::unique_ptr<Document> readText(std::string_view text) {
  auto doc = std::make_unique<Document>();
  EXPECT_TRUE(doc->input().startFromMemory(text).ok());
  Error e = readDocument(*doc, "memory");
  EXPECT_TRUE(e.ok()) << "reading " << text.substr(0, 200) << ": " << e.text();
  return doc;
}

using test::canonical;
using test::written;

// The mode a merge command's one-character sign picks.
const MergeMode& modeOf(char sign) { return modeOfSign(std::string_view(&sign, 1)); }

// The merge's error texts with the keys that follow them.
std::string mismatch(std::string_view keys) { return std::string(kTypeMismatch).append(keys); }
std::string deltaFormat(std::string_view keys = {}) { return std::string(kDeltaFormat).append(keys); }
std::string sourceFormat(std::string_view keys = {}) { return std::string(kSourceFormat).append(keys); }

struct Outcome {
  std::string error;     // empty for none
  std::string document;  // the source as written after the merge
  std::string where;     // the error's where() and detail()
  std::string detail;
};

// Merges under the mode sign picks ('+' add, '-' remove, '=' equal).
Outcome mergeTexts(char sign, std::string_view source, std::string_view delta) {
  std::unique_ptr<Document> src = readText(source);
  std::unique_ptr<Document> dl = readText(delta);
  const mergeServiceImpl service;
  Error e = service.mergeMaps(src->root(), dl->root(), modeOf(sign).mode, src->arena());
  const std::string document = written(src->root());
  return {std::string(e.text()), document, std::string(e.where()), std::string(e.detail())};
}

// One merge, run under each mode named in modes ('+' add, '-' remove, '='
// equal). want is the source after the merge; after an error it shows the
// changes made before the error, which stay.
struct Case {
  const char* modes;
  const char* source;
  const char* delta;
  const char* want;
  std::string error;  // "" for none
};

void expectMerges(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const char* m = c.modes; *m != '\0'; ++m) {
      SCOPED_TRACE(std::string(modeOf(*m).name) + " " + c.source + " with " + c.delta);
      const Outcome got = mergeTexts(*m, c.source, c.delta);
      EXPECT_EQ(got.error, c.error);
      EXPECT_EQ(got.document, canonical(c.want));
    }
  }
}

TEST(MergeMapsTest, Objects) {
  expectMerges({
      {"+", R"({"a":1,"b":{"c":2}})", R"({"b":{"d":3},"e":4})", R"({"a":1,"b":{"c":2,"d":3},"e":4})", ""},
      {"+", R"({"a":1})", R"({"b":{"c":{"d":[]}}})", R"({"a":1,"b":{"c":{"d":[]}}})", ""},
      // Added names land in byte order among the existing ones.
      {"+", R"({"b":1,"d":1})", R"({"é":0,"e":0,"c":0,"a":0,"B":0})", R"({"B":0,"a":0,"b":1,"c":0,"d":1,"e":0,"é":0})",
       ""},
      {"-", R"({"a":1,"b":2})", R"({"a":0})", R"({"b":2})", ""},
      // Remove ignores the delta's values, whatever their kind.
      {"-", R"({"a":1,"b":"s","c":true,"d":3,"e":4})", R"({"a":{"x":1},"b":[1],"c":null,"e":"","z":0})",
       R"({"d":3})", ""},
      // A nested object emptied by remove stays, as an empty object.
      {"-", R"({"o":{"a":1},"p":{"a":1,"b":2}})", R"({"o":{"a":0},"p":{"b":0,"q":1}})", R"({"o":{},"p":{"a":1}})",
       ""},
      {"=", R"({"a":1})", R"({"a":2,"z":3})", R"({"a":2})", ""},
      {"=", R"({"o":{"p":1}})", R"({"o":{"p":2,"q":3},"n":{"x":1}})", R"({"o":{"p":2}})", ""},
      // A plain source value is replaced by whatever the delta holds.
      {"+=", R"({"a":5,"b":"s","c":false})", R"({"a":{"x":1},"b":[1,{"k":2}],"c":"t"})",
       R"({"a":{"x":1},"b":[1,{"k":2}],"c":"t"})", ""},
      {"-", R"({"a":5})", R"({"a":{"x":1}})", R"({})", ""},
      // No mode removes or replaces a whole object by naming it.
      {"+-=", R"({"a":{"x":1}})", R"({"a":5})", R"({"a":{"x":1}})", mismatch("a")},
      {"+-=", R"({"a":{"x":1}})", R"({"a":[{"x":1}]})", R"({"a":{"x":1}})", mismatch("a")},
      {"+-=", R"({"a":{"b":{}}})", R"({"a":{"b":1}})", R"({"a":{"b":{}}})", mismatch("b:a")},
      {"+-=", R"({"top":{"a":{"b":{"c":1}}}})", R"({"top":{"a":{"b":"x"}}})", R"({"top":{"a":{"b":{"c":1}}}})",
       mismatch("b:a:top")},
      // Members are visited in name order and the first error ends the walk:
      // "a" and "b" are applied, "y" and "z" are not.
      {"+", R"({"a":1,"m":{},"z":1})", R"({"z":5,"y":4,"m":3,"b":{"n":1},"a":2})", R"({"a":2,"b":{"n":1},"m":{},"z":1})",
       mismatch("m")},
      {"+", R"({"o":{"a":1,"m":{}}})", R"({"p":1,"o":{"z":3,"m":1,"a":2,"b":2}})", R"({"o":{"a":2,"b":2,"m":{}}})",
       mismatch("m:o")},
  });
}

const char* const kNamed = R"({"l":[{"name":"x","v":1},{"name":"y","v":2}]})";
const char* const kNamedDelta = R"({"l":[{"name":"x","v":5},{"name":"z","v":9}]})";

TEST(MergeMapsTest, ArraysMatchElementsByName) {
  expectMerges({
      {"+", kNamed, kNamedDelta, R"({"l":[{"name":"x","v":5},{"name":"y","v":2},{"name":"z","v":9}]})", ""},
      {"=", kNamed, kNamedDelta, R"({"l":[{"name":"x","v":5},{"name":"y","v":2}]})", ""},
      // Remove takes the name member too: x is emptied and dropped.
      {"-", kNamed, kNamedDelta, R"({"l":[{"name":"y","v":2}]})", ""},
      {"-", R"({"l":[{"name":"x","v":1,"w":2}]})", R"({"l":[{"name":"x","v":0}]})", R"({"l":[{"w":2}]})", ""},
      {"-", R"({"l":[{"name":"x","v":1,"w":2}]})", R"({"l":[{"name":"x","v":0,"w":0}]})", R"({"l":[]})", ""},
      {"-", R"({"l":[{"name":"x","v":1}]})", R"({"l":[{"name":"y","v":1}]})", R"({"l":[{"name":"x","v":1}]})", ""},
      // "prop" names the member that matches; "name" is then a plain member
      // and other members of the delta object are ignored.
      {"+", R"({"l":[{"id":"x","v":1},{"id":"y","v":2,"name":"a"}]})",
       R"({"l":{"prop":"id","value":[{"id":"y","v":7,"name":"b"},{"id":"w","v":0}],"other":true}})",
       R"({"l":[{"id":"x","v":1},{"id":"y","v":7,"name":"b"},{"id":"w","v":0}]})", ""},
      // Survivors keep the source order; new elements follow in delta order.
      {"+", R"({"l":[{"name":"c"},{"name":"a"},{"name":"b","v":1}]})",
       R"({"l":[{"name":"b","v":2},{"name":"z"},{"name":"y"}]})",
       R"({"l":[{"name":"c"},{"name":"a"},{"name":"b","v":2},{"name":"z"},{"name":"y"}]})", ""},
      // Same-named elements collapse into the last of them, standing where
      // the first stood: in the source, and among the delta's new elements.
      {"+-=", R"({"l":[{"name":"a","v":1},{"name":"b"},{"name":"a","v":2}]})", R"({"l":[]})",
       R"({"l":[{"name":"a","v":2},{"name":"b"}]})", ""},
      {"+", R"({"l":[{"name":"a","v":1},{"name":"b"},{"name":"a","w":2}]})", R"({"l":[{"name":"a","v":3}]})",
       R"({"l":[{"name":"a","v":3,"w":2},{"name":"b"}]})", ""},
      {"+", R"({"l":[{"name":"a"}]})", R"({"l":[{"name":"z","v":1},{"name":"y"},{"name":"z","v":2}]})",
       R"({"l":[{"name":"a"},{"name":"z","v":2},{"name":"y"}]})", ""},
      {"+", R"({"l":[]})", R"({"l":[{"name":"x"}]})", R"({"l":[{"name":"x"}]})", ""},
      // Matched elements merge like objects, arrays inside them included.
      {"+", R"({"l":[{"name":"x","o":{"a":1},"m":[{"name":"p","v":1}]}]})",
       R"({"l":[{"name":"x","o":{"b":2},"m":[{"name":"q","v":2}]}]})",
       R"({"l":[{"name":"x","o":{"a":1,"b":2},"m":[{"name":"p","v":1},{"name":"q","v":2}]}]})", ""},
      // Two array merges in one walk do not share their indexes.
      {"+", R"({"a":[{"name":"x"},{"name":"y"}],"b":[{"name":"y","v":1}]})",
       R"({"a":[{"name":"y","v":1}],"b":[{"name":"x"}]})",
       R"({"a":[{"name":"x"},{"name":"y","v":1}],"b":[{"name":"y","v":1},{"name":"x"}]})", ""},
  });
}

TEST(MergeMapsTest, NullValues) {
  expectMerges({
      // A null source value is a plain value.
      {"+=", R"({"a":null})", R"({"a":1})", R"({"a":1})", ""},
      {"+=", R"({"a":null})", R"({"a":{"x":[1]}})", R"({"a":{"x":[1]}})", ""},
      {"-", R"({"a":null,"b":1})", R"({"a":{"x":1}})", R"({"b":1})", ""},
      {"+=", R"({"a":1})", R"({"a":null})", R"({"a":null})", ""},
      {"-", R"({"a":1})", R"({"a":null})", R"({})", ""},
      // A null delta value where the source holds an object or an array:
      // remove removes the member, add and equal do not merge it.
      {"+=", R"({"a":{"x":1}})", R"({"a":null})", R"({"a":{"x":1}})", mismatch("a")},
      {"+=", R"({"o":{"a":{}}})", R"({"o":{"a":null}})", R"({"o":{"a":{}}})", mismatch("a:o")},
      {"+=", R"({"l":[]})", R"({"l":null})", R"({"l":[]})", deltaFormat()},
      {"+=", R"({"t":{"l":[{"name":"x"}]}})", R"({"t":{"l":null}})", R"({"t":{"l":[{"name":"x"}]}})",
       deltaFormat(":t")},
      {"-", R"({"a":{"x":1},"b":2})", R"({"a":null})", R"({"b":2})", ""},
      {"-", R"({"o":{"a":{},"b":1}})", R"({"o":{"a":null}})", R"({"o":{"b":1}})", ""},
      {"-", R"({"l":[{"name":"x"}],"m":[1],"n":[]})", R"({"l":null,"m":null,"n":null})", R"({})", ""},
      {"-", R"({"t":{"l":[{"name":"x"}],"k":1}})", R"({"t":{"l":null}})", R"({"t":{"k":1}})", ""},
      {"-", R"({"a":1})", R"({"b":null})", R"({"a":1})", ""},
      // Inside a matched element: the element's name goes as well, as
      // remove takes every member the delta element names.
      {"-", R"({"l":[{"name":"x","o":{"k":1},"v":1}]})", R"({"l":[{"name":"x","o":null}]})",
       R"({"l":[{"v":1}]})", ""},
      {"+=", R"({"l":[{"name":"x","o":{"k":1},"v":1}]})", R"({"l":[{"name":"x","o":null}]})",
       R"({"l":[{"name":"x","o":{"k":1},"v":1}]})", mismatch("o:x:l")},
      // An object holding null is still an object: it merges member by member.
      {"-", R"({"a":{"x":1,"y":2}})", R"({"a":{"x":null}})", R"({"a":{"y":2}})", ""},
      // Members after the removed one are still merged.
      {"-", R"({"a":{"x":1},"b":{"c":{}}})", R"({"a":null,"b":{"c":5}})", R"({"b":{"c":{}}})", mismatch("c:b")},
      {"+", R"({"l":[]})", R"({"l":{"prop":null,"value":[]}})", R"({"l":[]})", deltaFormat()},
      {"+", R"({"l":[]})", R"({"l":{"prop":"id","value":null}})", R"({"l":[]})", deltaFormat()},
  });
}

TEST(MergeMapsTest, ArrayInputThatDoesNotFit) {
  const char* const x = R"({"l":[{"name":"x","v":1}]})";
  expectMerges({
      {"+-=", x, R"({"l":"x"})", x, deltaFormat()},
      {"+", x, R"({"l":1})", x, deltaFormat()},
      {"+", x, R"({"l":true})", x, deltaFormat()},
      {"+", x, R"({"l":{}})", x, deltaFormat()},
      {"+", x, R"({"l":{"value":[]}})", x, deltaFormat()},
      {"+", x, R"({"l":{"prop":"name"}})", x, deltaFormat()},
      {"+", x, R"({"l":{"prop":1,"value":[]}})", x, deltaFormat()},
      {"+", x, R"({"l":{"prop":"name","value":{}}})", x, deltaFormat()},
      // Arrays of objects whose elements have no name to match by: the name
      // member missing, or neither a string nor a number.
      {"+-=", x, R"({"l":[{"v":1}]})", x, deltaFormat()},
      {"+", x, R"({"l":[{"name":"y"},{"v":1}]})", x, deltaFormat()},
      {"+", x, R"({"l":[{"name":null}]})", x, deltaFormat()},
      {"+", x, R"({"l":[{"name":true}]})", x, deltaFormat()},
      {"+", x, R"({"l":[{"name":{"n":1}}]})", x, deltaFormat()},
      {"+", x, R"({"l":[{"name":[1]}]})", x, deltaFormat()},
      {"+", R"({"l":[]})", R"({"l":{"prop":"id","value":[{"name":"x"}]}})", R"({"l":[]})", deltaFormat()},
      {"+-=", R"({"l":[{"v":1}]})", R"({"l":[]})", R"({"l":[{"v":1}]})", sourceFormat()},
      {"+", R"({"l":[{"v":1}]})", R"({"l":[{"name":"x"}]})", R"({"l":[{"v":1}]})", sourceFormat()},
      {"+", R"({"l":[{"name":null}]})", R"({"l":[]})", R"({"l":[{"name":null}]})", sourceFormat()},
      {"+", R"({"l":[{"name":false}]})", R"({"l":[]})", R"({"l":[{"name":false}]})", sourceFormat()},
      {"+", x, R"({"l":{"prop":"id","value":[]}})", x, sourceFormat()},
      // "prop" asks for names: elements that are not objects cannot have one.
      {"+-=", R"({"l":[1]})", R"({"l":{"prop":"id","value":[]}})", R"({"l":[1]})", sourceFormat()},
      {"+", R"({"l":[{"id":"x"},"y"]})", R"({"l":{"prop":"id","value":[{"id":"x"}]}})",
       R"({"l":[{"id":"x"},"y"]})", sourceFormat()},
      {"+-=", R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":["x"]}})", R"({"l":[{"id":"x"}]})",
       deltaFormat()},
      {"+", R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":[{"id":"x"},null]}})", R"({"l":[{"id":"x"}]})",
       deltaFormat()},
      {"+", R"({"l":[]})", R"({"l":{"prop":"id","value":[[{"id":"x"}]]}})", R"({"l":[]})", deltaFormat()},
      // The delta value is judged first, then the source elements, then the
      // delta elements.
      {"+", R"({"l":[1]})", R"({"l":"x"})", R"({"l":[1]})", deltaFormat()},
      {"+", R"({"l":[{"v":1}]})", R"({"l":[{"w":1}]})", R"({"l":[{"v":1}]})", sourceFormat()},
      // Each enclosing object walk adds its key; the array's own key is not.
      {"+-=", R"({"a":{"l":[]}})", R"({"a":{"l":"x"}})", R"({"a":{"l":[]}})", deltaFormat(":a")},
      {"+", R"({"a":{"b":{"l":[{}]}}})", R"({"a":{"b":{"l":[]}}})", R"({"a":{"b":{"l":[{}]}}})",
       sourceFormat(":b:a")},
      // Changes made before the error stay; the array is not rebuilt.
      {"+", R"({"a":{"k":1,"l":[{},{"name":"q"}]},"z":1})", R"({"a":{"k":2,"l":[]},"z":2})",
       R"({"a":{"k":2,"l":[{},{"name":"q"}]},"z":1})", sourceFormat(":a")},
  });
}

// An array beside which the other holds an element that is not an object
// is a plain value: add and equal set the member to the delta's array,
// remove removes it. Arrays of objects, empty ones included, merge by name.
TEST(MergeMapsTest, ArraysOfOtherValuesArePlain) {
  const char* const named = R"({"l":[{"name":"x","v":1}]})";
  expectMerges({
      {"+=", R"({"l":["a","b"],"k":1})", R"({"l":["c"]})", R"({"l":["c"],"k":1})", ""},
      {"-", R"({"l":["a","b"],"k":1})", R"({"l":["c"]})", R"({"k":1})", ""},
      {"+=", R"({"l":[1,2]})", R"({"l":[]})", R"({"l":[]})", ""},
      {"-", R"({"l":[1,2]})", R"({"l":[]})", R"({})", ""},
      {"+=", R"({"l":[]})", R"({"l":[1]})", R"({"l":[1]})", ""},
      {"-", R"({"l":[]})", R"({"l":[1]})", R"({})", ""},
      {"+=", named, R"({"l":["x"]})", R"({"l":["x"]})", ""},
      {"-", named, R"({"l":["x"]})", R"({})", ""},
      {"+=", R"({"l":[null,true,[1],{"name":"x"}]})", R"({"l":[{"name":"x","v":2}]})",
       R"({"l":[{"name":"x","v":2}]})", ""},
      {"+=", R"({"l":[[1],[2]]})", R"({"l":[[3]]})", R"({"l":[[3]]})", ""},
      // One element that is no object is enough, wherever it stands; the
      // delta's objects are not matched, the array replaces the source's.
      {"+=", named, R"({"l":[{"name":"x","w":2},3]})", R"({"l":[{"name":"x","w":2},3]})", ""},
      {"+=", named, R"({"l":[{"v":1},null]})", R"({"l":[{"v":1},null]})", ""},
      {"+=", R"({"l":[{"name":"x"},{"v":1},7]})", R"({"l":[]})", R"({"l":[]})", ""},
      {"+=", R"({"l":[{"v":1}]})", R"({"l":[{"name":"x"},"s"]})", R"({"l":[{"name":"x"},"s"]})", ""},
      // Arrays of objects merge by name: an empty array on either side too.
      {"+", R"({"l":[]})", R"({"l":[{"name":"x"}]})", R"({"l":[{"name":"x"}]})", ""},
      {"=-", R"({"l":[]})", R"({"l":[{"name":"x"}]})", R"({"l":[]})", ""},
      {"+-=", named, R"({"l":[]})", named, ""},
      {"+-=", R"({"l":[]})", R"({"l":[]})", R"({"l":[]})", ""},
      // A missing member is added whatever the delta's array holds.
      {"+", R"({})", R"({"l":[1,"a"]})", R"({"l":[1,"a"]})", ""},
      // Deep inside matched elements, and beside members that merge.
      {"+=", R"({"t":{"l":[{"name":"a","m":["p"],"o":{"k":1}}]}})",
       R"({"t":{"l":[{"name":"a","m":["q","r"],"o":{"k":2}}]}})",
       R"({"t":{"l":[{"name":"a","m":["q","r"],"o":{"k":2}}]}})", ""},
      {"-", R"({"t":{"l":[{"name":"a","m":["p"],"v":1}]}})", R"({"t":{"l":[{"name":"a","m":[]}]}})",
       R"({"t":{"l":[{"v":1}]}})", ""},
      // The walk goes on after a replaced array, up to an error.
      {"+", R"({"a":[1],"b":{"x":1}})", R"({"a":[2],"b":5})", R"({"a":[2],"b":{"x":1}})", mismatch("b")},
  });
}

// A name member that is a number names its element by its value: numbers
// of equal value are one name, a number and a string never.
TEST(MergeMapsTest, NumbersNameElements) {
  expectMerges({
      {"+", R"({"l":[{"name":1,"v":1},{"name":2,"v":1}]})", R"({"l":[{"name":2,"v":2},{"name":3,"v":3}]})",
       R"({"l":[{"name":1,"v":1},{"name":2,"v":2},{"name":3,"v":3}]})", ""},
      {"=", R"({"l":[{"name":1,"v":1},{"name":2,"v":1}]})", R"({"l":[{"name":2,"v":2},{"name":3,"v":3}]})",
       R"({"l":[{"name":1,"v":1},{"name":2,"v":2}]})", ""},
      {"-", R"({"l":[{"name":1,"v":1},{"name":2,"v":1,"w":1}]})", R"({"l":[{"name":2,"v":0},{"name":3}]})",
       R"({"l":[{"name":1,"v":1},{"w":1}]})", ""},
      // 80, 80.0 and 8e1 are one name; so are 0 and -0. The matched
      // element takes the delta's name member as a plain value.
      {"+", R"({"l":[{"id":80,"v":1}]})", R"({"l":{"prop":"id","value":[{"id":80.0,"v":2}]}})",
       R"({"l":[{"id":80,"v":2}]})", ""},
      {"+", R"({"l":[{"id":8e1,"v":1}]})", R"({"l":{"prop":"id","value":[{"id":800e-1,"w":2}]}})",
       R"({"l":[{"id":80,"v":1,"w":2}]})", ""},
      {"+", R"({"l":[{"name":0,"v":1},{"name":-0.0,"w":1}]})", R"({"l":[{"name":0e5,"x":1}]})",
       R"({"l":[{"name":0,"w":1,"x":1}]})", ""},
      {"+", R"({"l":[{"name":1e300},{"name":-1.5}]})", R"({"l":[{"name":10e299,"v":1},{"name":-15e-1,"v":2}]})",
       R"({"l":[{"name":1e300,"v":1},{"name":-1.5,"v":2}]})", ""},
      // Equal doubles are one name even where the texts differ past a
      // double's precision.
      {"+", R"({"l":[{"name":9007199254740993,"v":1}]})", R"({"l":[{"name":9007199254740992,"w":2}]})",
       R"({"l":[{"name":9007199254740992,"v":1,"w":2}]})", ""},
      // A number never names what a string does.
      {"+", R"({"l":[{"name":"80","v":1}]})", R"({"l":[{"name":80,"v":2}]})",
       R"({"l":[{"name":"80","v":1},{"name":80,"v":2}]})", ""},
      {"=-", R"({"l":[{"name":"80","v":1}]})", R"({"l":[{"name":80,"v":2}]})", R"({"l":[{"name":"80","v":1}]})", ""},
      {"+", R"({"l":[{"name":1},{"name":"1"}]})", R"({"l":[{"name":"1","s":true},{"name":1.0,"n":true}]})",
       R"({"l":[{"name":1,"n":true},{"name":"1","s":true}]})", ""},
      // Same-named elements collapse into the last of them.
      {"+", R"({"l":[{"name":5,"v":1},{"name":5.0,"w":1}]})", R"({"l":[]})", R"({"l":[{"name":5.0,"w":1}]})", ""},
  });
}

// The edits a Kubernetes manifest needs: a container's arguments replaced,
// a whole member deleted, a port matched by its number.
TEST(MergeMapsTest, KubernetesEdits) {
  const char* const deployment =
      R"({"metadata":{"name":"web","annotations":{"note":"old"}},"spec":{"template":{"spec":{"containers":[)"
      R"({"name":"app","image":"app:1","args":["--port","8080"],)"
      R"("ports":[{"containerPort":8080,"protocol":"TCP"},{"containerPort":9090,"protocol":"TCP"}]},)"
      R"({"name":"side","image":"side:1"}]}}}})";
  const char* const ports =
      R"({"spec":{"template":{"spec":{"containers":[{"name":"app","ports":)"
      R"({"prop":"containerPort","value":[{"containerPort":9090,"protocol":"UDP"}]}}]}}}})";
  expectMerges({
      {"+=", deployment,
       R"({"spec":{"template":{"spec":{"containers":[{"name":"app","args":["--port","9000","-v"]}]}}}})",
       R"({"metadata":{"name":"web","annotations":{"note":"old"}},"spec":{"template":{"spec":{"containers":[)"
       R"({"name":"app","image":"app:1","args":["--port","9000","-v"],)"
       R"("ports":[{"containerPort":8080,"protocol":"TCP"},{"containerPort":9090,"protocol":"TCP"}]},)"
       R"({"name":"side","image":"side:1"}]}}}})",
       ""},
      {"-", deployment, R"({"metadata":{"annotations":null}})",
       R"({"metadata":{"name":"web"},"spec":{"template":{"spec":{"containers":[)"
       R"({"name":"app","image":"app:1","args":["--port","8080"],)"
       R"("ports":[{"containerPort":8080,"protocol":"TCP"},{"containerPort":9090,"protocol":"TCP"}]},)"
       R"({"name":"side","image":"side:1"}]}}}})",
       ""},
      {"+=", deployment, ports,
       R"({"metadata":{"name":"web","annotations":{"note":"old"}},"spec":{"template":{"spec":{"containers":[)"
       R"({"name":"app","image":"app:1","args":["--port","8080"],)"
       R"("ports":[{"containerPort":8080,"protocol":"TCP"},{"containerPort":9090,"protocol":"UDP"}]},)"
       R"({"name":"side","image":"side:1"}]}}}})",
       ""},
  });
}

// An error inside the merge of two matched elements ends the merge like
// any other, gaining the element's name and then the array's key. What the
// walk changed before it stays (here in remove mode the element's "name",
// visited first); the delta elements after it, the members after it and
// the members of the enclosing objects after the array stay unapplied, and
// the array is not rebuilt: no element is added or dropped.
TEST(MergeMapsTest, ElementErrorsEndTheMerge) {
  const char* const source =
      R"({"l":[{"name":"a","o":{"k":1},"v":1},{"name":"m","o":{"k":1},"v":1},{"name":"z","o":{"k":1},"v":1}],)"
      R"("top":1})";
  expectMerges({
      // The first, a middle and the last matched element fail.
      {"+=", source, R"({"l":[{"name":"a","o":5,"v":2},{"name":"m","v":2},{"name":"new"}],"top":2})", source,
       mismatch("o:a:l")},
      {"-", source, R"({"l":[{"name":"a","o":5,"v":2},{"name":"m","v":2},{"name":"new"}],"top":2})",
       R"({"l":[{"o":{"k":1},"v":1},{"name":"m","o":{"k":1},"v":1},{"name":"z","o":{"k":1},"v":1}],"top":1})",
       mismatch("o:a:l")},
      {"+=", source, R"({"l":[{"name":"a","v":2},{"name":"m","o":[],"v":2},{"name":"z","v":2},{"name":"new"}]})",
       R"({"l":[{"name":"a","o":{"k":1},"v":2},{"name":"m","o":{"k":1},"v":1},{"name":"z","o":{"k":1},"v":1}],)"
       R"("top":1})",
       mismatch("o:m:l")},
      {"-", source, R"({"l":[{"name":"a","v":2},{"name":"m","o":[],"v":2},{"name":"z","v":2},{"name":"new"}]})",
       R"({"l":[{"o":{"k":1}},{"o":{"k":1},"v":1},{"name":"z","o":{"k":1},"v":1}],"top":1})", mismatch("o:m:l")},
      // Delta order, not source order, says which elements came first.
      {"+", source, R"({"l":[{"name":"new"},{"name":"m","v":2},{"name":"a","v":2},{"name":"z","o":null}],"top":2})",
       R"({"l":[{"name":"a","o":{"k":1},"v":2},{"name":"m","o":{"k":1},"v":2},{"name":"z","o":{"k":1},"v":1}],)"
       R"("top":1})",
       mismatch("o:z:l")},
      // Arrays inside matched elements: their own errors, and errors of
      // their elements, gain every level's names.
      {"+=", R"({"l":[{"name":"a","m":[{"name":"p","o":{}}]}]})", R"({"l":[{"name":"a","m":[{"name":"p","o":1}]}]})",
       R"({"l":[{"name":"a","m":[{"name":"p","o":{}}]}]})", mismatch("o:p:m:a:l")},
      {"-", R"({"l":[{"name":"a","m":[{"name":"p","o":{}}]}]})", R"({"l":[{"name":"a","m":[{"name":"p","o":1}]}]})",
       R"({"l":[{"name":"a","m":[{"o":{}}]}]})", mismatch("o:p:m:a:l")},
      {"+-=", R"({"t":{"l":[{"name":"a","m":[]}]}})", R"({"t":{"l":[{"name":"a","m":"x"}]}})",
       R"({"t":{"l":[{"name":"a","m":[]}]}})", deltaFormat(":a:l:t")},
      {"+", R"({"l":[{"name":"a","m":[{}]}]})", R"({"l":[{"name":"a","m":[]}]})", R"({"l":[{"name":"a","m":[{}]}]})",
       sourceFormat(":a:l")},
      // An element named by a number: its name as the merge writes it.
      {"+=", R"({"l":[{"port":80,"o":{}},{"port":0.5,"o":{}}]})",
       R"({"l":{"prop":"port","value":[{"port":8e1,"o":1}]}})", R"({"l":[{"port":80,"o":{}},{"port":0.5,"o":{}}]})",
       mismatch("o:80:l")},
      {"+", R"({"l":[{"name":0.5,"o":{}}]})", R"({"l":[{"name":5e-1,"o":1}]})", R"({"l":[{"name":0.5,"o":{}}]})",
       mismatch("o:0.5:l")},
      {"+", R"({"l":[{"name":-0,"m":[{"name":1e21,"o":{}}]}]})", R"({"l":[{"name":0,"m":[{"name":1e21,"o":[]}]}]})",
       R"({"l":[{"name":-0,"m":[{"name":1e21,"o":{}}]}]})", mismatch("o:1e+21:m:0:l")},
      {"+", R"({"l":[{"name":"a","m":[{"name":"p"}]}]})", R"({"l":[{"name":"a","m":[{"id":"p"}]}]})",
       R"({"l":[{"name":"a","m":[{"name":"p"}]}]})", deltaFormat(":a:l")},
      // An element matched by "prop" is named by that member.
      {"+=", R"({"l":[{"id":"x","o":{}},{"id":"y","v":1}]})",
       R"({"l":{"prop":"id","value":[{"id":"y","v":2},{"id":"x","o":1}]}})",
       R"({"l":[{"id":"x","o":{}},{"id":"y","v":2}]})", mismatch("o:x:l")},
      {"+", R"({"l":[{"id":"x","m":[{"k":"p","o":{}}]}]})",
       R"({"l":{"prop":"id","value":[{"id":"x","m":{"prop":"k","value":[{"k":"p","o":[]}]}}]}})",
       R"({"l":[{"id":"x","m":[{"k":"p","o":{}}]}]})", mismatch("o:p:m:x:l")},
      // Names with the separator in them are kept as they are.
      {"+", R"({"a:b":[{"name":"c:d","o":{}}]})", R"({"a:b":[{"name":"c:d","o":0}]})",
       R"({"a:b":[{"name":"c:d","o":{}}]})", mismatch("o:c:d:a:b")},
      // An element the delta leaves alone, and elements that merge, merge
      // as before the failing one.
      {"+", R"({"l":[{"name":"a","v":1},{"name":"b","v":1}]})", R"({"l":[{"name":"b","v":2}],"n":1})",
       R"({"l":[{"name":"a","v":1},{"name":"b","v":2}],"n":1})", ""},
  });
}

// Where a merge error stands, from the top, and what each document holds
// there, for a person.
TEST(MergeMapsTest, ErrorsNameTheirMemberAndSayWhy) {
  struct WhyCase {
    std::string source, delta, where, detail;
  };
  const std::string arrayRule =
      ": an array merges only with an array, or with an object holding a string \"prop\" and an array \"value\"";
  const std::string nullRemoves = "; null removes a member in remove mode only";
  const std::string byProp = ": only arrays of objects merge by \"prop\"";
  const std::vector<WhyCase> cases = {
      {R"({"o":{}})", R"({"o":5})", "o",
       "the source holds an object, the delta holds a number: only an object can merge into an object"},
      {R"({"a":{"b":{"c":{}}}})", R"({"a":{"b":{"c":[]}}})", "a.b.c",
       "the source holds an object, the delta holds an empty array: only an object can merge into an object"},
      {R"({"o":{}})", R"({"o":[1,"x",true]})", "o",
       "the source holds an object, the delta holds an array of mixed values: only an object can merge into an object"},
      {R"({"o":{}})", R"({"o":null})", "o",
       "the source holds an object, the delta holds null: only an object can merge into an object" + nullRemoves},
      {R"({"l":[]})", R"({"l":null})", "l", "the source holds an empty array, the delta holds null" + arrayRule + nullRemoves},
      {R"({"d":{"t":{"p":{"c":[{"name":"app","args":["--port","8080"]}]}}}})",
       R"({"d":{"t":{"p":{"c":[{"name":"app","args":"--port 9090"}]}}}})", "d.t.p.c[name=app].args",
       "the source holds an array of strings, the delta holds a string" + arrayRule},
      // "prop" matches elements by name, so both arrays hold objects only.
      {R"({"l":[true,false]})", R"({"l":{"prop":"id","value":[{"id":"x"}]}})", "l",
       "the source holds an array of booleans, the delta holds an object whose \"value\" is an array of objects" +
           byProp},
      {R"({"l":[{"id":"x"},[],{"id":"y"}]})", R"({"l":{"prop":"id","value":[]}})", "l",
       "the source array's 2nd element is an array" + byProp},
      {R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":[{"id":"x"},null]}})", "l",
       "the delta array's 2nd element is null" + byProp},
      {R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":[[1],[2]]}})", "l",
       "the source holds an array of objects, the delta holds an object whose \"value\" is an array of arrays" +
           byProp},
      {R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":["x"]}})", "l",
       "the source holds an array of objects, the delta holds an object whose \"value\" is an array of strings" +
           byProp},
      // Elements that lack their name member, or hold it as neither a
      // string nor a number.
      {R"({"l":[{"name":"x"},{"v":1}]})", R"({"l":[]})", "l",
       "the source array's 2nd element has no \"name\": elements are matched by a string or number \"name\""},
      {R"({"l":[{"name":"x"}]})", R"({"l":[{"name":true}]})", "l",
       "the delta array's 1st element holds \"name\" as a boolean: elements are matched by a string or number "
       "\"name\""},
      {R"({"l":[{"id":"x"},{"name":"y"}]})", R"({"l":{"prop":"id","value":[]}})", "l",
       "the source array's 2nd element has no \"id\": the delta's \"prop\" matches elements by a string or number "
       "\"id\""},
      {R"({"l":[{"id":"x"}]})", R"({"l":{"prop":"id","value":[{"id":{"n":1}}]}})", "l",
       "the delta array's 1st element holds \"id\" as an object: the delta's \"prop\" matches elements by a string "
       "or number \"id\""},
      // Elements named by numbers, in their written form.
      {R"({"ports":[{"containerPort":80,"o":{}}]})",
       R"({"ports":{"prop":"containerPort","value":[{"containerPort":8e1,"o":1}]}})", "ports[containerPort=80].o",
       "the source holds an object, the delta holds a number: only an object can merge into an object"},
      {R"({"l":[{"name":-2.5e-7,"m":[{"name":1e21,"o":{}}]}]})",
       R"({"l":[{"name":-25e-8,"m":[{"name":1e21,"o":null}]}]})", "l[name=-2.5e-7].m[name=1e+21].o",
       "the source holds an object, the delta holds null: only an object can merge into an object" + nullRemoves},
      // A delta that cannot merge into an array at all.
      {R"({"l":[]})", R"({"l":"x"})", "l", "the source holds an empty array, the delta holds a string" + arrayRule},
      {R"({"l":[{"name":"x"}]})", R"({"l":{"value":[]}})", "l",
       "the source holds an array of objects, the delta holds an object whose \"prop\" is missing" + arrayRule},
      {R"({"l":[]})", R"({"l":{"prop":false,"value":[]}})", "l",
       "the source holds an empty array, the delta holds an object whose \"prop\" is a boolean" + arrayRule},
      {R"({"l":[]})", R"({"l":{"prop":"id"}})", "l",
       "the source holds an empty array, the delta holds an object whose \"value\" is missing" + arrayRule},
      {R"({"l":[]})", R"({"l":{"prop":"id","value":{}}})", "l",
       "the source holds an empty array, the delta holds an object whose \"value\" is an object" + arrayRule},
      // Names the path's own characters would misread are quoted.
      {R"({"a.b":{"":{"x y":{"q\"\\":{}}}}})", R"({"a.b":{"":{"x y":{"q\"\\":1}}}})", R"("a.b".""."x y"."q\"\\")",
       "the source holds an object, the delta holds a number: only an object can merge into an object"},
      {R"({"l":[{"id":"a]=b","o":{}}]})", R"({"l":{"prop":"id","value":[{"id":"a]=b","o":1}]}})", R"(l[id="a]=b"].o)",
       "the source holds an object, the delta holds a number: only an object can merge into an object"},
      {"{\"l\\n\":[{\"n[\":\"\u00e9\\t\",\"o\":{}}]}",
       "{\"l\\n\":{\"prop\":\"n[\",\"value\":[{\"n[\":\"\u00e9\\t\",\"o\":1}]}}",
       "\"l\n\"[\"n[\"=\"\u00e9\t\"].o",
       "the source holds an object, the delta holds a number: only an object can merge into an object"},
  };
  for (const WhyCase& c : cases) {
    SCOPED_TRACE(c.source + " with " + c.delta);
    const Outcome got = mergeTexts('+', c.source, c.delta);
    EXPECT_NE(got.error, "");
    EXPECT_EQ(got.where, c.where);
    EXPECT_EQ(got.detail, c.detail);
  }
}

// An element counts from the 1st; the English suffixes of its place.
TEST(MergeMapsTest, ElementPlacesInWords) {
  const std::vector<std::pair<int, std::string>> places = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},   {12, "12th"},  {13, "13th"},
      {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {101, "101st"}, {111, "111th"}, {112, "112th"}};
  for (const auto& [place, words] : places) {
    std::string source = R"({"l":[)";
    for (int i = 1; i < place; ++i) source += R"({"name":"e)" + std::to_string(i) + R"("},)";
    source += R"({},{"name":"last"}]})";
    const Outcome got = mergeTexts('+', source, R"({"l":[]})");
    EXPECT_EQ(got.detail, "the source array's " + words +
                              " element has no \"name\": elements are matched by a string or number \"name\"");
  }
}

// Many elements: survivors in source order, new ones in delta order.
// A long name the delta adds is kept beside its member, as the reader
// keeps it.
TEST(MergeMapsTest, LongNamesAreAdded) {
  const std::string name(40000, 'n');
  const Outcome added = mergeTexts('+', R"({"a":1})", "{\"" + name + "\":{\"x\":2},\"a\":3}");
  EXPECT_EQ(added.error, "");
  EXPECT_TRUE(added.document == "{\n\t\"a\": 3,\n\t\"" + name + "\": {\n\t\t\"x\": 2\n\t}\n}\n");
}

TEST(MergeMapsTest, LargeArrayKeepsOrder) {
  constexpr int kCount = 2000;
  std::string source = R"({"l":[)";
  std::string delta = R"({"l":[)";
  std::string want = R"({"l":[)";
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    source += std::string(i ? "," : "") + R"({"name":"e)" + n + R"(","v":)" + n + "}";
    want += std::string(i ? "," : "") + R"({"name":"e)" + n + R"(","v":)" + (i >= kCount / 2 ? "-" + n : n) + "}";
  }
  for (int i = kCount + kCount / 2 - 1; i >= kCount / 2; --i) {
    const std::string n = std::to_string(i);
    delta += std::string(i == kCount + kCount / 2 - 1 ? "" : ",") + R"({"name":"e)" + n + R"(","v":-)" + n + "}";
    if (i >= kCount) want += R"(,{"name":"e)" + n + R"(","v":-)" + n + "}";
  }
  source += "]}";
  delta += "]}";
  want += "]}";
  const Outcome got = mergeTexts('+', source, delta);
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.document == canonical(want));
}

// Documents nested as deep as they read merge without a deep call stack.
class DeepMergeTest : public ::testing::Test {
 protected:
  static constexpr int kDepth = static_cast<int>(kMaxDepth);

  // Objects, each the member "a" of the one above, around inner, which
  // holds objects two deep: kDepth levels in all.
  static std::string nestedObjects(std::string_view inner) {
    std::string s;
    for (int i = 2; i < kDepth; ++i) s += R"({"a":)";
    s += inner;
    s.append(kDepth - 2, '}');
    return s;
  }
  // Arrays of one element "x" nested inside each other, kDepth levels in
  // all, around the innermost element inner.
  static std::string nestedArrays(std::string_view inner) {
    const int levels = (kDepth - 1) / 2;
    std::string s = "{";
    for (int i = 1; i < levels; ++i) s += R"("l":[{"name":"x",)";
    s += R"("l":[)";
    s += inner;
    s += "]";
    for (int i = 1; i < levels; ++i) s += "}]";
    s += "}";
    return s;
  }
  // The value reached from root by following member name through objects
  // and the first element of arrays.
  static const Value* bottom(const Value& root, std::string_view name) {
    const Value* v = &root;
    for (;;) {
      if (v->isArray() && v->size() > 0) {
        v = &v->elements()[0];
        continue;
      }
      if (!v->isObject()) return v;
      const Member* m = v->find(name);
      if (m == nullptr) return v;
      v = &m->value;
    }
  }

  Error merge(char sign, Document& source, const Document& delta) {
    return mergeServiceImpl().mergeMaps(source.root(), delta.root(), modeOf(sign).mode, source.arena());
  }
};

TEST_F(DeepMergeTest, Objects) {
  std::unique_ptr<Document> source = readText(nestedObjects(R"({"v":1})"));
  std::unique_ptr<Document> delta = readText(nestedObjects(R"({"v":2,"w":{"n":true}})"));
  Error e = merge('+', *source, *delta);
  EXPECT_TRUE(e.ok()) << e.text().substr(0, 100);
  const Value* last = bottom(source->root(), "a");
  ASSERT_TRUE(last->isObject());
  EXPECT_EQ(last->size(), 2u);
  ASSERT_NE(last->find("v"), nullptr);
  EXPECT_EQ(last->find("v")->value.asNumber(), 2);
  ASSERT_NE(last->find("w"), nullptr);
  EXPECT_TRUE(last->find("w")->value.isObject());
}

TEST_F(DeepMergeTest, ErrorNamesEveryKey) {
  std::unique_ptr<Document> source = readText(nestedObjects(R"({"v":{}})"));
  std::unique_ptr<Document> delta = readText(nestedObjects(R"({"v":1})"));
  Error e = merge('=', *source, *delta);
  std::string want = mismatch("v");
  for (int i = 2; i < kDepth; ++i) want += ":a";
  EXPECT_TRUE(e.text() == want) << e.text().substr(0, 100);
}

TEST_F(DeepMergeTest, Arrays) {
  std::unique_ptr<Document> source = readText(nestedArrays(R"({"name":"x","o":{},"v":1})"));
  std::unique_ptr<Document> delta = readText(nestedArrays(R"({"name":"x","o":{"p":1},"v":2})"));
  Error e = merge('+', *source, *delta);
  EXPECT_TRUE(e.ok()) << e.text().substr(0, 100);
  const Value* last = bottom(source->root(), "l");
  ASSERT_TRUE(last->isObject());
  ASSERT_NE(last->find("v"), nullptr);
  EXPECT_EQ(last->find("v")->value.asNumber(), 2);
  ASSERT_NE(last->find("o"), nullptr);
  EXPECT_EQ(last->find("o")->value.size(), 1u);
}

// In remove mode every level's element loses its name, and the innermost
// one is emptied and dropped.
TEST_F(DeepMergeTest, RemoveEmptiesTheInnermostElement) {
  std::unique_ptr<Document> source = readText(nestedArrays(R"({"name":"x","v":1})"));
  std::unique_ptr<Document> delta = readText(nestedArrays(R"({"name":"x","v":0})"));
  Error e = merge('-', *source, *delta);
  EXPECT_TRUE(e.ok()) << e.text().substr(0, 100);
  const Value* first = &source->root().find("l")->value;
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->elements()[0].find("name"), nullptr);
  const Value* last = bottom(source->root(), "l");
  EXPECT_TRUE(last->isArray());
  EXPECT_EQ(last->size(), 0u);
}

// An error in the innermost element names every level, in the text from
// the inside out and in its place from the top.
TEST_F(DeepMergeTest, ErrorAtTheBottomNamesEveryLevel) {
  std::unique_ptr<Document> source = readText(nestedArrays(R"({"name":"x","o":{},"v":1})"));
  std::unique_ptr<Document> delta = readText(nestedArrays(R"({"name":"x","o":5,"v":2})"));
  Error e = merge('+', *source, *delta);
  std::string text = mismatch("o");
  std::string where;
  for (int i = 0; i < (kDepth - 1) / 2; ++i) {
    text += ":x:l";
    where += "l[name=x].";
  }
  where += "o";
  EXPECT_TRUE(e.text() == text) << e.text().substr(0, 100);
  EXPECT_TRUE(e.where() == where) << e.where().substr(0, 100);
  const Value* last = bottom(source->root(), "l");
  ASSERT_TRUE(last->isObject());
  ASSERT_NE(last->find("v"), nullptr);
  EXPECT_EQ(last->find("v")->value.asNumber(), 1);
}

// Merge through files, under each mode name and on absent documents (a
// top-level null).
TEST(MergeDriverTest, ModeNamesAndAbsentDocuments) {
  struct DriverCase {
    const char* mode;
    const char* source;
    const char* delta;
    const char* want;  // the destination's bytes
  };
  const std::vector<DriverCase> cases = {
      // The mode name picks the mode; a name other than these adds.
      {"add", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"remove", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"b\": 2\n}\n"},
      {"equal", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2\n}\n"},
      {"", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"Equal", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"REMOVE", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"+", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"-", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"=", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"plus", R"({"a":1,"b":2})", R"({"a":5,"c":3})", "{\n\t\"a\": 5,\n\t\"b\": 2,\n\t\"c\": 3\n}\n"},
      {"add", "null", R"({"b":{"c":[]},"a":1})", "{\n\t\"a\": 1,\n\t\"b\": {\n\t\t\"c\": []\n\t}\n}\n"},
      {"add", " null ", R"({"l":[{"name":"x"}]})", "{\n\t\"l\": [\n\t\t{\n\t\t\t\"name\": \"x\"\n\t\t}\n\t]\n}\n"},
      {"remove", "null", R"({"a":1})", "null\n"},
      {"equal", "null", R"({"a":1})", "null\n"},
      {"add", "null", "{}", "null\n"},
      {"add", "null", "null", "null\n"},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.source + " with " + c.delta);
    test::TempDir dir;
    test::writeFile(dir.file("src.json"), c.source);
    test::writeFile(dir.file("delta.json"), c.delta);
    MergeRequest request;
    request.source = dir.file("src.json");
    request.delta = dir.file("delta.json");
    request.destination = dir.file("out.json");
    request.modeName = c.mode;
    Error e = mergeServiceImpl().Merge(request);
    EXPECT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(test::readFile(dir.file("out.json")), c.want);
  }
}

}  // namespace
}  // namespace tarnwick
