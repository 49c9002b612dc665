#include "core/repo/merge_bases.hpp"

#include <unordered_set>
#include <utility>

#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::merge_bases {

history::MergeLinks merge_links(const Repository& repo) { return history::MergeLinks(specs::list_specs(repo)); }

std::optional<std::string> head_chain_base(const Repository& repo, history::History& history,
                                           const std::vector<std::string>& seal_ids) {
  std::unordered_set<std::string_view> unmet(seal_ids.begin(), seal_ids.end());
  const seal::Seal* oldest = nullptr;
  for (history::ParentWalk walk(history, repo.read_head()); walk.pending() && !unmet.empty();) {
    const seal::Seal& at = walk.next();
    if (unmet.erase(at.id) > 0) oldest = &at;
  }
  if (oldest == nullptr) return std::nullopt;
  return oldest->parent;
}

std::optional<std::string> two_spec_base(const Repository& repo, history::History& history,
                                         const history::MergeLinks& links, const std::vector<std::string>& left_seals,
                                         const std::vector<std::string>& right_seals) {
  std::vector<std::string> seals = left_seals;
  seals.insert(seals.end(), right_seals.begin(), right_seals.end());
  const std::vector<std::string> tips{left_seals.back(), right_seals.back()};
  if (const std::optional<std::string> base = head_chain_base(repo, history, seals)) {
    if (history.reaching(*base, tips, links).size() == tips.size()) return base;
  }
  return history.merge_base(tips[0], tips[1], links);
}

RunBases::RunBases(const Repository& repo, history::History& history, history::MergeLinks links,
                   const std::vector<std::string>& run_seals, std::string base_tip, std::vector<std::string> tips)
    : history_(history),
      links_(std::move(links)),
      base_tip_(std::move(base_tip)),
      tips_(std::move(tips)),
      head_chain_base_(head_chain_base(repo, history, run_seals)) {
  if (!head_chain_base_) return;
  try {
    reaching_head_chain_base_ = history_.reaching(*head_chain_base_, tips_, links_);
  } catch (const ZelkError&) {
    // A candidate whose chain cannot be read fails its own step, which
    // asks again for its tip alone; the others keep the run's base.
    reaching_head_chain_base_.clear();
    for (const std::string& tip : tips_) {
      try {
        if (!history_.reaching(*head_chain_base_, {tip}, links_).empty()) reaching_head_chain_base_.insert(tip);
      } catch (const ZelkError&) {
      }
    }
  }
}

std::optional<std::string> RunBases::shared() const {
  for (const std::string& tip : tips_) {
    if (!reaching_head_chain_base_.contains(tip)) return std::nullopt;
  }
  return head_chain_base_;
}

std::optional<std::string> RunBases::step(std::string_view candidate_tip) {
  if (head_chain_base_ && reaching_head_chain_base_.contains(base_tip_) &&
      reaching_head_chain_base_.contains(std::string(candidate_tip))) {
    return head_chain_base_;
  }
  return history_.merge_base(reached_from_base_tip(), candidate_tip, links_);
}

std::optional<std::string> RunBases::origin() {
  if (std::optional<std::string> base = shared()) return base;
  std::optional<std::string> common = base_tip_;
  for (const std::string& tip : tips_) {
    if (!common) break;
    try {
      common = *common == base_tip_ ? history_.merge_base(reached_from_base_tip(), tip, links_)
                                    : history_.merge_base(*common, tip, links_);
    } catch (const ZelkError&) {
      // A candidate whose chain cannot be read takes no part here: its own
      // step fails, and a run with a failed step writes nothing.
    }
  }
  return common;
}

const history::SealIds& RunBases::reached_from_base_tip() {
  if (!reached_from_base_tip_) reached_from_base_tip_ = history_.reached(base_tip_, links_);
  return *reached_from_base_tip_;
}

}  // namespace merge_bases
