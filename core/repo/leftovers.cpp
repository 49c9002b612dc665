#include "core/repo/leftovers.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"

namespace zelk::leftovers {
namespace {

// HEAD's seal's tree, read on the first question. None when there is no
// HEAD, or when it cannot be read.
class HeadTree {
 public:
  explicit HeadTree(const Repository& repo) : repo_(repo) {}

  // Whether the tree holds `path`; `unreadable` when it cannot be read.
  bool holds(std::string_view path, bool unreadable) {
    if (!read_) read();
    if (!tree_) return unreadable;
    return tree_->find(path) != tree_->end();
  }

 private:
  void read() {
    read_ = true;
    try {
      const std::optional<std::string> head = repo_.read_head();
      tree_ = head ? repo_.load_tree_index(repo_.load_seal(*head).tree) : index::Entries();
    } catch (const ZelkError&) {
      tree_.reset();
    }
  }

  const Repository& repo_;
  bool read_ = false;
  std::optional<index::Entries> tree_;
};

}  // namespace

worktree::HeldPath kept_by_sweep(const Repository& repo, worktree::HeldPath known) {
  auto head = std::make_shared<HeadTree>(repo);
  return [known = std::move(known), head](std::string_view path) {
    return known(path) || head->holds(path, true);
  };
}

std::function<bool(std::string_view path)> shown_by_scan(const Repository& repo) {
  auto head = std::make_shared<HeadTree>(repo);
  return [head](std::string_view path) { return head->holds(path, false); };
}

}  // namespace zelk::leftovers
