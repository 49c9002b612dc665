/*
 * Table-driven checks of the spec-aware resolver and its helpers: matching a path against
 * file_scope patterns, finding a file named in a spec's texts, and byte-capped truncation. Each
 * test runs a local array of cases through one loop. It streams a label or path into the
 * assertion, so a failing row names itself. The resolve cases use two builders that set only the
 * fields one rule reads. Each row can then isolate scope authority, delete confirmation or intent
 * compatibility, and show which rule wins when several could apply.
 */
#include "core/convergence/spec_aware.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/conflict_fixture.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;
using convergence::SpecAwareResolver;
using convergence::SpecContext;
namespace spec_aware = convergence::spec_aware;
using Texts = std::vector<std::string>;

// The rows cover trailing-slash directory patterns, star patterns and bare names, each beside a
// near miss. Here a star pattern also reaches files in subdirectories. With no patterns, nothing
// is covered.
TEST(Phase4, FileInScope) {
  struct Case {
    std::string path;
    Texts patterns;
    bool covered;
  };
  const Case cases[] = {
      {"src/api/x.py", {"src/api/"}, true},
      {"src", {"src/"}, true},
      {"srcx/a", {"src/"}, true},
      {"lib/a", {"src/"}, false},
      {"src/a.py", {"src/*.py"}, true},
      {"src/b/a.py", {"src/*.py"}, true},
      {"src/a.rs", {"src/*.py"}, false},
      {"src/a.py", {"src"}, true},
      {"src", {"src"}, true},
      {"srcx", {"src"}, false},
      {"docs/a.md", {"src/", "docs"}, true},
      {"x", {}, false},
      {"", {""}, true},
      {"/abs", {""}, true},
      {"a", {""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(spec_aware::file_in_scope(c.path, c.patterns), c.covered) << c.path;
}

// A file counts as named when its full path, its file name or its stem occurs in any of the three
// texts, with case ignored. A two-byte stem is not enough, and a name starting with a dot yields
// no stem.
TEST(Phase4, SpecReferencesFile) {
  struct Case {
    std::string label;
    Texts first, second;
    std::string text, path;
    bool refers;
  };
  const Case cases[] = {
      {"the path in a criterion", {"tests cover src/api/x.py"}, {}, "", "src/api/x.py", true},
      {"the file name in a note", {}, {"see x.py"}, "", "src/api/x.py", true},
      {"the stem in the intent", {}, {}, "Improve the PARSER", "src/parser.py", true},
      {"any case", {"Update SRC/API/X.PY"}, {}, "", "src/api/x.py", true},
      {"a two-byte stem is too short", {}, {}, "about the ab module", "src/ab.rs", false},
      {"but the file name counts", {}, {}, "edit ab.rs", "src/ab.rs", true},
      {"a name starting with a dot has an empty stem", {}, {}, "nothing here", "src/.env", false},
      {"nothing", {"other"}, {"texts"}, "elsewhere", "src/x.py", false},
      {"an empty path is in every text", {}, {}, "anything", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spec_aware::spec_references_file(c.first, c.second, c.text, c.path), c.refers) << c.label;
  }
}

// truncate keeps at most 60 bytes and drops a UTF-8 sequence whole rather than splitting it.
TEST(Phase4, Truncate) {
  const std::string sixty(60, 'a');
  EXPECT_EQ(spec_aware::truncate("short"), "short");
  EXPECT_EQ(spec_aware::truncate(sixty), sixty);
  EXPECT_EQ(spec_aware::truncate(sixty + "b"), sixty);
  // 59 bytes of 'a' plus the two-byte é make 61, which is over the cap, so the whole é goes and 59
  // bytes remain.
  EXPECT_EQ(spec_aware::truncate(std::string(59, 'a') + "é and more"), std::string(59, 'a'));
  // With 58 bytes of 'a', the é ends exactly at byte 60 and is kept.
  EXPECT_EQ(spec_aware::truncate(std::string(58, 'a') + "é and more"), std::string(58, 'a') + "é");
}

// Builds a context where only the two file_scope lists and the path are set, so no spec text names
// the file and no intent is present.
SpecContext scoped(Texts left_scope, Texts right_scope, std::string path) {
  SpecContext context;
  context.left_file_scope = std::move(left_scope);
  context.right_file_scope = std::move(right_scope);
  context.file_path = std::move(path);
  return context;
}

// Builds a context where only the intents differ; the path is fixed and no scope or spec text
// mentions it.
SpecContext intents(std::string left, std::string right) {
  SpecContext context;
  context.left_intent = std::move(left);
  context.right_intent = std::move(right);
  context.file_path = "src/x.py";
  return context;
}

TEST(Phase4, Resolve) {
  // Left-owned results carry the second statement list joined by newlines, and right-owned results
  // carry the third. The first list therefore appears in no expected content.
  const ClassifiedConflict modified =
      conflict(ConflictType::BothModified, {statement("x = 1")}, {statement("x = 2"), statement("y = 2")},
               {statement("x = 3")});
  // An empty left side faces a modified right side. Confirming the deletion yields empty content,
  // and keeping the modification yields the right text.
  const ClassifiedConflict left_deleted =
      conflict(ConflictType::DeleteVsModify, {statement("x = 1")}, {}, {statement("x = 3")});
  // The compatible-intent rows keep this suggestion's content and warning list, raise its 0.7 to
  // 0.85, and quote its strategy name in the explanation.
  const ResolutionProposal suggestion{"eof_append", "merged", "e", {"careful"}, 0.7};
  SpecContext left_refers = scoped({}, {}, "src/x.py");
  left_refers.left_criteria = {"x.py is removed"};
  SpecContext right_refers = scoped({}, {}, "src/x.py");
  right_refers.right_notes = {"keeps src/x.py"};
  // Copies the left criteria and adds the file name as the right intent, so both sides refer to
  // the file.
  SpecContext both_refer = left_refers;
  both_refer.right_intent = "x.py";
  // Longer than 60 bytes, so the explanation quotes only its first 60.
  const std::string long_left = "Refactor every handler of the request router to share one error path, step one";

  struct Case {
    std::string label;
    ClassifiedConflict conflict;
    std::optional<ResolutionProposal> suggestion;
    SpecContext context;
    std::optional<ResolutionProposal> proposal;
  };
  // In these rows, scope authority gives 0.9 when exactly one scope covers the path, even with a
  // suggestion present. Delete confirmation gives 0.85 when one side of a DeleteVsModify refers to
  // the file. A suggestion is confirmed when both intents are non-empty and compatible.
  const Case cases[] = {
      {"the left scope owns the file", modified, std::nullopt, scoped({"src/api/"}, {"docs/"}, "src/api/x.py"),
       ResolutionProposal{"spec_scope_authority", "x = 2\ny = 2",
                          "Left spec owns 'src/api/x.py' (in file_scope); right spec does not", {}, 0.9}},
      {"the right scope owns the file", modified, suggestion, scoped({"docs/"}, {"src/*.py"}, "src/x.py"),
       ResolutionProposal{"spec_scope_authority", "x = 3", "Right spec owns 'src/x.py' (in file_scope); left spec does not",
                          {}, 0.9}},
      {"both scopes cover it", modified, std::nullopt, scoped({"src/"}, {"src/x.py"}, "src/x.py"), std::nullopt},
      {"the deleting spec names the file", left_deleted, std::nullopt, left_refers,
       ResolutionProposal{"spec_delete_confirmation", "",
                          "Deleting agent's spec explicitly references 'src/x.py'; modifying agent's does not — "
                          "deletion is intentional",
                          {}, 0.85}},
      {"the modifying spec names the file", left_deleted, std::nullopt, right_refers,
       ResolutionProposal{"spec_delete_confirmation", "x = 3",
                          "Modifying agent's spec explicitly references 'src/x.py'; deleting agent's does not — "
                          "keeping modification",
                          {}, 0.85}},
      {"both specs name the file", left_deleted, std::nullopt, both_refer, std::nullopt},
      {"delete confirmation is only for delete against modify", modified, std::nullopt, left_refers, std::nullopt},
      {"one intent removes what the other is about", modified, suggestion,
       intents("Remove the legacy parser", "Improve parser speed"), std::nullopt},
      {"compatible intents confirm the suggestion", modified, suggestion, intents("Remove the legacy parser", "Add logging"),
       ResolutionProposal{"spec_intent_compatibility", "merged",
                          "Both agents' intents are compatible (left: 'Remove the legacy parser', right: 'Add "
                          "logging'); confirming Phase 3 suggestion 'eof_append'",
                          {"careful"}, 0.85}},
      {"long intents are cut at 60 bytes", modified, suggestion, intents(long_left, "Add logging"),
       ResolutionProposal{"spec_intent_compatibility", "merged",
                          "Both agents' intents are compatible (left: '" + long_left.substr(0, 60) +
                              "', right: 'Add logging'); confirming Phase 3 suggestion 'eof_append'",
                          {"careful"}, 0.85}},
      {"no suggestion", modified, std::nullopt, intents("Add logging", "Add metrics"), std::nullopt},
      {"an empty intent", modified, suggestion, intents("", "Add metrics"), std::nullopt},
  };
  const SpecAwareResolver resolver;
  for (const Case& c : cases) EXPECT_EQ(resolver.resolve(c.conflict, c.suggestion, c.context), c.proposal) << c.label;
}

}  // namespace
}  // namespace zelk
