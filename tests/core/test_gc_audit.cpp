/*
 * Tests GC audit records and the log they are appended to. record_id must equal a 16-hex-character
 * prefix of a BLAKE3 digest over a seed text built from a nanosecond time and 16 bytes. create
 * must give each record its own lowercase hex id and a time no earlier than the call. A logger
 * made for a zelk directory writes each record as one compact JSON line to gc/audit.jsonl, and it
 * first drops a trailing line that has no line feed.
 */
#include "core/store/gc_audit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/base/crypto.hpp"
#include "core/base/hex.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::gc_audit {
namespace {

using zelk::testing::ScratchDir;

// The seed is the nanosecond count, a colon, then the 16 bytes as decimal numbers in brackets,
// separated by comma and space. Cases cover a negative time, zero and a short initializer whose
// unlisted bytes are zero.
TEST(GcAuditRecordId, FollowsTheRecipe) {
  const struct {
    std::int64_t nanos;
    std::array<std::uint8_t, 16> random;
    std::string seed;  // the text the id is the digest of
  } cases[] = {
      {1'704'164'645'123'456'789,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255},
       "1704164645123456789:[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255]"},
      {0, {}, "0:[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]"},
      {-5, {200, 100}, "-5:[200, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_id(c.nanos, c.random), crypto::blake3_hex(c.seed).substr(0, 16)) << c.seed;
  }
}

TEST(GcAuditRecordId, FreshRecordsGetDistinctHexIds) {
  const Timestamp before = Timestamp::now();
  const auto a = GcAuditRecord::create(GcTrigger::Manual, 1, 1, 0, 0, 0, 0, {});
  const auto b = GcAuditRecord::create(GcTrigger::Manual, 1, 1, 0, 0, 0, 0, {});
  for (const auto& r : {a, b}) {
    EXPECT_EQ(r.id.size(), 16u);
    EXPECT_TRUE(hex::is_lower_hex(r.id)) << r.id;
    EXPECT_GE(r.executed_at, before);
  }
  // Two records created back to back with equal fields must still get different ids.
  EXPECT_NE(a.id, b.id);
}

TEST(GcAuditLog, RecordsAreAppendedAsCompactLinesInFieldOrder) {
  ScratchDir dir;
  const GcAuditLogger logger = GcAuditLogger::in_zelk_dir(dir.path());
  // After the trigger, the numbers go to actions_planned, actions_executed, actions_skipped,
  // actions_failed, space_freed_bytes and duration_ms, in that order, as the expected line shows.
  GcAuditRecord plain = GcAuditRecord::create(GcTrigger::Scheduled, 5, 3, 1, 1, 4096, 12, {});
  plain.id = "0123456789abcdef";
  // A whole number of milliseconds, so the written time has exactly three fractional digits and a
  // Z suffix.
  plain.executed_at = Timestamp().plus_nanos(1'704'164'645'123'000'000);
  GcAuditRecord skipping = plain;
  skipping.triggered_by = GcTrigger::Manual;
  skipping.skipped_details = {{"delete spec s1", "spec is claimed"}};

  logger.write_record(plain);
  logger.write_record(skipping);
  // Fields keep declaration order; skipped_details is left out when empty and comes last when
  // present.
  const std::string common =
      "\"id\":\"0123456789abcdef\",\"executed_at\":\"2024-01-02T03:04:05.123Z\",\"triggered_by\":\"{}\","
      "\"actions_planned\":5,\"actions_executed\":3,\"actions_skipped\":1,\"actions_failed\":1,"
      "\"space_freed_bytes\":4096,\"duration_ms\":12";
  // Puts the trigger's lowercase name into the "{}" slot of the shared text.
  auto with_trigger = [&](std::string_view trigger) {
    std::string out = common;
    out.replace(out.find("{}"), 2, trigger);
    return out;
  };
  EXPECT_EQ(dir.read("gc/audit.jsonl"),
            "{" + with_trigger("scheduled") + "}\n" + "{" + with_trigger("manual") +
                ",\"skipped_details\":[{\"action\":\"delete spec s1\",\"reason\":\"spec is claimed\"}]}\n");
}

// A record that a killed process left without its line feed is cut off by
// the next append instead of being joined with it.
TEST(GcAuditLog, AppendCutsARecordLeftUnfinished) {
  ScratchDir dir;
  const GcAuditLogger logger = GcAuditLogger::in_zelk_dir(dir.path());
  GcAuditRecord record = GcAuditRecord::create(GcTrigger::Manual, 1, 1, 0, 0, 0, 1, {});
  logger.write_record(record);
  const std::string first = dir.read("gc/audit.jsonl");
  // Imitates an append that stopped before its line feed.
  dir.write("gc/audit.jsonl", first + "{\"id\":\"01234");

  record.id = "fedcba9876543210";
  logger.write_record(record);
  const std::string log = dir.read("gc/audit.jsonl");
  ASSERT_TRUE(log.starts_with(first)) << log;
  EXPECT_TRUE(log.substr(first.size()).starts_with("{\"id\":\"fedcba9876543210\"")) << log;
  // Two line feeds means the fragment neither became a line of its own nor was joined to the new
  // record.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
}  // namespace zelk::gc_audit
