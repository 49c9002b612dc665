// The bases the repository's merges of spec work read: the seal whose tree
// stands for what both sides started from. A base is a seal both tips
// descend from, where a seal that recorded an applied merge counts the tips
// it merged as parents (history::MergeLinks); otherwise work one side holds
// through a merge would read as the other side taking it back.
//
// The rule that came first stays where it gives such a seal: the parent of
// the oldest of the specs' seals on the workspace HEAD chain. Where it does
// not (a side's work reached HEAD through a merge, seals restored off the
// chain), the nearest common ancestor of the tips serves. Workspaces and
// seal trees choose their own bases. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/history.hpp"

namespace zelk {

class Repository;

namespace merge_bases {

// The merge links of every spec record (list_specs' errors).
history::MergeLinks merge_links(const Repository& repo);

// The parent of the oldest of the seals `seal_ids` on the workspace HEAD
// chain (parent links only); none when none of them is on the chain or
// that seal has no parent. The walk from HEAD stops once it has met all of
// them. The errors of reading HEAD and the chain.
std::optional<std::string> head_chain_base(const Repository& repo, history::History& history,
                                           const std::vector<std::string>& seal_ids);

// The base of merging the work of `left_seals` with that of `right_seals`
// (each a spec's seals, oldest first; the last is its tip): the HEAD chain
// base when both tips reach it, else the tips' merge base; none when they
// share no seal. The walks' errors.
std::optional<std::string> two_spec_base(const Repository& repo, history::History& history,
                                         const history::MergeLinks& links, const std::vector<std::string>& left_seals,
                                         const std::vector<std::string>& right_seals);

// The bases of a run that merges candidate specs one after another into a
// base spec's work, each step a merge of the base spec's tip (the result
// so far starts from it) with a candidate's tip.
class RunBases {
 public:
  // `run_seals`: every participant's seals, for the HEAD chain base;
  // `tips`: every participant's newest seal. The walks' errors.
  RunBases(const Repository& repo, history::History& history, history::MergeLinks links,
           const std::vector<std::string>& run_seals, std::string base_tip, std::vector<std::string> tips);

  // The HEAD chain base when every tip reaches it: one base for the run.
  std::optional<std::string> shared() const;
  // The base of the step that merges `candidate_tip`: the HEAD chain base
  // when both tips reach it, else their merge base. The walks' errors.
  std::optional<std::string> step(std::string_view candidate_tip);
  // A seal every tip reaches, to tell what the run changed: the shared
  // base, else the merge base of them all; none when they share none. The
  // walks' errors.
  std::optional<std::string> origin();

 private:
  const history::SealIds& reached_from_base_tip();

  history::History& history_;
  history::MergeLinks links_;
  std::string base_tip_;
  std::vector<std::string> tips_;
  std::optional<std::string> head_chain_base_;
  history::SealIds reaching_head_chain_base_;  // the tips that reach it
  std::optional<history::SealIds> reached_from_base_tip_;
};

}  // namespace merge_bases
}  // namespace zelk
