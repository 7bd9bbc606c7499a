// The error value's optional place and detail, and how an error reads at a
// terminal.

#include "lib/error.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarnwick {
namespace {

TEST(ErrorTest, PlaceTravelsWithTheErrorButStaysOutOfItsText) {
  Error e = Error::make("invalid character 'X' looking for beginning of value");
  EXPECT_EQ(e.where(), "");
  EXPECT_EQ(describe(e), "invalid character 'X' looking for beginning of value");

  e.setWhere("src.json:4184677:12");
  e.append(" (more)");
  EXPECT_EQ(e.text(), "invalid character 'X' looking for beginning of value (more)");
  EXPECT_EQ(e.resultText(), e.text());
  EXPECT_EQ(describe(e), "src.json:4184677:12: invalid character 'X' looking for beginning of value (more)");

  const Error copy = e;
  Error assigned;
  assigned = copy;
  const Error moved = std::move(e);
  for (const Error* x : {&copy, static_cast<const Error*>(&assigned), &moved}) {
    EXPECT_EQ(x->where(), "src.json:4184677:12");
    EXPECT_EQ(x->text(), copy.text());
  }
  // A copy owns its place: changing one leaves the other.
  assigned.setWhere("d.json:1:1");
  EXPECT_EQ(copy.where(), "src.json:4184677:12");
}

// A detail says for a person what the text says for a script: describe()
// shows it in place of the text, which stays as it is.
TEST(ErrorTest, DetailStandsInForTheTextAtATerminal) {
  Error e = Error::make("TypeMismatch: o");
  e.setDetail("the source holds an object, the delta holds a number");
  EXPECT_EQ(describe(e), "the source holds an object, the delta holds a number");
  e.setWhere("l[name=a].o");
  e.append(":a:l");
  EXPECT_EQ(e.text(), "TypeMismatch: o:a:l");
  EXPECT_EQ(e.resultText(), "TypeMismatch: o:a:l");
  EXPECT_EQ(describe(e), "l[name=a].o: the source holds an object, the delta holds a number");

  Error copy;
  copy = e;
  e.setDetail("changed");
  EXPECT_EQ(copy.detail(), "the source holds an object, the delta holds a number");
  const Error moved = std::move(e);
  EXPECT_EQ(moved.detail(), "changed");
  EXPECT_EQ(Error().detail(), "");
}

TEST(ErrorTest, NoneHasNoPlace) {
  const Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.where(), "");
  EXPECT_EQ(none.resultText(), "<nil>");
  const Error copy = none;
  EXPECT_TRUE(copy.ok());
}

}  // namespace
}  // namespace tarnwick
