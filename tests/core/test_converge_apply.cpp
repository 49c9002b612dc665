// Writing a convergence run: the write refuses, with nothing written, once
// the repository moved on after the merge read it or a file holds a
// version the merge never read, and otherwise writes exactly the files of
// the run (a deletion as a deletion).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/ids.hpp"
#include "core/ops/sealing.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/worktree/state.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using testing::ScratchDir;
using converge::ReadState;
using converge::RunWrite;

struct Fixture {
  ScratchDir dir;
  std::unique_ptr<Repository> repo = Repository::init(dir.path());

  Fixture() {
    specs::save_spec(*repo, spec::Spec::with_slug("s1", "s1", "Title", ""));
    dir.write("a.txt", "a\n");
    dir.write("gone.txt", "g\n");
    seal("s1");
  }

  std::string seal(std::optional<std::string> spec_id = std::nullopt) const {
    return sealing::seal(*repo, {{"agent", seal::AgentType::Agent}, "work", std::move(spec_id), seal::TaskStatus::Complete, {},
                       false})
        .id;
  }

  // The versions the merge read: the sealed a.txt and gone.txt, and no
  // new/n.txt.
  RunWrite run(std::optional<ReadState> read) const {
    return {{{"a.txt", "merged\n", {hash::hash_bytes("a\n")}},
             {"gone.txt", std::nullopt, {hash::hash_bytes("g\n")}},
             {"new/n.txt", "n\n", {std::nullopt}}},
            {},
            std::move(read)};
  }

  void write(const RunWrite& run) const {
    history::History history = repo->history();
    converge::write_run(*repo, history, run);
  }
};

TEST(WriteRun, WritesTheRunsFilesWhileTheRepositoryIsAsRead) {
  Fixture f;
  f.write(f.run(ReadState::capture(*f.repo, {"s1"})));
  EXPECT_EQ(f.dir.read("a.txt"), "merged\n");
  EXPECT_EQ(f.dir.read("new/n.txt"), "n\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "gone.txt"));
  // In the index, which HEAD's seal does not hold yet: the working state
  // counts them against HEAD's tree until a seal records them.
  std::vector<std::pair<std::string, state::FileStatus>> ahead;
  for (const state::FileState& change : f.repo->state().changes) ahead.emplace_back(change.path, change.status);
  EXPECT_EQ(ahead, (std::vector<std::pair<std::string, state::FileStatus>>{{"a.txt", state::FileStatus::Modified},
                                                                           {"gone.txt", state::FileStatus::Deleted},
                                                                           {"new/n.txt", state::FileStatus::New}}));
}

TEST(WriteRun, RefusesOnceTheRepositoryMovedOn) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> meanwhile;
  };
  const Case cases[] = {
      {"a seal on the main line", [](Fixture& f) {
         f.dir.write("other.txt", "o\n");
         f.seal();
       }},
      {"a seal on a participating spec", [](Fixture& f) {
         f.dir.write("other.txt", "o\n");
         f.seal("s1");
       }},
      {"a spec head moved by hand", [](Fixture& f) { specs::write_spec_head(*f.repo, "s1", std::string(64, 'e')); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    const ReadState read = ReadState::capture(*f.repo, {"s1"});
    c.meanwhile(f);
    try {
      f.write(f.run(read));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.display(), "the repository changed while convergence ran; run it again") << c.name;
    }
    EXPECT_EQ(f.dir.read("a.txt"), "a\n") << c.name;
    EXPECT_EQ(f.dir.read("gone.txt"), "g\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "new")) << c.name;
  }
}

// A file sealed with a version the merge never read is newer work: the
// merge would put back what it read in its place. The refusal names the
// seal that holds it and what brings it in; a version only the index
// records is sealed first.
TEST(WriteRun, RefusesToReplaceAVersionTheMergeNeverRead) {
  constexpr std::string_view kElsewhere = "; converge_all merges it with the work of both sides";
  constexpr std::string_view kHeld = " and the work of both sides: nothing is left to apply";
  struct Case {
    const char* name;
    std::function<void(Fixture&)> newer;
    const char* listed;
    bool sealed;
    bool sides_held;  // the sides of the run are the first seal, which the newer seal reaches
  };
  const Case cases[] = {
      {"another content", [](Fixture& f) { f.dir.write("a.txt", "by hand\n"); }, "a.txt", true, false},
      {"a deletion", [](Fixture& f) { std::filesystem::remove(f.dir.path() / "a.txt"); }, "a.txt", true, false},
      {"a file where none was read", [](Fixture& f) { f.dir.write("new/n.txt", "mine\n"); }, "new/n.txt", true,
       false},
      {"a seal holding the sides' work", [](Fixture& f) { f.dir.write("a.txt", "by hand\n"); }, "a.txt", true, true},
      {"a version the index records unsealed",
       [](Fixture& f) {
         f.dir.write("a.txt", "by hand\n");
         index::Index index = f.repo->load_index();
         index.upsert("a.txt", hash::hash_bytes("by hand\n"), 8);
         index.save(f.repo->workspace_dir() / layout::kIndexFile);
       },
       "a.txt", false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::string first = *f.repo->read_head();
    c.newer(f);
    const std::string newer = c.sealed ? f.seal() : first;
    RunWrite run = f.run(std::nullopt);
    if (c.sides_held) run.merged_specs = {{"s1", first}};
    std::string expected =
        c.sealed ? fmt::format("convergence would overwrite work sealed after the merge read {} \u2014 seal {}, made "
                               "for no spec, holds it{}",
                               c.listed, ids::short_id(newer), c.sides_held ? kHeld : kElsewhere)
                 : fmt::format("convergence would overwrite work the index recorded after the merge read {}, which no "
                               "seal holds yet \u2014 seal it, then converge again",
                               c.listed);
    try {
      f.write(run);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.display(), expected) << c.name;
    }
    EXPECT_EQ(f.dir.read("gone.txt"), "g\n") << c.name;
  }
}

}  // namespace
}  // namespace zelk
