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
#include "core/ops/sealing.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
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
// merge would put back what it read in its place.
TEST(WriteRun, RefusesToReplaceAVersionTheMergeNeverRead) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> sealed;
    const char* listed;
  };
  const Case cases[] = {
      {"another content", [](Fixture& f) { f.dir.write("a.txt", "by hand\n"); }, "a.txt"},
      {"a deletion", [](Fixture& f) { std::filesystem::remove(f.dir.path() / "a.txt"); }, "a.txt"},
      {"a file where none was read", [](Fixture& f) { f.dir.write("new/n.txt", "mine\n"); }, "new/n.txt"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.sealed(f);
    f.seal();
    const RunWrite run = f.run(std::nullopt);
    try {
      f.write(run);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.display(), fmt::format("convergence would overwrite work sealed after the merge read {} \u2014 "
                                           "converge again",
                                           c.listed))
          << c.name;
    }
    EXPECT_EQ(f.dir.read("gone.txt"), "g\n") << c.name;
  }
}

}  // namespace
}  // namespace zelk
