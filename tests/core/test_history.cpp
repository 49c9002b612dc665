// The unified log's order and its guard against loops, on seal files written
// directly so that timestamps and parent links can be chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/repo/history.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/base/time.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using testing::ScratchDir;

// A fresh repository whose seal files and heads are written by hand.
class HandMadeHistory {
 public:
  HandMadeHistory() : repo_(Repository::init(dir_.path())) {}

  // Saves a seal with the given summary, parent and time (seconds); returns its id.
  std::string add(const std::string& summary, std::optional<std::string> parent, std::int64_t seconds) {
    return save(make(summary, std::move(parent), seconds));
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

  seal::Seal make(const std::string& summary, std::optional<std::string> parent, std::int64_t seconds) const {
    seal::Seal s = seal::Seal::create(std::move(parent), std::string(64, '0'), {"a", seal::AgentType::Agent},
                                      std::nullopt, seal::TaskStatus::Complete, {}, {}, summary, {}, std::nullopt);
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
  const std::string first = h.add("first", std::string(64, 'a'), 1);
  seal::Seal second = h.make("second", first, 2);
  second.id = std::string(64, 'a');
  h.save(second);
  h.write("heads/looping", first);
  try {
    history::log_all(h.repo());
    FAIL() << "a loop must not be walked";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Other);
    EXPECT_NE(err.display().find(first), std::string::npos) << err.display();
  }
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
  history::History view = f.h.repo().history();
  for (const Case& c : cases) {
    EXPECT_EQ(view.merge_base(c.a, c.b), c.expected) << c.a.substr(0, 4) << " / " << c.b.substr(0, 4);
  }
}

TEST(HistoryView, OnChainIsAncestryAndStopsAtWhatCannotBeLoaded) {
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
    EXPECT_EQ(view.on_chain(c.start, c.id), c.on) << c.start.substr(0, 4) << " / " << c.id.substr(0, 4);
  }
}

// A parent whose file is absent ends the chain: the id is not on it. One
// that is there but cannot be read hides what lies beyond it, so the
// answer is its error, never "not on the chain".
TEST(HistoryView, OnChainTellsAnAbsentParentFromADamagedOne) {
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
    EXPECT_TRUE(view.on_chain(top, top));
    if (!c.error) {
      EXPECT_FALSE(view.on_chain(top, root));
      continue;
    }
    try {
      view.on_chain(top, root);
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
      view.merge_base(a, b);
      FAIL() << "a broken chain has no merge base to report";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::ObjectNotFound);
    }
  }
}

TEST(HistoryView, EveryWalkFailsALoopWithOneMessage) {
  HandMadeHistory h;
  const std::string looping = std::string(64, 'a');
  const std::string first = h.add("first", looping, 1);
  seal::Seal second = h.make("second", first, 2);
  second.id = looping;
  h.save(second);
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
      [&] { view.merge_base(first, h.add("root", std::nullopt, 3)); },
      [&] { view.on_chain(first, std::string(64, 'f')); },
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
