/*
 * Tests the pending-convergence record. Saving writes a pretty-printed JSON file with a type tag
 * first and then the fields in declaration order, and loading reads back an equal record; before
 * any save, load gives nullopt. The record names the objects it depends on: its shadow-result
 * hashes, then the hash of its own compact JSON. Parsing reports missing fields, a wrong type tag
 * or a malformed shadow result as Json-kind errors, but it ignores unknown keys.
 */
#include "core/store/convergence_pending.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::convergence_pending {
namespace {

using zelk::testing::ScratchDir;

// The specs are given out of sorted order, so the expected file shows that the list is written
// exactly as given.
PendingConvergence sample() {
  PendingConvergence record;
  record.specs = {"s2", "s1"};
  record.merged_files = {"a.py"};
  record.is_clean = false;
  record.timestamp = *Timestamp::parse_rfc3339("2024-01-02T03:04:05Z");
  // A 64-character hex string of the kind used as a hash, so object_ids can list it as an object
  // id.
  record.shadow_results = {{"a.py", std::string(64, 'a')}};
  return record;
}

TEST(PendingConvergence, FileIsPrettyJsonInFieldOrderAndReadsBack) {
  ScratchDir dir;
  // With no file written yet, load reports nothing instead of throwing.
  EXPECT_EQ(load(dir.path()), std::nullopt);
  save(dir.path(), sample());
  // The expected text fixes two-space indentation, one list item per line, each shadow result as a
  // nested two-string array, and no trailing newline.
  EXPECT_EQ(dir.read("convergence_v3_pending.json"),
            "{\n  \"type\": \"convergence_v3\",\n  \"specs\": [\n    \"s2\",\n    \"s1\"\n  ],\n"
            "  \"merged_files\": [\n    \"a.py\"\n  ],\n  \"is_clean\": false,\n"
            "  \"timestamp\": \"2024-01-02T03:04:05Z\",\n  \"shadow_results\": [\n    [\n      \"a.py\",\n      \"" +
                std::string(64, 'a') + "\"\n    ]\n  ]\n}");
  EXPECT_EQ(load(dir.path()), sample());
}

TEST(PendingConvergence, NamesItsMergedTextsAndItsOwnRunRecord) {
  const PendingConvergence record = sample();
  EXPECT_EQ(record.object_bytes(), json::write_compact(record.to_json()));
  // The shadow-result hashes come first, then the hash of the record's own compact bytes.
  EXPECT_EQ(record.object_ids(),
            (std::vector<std::string>{std::string(64, 'a'), hash::hash_bytes(record.object_bytes())}));
}

TEST(PendingConvergence, ReadingRefusesWhatCannotNameItsObjects) {
  const std::string valid = json::write_compact(sample().to_json());
  const struct {
    const char* name;
    std::string text;
    const char* message_part;
  } cases[] = {
      {"no shadow results",
       R"({"type":"convergence_v3","specs":[],"merged_files":[],"is_clean":true,)"
       R"("timestamp":"2024-01-02T03:04:05Z"})",
       "missing field `shadow_results`"},
      {"another type", R"({"type":"convergence_v2"})", "convergence_v3"},
      {"a shadow result that is no pair",
       R"({"type":"convergence_v3","specs":[],"merged_files":[],"is_clean":true,)"
       R"("timestamp":"2024-01-02T03:04:05Z","shadow_results":[["a.py"]]})",
       "expected a list of two strings"},
  };
  for (const auto& c : cases) {
    try {
      json::parse_record<PendingConvergence>(c.text);
      // Reaching this line means the parser accepted a faulty text, which counts as a failure for
      // that case.
      ADD_FAILURE() << c.name;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // Keys the record does not know are ignored.
  json::Value extra = sample().to_json();
  extra["later_key"] = 1;
  EXPECT_EQ(PendingConvergence::from_json(extra), sample());
  // The unmodified compact text parses back to the sample, so each failure above comes from its
  // one fault.
  EXPECT_EQ(json::parse_record<PendingConvergence>(valid), sample());
}

}  // namespace
}  // namespace zelk::convergence_pending
