// The unified log's order and its guard against loops, on seal files written
// directly so that timestamps and parent links can be chosen.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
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

  std::vector<std::string> log_all_summaries() const {
    std::vector<std::string> out;
    for (const seal::Seal& s : repo_->log_all()) out.push_back(s.summary);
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
    h.repo().log_all();
    FAIL() << "a loop must not be walked";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Other);
    EXPECT_NE(err.display().find(first), std::string::npos) << err.display();
  }
}

}  // namespace
}  // namespace zelk
