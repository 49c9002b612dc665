// The unified log's order and its guard against loops, on seal files written
// directly so that timestamps and parent links can be chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/repo/history.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/base/time.hpp"
#include "tests/core/next_second.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using testing::ScratchDir;

// A fresh repository whose seal files and heads are written by hand.
class HandMadeHistory {
 public:
  HandMadeHistory() : repo_(Repository::init(dir_.path())) {}

  // Saves a seal with the given summary, parent and time (seconds); returns its id.
  std::string add(const std::string& summary, std::optional<std::string> parent, std::int64_t seconds,
                  std::optional<std::string> spec_id = std::nullopt) {
    return save(make(summary, std::move(parent), seconds, std::move(spec_id)));
  }

  // Saves a seal whose parent is a seal whose parent is it again; returns
  // its id. Ids are digests over the parent id, so only an edit by hand
  // makes parent links loop.
  std::string add_loop(const std::string& summary, std::int64_t seconds) {
    const std::string looping(64, 'a');
    const std::string first = add(summary, looping, seconds);
    seal::Seal closing = make("closing", first, seconds + 1);
    closing.id = looping;
    save(closing);
    return first;
  }

  std::string save(const seal::Seal& s) {
    Repository::save_seal(repo_->repo_dir(), s);
    return s.id;
  }

  void write(const std::string& relative_to_workspace, const std::string& text) {
    dir_.write(std::filesystem::path(layout::kRepoDir) / layout::kWorkspacesDir / layout::kMainWorkspace /
                   relative_to_workspace,
               text);
  }

  const Repository& repo() const { return *repo_; }
  const ScratchDir& dir() const { return dir_; }

  std::vector<std::string> log_all_summaries() const {
    std::vector<std::string> out;
    for (const seal::Seal& s : history::log_all(*repo_)) out.push_back(s.summary);
    return out;
  }

  seal::Seal make(const std::string& summary, std::optional<std::string> parent, std::int64_t seconds,
                  std::optional<std::string> spec_id = std::nullopt) const {
    seal::Seal s = seal::Seal::create(std::move(parent), std::string(64, '0'), {"a", seal::AgentType::Agent},
                                      std::move(spec_id), seal::TaskStatus::Complete, {}, {}, summary, {},
                                      std::nullopt);
    s.timestamp = Timestamp::from_unix_seconds(seconds);
    s.secure(std::nullopt);
    return s;
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<Repository> repo_;
};

TEST(History, LogAllOrdersByTimeThenByCollection) {
  struct Case {
    const char* name;
    std::int64_t head_time, spec_b_time, spec_a_time, merged_time;
    std::vector<std::string> expected;
  };
  // Collection order: workspace chain, spec heads by name, merged heads.
  const std::vector<Case> cases = {
      {"equal times keep collection order", 5, 5, 5, 5, {"head", "on-a", "on-b", "merged", "root"}},
      {"newest first whatever the chain", 2, 4, 3, 5, {"merged", "on-b", "on-a", "head", "root"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandMadeHistory h;
    const std::string root = h.add("root", std::nullopt, 1);
    h.write("HEAD", h.add("head", root, c.head_time));
    h.write("heads/b-spec", h.add("on-b", root, c.spec_b_time));
    h.write("heads/a-spec", h.add("on-a", root, c.spec_a_time));
    h.write("merged-heads", h.add("merged", root, c.merged_time) + "\n");
    EXPECT_EQ(h.log_all_summaries(), c.expected);
  }
}

TEST(History, LoopOnASpecBranchNamesTheRepeatedSeal) {
  // Two hand-made files pointing at each other, reached only from a spec
  // head: ids are content hashes, so only an edit by hand can do this.
  HandMadeHistory h;
  const std::string first = h.add_loop("first", 1);
  h.write("heads/looping", first);
  try {
    history::log_all(h.repo());
    FAIL() << "a loop must not be walked";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Other);
    EXPECT_NE(err.display().find(first), std::string::npos) << err.display();
  }
}

// The base a merge of `a` and `b` takes, as merge_bases::Bases chooses it:
// the first of their nearest common ancestors.
std::optional<std::string> merge_base(history::History& view, std::string_view a, std::string_view b) {
  const std::vector<std::string> nearest = view.nearest_common_ancestors(view.reached(a), b);
  if (nearest.empty()) return std::nullopt;
  return nearest.front();
}

// The seals of `tips` that reach `ancestor` (one that is it included).
history::SealIds reaching(history::History& view, const std::string& ancestor, const std::vector<std::string>& tips) {
  history::SealIds out;
  for (const std::string& tip : tips) {
    if (view.reaches({tip}, ancestor)) out.insert(tip);
  }
  return out;
}

// A view of `h`'s seals whose links are those `records` keep; none without
// records (the parent links alone).
history::History view_of(const HandMadeHistory& h, std::vector<spec::Spec> records = {}) {
  history::History view = h.repo().history();
  view.read_specs_with([records = std::move(records)] { return records; });
  return view;
}

// Two lines from one root, and a second root of its own:
//   root <- a1 <- a2,   root <- b1,   other <- c1
struct Forked {
  HandMadeHistory h;
  std::string root = h.add("root", std::nullopt, 1);
  std::string a1 = h.add("a1", root, 2);
  std::string a2 = h.add("a2", a1, 3);
  std::string b1 = h.add("b1", root, 4);
  std::string other = h.add("other", std::nullopt, 5);
  std::string c1 = h.add("c1", other, 6);
};

TEST(HistoryView, MergeBaseIsTheNewestSealOnBothChains) {
  Forked f;
  struct Case {
    std::string a, b;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {f.a2, f.b1, f.root}, {f.b1, f.a2, f.root}, {f.a2, f.a1, f.a1}, {f.a1, f.a2, f.a1},
      {f.a2, f.a2, f.a2},   {f.root, f.b1, f.root}, {f.a2, f.c1, std::nullopt}, {f.c1, f.other, f.other},
  };
  history::History view = view_of(f.h);
  for (const Case& c : cases) {
    EXPECT_EQ(merge_base(view, c.a, c.b), c.expected) << c.a.substr(0, 4) << " / " << c.b.substr(0, 4);
  }
}

// Specs a, b, c, d each sealed once on one base; "bc" recorded the merge of
// b and c over c's seal and joined both; "abcd" the merge of d into it over
// "bc" (a merge of merges). Spec e worked on from d's seal; spec r sealed
// once, restored the base and sealed again (its list holds both: no
// merge). "x" and "y" share only the root; "lone" shares nothing. Spec l
// sealed l1 on the base while HEAD held x, which it was made from (a record
// of an earlier build names x as taken in, outside l's sealed_by); spec m
// sealed m1 on the base while HEAD held y (made_from).
struct Merged {
  HandMadeHistory h;
  std::string root = h.add("root", std::nullopt, 1);
  std::string base = h.add("base", root, 2);
  std::string a1 = h.add("a1", base, 3, "a");
  std::string b1 = h.add("b1", base, 4, "b");
  std::string c1 = h.add("c1", base, 5, "c");
  std::string d1 = h.add("d1", base, 6, "d");
  std::string bc = h.add("bc", c1, 7);
  std::string abcd = h.add("abcd", bc, 8);
  std::string e1 = h.add("e1", d1, 9, "e");
  std::string r1 = h.add("r1", base, 10, "r");
  std::string r2 = h.add("r2", base, 11, "r");
  std::string x = h.add("x", root, 12);
  std::string y = h.add("y", root, 13);
  std::string lone = h.add("lone", std::nullopt, 14);
  std::string l1 = h.add("l1", base, 15, "l");
  std::string m1 = h.add("m1", base, 16, "m");

  static spec::Spec spec_sealed_by(const std::string& id, std::vector<std::string> sealed_by) {
    spec::Spec record = spec::Spec::with_slug(id, id, id, "");
    record.sealed_by = std::move(sealed_by);
    return record;
  }
  std::vector<spec::Spec> records() const {
    return {spec_sealed_by("a", {a1}),     spec_sealed_by("b", {b1, bc, abcd}), spec_sealed_by("c", {c1, bc, abcd}),
            spec_sealed_by("d", {d1, abcd}), spec_sealed_by("e", {e1}),          spec_sealed_by("r", {r1, r2}),
            left_x(),                        made_from_y()};
  }
  history::History linked() const { return view_of(h, records()); }
  spec::Spec left_x() const {
    spec::Spec record = spec_sealed_by("l", {l1});
    record.taken_in = {{l1, x}};
    return record;
  }
  spec::Spec made_from_y() const {
    spec::Spec record = spec_sealed_by("m", {m1});
    record.made_from = {{m1, y}};
    return record;
  }
};

TEST(HistoryView, MergeBaseCountsTheTipsAMergeSealJoinedAsItsParents) {
  Merged m;
  const struct {
    const char* name;
    std::string a, b;
    std::optional<std::string> with_links, parents_only;
  } cases[] = {
      {"no merge seal", m.a1, m.b1, m.base, m.base},
      {"one merge seal: the tip it merged", m.b1, m.bc, m.b1, m.base},
      {"one merge seal, the other way round", m.bc, m.b1, m.b1, m.base},
      {"one merge seal and work it never took in", m.a1, m.bc, m.base, m.base},
      {"a merge of merges", m.b1, m.abcd, m.b1, m.base},
      {"a merge of merges and work begun on a tip it merged", m.e1, m.abcd, m.d1, m.base},
      {"a merge of merges and the merge below it", m.abcd, m.bc, m.bc, m.bc},
      {"tips that share only the root", m.x, m.y, m.root, m.root},
      {"tips that share nothing", m.x, m.lone, std::nullopt, std::nullopt},
      {"a tip that descends from the other", m.base, m.a1, m.base, m.base},
      {"a seal listed by its own spec alone merged nothing", m.r2, m.r1, m.base, m.base},
      {"a seal and the HEAD seal it was made from", m.m1, m.y, m.y, m.root},
  };
  history::History linked = m.linked();
  history::History parents_only = view_of(m.h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_base(linked, c.a, c.b), c.with_links);
    EXPECT_EQ(merge_base(parents_only, c.a, c.b), c.parents_only);
  }
}

// Two clones' records of spec a united: on one, "m" took in a1; on the
// other, a sealed a2 on a1. Either order of the union lists one of them
// after the other, and the record's naming of what m took in decides:
// m reaches a1 and not a2, and a2, listed by its own spec alone, merged
// nothing.
TEST(HistoryView, WhatARecordNamesAsTakenInCountsWhereverTheUnionListedIt) {
  HandMadeHistory h;
  const std::string base = h.add("base", std::nullopt, 1);
  const std::string a1 = h.add("a1", base, 2, "a");
  const std::string other = h.add("other", base, 3);
  const std::string m = h.add("m", other, 4);
  const std::string a2 = h.add("a2", a1, 5, "a");
  for (const std::vector<std::string>& sealed_by : {std::vector{a1, a2, m}, std::vector{a1, m, a2}}) {
    spec::Spec a = spec::Spec::with_slug("a", "a", "a", "");
    a.sealed_by = sealed_by;
    a.taken_in = {{m, a1}};
    history::History view = view_of(h, {a});
    EXPECT_EQ(view.reached(m), (history::SealIds{m, other, base, a1}));
    EXPECT_EQ(view.reached(a2), (history::SealIds{a2, a1, base}));
  }
}

TEST(HistoryView, OfCommonAncestorsReachedApartTheNearestIsTheBase) {
  // From "top" the walk meets a2's history twice, at a1 through the merge
  // and at the base through the parent: a1 lies above the base.
  HandMadeHistory h;
  const std::string base = h.add("base", std::nullopt, 1);
  const std::string a1 = h.add("a1", base, 2, "a");
  const std::string a2 = h.add("a2", a1, 3);
  const std::string side = h.add("side", base, 4);
  const std::string top = h.add("top", side, 5);
  spec::Spec a = spec::Spec::with_slug("a", "a", "a", "");
  a.sealed_by = {a1, top};
  history::History view = view_of(h, {a});
  EXPECT_EQ(merge_base(view, a2, top), a1);
  EXPECT_EQ(merge_base(view, top, a2), a1);
  EXPECT_EQ(view.reached(top), (history::SealIds{top, side, base, a1}));
}

// A merge sealed for no spec and work after it: specs a and b each sealed
// once on the root; "merge" (on b1) recorded the merge of a1 and joined
// both; a sealed again on the merge. Specs x and y each sealed once on the
// root, then each merged the other's seal apart (x2 on x1 merging y1, y2
// on y1 merging x1): a crossing with two nearest common ancestors.
struct Crossed {
  HandMadeHistory h;
  std::string root = h.add("root", std::nullopt, 1);
  std::string a1 = h.add("a1", root, 2, "a");
  std::string b1 = h.add("b1", root, 3, "b");
  std::string merge = h.add("merge", b1, 4);
  std::string a2 = h.add("a2", merge, 5, "a");
  std::string x1 = h.add("x1", root, 6, "x");
  std::string y1 = h.add("y1", root, 7, "y");
  std::string x2 = h.add("x2", x1, 8, "x");
  std::string y2 = h.add("y2", y1, 9, "y");

  std::vector<spec::Spec> records() const {
    return {Merged::spec_sealed_by("a", {a1, merge, a2}), Merged::spec_sealed_by("b", {b1, merge}),
            Merged::spec_sealed_by("x", {x1, x2}),        Merged::spec_sealed_by("y", {y1, y2}),
            Merged::spec_sealed_by("took-y", {y1, x2}),   Merged::spec_sealed_by("took-x", {x1, y2})};
  }
};

TEST(HistoryView, NearestCommonAncestorsAreTheSealsNoOtherSharedSealDescendsFrom) {
  Crossed c;
  Merged m;
  const struct {
    const char* name;
    HandMadeHistory* h;
    std::vector<spec::Spec> records;
    std::string a, b;
    std::vector<std::string> expected;
  } cases[] = {
      {"a change sealed after a merge", &c.h, c.records(), c.a2, c.merge, {c.merge}},
      {"the same the other way round", &c.h, c.records(), c.merge, c.a2, {c.merge}},
      {"one tip reaching the other through a merge link", &c.h, c.records(), c.a2, c.a1, {c.a1}},
      {"through parent links alone the fork", &c.h, {}, c.a2, c.a1, {c.root}},
      {"crossed merges: both, the newer first", &c.h, c.records(), c.x2, c.y2, {c.y1, c.x1}},
      {"crossed merges the other way round", &c.h, c.records(), c.y2, c.x2, {c.y1, c.x1}},
      {"a merge of merges and work begun on a tip it merged", &m.h, m.records(), m.e1, m.abcd, {m.d1}},
      {"a merge of merges and the merge below it", &m.h, m.records(), m.abcd, m.bc, {m.bc}},
      {"tips that share nothing", &m.h, m.records(), m.x, m.lone, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    history::History view = view_of(*k.h, k.records);
    EXPECT_EQ(view.nearest_common_ancestors(view.reached(k.a), k.b), k.expected);
  }
}

TEST(HistoryView, TipsReachASealThroughTheMergesOfMerges) {
  Merged m;
  history::History view = m.linked();
  history::History parents_only = view_of(m.h);
  const std::vector<std::string> tips{m.a1, m.bc, m.abcd, m.e1, m.x, m.m1};
  EXPECT_EQ(reaching(view, m.base, tips), (history::SealIds{m.a1, m.bc, m.abcd, m.e1, m.m1}));
  EXPECT_EQ(reaching(view, m.c1, tips), (history::SealIds{m.bc, m.abcd}));
  EXPECT_EQ(reaching(view, m.b1, tips), (history::SealIds{m.bc, m.abcd}));
  EXPECT_EQ(reaching(parents_only, m.b1, tips), history::SealIds{});
  EXPECT_EQ(reaching(view, m.d1, tips), (history::SealIds{m.abcd, m.e1}));
  EXPECT_EQ(reaching(view, m.a1, tips), history::SealIds{m.a1});
  EXPECT_EQ(reaching(view, m.y, tips), history::SealIds{m.m1});
}

TEST(HistoryView, ReachesFollowsMergeLinksFromAnyOfItsStarts) {
  Merged m;
  const struct {
    const char* name;
    std::vector<std::string> from;
    std::string target;
    bool with_links, parents_only;
  } cases[] = {
      {"the target itself", {m.a1}, m.a1, true, true},
      {"a parent", {m.e1}, m.d1, true, true},
      {"only through the tip a merge seal joined", {m.abcd}, m.b1, true, false},
      {"through a merge of merges", {m.abcd}, m.d1, true, false},
      {"one start of several", {m.x, m.lone, m.a1}, m.base, true, true},
      {"no start", {}, m.base, false, false},
      {"a descendant", {m.base}, m.a1, false, false},
      {"lines that share only the root", {m.x}, m.y, false, false},
      {"histories apart", {m.lone}, m.root, false, false},
      {"a seal listed by its own spec alone merged nothing", {m.r2}, m.r1, false, false},
      {"through the head an earlier build's record names as left", {m.l1}, m.x, true, false},
      {"the head left, and below it", {m.l1}, m.root, true, true},
      {"through the HEAD seal a seal was made from", {m.m1}, m.y, true, false},
  };
  history::History view = m.linked();
  history::History parents_only = view_of(m.h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view.reaches(c.from, c.target), c.with_links);
    EXPECT_EQ(parents_only.reaches(c.from, c.target), c.parents_only);
  }
}

TEST(HistoryView, ReachesAnswersAlikeWhateverTheClocksSaid) {
  // Every seal stamped before its parent, as clocks set back would.
  HandMadeHistory h;
  const std::string root = h.add("root", std::nullopt, 50);
  const std::string a1 = h.add("a1", root, 40);
  const std::string a2 = h.add("a2", a1, 30);
  const std::string b1 = h.add("b1", root, 60);
  const std::string b2 = h.add("b2", b1, 10);
  history::History view = view_of(h);
  EXPECT_TRUE(view.reaches({a2}, root));
  EXPECT_TRUE(view.reaches({b2, a2}, b1));
  EXPECT_FALSE(view.reaches({b2}, a1));
  EXPECT_FALSE(view.reaches({b1}, a2));
  EXPECT_FALSE(view.reaches({root}, b2));
}

TEST(HistoryView, ReachesReadsNoSealFarBelowWhereTheLinesPart) {
  // The oldest seal is damaged: only a walk to the ends of the chains
  // would read it.
  HandMadeHistory h;
  const std::string deep = h.add("deep", std::nullopt, 1);
  const std::string older = h.add("older", deep, 2);
  const std::string fork = h.add("fork", older, 3);
  const std::string a1 = h.add("a1", fork, 4);
  const std::string a2 = h.add("a2", a1, 5);
  const std::string b1 = h.add("b1", fork, 6);
  std::filesystem::resize_file(h.repo().repo_dir() / layout::kSealsDir / (deep + ".json"), 10);
  history::History view = view_of(h);
  EXPECT_FALSE(view.reaches({a2}, b1));
  EXPECT_FALSE(view.reaches({b1}, a2));
  EXPECT_TRUE(view.reaches({a2}, fork));
  EXPECT_TRUE(view.reaches({b1, a2}, a1));
  EXPECT_THROW(view.reaches({a2}, std::string(64, 'f')), ZelkError);
}

// Each side walks its own history through its own records' merge links:
// a seal a merge took in is shared only for the side whose records know
// the merge.
TEST(HistoryView, CountApartFollowsEachSidesOwnMergeLinks) {
  Merged m;
  const std::vector<spec::Spec> links = m.records();
  const std::vector<spec::Spec> none;
  const struct {
    const char* name;
    std::string first;
    const std::vector<spec::Spec>& first_links;
    std::string second;
    const std::vector<spec::Spec>& second_links;
    std::uint64_t first_only, second_only;
  } cases[] = {
      {"one head", m.a1, links, m.a1, links, 0, 0},
      {"a seal and one below it", m.e1, links, m.base, links, 2, 0},
      {"lines that share the base", m.a1, links, m.b1, links, 1, 1},
      {"a merge seal and the tip it merged", m.bc, links, m.b1, links, 2, 0},
      {"the same through parent links alone", m.bc, none, m.b1, none, 2, 1},
      {"the tip and a merge its side's records do not know", m.b1, links, m.bc, none, 1, 2},
      {"a merge of merges and work begun on a tip it merged", m.abcd, links, m.e1, links, 4, 1},
      {"the same through parent links alone", m.abcd, none, m.e1, none, 3, 2},
      {"lines that share only the root", m.x, links, m.y, links, 1, 1},
      {"histories apart", m.x, links, m.lone, links, 2, 1},
      {"a seal that left a head and that head", m.l1, links, m.x, links, 2, 0},
      {"the same through parent links alone", m.l1, none, m.x, none, 2, 1},
      {"a seal and the HEAD seal it was made from", m.m1, links, m.y, links, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    history::History first = view_of(m.h, c.first_links);
    history::History second = view_of(m.h, c.second_links);
    const history::Apart apart = history::count_apart({first, c.first}, {second, c.second});
    EXPECT_EQ(apart.first_only, c.first_only);
    EXPECT_EQ(apart.second_only, c.second_only);
  }
}

// "top" is on x's line and merged y's seal; "other" is on y's line and
// merged the root, so both sides have come to every seal left to walk
// while x, stamped far ahead, was entered for "top" alone: only the walk
// down from y shows it shared.
TEST(HistoryView, CountApartCountsAlikeWhateverTheClocksSaid) {
  const struct {
    const char* name;
    std::int64_t root, x, y, other, top;
  } clocks[] = {{"in order", 1, 2, 3, 4, 5}, {"x stamped ahead", 5, 100, 10, 11, 12}};
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.name);
    HandMadeHistory h;
    const std::string root = h.add("root", std::nullopt, c.root);
    const std::string x = h.add("x", root, c.x);
    const std::string y = h.add("y", x, c.y);
    const std::string other = h.add("other", y, c.other);
    const std::string top = h.add("top", x, c.top);
    const std::vector<spec::Spec> links = {Merged::spec_sealed_by("took-y", {y, top}),
                                           Merged::spec_sealed_by("took-root", {root, other})};
    history::History first = view_of(h, links);
    history::History second = view_of(h, links);
    const history::Apart apart = history::count_apart({first, top}, {second, other});
    EXPECT_EQ(apart.first_only, 1u);
    EXPECT_EQ(apart.second_only, 1u);
  }
}

// Below the seal where the lines part the parent links loop: only a walk
// to the ends of the chains would find it.
TEST(HistoryView, CountApartReadsNoSealFarBelowWhereTheLinesPart) {
  HandMadeHistory h;
  const std::string deep = h.add_loop("deep", 1);
  const std::string fork = h.add("fork", deep, 3);
  const std::string a1 = h.add("a1", fork, 4);
  const std::string a2 = h.add("a2", a1, 5);
  const std::string b1 = h.add("b1", fork, 6);
  const std::string apart_from_all = h.add("apart", std::nullopt, 7);
  history::History first = h.repo().history();
  history::History second = h.repo().history();
  const history::Apart apart = history::count_apart({first, a2}, {second, b1});
  EXPECT_EQ(apart.first_only, 2u);
  EXPECT_EQ(apart.second_only, 1u);
  EXPECT_THROW(history::count_apart({first, a2}, {second, apart_from_all}), ZelkError);
}

// The other side meets a seal its walk came to but could not load: it is
// shared, and what lies below it is not walked on that side.
TEST(HistoryView, CountApartMeetsASealTheOtherSideCannotLoad) {
  HandMadeHistory mine;
  HandMadeHistory theirs;
  const seal::Seal root = mine.make("root", std::nullopt, 1);
  const seal::Seal a1 = mine.make("a1", root.id, 2);
  const seal::Seal a2 = mine.make("a2", a1.id, 3);
  const seal::Seal b1 = mine.make("b1", a1.id, 4);
  for (const seal::Seal* s : {&root, &a1, &a2}) mine.save(*s);
  for (const seal::Seal* s : {&root, &a1, &b1}) theirs.save(*s);
  std::filesystem::resize_file(theirs.repo().repo_dir() / layout::kSealsDir / (a1.id + ".json"), 10);
  history::History first = mine.repo().history();
  history::History second = theirs.repo().history();
  const history::Apart apart = history::count_apart({first, a2.id}, {second, b1.id});
  EXPECT_EQ(apart.first_only, 1u);
  EXPECT_EQ(apart.second_only, 1u);
}

// Spec records are no hashed history: a list a peer's sync joined out of
// order may name as merged a seal that descends from the merge, and a
// record may name a seal the store does not hold. Neither stops a walk.
TEST(HistoryView, MergeLinksThatLeadBackOrNowhereEndThere) {
  HandMadeHistory h;
  const std::string base = h.add("base", std::nullopt, 1);
  const std::string merge = h.add("merge", base, 2);
  const std::string after = h.add("after", merge, 3, "s");
  const std::string absent = std::string(64, 'c');
  spec::Spec s = spec::Spec::with_slug("s", "s", "s", "");
  s.sealed_by = {after, merge};
  spec::Spec t = spec::Spec::with_slug("t", "t", "t", "");
  t.sealed_by = {absent, merge};
  history::History view = view_of(h, {s, t});
  EXPECT_EQ(view.reached(after), (history::SealIds{after, merge, base}));
  // A link counts only where the store holds its seal, whichever walk asks.
  EXPECT_FALSE(view.reaches({merge}, absent));
  EXPECT_FALSE(view.reaches({after}, absent));
  EXPECT_EQ(merge_base(view, after, merge), merge);
  EXPECT_EQ(reaching(view, base, {after, merge}), (history::SealIds{after, merge}));
}

TEST(HistoryView, ReachesIsAncestryAndStopsAtWhatCannotBeLoaded) {
  Forked f;
  const std::string orphan = f.h.add("orphan", std::string(64, 'e'), 7);
  const struct {
    std::string start, id;
    bool on;
  } cases[] = {
      {f.a2, f.a2, true},  {f.a2, f.a1, true},   {f.a2, f.root, true},  {f.root, f.a2, false},
      {f.a2, f.b1, false}, {f.c1, f.root, false}, {orphan, f.a2, false}, {std::string(64, 'e'), f.a2, false},
  };
  history::History view = f.h.repo().history();
  for (const auto& c : cases) {
    EXPECT_EQ(view.reaches({c.start}, c.id), c.on) << c.start.substr(0, 4) << " / " << c.id.substr(0, 4);
  }
}

// A parent whose file is absent ends the chain: the id is not on it. One
// that is there but cannot be read hides what lies beyond it, so the
// answer is its error, never "not on the chain".
TEST(HistoryView, ReachesTellsAnAbsentParentFromADamagedOne) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& file)> spoil;
    std::optional<ErrorKind> error;  // none: the answer is false
  } cases[] = {
      {"absent", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, std::nullopt},
      {"truncated",
       [](const std::filesystem::path& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); },
       ErrorKind::Json},
      {"a directory",
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       ErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandMadeHistory h;
    const std::string root = h.add("root", std::nullopt, 1);
    const std::string middle = h.add("middle", root, 2);
    const std::string top = h.add("top", middle, 3);
    c.spoil(h.repo().repo_dir() / layout::kSealsDir / (middle + ".json"));
    history::History view = h.repo().history();
    EXPECT_TRUE(view.reaches({top}, top));
    if (!c.error) {
      EXPECT_FALSE(view.reaches({top}, root));
      continue;
    }
    try {
      view.reaches({top}, root);
      FAIL() << "a damaged seal is no end of the chain";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), *c.error);
      EXPECT_NE(err.display().find(middle), std::string::npos) << err.display();
    }
  }
}

TEST(HistoryView, MissingSealOnEitherChainFailsTheMergeBase) {
  Forked f;
  const std::string orphan = f.h.add("orphan", std::string(64, 'e'), 7);
  history::History view = f.h.repo().history();
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{orphan, f.a2}, {f.c1, orphan}}) {
    try {
      merge_base(view, a, b);
      FAIL() << "a broken chain has no merge base to report";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::ObjectNotFound);
    }
  }
}

TEST(HistoryView, EveryWalkFailsALoopWithOneMessage) {
  HandMadeHistory h;
  const std::string first = h.add_loop("first", 1);
  const std::string message = "seal chain loops: seal " + first + " is reached twice";

  history::History view = h.repo().history();
  history::ParentWalk walk(view, first);
  walk.next();
  walk.next();
  EXPECT_TRUE(walk.looped());
  EXPECT_EQ(walk.steps(), 2u);
  const std::vector<std::function<void()>> runs = {
      [&] { walk.next(); },
      [&] { view.chain(first); },
      [&] { merge_base(view, first, h.add("root", std::nullopt, 3)); },
      [&] { view.reached(first); },
      [&] { view.reaches({first}, std::string(64, 'f')); },
      [&] { history::log_all(h.repo()); },
  };
  h.write("HEAD", first);
  for (const auto& run : runs) {
    try {
      run();
      FAIL() << "a loop must not be walked";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::Other);
      EXPECT_EQ(err.text(), message);
    }
  }
}

// Each walk goes to the end of its chain unless it meets a seal an earlier
// walk passed; what ended one early is its answer, with or without the
// header cache.
TEST(HistoryView, WalksToTheEndsPassEachSealOnce) {
  Forked f;
  const std::string in_loop = f.h.add_loop("in loop", 7);
  const std::string onto_loop = f.h.add("onto the loop", in_loop, 9);
  const std::string orphan = f.h.add("orphan", std::string(64, 'e'), 10);
  const std::vector<std::string> starts = {f.a2, f.b1, f.a1, f.c1, in_loop, onto_loop, orphan};
  // Seal files of an earlier second, which the cache keeps: the first
  // cached walk records them, the second passes them through the cache.
  testing::wait_for_next_second();
  for (const int cached : {0, 1, 2}) {
    SCOPED_TRACE(cached);
    history::History view = f.h.repo().history();
    if (cached != 0) view.remember_headers(f.h.repo().repo_dir() / layout::kSealHeaderCacheFile);
    const std::vector<std::optional<ZelkError>> ends = view.walk_to_ends(starts);
    ASSERT_EQ(ends.size(), starts.size());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(ends[i]) << i;
    ASSERT_TRUE(ends[4]);
    EXPECT_EQ(ends[4]->text(), "seal chain loops: seal " + in_loop + " is reached twice");
    EXPECT_FALSE(ends[5]);  // it joins the loop the walk before it passed
    ASSERT_TRUE(ends[6]);
    EXPECT_EQ(ends[6]->kind(), ErrorKind::ObjectNotFound);
    view.save_headers();
  }
}

// A chain with a limit fails as the whole chain fails, also where the
// header cache remembers the chain it passes: a loop or a missing seal
// past the limit is never vouched for.
TEST(HistoryView, AChainWithALimitFailsAsTheWholeChain) {
  Forked f;
  const std::string looping = std::string(64, 'a');
  const std::string in_loop = f.h.add("in loop", looping, 7);
  seal::Seal closing = f.h.make("closing", in_loop, 8);
  closing.id = looping;
  f.h.save(closing);
  const std::string onto_loop = f.h.add("onto the loop", in_loop, 9);
  const std::string orphan_parent = f.h.add("orphan's parent", std::string(64, 'e'), 10);
  const std::string orphan = f.h.add("orphan", orphan_parent, 11);
  // An outcome as text: the summaries, or the error.
  const auto outcome = [](const std::function<std::vector<seal::Seal>()>& walk) {
    try {
      std::string summaries;
      for (const seal::Seal& s : walk()) summaries += s.summary + ";";
      return summaries;
    } catch (const ZelkError& err) {
      return err.display();
    }
  };
  testing::wait_for_next_second();  // the cache keeps only files of an earlier second
  for (const int cached : {0, 1, 2}) {
    SCOPED_TRACE(cached);
    for (const std::string& start : {f.a2, in_loop, onto_loop, orphan}) {
      history::History whole_view = f.h.repo().history();
      const std::string whole = outcome([&] { return whole_view.chain(start); });
      for (const std::size_t limit : {0, 1}) {
        history::History view = f.h.repo().history();
        if (cached != 0) view.remember_headers(f.h.repo().repo_dir() / layout::kSealHeaderCacheFile);
        const std::string limited = outcome([&] { return view.chain(start, limit); });
        if (start == f.a2) {
          EXPECT_EQ(limited, limit == 0 ? "" : "a2;");
        } else {
          EXPECT_EQ(limited, whole) << start.substr(0, 4) << " limit " << limit;
        }
        view.save_headers();
      }
    }
  }
}

TEST(HistoryView, LoadFailureLeavesTheWalkWhereItWas) {
  HandMadeHistory h;
  const std::string missing = std::string(64, 'b');
  const std::string top = h.add("top", missing, 1);
  history::History view = h.repo().history();
  history::ParentWalk walk(view, top);
  EXPECT_EQ(walk.next().summary, "top");
  EXPECT_THROW(walk.next(), ZelkError);
  EXPECT_EQ(walk.pending(), missing);
  EXPECT_FALSE(walk.looped());
}

TEST(HistoryView, EachSealAndTreeIsReadOnceAView) {
  HandMadeHistory h;
  index::Index tree;
  tree.upsert("a.txt", std::string(64, '1'), 3);
  const std::string tree_id = h.repo().objects().store(tree.tree_bytes());
  seal::Seal sealed = h.make("with tree", std::nullopt, 1);
  sealed.tree = tree_id;
  sealed.secure(std::nullopt);
  h.save(sealed);

  history::History view = h.repo().history();
  const seal::Seal& first = view.seal(sealed.id);
  const index::Entries& entries = view.seal_tree(sealed.id);
  std::filesystem::remove(h.repo().repo_dir() / layout::kSealsDir / (sealed.id + ".json"));
  std::filesystem::remove(h.repo().objects().object_path(tree_id));

  // Served from what the view read; a fresh view reads the files again.
  EXPECT_EQ(&view.seal(sealed.id), &first);
  EXPECT_EQ(&view.tree(tree_id), &entries);
  EXPECT_EQ(entries, tree.entries);
  history::History fresh = h.repo().history();
  EXPECT_THROW(fresh.seal(sealed.id), ZelkError);
  EXPECT_THROW(fresh.tree(tree_id), ZelkError);
}

}  // namespace
}  // namespace zelk
