// History: the read side of the seal chain. Every walk goes through one
// history view (core/store/history.hpp), which keeps the ids it has seen so
// that a chain edited by hand into a loop ends in an error instead of a
// hang, and which loads each seal once however many heads share it.
#include "core/repo/history.hpp"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/merged_heads.hpp"
#include "core/store/seal.hpp"
#include "core/store/workspace.hpp"

namespace zelk::history {
namespace {

using seal::Seal;
using SeenIds = std::unordered_set<std::string>;

// How the seals of a walk reach the list: copied from a view the caller
// goes on loading seals with, or taken out of one that is dropped after
// the list is made (thousands of seals are then never copied).
enum class Hand { Copy, Take };

// Appends the chain from `start` to `out`, newest first, and marks each id
// seen. The walk stops before a seal seen on an earlier walk: that seal and
// all its ancestors are already in `out`. A seal met twice on this walk
// means the parent links loop.
void collect_chain(history::History& history, std::optional<std::string> start, SeenIds& seen,
                   std::vector<Seal>& out, Hand hand) {
  for (history::ParentWalk walk(history, std::move(start)); walk.pending();) {
    if (!walk.looped() && !seen.insert(*walk.pending()).second) return;
    if (hand == Hand::Take) {
      out.push_back(walk.take());
    } else {
      out.push_back(walk.next());
    }
  }
}

// Every head file, walked from the id it holds rather than through its
// spec's record, so a head whose spec was deleted still shows its seals.
void collect_spec_heads(const Repository& repo, history::History& history, SeenIds& seen, std::vector<Seal>& out,
                        Hand hand) {
  for (const auto& [name, head] : history.spec_heads()) collect_chain(history, head, seen, out, hand);
}

// The merged-heads list is a record of the past: a line whose seal cannot be
// loaded (gone, damaged, not an id) ends that line's walk, nothing more, and
// so does a seal already collected (a loop included).
void collect_merged_heads(const Repository& repo, history::History& history, SeenIds& seen, std::vector<Seal>& out) {
  for (const std::string& id : merged_heads::read(repo.workspace_dir() / layout::kMergedHeadsFile)) {
    history::gather_known_chain(history, id, seen, out);
  }
}

// A chain's log. A damaged seal anywhere on the chain fails it, whatever
// the limit. Without a limit the whole chain is read ahead in parallel
// rather than one seal at a time along the parent links; with one, as a
// log of the newest few is asked for often over a long history, only the
// seals it returns are read and the others are known through the seal
// header cache, which the call keeps.
std::vector<Seal> chain_log(const Repository& repo, const std::optional<std::string>& start,
                            std::optional<std::uint64_t> limit) {
  History view = repo.history();
  if (!limit) {
    if (start) view.preload_seals();
    return view.take_chain(start);
  }
  view.remember_headers(repo.repo_dir() / layout::kSealHeaderCacheFile);
  std::vector<Seal> out = view.chain(start, static_cast<std::size_t>(std::min<std::uint64_t>(*limit, SIZE_MAX)));
  view.save_headers();
  return out;
}

// The first `limit` seals of a newest-first list.
std::vector<Seal> newest(std::vector<Seal> seals, std::optional<std::uint64_t> limit) {
  if (limit && *limit < seals.size()) seals.resize(static_cast<std::size_t>(*limit));
  return seals;
}

}  // namespace

std::vector<Seal> log(const Repository& repo, std::optional<std::uint64_t> limit) {
  return chain_log(repo, repo.read_head(), limit);
}

std::vector<Seal> spec_log(const Repository& repo, std::string_view spec_query, std::optional<std::uint64_t> limit) {
  return chain_log(repo, specs::read_spec_head(repo, specs::resolve_spec(repo, spec_query).id), limit);
}

namespace {

std::vector<Seal> unified_log(const Repository& repo, History& view, Hand hand) {
  SeenIds seen;
  std::vector<Seal> out;
  collect_chain(view, repo.read_head(), seen, out, hand);
  collect_spec_heads(repo, view, seen, out, hand);
  collect_merged_heads(repo, view, seen, out);
  // Stable: equal timestamps keep the order the heads were walked in.
  std::stable_sort(out.begin(), out.end(), [](const Seal& a, const Seal& b) { return a.timestamp > b.timestamp; });
  return out;
}

}  // namespace

std::vector<Seal> log_all(const Repository& repo, std::optional<std::uint64_t> limit) {
  History view = repo.history();
  view.preload_seals();
  return newest(unified_log(repo, view, Hand::Take), limit);
}

std::vector<Seal> log_all(const Repository& repo, History& view) { return unified_log(repo, view, Hand::Copy); }

Seal get_seal(const Repository& repo, std::string_view query) { return repo.load_seal(repo.resolve_seal_id(query)); }

}  // namespace zelk::history
