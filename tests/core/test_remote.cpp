/*
 * Tests the remote layer in four groups. `merge_spec` folds a source spec into a destination:
 * status, text fields, times, lists and optionals each follow their own rule. `relate_heads`
 * classifies two head seals through ancestry callbacks, and the JSON forms of push, pull and
 * status records are checked. Last, `push` must fail with an Io error naming the file when the
 * remote's HEAD cannot be read or its lock file cannot be created. The `record` helper gives every
 * spec the same id, so the source and destination always describe one spec.
 */
#include "core/ops/remote.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/repo/remote.hpp"
#include "core/repo/repo.hpp"
#include "tests/core/scratch_dir.hpp"
#include "tests/core/unprivileged.hpp"

namespace zelk::remote {
namespace {

using spec::Spec;
using spec::SpecStatus;

// Dereferences the parse result, so every literal passed in must be a valid RFC 3339 time.
Timestamp at(const char* rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

// `updated_at` and `last_activity` both take `updated`, and the description is the title plus "
// described", so a winning side can be read off either field.
Spec record(const char* title, const char* updated) {
  Spec s = Spec::with_slug("abc123", "", title, std::string(title) + " described");
  s.created_at = at("2025-01-02T00:00:00Z");
  s.updated_at = at(updated);
  s.last_activity = at(updated);
  return s;
}

// Per the cases, status order is Pending, then InProgress, then Complete, and the further one wins
// whichever side holds it; Blocked on either side overrides everything, even Complete.
TEST(SpecMerge, StatusIsTheFurtherOneAndBlockedWins) {
  const struct {
    SpecStatus source, destination, merged;
  } cases[] = {
      {SpecStatus::Pending, SpecStatus::Complete, SpecStatus::Complete},
      {SpecStatus::Complete, SpecStatus::Pending, SpecStatus::Complete},
      {SpecStatus::InProgress, SpecStatus::Complete, SpecStatus::Complete},
      {SpecStatus::Complete, SpecStatus::InProgress, SpecStatus::Complete},
      {SpecStatus::Pending, SpecStatus::InProgress, SpecStatus::InProgress},
      {SpecStatus::Blocked, SpecStatus::Complete, SpecStatus::Blocked},
      {SpecStatus::Complete, SpecStatus::Blocked, SpecStatus::Blocked},
      {SpecStatus::Blocked, SpecStatus::Pending, SpecStatus::Blocked},
      {SpecStatus::Pending, SpecStatus::Pending, SpecStatus::Pending},
  };
  for (const auto& c : cases) {
    Spec source = record("t", "2025-01-03T00:00:00Z");
    // The destination is a copy of the source, so status is the only field that differs.
    Spec destination = source;
    source.status = c.source;
    destination.status = c.destination;
    EXPECT_EQ(merge_spec(source, destination).status, c.merged)
        << spec::to_string(c.source) << " into " << spec::to_string(c.destination);
  }
}

// "newer" is half a second later, and its title wins whichever argument it is. When the times tie,
// the destination's title is kept: merging tied into newer keeps "new", and merging newer into
// tied keeps "tied".
TEST(SpecMerge, TitleAndDescriptionComeFromTheStrictlyNewerSide) {
  const Spec older = record("old", "2025-01-03T00:00:00Z");
  const Spec newer = record("new", "2025-01-03T00:00:00.5Z");
  EXPECT_EQ(merge_spec(newer, older).title, "new");
  EXPECT_EQ(merge_spec(newer, older).description, "new described");
  EXPECT_EQ(merge_spec(older, newer).title, "new");
  // A tie keeps the destination's.
  const Spec tied = record("tied", "2025-01-03T00:00:00.5Z");
  EXPECT_EQ(merge_spec(tied, newer).title, "new");
  EXPECT_EQ(merge_spec(newer, tied).title, "tied");
}

// Creation takes the earlier time and `updated_at` the later one, while `last_activity` is
// maximised on its own: the destination's April activity wins even though its update is older.
TEST(SpecMerge, TimesTakeTheEarlierCreationAndTheLaterUpdate) {
  Spec source = record("s", "2025-03-01T00:00:00Z");
  Spec destination = record("d", "2025-02-01T00:00:00Z");
  source.created_at = at("2025-01-05T00:00:00Z");
  destination.created_at = at("2025-01-01T10:00:00+02:00");
  destination.last_activity = at("2025-04-01T00:00:00Z");
  const Spec merged = merge_spec(source, destination);
  // The destination's creation time 10:00+02:00 equals 08:00Z, so times compare as instants
  // regardless of the written offset.
  EXPECT_EQ(merged.created_at, at("2025-01-01T08:00:00Z"));
  EXPECT_EQ(merged.updated_at, at("2025-03-01T00:00:00Z"));
  EXPECT_EQ(merged.last_activity, at("2025-04-01T00:00:00Z"));
}

// The destination's list is kept as is, including its duplicate "c". Then the source's items not
// yet present are appended in source order, each once: from a, b, a, d only "a" and "d" are added.
TEST(SpecMerge, ListsKeepTheDestinationsOrderThenTheSourcesNewItems) {
  Spec source = record("s", "2025-01-03T00:00:00Z");
  Spec destination = source;
  source.depends_on = {"a", "b", "a", "d"};
  destination.depends_on = {"b", "c", "c"};
  source.sealed_by = {"s1", "s2"};
  destination.sealed_by = {"s1"};
  source.tech_stack = {"go"};
  source.taken_in = {{"s2", "h1"}, {"s3", "h2"}};
  destination.taken_in = {{"s3", "h2"}, {"s4", "h3"}};
  const Spec merged = merge_spec(source, destination);
  // Seal links compare as whole pairs: {s3, h2} is on both sides and appears once, and the
  // source's {s2, h1} goes last.
  EXPECT_EQ(merged.taken_in, (std::vector<spec::SealLink>{{"s3", "h2"}, {"s4", "h3"}, {"s2", "h1"}}));
  EXPECT_EQ(merged.depends_on, (std::vector<std::string>{"b", "c", "c", "a", "d"}));
  EXPECT_EQ(merged.sealed_by, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(merged.tech_stack, (std::vector<std::string>{"go"}));
  EXPECT_TRUE(merged.file_scope.empty());
}

// The id always stays the destination's. An optional the destination holds is kept (claimed_by),
// and one it lacks is filled from the source (commit_hash, completed_at). Lifecycle and commit
// states stay the destination's even when the source's are further.
TEST(SpecMerge, DestinationKeepsIdentityStatesAndPresentOptionals) {
  Spec source = record("s", "2025-05-01T00:00:00Z");
  Spec destination = record("d", "2025-01-03T00:00:00Z");
  source.id = "other";
  source.slug = "from-source";
  source.claimed_by = "agent-b";
  source.commit_hash = "c0ffee";
  source.completed_at = at("2025-05-01T00:00:00Z");
  source.lifecycle_state = spec::LifecycleState::Completed;
  source.commit_state = spec::CommitState::Committed;
  destination.claimed_by = "agent-a";
  Spec merged = merge_spec(source, destination);
  EXPECT_EQ(merged.id, "abc123");
  EXPECT_EQ(merged.slug, "from-source");  // the destination had none
  EXPECT_EQ(merged.claimed_by, "agent-a");
  EXPECT_EQ(merged.commit_hash, "c0ffee");
  EXPECT_EQ(merged.completed_at, at("2025-05-01T00:00:00Z"));
  EXPECT_EQ(merged.lifecycle_state, spec::LifecycleState::Active);
  EXPECT_EQ(merged.commit_state, spec::CommitState::Uncommitted);

  // With a slug now set on the destination it is kept, and with claimed_by cleared the source's
  // value fills it.
  destination.slug = "kept";
  destination.claimed_by.reset();
  merged = merge_spec(source, destination);
  EXPECT_EQ(merged.slug, "kept");
  EXPECT_EQ(merged.claimed_by, "agent-b");
}

// Merging the same source into an earlier result yields that result again, so a repeated pull does
// not keep growing lists.
TEST(SpecMerge, MergingTwiceChangesNothingMore) {
  Spec source = record("s", "2025-05-01T00:00:00Z");
  Spec destination = record("d", "2025-01-03T00:00:00Z");
  source.depends_on = {"x"};
  destination.depends_on = {"y"};
  const Spec once = merge_spec(source, destination);
  EXPECT_EQ(merge_spec(source, once), once);
}

// A history of seals as child -> parent links.
struct Links {
  std::map<std::string, std::string> parent;
  // The callback walks parent links from `from` until it reaches `wanted` (true) or a seal with no
  // recorded parent (false); it captures `this`, so the Links object must outlive every use.
  ChainHas has() const {
    return [this](std::string_view from, std::string_view wanted) {
      for (std::string at(from);;) {
        if (at == wanted) return true;
        const auto up = parent.find(at);
        if (up == parent.end()) return false;
        at = up->second;
      }
    };
  }
};

TEST(HeadRelation, EveryCase) {
  // The history is a → b → c plus a → x, so c and x share a but neither lies on the other's chain.
  const Links links{{{"b", "a"}, {"c", "b"}, {"x", "a"}}};
  const std::optional<std::string> none;
  const struct {
    std::optional<std::string> source, destination;
    HeadRelation relation;
  } cases[] = {
      {none, none, HeadRelation::SourceEmpty},
      {none, "a", HeadRelation::SourceEmpty},
      {"a", none, HeadRelation::DestinationEmpty},
      {"b", "b", HeadRelation::Same},
      {"c", "a", HeadRelation::SourceAhead},
      {"a", "c", HeadRelation::DestinationAhead},
      {"c", "x", HeadRelation::Diverged},
      {"c", "unknown", HeadRelation::Diverged},
  };
  for (const auto& c : cases) {
    // The same callback answers for both sides' histories.
    EXPECT_EQ(relate_heads(c.source, c.destination, links.has(), links.has()), c.relation)
        << c.source.value_or("-") << " -> " << c.destination.value_or("-");
  }
}

TEST(RemoteRecords, SerializedForms) {
  PushResult push{"origin", 3, 2, 1, true, {}};
  // The expected string fixes both the key order and the key names of each record.
  EXPECT_EQ(json::write_compact(push.to_json()),
            R"({"remote":"origin","objects_pushed":3,"seals_pushed":2,"specs_pushed":1,"head_updated":true})");
  PullResult pull{"o", 0, 0, 0, false, {{"s", "head", "l", "r", "kept"}}};
  EXPECT_EQ(json::write_compact(pull.to_json()),
            R"({"remote":"o","objects_pulled":0,"seals_pulled":0,"specs_pulled":0,"head_updated":false,)"
            R"("spec_conflicts":[{"spec_id":"s","field":"head","local_value":"l","remote_value":"r",)"
            R"("resolution":"kept"}]})");
  // An absent local head is written as JSON null rather than omitted.
  RemoteStatus status{"o", "../r", std::nullopt, "abc", 0, 5};
  EXPECT_EQ(json::write_compact(status.to_json()),
            R"({"name":"o","path":"../r","local_head":null,"remote_head":"abc","ahead":0,"behind":5})");
}

// Everything below `root` open to every user, for a piece of a test that
// runs as another one.
void open_to_all(const std::filesystem::path& root) {
  ::chmod(root.c_str(), 0777);
  // Symlinks are skipped so that chmod cannot reach a target outside `root`; directories get 0777
  // and files 0666.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
}

// A remote's HEAD that is there but cannot be read is no empty HEAD to
// write over, and a lock file that cannot be made is no lock held by
// another: each fails the push as the error it is, naming the file.
TEST(RemoteSync, AnUnreadableHeadOrLockFileIsNamedNotTakenForEmptyOrHeld) {
  // In the first case the origin stays writable and only HEAD loses every permission. In the
  // second the origin directory becomes read-and-enter only, so remote.lock cannot be created
  // inside it.
  const struct {
    const char* name;
    const char* file;
    bool origin_writable;
  } cases[] = {
      {"HEAD without read permission", "HEAD", true},
      {"no remote.lock can be made", "remote.lock", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const std::filesystem::path project = dir.path() / "project";
    const std::filesystem::path origin = dir.path() / "origin";
    // The remote and project are set up as the current user, then opened to every user so the
    // unprivileged run can reach them; the permission to test is removed only after that.
    remote_init(origin);
    remote_add(*Repository::init(project), "origin", origin.string());
    open_to_all(dir.path());
    if (c.origin_writable) {
      ::chmod((origin / c.file).c_str(), 0);
    } else {
      ::chmod(origin.c_str(), 0555);
    }
    // The push runs as another user, so the removed permission bits actually apply to it. Its
    // result comes back as a string: "pushed", or the error kind's number, a space and the error's
    // display text.
    const std::string outcome = testing::run_unprivileged([&] {
      try {
        push(*Repository::open(project), "origin");
        return std::string("pushed");
      } catch (const ZelkError& err) {
        return std::to_string(static_cast<int>(err.kind())) + " " + err.display();
      }
    });
    // The number before the first space must equal Io's, and the full path of the file must appear
    // in the message.
    EXPECT_EQ(outcome.substr(0, outcome.find(' ')), std::to_string(static_cast<int>(ErrorKind::Io))) << outcome;
    EXPECT_NE(outcome.find((origin / c.file).string()), std::string::npos) << outcome;
  }
}

}  // namespace
}  // namespace zelk::remote
