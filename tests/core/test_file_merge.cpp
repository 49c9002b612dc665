// One file merged as stored bytes: deletions and non-text bytes are never
// merged as text, and a side equal to the base yields to the other whole;
// what the bytes decide alone comes first. Then the two roads of the door:
// whatever either joins is a merge only when the clean gate passes it as it
// would be written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/convergence/types.hpp"
#include "core/ops/file_merge.hpp"

namespace zelk {
namespace {

using file_merge::FileMergeOutcome;
using file_merge::Road;
using file_merge::Verdict;
using Kind = FileMergeOutcome::Kind;
using Version = std::optional<std::string>;

TEST(FileMerge, Outcomes) {
  const std::string base = "a\nb\nc\n";
  const std::string binary = std::string("\x89PNG\0\xff", 6);
  const std::string other_binary = std::string("\x89PNG\0\xfe", 6);
  struct Case {
    const char* name;
    Version base, left, right;
    Verdict verdict;
    Kind kind;
    std::string merged;
    std::size_t regions;
  };
  const Case cases[] = {
      {"both sides equal", base, "x\n", "x\n", Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"both deleted", base, std::nullopt, std::nullopt, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"left deleted, right as the base", base, std::nullopt, base, Verdict::TakeLeft, Kind::TakeLeft, "", 0},
      {"right deleted, left as the base", base, base, std::nullopt, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"binary changed on the right only", binary, binary, other_binary, Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"created on the right only", std::nullopt, std::nullopt, "new\n", Verdict::TakeRight, Kind::TakeRight, "", 0},
      {"deleted against changed", base, std::nullopt, "a\nB\nc\n", Verdict::Deleted, Kind::Conflict, "", 0},
      {"changed against deleted", base, "A\nb\nc\n", std::nullopt, Verdict::Deleted, Kind::Conflict, "", 0},
      {"binary changed on both sides", binary, other_binary, "text\n", Verdict::NotText, Kind::Conflict, "", 0},
      // Bytes that are not text are told first, even where no base says
      // the sides were created apart.
      {"binary created on both sides", std::nullopt, binary, other_binary, Verdict::NotText, Kind::Conflict, "", 0},
      {"binary base, text sides", binary, "l\n", "r\n", Verdict::NotText, Kind::Conflict, "", 0},
      {"changes on different lines", base, "A\nb\nc\n", "a\nb\nC\n", Verdict::Texts, Kind::Merged, "A\nb\nC\n", 0},
      {"created by both alike but for one line", std::nullopt, "x\ny\n", "x\nz\n", Verdict::CreatedApart,
       Kind::Conflict, "", 1},
      // The line merge takes the side that changed the empty text: with no
      // base, which one was there first is not known.
      {"created by both, one empty", std::nullopt, "", "x\n", Verdict::CreatedApart, Kind::Conflict, "", 0},
      {"the same line changed apart", base, "a\nL\nc\n", "a\nR\nc\n", Verdict::Texts, Kind::Conflict, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_merge::decide({c.base, c.left, c.right}), c.verdict) << c.name;
    const FileMergeOutcome outcome = file_merge::merge_file({c.base, c.left, c.right}, file_merge::by_line_merge("f.txt"));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.merged, c.merged) << c.name;
    EXPECT_EQ(outcome.regions.size(), c.regions) << c.name;
  }
}

// Why the text a road joined was refused: the door's gate, or the
// pipeline's own over the line merge it checked; empty when nothing was.
std::string refusal(const FileMergeOutcome& outcome) {
  if (!outcome.refusal.empty() || !outcome.pipeline) return outcome.refusal;
  for (const convergence::EscalationRecord& record : outcome.pipeline->escalations) {
    if (record.reason.kind() == convergence::EscalationReason::Kind::VerificationFailed) {
      return record.recommended_action;
    }
  }
  return {};
}

TEST(FileMerge, RoadsJoinOnlyWhatTheCleanGatePasses) {
  const std::string defs = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n";
  const std::string b_before_m = "def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef m():\n    return 13\n\n\n"
                                 "def z():\n    return 26\n";
  const std::string b_before_z = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef b():\n    return 3\n\n\n"
                                 "def z():\n    return 26\n";
  const std::string a_changed = "def a():\n    return 10\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n";
  const std::string z_changed = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 260\n";
  const std::string both_changed = "def a():\n    return 10\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 260\n";
  const auto py = [](const std::string& imports, const std::string& first, const std::string& second) {
    return imports + "\n\ndef first():\n    return " + first + "\n\n\ndef second():\n    return " + second + "\n";
  };
  const std::string imports = "import os\n\ndef f():\n    return 1\n";
  const std::string with_sys = "import os\nimport sys\n\ndef f():\n    return 1\n";
  const std::string with_json = "import os\nimport json\n\ndef f():\n    return 1\n";
  const std::optional<TrustLevel> full = TrustLevel::Full;
  struct Case {
    const char* name;
    Road road;
    Version base, left, right;
    std::optional<TrustLevel> left_trust;
    Kind kind;
    Verdict verdict;
    std::string merged;
    const char* refused;  // a word the refusal names; empty: none
    std::size_t regions;
    bool by_resolver;
  };
  const Case cases[] = {
      // Each side adds its own b, in two places: the line merge joins them
      // and the gate refuses the name bound twice, on either road.
      {"one name defined twice, line merge", Road::LineMerge, defs, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::Texts, "", "'b'", 0, false},
      {"one name defined twice, pipeline", Road::Pipeline, defs, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::Texts, "", "'b'", 0, false},
      {"changes apart, line merge", Road::LineMerge, defs, a_changed, z_changed, full, Kind::Merged, Verdict::Texts, both_changed, "", 0, false},
      {"changes apart, pipeline", Road::Pipeline, defs, a_changed, z_changed, full, Kind::Merged, Verdict::Texts, both_changed, "", 0, false},
      // Two imports added at one place: the line merge alone cannot join
      // them, the pipeline's pattern does, and an untrusted side leaves
      // them to the region resolver.
      {"imports at one place, line merge", Road::LineMerge, imports, with_sys, with_json, full, Kind::Conflict,
       Verdict::Texts, "", "", 1, false},
      {"imports at one place, pipeline", Road::Pipeline, imports, with_sys, with_json, full, Kind::Merged,
       Verdict::Texts, "import os\nimport sys\nimport json\n\ndef f():\n    return 1\n", "", 0, false},
      {"imports at one place, an untrusted side", Road::Pipeline, imports, with_sys, with_json, TrustLevel::Untrusted,
       Kind::Merged, Verdict::Texts, "import os\nimport json\nimport sys\n\ndef f():\n    return 1\n", "", 1, true},
      // What the pipeline composed is tidied: each side removed one use of
      // `a`, the merge removed both, and its import goes.
      {"an import the merge left unused", Road::Pipeline, py("from m import a", "a(1)", "a(2)"),
       py("from m import a\nimport os", "os.sep", "a(2)"), py("from m import a\nimport re", "a(1)", "re.I"), full,
       Kind::Merged, Verdict::Texts, py("import os\nimport re", "os.sep", "re.I"), "", 0, false},
      {"created apart, pipeline", Road::Pipeline, std::nullopt, b_before_m, b_before_z, full, Kind::Conflict,
       Verdict::CreatedApart, "", "", 1, false},
      {"deleted against changed, pipeline", Road::Pipeline, defs, std::nullopt, both_changed, full, Kind::Conflict,
       Verdict::Deleted, "", "", 0, false},
      {"bytes that are not text, pipeline", Road::Pipeline, std::string("caf\xe9\n"), std::string("caf\xe9\nl\n"),
       std::string("r\ncaf\xe9\n"), full, Kind::Conflict, Verdict::NotText, "", "", 0, false},
      {"one side as the base, pipeline", Road::Pipeline, defs, defs, b_before_z, full, Kind::TakeRight,
       Verdict::TakeRight, "", "", 0, false},
  };
  for (const Case& c : cases) {
    const FileMergeOutcome outcome =
        file_merge::merge_file({c.base, c.left, c.right}, {"m.py", c.road, "left", "right", c.left_trust, full});
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    EXPECT_EQ(outcome.merged, c.merged) << c.name;
    const std::string why = refusal(outcome);
    EXPECT_EQ(why.empty(), std::string_view(c.refused).empty()) << c.name << ": " << why;
    EXPECT_NE(why.find(c.refused), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(outcome.regions.size(), c.regions) << c.name;
    EXPECT_EQ(outcome.resolver.has_value(), c.by_resolver) << c.name;
    EXPECT_EQ(outcome.pipeline.has_value(), c.road == Road::Pipeline && c.verdict == Verdict::Texts) << c.name;
  }
}

}  // namespace
}  // namespace zelk
