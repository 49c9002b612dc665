/*
 * Checks that each errors:: helper keeps the kind and text payload of the plain ZelkError, while
 * display() and what() both give the plain message followed by a usage hint. The hint is joined by
 * a dash, a space, or the sentence's own end.
 */
#include "core/store/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// text is the bare payload, empty for not_a_repository. display is the full message with its hint.
struct HintedCase {
  ZelkError error;
  ErrorKind kind;
  std::string text;
  std::string display;
};

TEST(HintedErrors, KeepTheBaseKindAndPayloadAndEndWithTheHint) {
  const HintedCase cases[] = {
      {errors::not_a_repository(), ErrorKind::NotARepository, "",
       "not a zelk repository (missing .zelk/) \u2014 run `zelk init` to initialize"},
      {errors::seal_not_found("ab12"), ErrorKind::SealNotFound, "ab12",
       "seal not found: 'ab12' \u2014 run `zelk log` to see available seals"},
      {errors::spec_not_found("x"), ErrorKind::SpecNotFound, "x",
       "spec not found: 'x' \u2014 run `zelk context` to see available specs"},
      {errors::spec_exists("s1"), ErrorKind::SpecExists, "s1",
       "spec 's1' already exists (use 'zelk spec update' to modify)"},
      {errors::spec_claimed("s1", "bob"), ErrorKind::SpecClaimed, "s1",
       "spec 's1' is already claimed by agent 'bob'. Use `zelk context` to find unclaimed specs."},
      {errors::spec_has_no_seals("s9"), ErrorKind::SpecHasNoSeals, "s9",
       "spec 's9' has no seals \u2014 seal some work first with `zelk seal --spec s9`"},
  };
  // what() must equal the hinted display, so code that reads what() also sees the hint.
  // spec_has_no_seals repeats its spec id inside the suggested command.
  for (const HintedCase& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.text(), c.text) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_STREQ(c.error.what(), c.display.c_str());
  }
}

}  // namespace
}  // namespace zelk
