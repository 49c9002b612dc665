/*
 * Tests the proposal record's JSON form and its publishing to a directory. A fresh record gets a
 * fixed key order and an id built from its creation second. Every status survives a pretty write
 * followed by a strict read, unknown keys and null optionals are tolerated, and malformed input
 * fails with a Json error. `publish_new` gives a taken id the next numeric suffix and refuses ids
 * that are not a single path component before anything is written.
 */
#include "core/store/proposal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::proposal {
namespace {

using zelk::testing::ScratchDir;

// Turns an RFC 3339 literal into a Timestamp by dereferencing the parse result; each literal
// passed here is well formed.
Timestamp at(const char* rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

// Fixed record whose id equals `prop-` plus its creation second, so published ids can be predicted
// exactly.
Proposal sample() {
  Proposal p;
  p.id = "prop-20240102-030405";
  p.spec_ids = {"a", "b"};
  p.message = "ship it";
  p.proposed_by = "cli";
  p.strategy = "single";
  // The half second is kept on purpose: the compact JSON below shows it written as `.500`.
  p.created_at = at("2024-01-02T03:04:05.5Z");
  return p;
}

// `create` with no spec ids; optional fields must be absent from the JSON, leaving exactly seven
// keys in this order.
TEST(ProposalRecord, NewProposalKeysAndId) {
  const Proposal p = Proposal::create({}, "m", "cli", "single");
  const json::Value v = p.to_json();
  std::vector<std::string> keys;
  for (const auto& item : v.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "spec_ids", "message", "proposed_by", "strategy", "status",
                                            "created_at"}));
  EXPECT_EQ(v["status"], "pending");
  EXPECT_TRUE(v["spec_ids"].is_array() && v["spec_ids"].empty());
  // The id comes from `created_at` at second resolution, so two proposals made within one second
  // get the same id until publishing suffixes it.
  EXPECT_EQ(p.id, "prop-" + p.created_at.format("%Y%m%d-%H%M%S"));
  // The id's length is fixed at 20 characters whatever the creation time.
  EXPECT_EQ(p.id.size(), std::string("prop-20240102-030405").size());
}

// Round trip through pretty text and a strict parse must reproduce the record exactly, for each
// status with all three optionals set.
TEST(ProposalRecord, RoundTripsEveryStatusAndOptional) {
  Proposal superseded = sample();
  superseded.status = ProposalStatus::Superseded;
  superseded.resolved_at = at("2024-01-03T00:00:00Z");
  superseded.commit_hash = "abc";
  superseded.superseded_by = "prop-20240103-000000";
  for (const ProposalStatus status :
       {ProposalStatus::Pending, ProposalStatus::Accepted, ProposalStatus::Rejected, ProposalStatus::Superseded}) {
    Proposal p = superseded;
    p.status = status;
    EXPECT_EQ(Proposal::from_json(json::parse_strict(json::write_pretty(p.to_json()))), p);
  }
  // Pins the exact compact output: statuses in lower case, a fractional time with three digits, a
  // whole-second time with no fraction.
  EXPECT_EQ(json::write_compact(superseded.to_json()),
            R"({"id":"prop-20240102-030405","spec_ids":["a","b"],"message":"ship it","proposed_by":"cli",)"
            R"("strategy":"single","status":"superseded","created_at":"2024-01-02T03:04:05.500Z",)"
            R"("resolved_at":"2024-01-03T00:00:00Z","commit_hash":"abc","superseded_by":"prop-20240103-000000"})");
  // The display name is capitalised, unlike the lowercase JSON value.
  EXPECT_EQ(display_name(ProposalStatus::Superseded), "Superseded");
}

TEST(ProposalRecord, ReadingRules) {
  // `created_at` carries a +01:00 offset, so reading it must normalise to UTC: 04:04:05+01:00 is
  // 03:04:05Z.
  const std::string base =
      R"("id":"p","spec_ids":[],"message":"m","proposed_by":"x","strategy":"s","created_at":"2024-01-02T04:04:05+01:00")";
  // The extra key is ignored and `resolved_at: null` is read as absent, not rejected.
  const Proposal lenient = Proposal::from_json(
      json::parse_strict("{" + base + R"(,"status":"accepted","extra":1,"resolved_at":null})"));
  EXPECT_EQ(lenient.status, ProposalStatus::Accepted);
  EXPECT_EQ(lenient.created_at, at("2024-01-02T03:04:05Z"));
  EXPECT_FALSE(lenient.resolved_at.has_value());
  // Unknown keys are not kept, so writing the record back drops them.
  EXPECT_FALSE(lenient.to_json().contains("extra"));

  // Each malformed text has a fragment its error message must contain: an unknown status, a
  // missing status, a repeated key and a null status.
  const struct {
    std::string text;
    std::string message_part;
  } bad[] = {
      {"{" + base + R"(,"status":"open"})", "unknown variant `open`"},
      {"{" + base + "}", "missing field `status`"},
      {"{" + base + R"(,"status":"pending","message":"again"})", "duplicate field `message`"},
      {"{" + base + R"(,"status":null})", "invalid type"},
  };
  // Each case must throw a ZelkError of kind Json. A missing throw reaches ADD_FAILURE, and any
  // other exception type escapes the test.
  for (const auto& c : bad) {
    try {
      Proposal::from_json(json::parse_strict(c.text));
      ADD_FAILURE() << c.text;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json);
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// Publishes the same id three times. `publish_new` updates `p.id` in place, which is why the id is
// read after the call.
TEST(ProposalPublish, TakenIdsGetTheNextFreeSuffix) {
  ScratchDir dir;
  const auto proposals = dir.path() / "proposals";
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Proposal p = sample();
    p.message = "m" + std::to_string(i);
    publish_new(proposals, p);
    ids.push_back(p.id);
    // The stored record names itself by the id it was published under.
    EXPECT_EQ(Proposal::from_json(json::parse_strict(fsutil::read_file(file_path(proposals, p.id)))), p);
  }
  // Suffixes start at -2, so the first record keeps the bare id.
  EXPECT_EQ(ids, (std::vector<std::string>{"prop-20240102-030405", "prop-20240102-030405-2",
                                           "prop-20240102-030405-3"}));
  // The first proposal was not overwritten by the later ones.
  EXPECT_NE(fsutil::read_file(proposals / "prop-20240102-030405.json").find("\"m0\""), std::string::npos);
}

// Empty ids, dot ids and ids holding a separator or a newline must all fail with PathTraversal.
TEST(ProposalPublish, IdsThatAreNotOnePathComponentAreRefused) {
  ScratchDir dir;
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) {
    Proposal p = sample();
    p.id = id;
    try {
      publish_new(dir.path(), p);
      ADD_FAILURE() << id;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::PathTraversal) << id;
    }
  }
  // A refused id must leave no file behind.
  EXPECT_TRUE(fsutil::list_regular_files(dir.path()).empty());
}

}  // namespace
}  // namespace zelk::proposal
