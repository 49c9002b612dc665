/*
 * Checks that every way of building a ZelkError (a bare kind, a kind with text, or a named
 * factory) renders the same fixed string from both what() and display(). It also checks that
 * ambiguous_spec lists one indented line per match before a hint, and that five ErrorKind values
 * keep fixed integer positions. Finally it checks that kind(), text() and io_code() give back what
 * was passed, and that a thrown ZelkError can be caught as std::exception.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace zelk {
namespace {

// One error paired with the exact text it must render.
struct DisplayCase {
  ZelkError error;
  std::string text;
};

TEST(ErrorDisplay, EveryVariantRendersItsFixedText) {
  const std::string id64(64, 'a');
  // Some cases show how payloads are rendered. The EILSEQ io_at case shows a given message
  // replacing the error code's text. decompression_bomb prints a 64-character id cut to 12
  // characters but prints "abcde" whole. Kind Other prints its text with no prefix.
  const DisplayCase cases[] = {
      {ZelkError(ErrorKind::NotARepository), "not a zelk repository (missing .zelk/)"},
      {ZelkError(ErrorKind::AlreadyInitialized), ".zelk/ already exists"},
      {ZelkError::from_errno(ENOENT), "I/O error: No such file or directory"},
      {ZelkError::io_at("/p/.zelk/HEAD", std::error_code(ENOENT, std::generic_category())),
       "I/O error: /p/.zelk/HEAD: No such file or directory"},
      {ZelkError::io_at("specs/a.json", std::error_code(EILSEQ, std::generic_category()), "not valid UTF-8"),
       "I/O error: specs/a.json: not valid UTF-8"},
      {ZelkError::json("missing field `id`"), "JSON error: missing field `id`"},
      {ZelkError(ErrorKind::ObjectNotFound, "abc"), "object not found: abc"},
      {ZelkError(ErrorKind::NothingToSeal), "no changes to seal \u2014 working directory matches last seal"},
      {ZelkError(ErrorKind::SealNotFound, "ab12"), "seal not found: 'ab12'"},
      {ZelkError(ErrorKind::SpecNotFound, "x"), "spec not found: 'x'"},
      {ZelkError(ErrorKind::SpecExists, "s1"), "spec 's1' already exists"},
      {ZelkError::spec_claimed("s1", "bob"), "spec 's1' is already claimed by agent 'bob'."},
      {ZelkError(ErrorKind::SealExists, "ab"), "seal 'ab' already exists (immutable)"},
      {ZelkError(ErrorKind::SpecHasNoSeals, "s9"), "spec 's9' has no seals"},
      {ZelkError::unresolved_conflicts(1), "1 unresolved conflict(s) \u2014 provide resolutions before applying"},
      {ZelkError(ErrorKind::LockTimeout), "could not acquire repository lock within timeout"},
      {ZelkError(ErrorKind::NoGitRepository), "no git repository found"},
      {ZelkError(ErrorKind::Git, "bad ref"), "git error: bad ref"},
      {ZelkError(ErrorKind::Bridge, "m"), "bridge error: m"},
      {ZelkError(ErrorKind::AgentNotFound, "a1"), "agent not found: a1"},
      {ZelkError(ErrorKind::AgentExists, "a1"), "agent 'a1' already exists"},
      {ZelkError(ErrorKind::AgentRevoked, "a1"), "agent 'a1' is revoked or suspended"},
      {ZelkError(ErrorKind::ScopeViolation, "m"), "scope violation: m"},
      {ZelkError(ErrorKind::PathTraversal, "../x"), "path rejected (traversal): ../x"},
      {ZelkError(ErrorKind::InvalidObjectHash, "zz"), "invalid object hash: zz"},
      {ZelkError(ErrorKind::InvalidInput, "m"), "invalid input: m"},
      {ZelkError(ErrorKind::InvalidLifecycleTransition, "m"), "invalid lifecycle transition: m"},
      {ZelkError(ErrorKind::RemoteNotFound, "origin"), "remote not found: 'origin'"},
      {ZelkError(ErrorKind::InvalidRemote, "/p"), "not a valid zelk remote: /p"},
      {ZelkError(ErrorKind::RemoteExists, "origin"), "remote 'origin' already exists"},
      {ZelkError(ErrorKind::PushRejected), "push rejected: remote HEAD has diverged \u2014 pull first"},
      {ZelkError(ErrorKind::HistoriesDiverged, "the road"), "histories diverged \u2014 the road"},
      {ZelkError(ErrorKind::RemoteLockTimeout), "could not acquire remote lock within timeout"},
      {ZelkError::decompression_bomb(id64, 104857600),
       "decompression bomb: object aaaaaaaaaaaa exceeds 104857600 byte limit"},
      {ZelkError::decompression_bomb("abcde", 7), "decompression bomb: object abcde exceeds 7 byte limit"},
      {ZelkError(ErrorKind::Other, "plain message"), "plain message"},
  };
  // what() and display() must give the same text for every case.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

// With no matches, the header is followed directly by the hint. Each match is indented two spaces
// as id, slug and quoted title, and quotes inside the title are not escaped.
TEST(ErrorDisplay, AmbiguousSpecListsEachMatchThenTheHint) {
  ZelkError none = ZelkError::ambiguous_spec("q", {});
  EXPECT_EQ(none.display(), "multiple specs match 'q':\nhint: use the full spec ID to disambiguate");

  ZelkError two = ZelkError::ambiguous_spec(
      "ab", {{"ab1", "fix-login", "Fix login"}, {"ab2", "add-cache", "Add \"cache\""}});
  EXPECT_EQ(two.display(),
            "multiple specs match 'ab':\n"
            "  ab1  fix-login  \"Fix login\"\n"
            "  ab2  add-cache  \"Add \"cache\"\"\n"
            "hint: use the full spec ID to disambiguate");
}

// These five positions are pinned, so inserting or reordering ErrorKind values before them makes
// this test fail.
TEST(ErrorKinds, VariantsKeepTheirFixedPositions) {
  EXPECT_EQ(static_cast<int>(ErrorKind::NotARepository), 0);
  EXPECT_EQ(static_cast<int>(ErrorKind::AmbiguousSpec), 9);
  EXPECT_EQ(static_cast<int>(ErrorKind::PathTraversal), 22);
  EXPECT_EQ(static_cast<int>(ErrorKind::DecompressionBomb), 32);
  EXPECT_EQ(static_cast<int>(ErrorKind::Other), 33);
}

// spec_claimed keeps only the spec id as text(), though its display also names the agent.
// io_code() returns the errno it was built from.
TEST(ErrorPayload, ErrorsCarryTheirPayloadForCallers) {
  ZelkError e = ZelkError::spec_claimed("s", "a");
  EXPECT_EQ(e.kind(), ErrorKind::SpecClaimed);
  EXPECT_EQ(e.text(), "s");
  EXPECT_EQ(ZelkError::from_errno(EACCES).io_code().value(), EACCES);
  // A ZelkError caught as std::exception still gives its own text from what().
  try {
    throw ZelkError(ErrorKind::Other, "x");
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "x");
  }
}

}  // namespace
}  // namespace zelk
