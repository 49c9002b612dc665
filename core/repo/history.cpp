// History: the read side of the seal chain. Every walk goes through one
// history view (core/store/history.hpp), which keeps the ids it has seen so
// that a chain edited by hand into a loop ends in an error instead of a
// hang, and which loads each seal once however many heads share it. The
// log is HEAD's parent chain; the unified log and the current history list
// what the one walk of ancestry reaches (from every head, from HEAD), every
// link included, and the spec log what a spec's own line reaches: its
// parents and the merges that joined it.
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
#include "core/repo/applied_merge.hpp"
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

// How the seals of a walk reach the list: copied from a view the caller
// goes on loading seals with, or taken out of one that is dropped after
// the list is made (thousands of seals are then never copied).
enum class Hand { Copy, Take };

std::vector<Seal> seals_of(History& view, const std::vector<std::string>& ids, Hand hand) {
  std::vector<Seal> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(hand == Hand::Take ? view.take_seal(id) : view.seal(id));
  return out;
}

// The ids the one walk of ancestry enters from `starts`, following
// `follow`, in the order it enters them: newest first, each once.
std::vector<std::string> ancestry(History& view, const std::vector<WalkStart>& starts, Follow follow) {
  std::vector<std::string> ids;
  view.walk(
      starts,
      [&](const Entered& entered) {
        ids.push_back(entered.id);
        return Next::Past;
      },
      follow);
  return ids;
}

// The log of HEAD's chain. A damaged seal anywhere on the chain fails it,
// whatever the limit. Without a limit the whole chain is read ahead in
// parallel rather than one seal at a time along the parent links; with
// one, as a log of the newest few is asked for often over a long history,
// only the seals it returns are read and the others are known through the
// seal header cache, which the call keeps.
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
template <class T>
std::vector<T> newest(std::vector<T> items, std::optional<std::uint64_t> limit) {
  if (limit && *limit < items.size()) items.resize(static_cast<std::size_t>(*limit));
  return items;
}

}  // namespace

std::vector<Seal> log(const Repository& repo, std::optional<std::uint64_t> limit) {
  return chain_log(repo, repo.read_head(), limit);
}

std::vector<Seal> current_history(const Repository& repo) {
  const std::optional<std::string> head = repo.read_head();
  if (!head) return {};
  History view = repo.history();
  view.preload_seals();
  return seals_of(view, ancestry(view, {{*head}}, Follow::All), Hand::Take);
}

namespace {

// Where the line of spec `spec_id` with head `head` starts: its head, and
// the tip of its work that a merge applied over HEAD holds, until the seal
// that records the merge joins it (the apply moved its head onto the seal
// the merge started from, whose line lacks its seals).
std::vector<WalkStart> spec_line_starts(const Repository& repo, const std::string& spec_id, std::string head) {
  std::vector<WalkStart> starts{{std::move(head)}};
  if (const std::optional<applied_merge::AppliedMerge> applied = applied_merge::pending(repo)) {
    for (const applied_merge::MergedSpec& merged : applied->specs) {
      if (merged.spec_id == spec_id) starts.push_back({merged.tip, Unloadable::Fail, true});
    }
  }
  return starts;
}

}  // namespace

std::vector<Seal> spec_log(const Repository& repo, std::string_view spec_query, std::optional<std::uint64_t> limit) {
  const std::string spec_id = specs::resolve_spec(repo, spec_query).id;
  std::optional<std::string> head = specs::read_spec_head(repo, spec_id);
  if (!head) return {};
  // Every seal the head reaches must load, whatever the limit; past it the
  // header cache vouches for the seals it knows unchanged, which are then
  // never read.
  History view = repo.history();
  if (!limit) view.preload_seals();
  view.remember_headers(repo.repo_dir() / layout::kSealHeaderCacheFile);
  // The spec's own line: its seals and the merges that joined it, not the
  // other specs' seals its working tree came from.
  std::vector<Seal> out = seals_of(
      view, newest(ancestry(view, spec_line_starts(repo, spec_id, std::move(*head)), Follow::Merges), limit),
      Hand::Take);
  view.save_headers();
  return out;
}

namespace {

std::vector<Seal> unified_log(const Repository& repo, History& view, Hand hand) {
  std::vector<WalkStart> starts;
  if (std::optional<std::string> head = repo.read_head()) starts.push_back({std::move(*head)});
  // Every head file, walked from the id it holds rather than through its
  // spec's record, so a head whose spec was deleted still shows its seals.
  for (const auto& [name, head] : view.spec_heads()) {
    if (head) starts.push_back({*head});
  }
  // The merged-heads list is a record of the past: a line whose seal cannot
  // be loaded (gone, damaged, not an id) ends that line, nothing more, and
  // so does a loop.
  for (std::string& id : merged_heads::read(repo.workspace_dir() / layout::kMergedHeadsFile)) {
    starts.push_back({std::move(id), Unloadable::EndAny});
  }
  std::vector<Seal> out = seals_of(view, ancestry(view, starts, Follow::All), hand);
  // Stable: equal timestamps keep the order the walk entered them in.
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
