// Which specs a seal's overlap check counts, which paths overlap, and the
// record the seal carries back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/overlaps.hpp"
#include "core/store/spec.hpp"

namespace zelk {
namespace {

using overlaps::OverlapSet;
using overlaps::Version;

// Builds timestamps from whole seconds; plus_nanos(1) below places one completion a single
// nanosecond after the convergence at 100.
Timestamp at(std::int64_t seconds) { return Timestamp::from_unix_seconds(seconds); }

// Per the table, a spec with no seal is never a candidate, and sealed InProgress or Blocked specs
// always are; a Complete one counts only with a completion time that is strictly after the last
// convergence, or with no convergence at all, so equal times (100 and 100) exclude it.
TEST(Overlaps, CandidatesAreSpecsInFlight) {
  struct Case {
    const char* name;
    bool sealed;
    spec::SpecStatus status;
    std::optional<Timestamp> completed_at;
    std::optional<Timestamp> last_converged_at;
    bool candidate;
  };
  const Case cases[] = {
      {"no seals", false, spec::SpecStatus::InProgress, std::nullopt, std::nullopt, false},
      {"in progress", true, spec::SpecStatus::InProgress, std::nullopt, at(100), true},
      {"blocked", true, spec::SpecStatus::Blocked, std::nullopt, at(100), true},
      {"complete, never converged", true, spec::SpecStatus::Complete, at(50), std::nullopt, true},
      {"complete without a time", true, spec::SpecStatus::Complete, std::nullopt, std::nullopt, false},
      {"completed at the convergence", true, spec::SpecStatus::Complete, at(100), at(100), false},
      {"completed before it", true, spec::SpecStatus::Complete, at(99), at(100), false},
      {"completed after it", true, spec::SpecStatus::Complete, at(100).plus_nanos(1), at(100), true},
  };
  // Each row starts from a default Spec, so any field the row leaves out keeps its default; the
  // row name labels a failing expectation.
  for (const Case& c : cases) {
    spec::Spec record;
    if (c.sealed) record.sealed_by = {"s"};
    record.status = c.status;
    record.completed_at = c.completed_at;
    EXPECT_EQ(overlaps::is_candidate(record, c.last_converged_at), c.candidate) << c.name;
  }
}

TEST(Overlaps, PathsChangedToDifferentContents) {
  // Per the expected result, a.py and b.py each hold two hashes (h1, h2) and form one set. same.py
  // has one hash throughout and alone.py has a single version, so neither counts. The set lists
  // its paths and specs in sorted order.
  const std::map<std::string, std::vector<Version>> versions = {
      {"b.py", {{"s3", "h1"}, {"s1", "h2"}}},
      {"a.py", {{"s2", "h1"}, {"s3", "h2"}, {"s1", "h2"}}},
      {"same.py", {{"s1", "h1"}, {"s2", "h1"}}},
      {"alone.py", {{"s4", "h9"}}},
  };
  const std::vector<OverlapSet> found = overlaps::find_overlaps(versions);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].paths, (std::vector<std::string>{"a.py", "b.py"}));
  EXPECT_EQ(found[0].involved_specs, (std::vector<std::string>{"s1", "s2", "s3"}));
  // details follows the sorted paths, so index 1 is b.py, whose versions come back in the order
  // given.
  EXPECT_EQ(found[0].details[1].versions, versions.at("b.py"));
  EXPECT_TRUE(overlaps::find_overlaps({{"same.py", {{"s1", "h1"}, {"s2", "h1"}}}}).empty());
}

TEST(Overlaps, SealRecords) {
  // One OverlapSet holding paths {a, b}, specs {s1, s2} and empty details.
  const std::vector<OverlapSet> found = {{{"a", "b"}, {"s1", "s2"}, {}}};
  EXPECT_EQ(overlaps::not_attempted(), seal::SealConvergenceResult{});

  convergence::ConvergeAllReport report;
  report.is_clean = true;
  report.total_auto_merged = 2;
  report.total_resolutions = 1;
  seal::SealConvergenceResult clean = overlaps::attempted(found, report);
  EXPECT_TRUE(clean.attempted && clean.succeeded);
  // The expected count is auto-merged plus resolutions: 2 + 1 = 3.
  EXPECT_EQ(clean.files_merged, 3u);
  EXPECT_EQ(clean.overlaps_detected, 2u);
  EXPECT_EQ(clean.specs_involved, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(clean.message, std::nullopt);

  report.is_clean = false;
  // An unclean report without escalations still gets a message; once there are escalations, the
  // message gives their count (3) and succeeded is false.
  EXPECT_EQ(overlaps::attempted(found, report).message, "convergence completed with warnings");
  report.escalations.resize(3);
  EXPECT_EQ(overlaps::attempted(found, report).message, "3 escalations");
  EXPECT_FALSE(overlaps::attempted(found, report).succeeded);

  // The error-string overload records an attempt that failed: no files merged, and the message
  // prefixed with "convergence failed: ".
  const seal::SealConvergenceResult failed = overlaps::attempted(found, "could not acquire repository lock");
  EXPECT_TRUE(failed.attempted);
  EXPECT_FALSE(failed.succeeded);
  EXPECT_EQ(failed.files_merged, 0u);
  EXPECT_EQ(failed.message, "convergence failed: could not acquire repository lock");
}

}  // namespace
}  // namespace zelk
