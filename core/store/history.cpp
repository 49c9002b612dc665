#include "core/store/history.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <queue>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/parallel.hpp"
#include "core/base/time.hpp"
#include "core/store/object.hpp"
#include "core/store/seal_headers.hpp"
#include "core/store/layout.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"

namespace zelk::history {

ZelkError chain_loop(std::string_view seal_id) {
  return ZelkError(ErrorKind::Other, fmt::format("seal chain loops: seal {} is reached twice", seal_id));
}

MergeLinks::MergeLinks(const std::vector<spec::Spec>& specs) {
  for (const spec::Spec& record : specs) {
    for (std::size_t i = 1; i < record.sealed_by.size(); ++i) {
      joined_[record.sealed_by[i]].push_back({record.id, record.sealed_by[i - 1]});
    }
  }
}

std::vector<std::string> MergeLinks::merged_tips(const seal::Seal& sealed) const {
  return merged_tips(sealed.id, sealed.parent, [&] { return sealed.spec_id; });
}

std::vector<std::string> MergeLinks::merged_tips(std::string_view id, const std::optional<std::string>& parent,
                                                 const std::function<std::optional<std::string>()>& spec_of) const {
  const auto found = joined_.find(std::string(id));
  if (found == joined_.end()) return {};
  const std::vector<Joined>& joined = found->second;
  std::vector<std::string> tips;
  for (const Joined& j : joined) {
    if (j.previous == id || j.previous == parent) continue;
    if (std::find(tips.begin(), tips.end(), j.previous) == tips.end()) tips.push_back(j.previous);
  }
  if (tips.empty()) return tips;
  // Lists of two specs hold it: one at least is not its own, so it
  // recorded a merge. Lists of one spec only leave the seal's own spec to
  // tell.
  const std::string& one_spec = joined.front().spec_id;
  const bool one = std::all_of(joined.begin(), joined.end(), [&](const Joined& j) { return j.spec_id == one_spec; });
  if (one && spec_of() == one_spec) return {};
  return tips;
}

History::History(seal_store::SealStore seals, const object::ObjectStore& objects)
    : seals_(std::move(seals)), objects_(objects) {}
History::History(History&&) noexcept = default;
History::~History() = default;

void History::remember_headers(const std::filesystem::path& cache_file) {
  headers_ = std::make_unique<seal_headers::HeaderCache>(cache_file, seals_.dir());
}

void History::save_headers() const {
  if (headers_) headers_->save();
}

const seal::Seal& History::seal(std::string_view id) {
  if (const auto it = loaded_seals_.find(id); it != loaded_seals_.end()) return *it->second;
  struct stat metadata {};
  seal::Seal loaded = seals_.load(id, &metadata);
  if (headers_) headers_->record(loaded, metadata);
  return *loaded_seals_.emplace(std::string(id), std::make_unique<seal::Seal>(std::move(loaded))).first->second;
}

seal::Seal History::take_seal(std::string_view id) {
  seal(id);
  return std::move(*loaded_seals_.extract(loaded_seals_.find(id)).mapped());
}

void History::preload_seals() {
  const std::vector<std::string> ids = seals_.ids();
  const fsutil::UniqueFd dir = seals_.open_dir();
  if (!dir) return;  // each seal is read when a walk asks for it, and fails there
  // Reading and parsing a seal costs a few tens of microseconds, most of it
  // waiting on the file system, so a few threads go far. Each thread adds to
  // its own slot; loaded_seals_ is only read while they run.
  struct Found {
    std::string id;
    std::unique_ptr<seal::Seal> sealed;
    struct stat metadata;
  };
  std::vector<std::vector<Found>> found(parallel::thread_count(ids.size()));
  parallel::for_each_index(ids.size(), [&](std::size_t i, unsigned slot) {
    if (loaded_seals_.contains(ids[i])) return;
    try {
      struct stat metadata {};
      auto sealed = std::make_unique<seal::Seal>(seals_.load_in(dir.get(), ids[i], headers_ ? &metadata : nullptr));
      found[slot].push_back(Found{ids[i], std::move(sealed), metadata});
    } catch (const ZelkError&) {
      // Left for seal() to read again and report, should a walk reach it.
    }
  });
  loaded_seals_.reserve(loaded_seals_.size() + ids.size());
  for (auto& part : found) {
    for (Found& f : part) {
      if (headers_) headers_->record(*f.sealed, f.metadata);
      loaded_seals_.try_emplace(std::move(f.id), std::move(f.sealed));
    }
  }
}

std::string History::resolve(std::string_view query) const { return seals_.resolve(query); }

struct History::SpecRecords {
  std::filesystem::path zelk_dir;
  std::filesystem::path workspace_dir;
  std::optional<SpecHeads> heads;
  std::optional<std::vector<spec::Spec>> records;
  std::optional<MergeLinks> links;
};

void History::read_specs_from(std::filesystem::path zelk_dir, std::filesystem::path workspace_dir) {
  specs_ = std::make_unique<SpecRecords>(SpecRecords{std::move(zelk_dir), std::move(workspace_dir), {}, {}, {}});
}

History::SpecRecords& History::spec_records() {
  if (!specs_) throw ZelkError(ErrorKind::Other, "this history view reads no spec records");
  return *specs_;
}

const History::SpecHeads& History::spec_heads() {
  SpecRecords& r = spec_records();
  if (!r.heads) {
    SpecHeads heads;
    for (std::string& name : workspace::spec_head_names(r.workspace_dir)) {
      std::optional<std::string> head =
          workspace::read_head_file(r.workspace_dir / layout::kSpecHeadsDir / name);
      heads.emplace_back(std::move(name), std::move(head));
    }
    r.heads = std::move(heads);
  }
  return *r.heads;
}

std::optional<std::string> History::spec_head(std::string_view name) {
  const SpecHeads& heads = spec_heads();
  const auto at = std::lower_bound(heads.begin(), heads.end(), name,
                                   [](const auto& head, std::string_view n) { return head.first < n; });
  if (at == heads.end() || at->first != name) return std::nullopt;
  return at->second;
}

const std::vector<spec::Spec>& History::specs() {
  spec_heads();
  SpecRecords& r = spec_records();
  if (!r.records) r.records = spec::read_all(layout::store_dir(r.zelk_dir, layout::kSpecsDir));
  return *r.records;
}

const spec::Spec* History::find_spec(std::string_view id) {
  const std::vector<spec::Spec>& all = specs();
  const auto at = std::lower_bound(all.begin(), all.end(), id,
                                   [](const spec::Spec& record, std::string_view i) { return record.id < i; });
  return at != all.end() && at->id == id ? &*at : nullptr;
}

const MergeLinks& History::merge_links() {
  SpecRecords& r = spec_records();
  if (!r.links) r.links = MergeLinks(specs());
  return *r.links;
}

void History::forget_spec_heads() { spec_records().heads.reset(); }

const index::Entries& History::tree(std::string_view tree_id) {
  if (const auto it = loaded_trees_.find(tree_id); it != loaded_trees_.end()) return it->second;
  index::Entries loaded = index::Index::parse_tree(objects_.retrieve(tree_id)).entries;
  return loaded_trees_.emplace(std::string(tree_id), std::move(loaded)).first->second;
}

const index::Entries& History::seal_tree(std::string_view id) {
  // The seal's tree id is copied first: loading the tree may not move the
  // seal, but the id must not depend on that.
  const std::string tree_id = seal(id).tree;
  return tree(tree_id);
}

std::vector<seal::Seal> History::chain(const std::optional<std::string>& start) {
  std::vector<seal::Seal> out;
  for (ParentWalk walk(*this, start); walk.pending();) out.push_back(walk.next());
  return out;
}

std::vector<seal::Seal> History::take_chain(const std::optional<std::string>& start) {
  std::vector<seal::Seal> out;
  // Seals read ahead are most of a long chain: room for them at once, so
  // that thousands of seals are not moved again as the list grows.
  out.reserve(loaded_seals_.size());
  for (ParentWalk walk(*this, start); walk.pending();) out.push_back(walk.take());
  return out;
}

void History::pass(ParentWalk& walk, bool& read_ahead) {
  if (headers_ && walk.pass_known(*headers_)) return;
  // What the cache does not know is likely more than one seal (a cache
  // not yet written, seals received in bulk): read the rest ahead.
  if (!read_ahead) preload_seals();
  read_ahead = true;
  walk.next();
}

std::vector<seal::Seal> History::chain(const std::optional<std::string>& start, std::size_t limit) {
  std::vector<seal::Seal> out;
  ParentWalk walk(*this, start);
  while (walk.pending() && out.size() < limit) out.push_back(walk.next());
  // The rest is passed, not returned, but must load all the same. Compared
  // from the first seal past the limit: the newest seals, often too new
  // for the cache to know, would end the comparison at once. When the
  // cache vouches for all of it, the walk need not go on through it.
  if (headers_ && walk.pending() && headers_->check_chain(*walk.pending())) return out;
  bool read_ahead = false;
  while (walk.pending()) pass(walk, read_ahead);
  return out;
}

std::vector<std::optional<ZelkError>> History::walk_to_ends(const std::vector<std::string>& starts) {
  std::unordered_map<std::string, std::size_t> passed_by;  // seal id -> the walk that passed it
  std::vector<std::optional<ZelkError>> ends(starts.size());
  bool read_ahead = false;
  for (std::size_t w = 0; w < starts.size(); ++w) {
    if (headers_) headers_->check_chain(starts[w]);
    for (ParentWalk walk(*this, starts[w]); walk.pending();) {
      const auto [passer, first] = passed_by.try_emplace(*walk.pending(), w);
      if (!first) {
        if (passer->second == w) ends[w] = chain_loop(*walk.pending());
        break;
      }
      try {
        pass(walk, read_ahead);
      } catch (const ZelkError& err) {
        ends[w] = err;
        break;
      }
    }
  }
  return ends;
}

void History::walk_merges(std::vector<Start> starts, const MergeLinks& links, SealIds& seen, const Enter& enter) {
  while (!starts.empty()) {
    Start start = std::move(starts.back());
    starts.pop_back();
    if (headers_) headers_->check_chain(start.id);
    for (ParentWalk walk(*this, start.id); walk.pending();) {
      if (walk.looped()) throw chain_loop(*walk.pending());
      const std::string id = *walk.pending();
      if (!seen.insert(id).second) break;
      std::optional<std::string> parent;
      try {
        parent = headers_ && walk.pass_known(*headers_) ? walk.pending() : walk.next().parent;
      } catch (const ZelkError& err) {
        if (start.merged && walk.steps() == 0 && err.kind() == ErrorKind::ObjectNotFound) {
          seen.erase(start.id);
          break;
        }
        throw;
      }
      const std::vector<std::string> merged = links.merged_tips(id, parent, [&] { return seal(id).spec_id; });
      const Next next = enter({id, parent, merged});
      if (next == Next::Done) return;
      if (next == Next::Here) break;
      for (const std::string& tip : merged) starts.push_back({tip, true});
    }
  }
}

SealIds History::reached(std::string_view start, const MergeLinks& links) {
  SealIds seen;
  walk_merges({{std::string(start)}}, links, seen, [](const Entered&) { return Next::Past; });
  return seen;
}

std::vector<std::string> History::nearest_common_ancestors(const SealIds& reached_from_a, std::string_view b,
                                                           const MergeLinks& links) {
  // The first seals of `a`'s on the walks from `b`: every seal both reach
  // is one of them or lies below one.
  std::vector<std::string> nearest;
  SealIds seen;
  walk_merges({{std::string(b)}}, links, seen, [&](const Entered& entered) {
    if (!reached_from_a.contains(entered.id)) return Next::Past;
    nearest.push_back(entered.id);
    return Next::Here;
  });
  if (nearest.size() > 1) {
    // Where merges crossed, one of them may lie below another: what any of
    // them reaches is no nearest.
    std::vector<Start> below;
    for (const std::string& id : nearest) {
      const seal::Seal& shared = seal(id);
      if (shared.parent) below.push_back({*shared.parent});
      for (std::string& tip : links.merged_tips(shared)) below.push_back({std::move(tip), true});
    }
    SealIds passed;
    walk_merges(std::move(below), links, passed, [](const Entered&) { return Next::Past; });
    std::vector<std::string> unreached;
    std::copy_if(nearest.begin(), nearest.end(), std::back_inserter(unreached),
                 [&](const std::string& id) { return !passed.contains(id); });
    // Each reaching another means the merge links loop: all of them stay.
    if (!unreached.empty()) nearest = std::move(unreached);
  }
  std::sort(nearest.begin(), nearest.end(), [&](const std::string& x, const std::string& y) {
    const Timestamp& at_x = seal(x).timestamp;
    const Timestamp& at_y = seal(y).timestamp;
    return at_x != at_y ? at_x > at_y : x < y;
  });
  return nearest;
}

SealIds History::reaching(std::string_view ancestor, const std::vector<std::string>& tips, const MergeLinks& links) {
  // What `ancestor` reaches cannot lead back to it: the walks from the tips
  // stop there, noting on the way which seals each seal above leads to.
  const SealIds below = reached(ancestor, links);
  std::unordered_map<std::string, std::vector<std::string>> entered_from;
  std::vector<Start> starts;
  for (const std::string& tip : tips) starts.push_back({tip});
  SealIds seen;
  walk_merges(std::move(starts), links, seen, [&](const Entered& entered) {
    if (below.contains(entered.id)) return Next::Here;
    if (entered.parent) entered_from[*entered.parent].push_back(entered.id);
    for (const std::string& tip : entered.merged_tips) entered_from[tip].push_back(entered.id);
    return Next::Past;
  });
  // Up from `ancestor` along those steps: the seals that reach it.
  SealIds above{std::string(ancestor)};
  for (std::vector<std::string> todo{std::string(ancestor)}; !todo.empty();) {
    const auto from = entered_from.find(todo.back());
    todo.pop_back();
    if (from == entered_from.end()) continue;
    for (const std::string& id : from->second) {
      if (above.insert(id).second) todo.push_back(id);
    }
  }
  SealIds out;
  for (const std::string& tip : tips) {
    if (above.contains(tip)) out.insert(tip);
  }
  return out;
}

namespace {

// The descents below take the seals their walks enter from one queue, the
// newest by time first, so that walks down lines that parted near their
// heads meet again soon; the times only order the work. At one time the
// higher rank goes first, then the walk started first.
struct Queued {
  Timestamp at;
  int rank;
  std::size_t walk;
  bool operator<(const Queued& other) const {
    return std::tie(at, rank, other.walk) < std::tie(other.at, other.rank, walk);
  }
};

// The search behind History::reaches: walks along parent links, one from
// each start, one down from the target and one from each merged tip a walk
// meets, all taken a seal at a time from one queue, the seal entered next
// with the newest time first.
class Descent {
 public:
  Descent(History& history, const MergeLinks& links, std::string_view target)
      : history_(history), links_(links), target_(target) {}

  bool from(const std::vector<std::string>& starts) {
    if (std::find(starts.begin(), starts.end(), target_) != starts.end()) return true;
    start(std::string(target_), Side::Below);
    for (const std::string& id : starts) {
      if (start(id, Side::From)) return true;
    }
    while (from_queued_ > 0) {
      const std::size_t next = queue_.top().walk;
      queue_.pop();
      if (step(next)) return true;
    }
    return false;
  }

 private:
  enum class Side { From, Below };  // a walk from a start, or one down from the target
  struct Walk {
    ParentWalk walk;
    Side side;
  };

  // Starts a walk at `id`; true when a walk from a start is at the target.
  bool start(std::string id, Side side) {
    walks_.push_back({ParentWalk(history_, std::move(id)), side});
    return queue(walks_.size() - 1);
  }

  // Queues walk `index` by the time of the seal it enters next; nothing
  // when its chain ends (no parent, or a seal whose file is absent). True
  // when a walk from a start is at the target.
  bool queue(std::size_t index) {
    const Walk& w = walks_[index];
    const std::optional<std::string>& pending = w.walk.pending();
    if (!pending) return false;
    if (w.side == Side::From && *pending == target_) return true;
    // Most answers come within a few seals; one that has gone far is
    // likely to go further (a head from long ago): the rest of the store
    // is read ahead, on several threads.
    if (++queued_ == kReadAheadAfter) history_.preload_seals();
    const seal::Seal* next = nullptr;
    try {
      next = &history_.seal(*pending);
    } catch (const ZelkError& err) {
      if (err.kind() != ErrorKind::ObjectNotFound) throw;
      return false;
    }
    // At one time the walk down from the target goes first: it ends the others sooner.
    queue_.push({next->timestamp, w.side == Side::Below ? 1 : 0, index});
    if (w.side == Side::From) ++from_queued_;
    return false;
  }

  // Walk `index` enters the seal it is at and goes on past it, unless a
  // walk of its side entered that seal before, or it is a walk from a
  // start and the seal lies below the target.
  bool step(std::size_t index) {
    const Side side = walks_[index].side;
    ParentWalk& walk = walks_[index].walk;
    if (side == Side::From) --from_queued_;
    if (walk.looped()) throw chain_loop(*walk.pending());
    const std::string& id = *walk.pending();
    if (!(side == Side::From ? entered_from_ : below_target_).insert(id).second) return false;
    if (side == Side::From && below_target_.contains(id)) return false;
    for (const std::string& tip : links_.merged_tips(walk.next())) {
      if (start(tip, side)) return true;
    }
    return queue(index);
  }

  History& history_;
  const MergeLinks& links_;
  std::string_view target_;
  std::deque<Walk> walks_;  // a deque: a walk stays in place while others are started
  std::priority_queue<Queued> queue_;
  static constexpr std::size_t kReadAheadAfter = 64;
  std::size_t queued_ = 0;
  std::size_t from_queued_ = 0;
  SealIds entered_from_;
  SealIds below_target_;
};

// The search behind count_apart: from each head, walks along its
// history's parent links and one from each merged tip a walk of its side
// meets, all taken a seal at a time from one queue. A side "comes to" a
// seal a walk of its side has pending and "enters" one it loads there and
// walks past; a seal is one side's alone when that side entered it and the
// other never came to it.
class Comparison {
 public:
  Comparison(const Reach& first, const Reach& second) : sides_{Side(first), Side(second)} {}

  Apart count() {
    for (std::size_t side = 0; side < 2; ++side) start(side, std::string(sides_[side].reach.head), false);
    descend(false);
    if (clocks_misled()) descend(true);
    return {alone(0), alone(1)};
  }

 private:
  struct Side {
    explicit Side(const Reach& r) : reach(r) {}
    // Unlike History::reaches, no store is read ahead: what the walks read
    // is the seals each side has alone and a few more, often a few hundred
    // in a store of many thousands.
    Reach reach;
    SealIds came_to;
    std::unordered_map<std::string, std::size_t> entered;  // by seal id: the order it was entered in
    // The seals the other side has not come to where walks of this side
    // wait, with how many wait at each.
    std::unordered_map<std::string, std::size_t> waiting_alone;
  };
  struct Walk {
    ParentWalk walk;
    std::size_t side;
    bool merged_tip;  // started at a tip a merge link names
  };

  Side& other(std::size_t side) { return sides_[1 - side]; }

  void start(std::size_t side, std::string id, bool merged_tip) {
    walks_.push_back({ParentWalk(sides_[side].reach.history, std::move(id)), side, merged_tip});
    queue(walks_.size() - 1);
  }

  void come_to(std::size_t side, const std::string& id) {
    if (!sides_[side].came_to.insert(id).second) return;
    std::unordered_map<std::string, std::size_t>& waiting = other(side).waiting_alone;
    if (const auto found = waiting.find(id); found != waiting.end()) {
      queued_alone_ -= found->second;
      waiting.erase(found);
    }
  }

  // Queues walk `index` by the time of the seal it enters next; nothing
  // when its chain ends.
  void queue(std::size_t index) {
    const Walk& w = walks_[index];
    const std::optional<std::string>& pending = w.walk.pending();
    if (!pending) return;
    Side& side = sides_[w.side];
    const seal::Seal* next = nullptr;
    try {
      next = &side.reach.history.seal(*pending);
    } catch (const ZelkError& err) {
      // A merged tip whose file is absent is no link. Any other seal that
      // cannot be loaded ends the walk, uncounted: the count so far.
      if (!(w.merged_tip && w.walk.steps() == 0 && err.kind() == ErrorKind::ObjectNotFound)) {
        come_to(w.side, *pending);
      }
      return;
    }
    come_to(w.side, *pending);
    queue_.push({next->timestamp, 0, index});
    if (!other(w.side).came_to.contains(*pending)) {
      ++side.waiting_alone[*pending];
      ++queued_alone_;
    }
  }

  std::size_t pop() {
    const std::size_t index = queue_.top().walk;
    queue_.pop();
    std::unordered_map<std::string, std::size_t>& waiting = sides_[walks_[index].side].waiting_alone;
    if (const auto found = waiting.find(*walks_[index].walk.pending()); found != waiting.end()) {
      --queued_alone_;
      if (--found->second == 0) waiting.erase(found);
    }
    return index;
  }

  // Walk `index` enters the seal it is at and goes on past it, unless a
  // walk of its side entered that seal before.
  void step(std::size_t index) {
    Walk& w = walks_[index];
    if (w.walk.looped()) throw chain_loop(*w.walk.pending());
    Side& side = sides_[w.side];
    if (!side.entered.try_emplace(*w.walk.pending(), entered_count_).second) return;
    ++entered_count_;
    for (std::string& tip : side.reach.links.merged_tips(w.walk.next())) start(w.side, std::move(tip), true);
    queue(index);
  }

  // Until every seal a walk waits at is one both sides came to; to the
  // ends of the histories with `to_the_ends`.
  void descend(bool to_the_ends) {
    while (!queue_.empty() && (to_the_ends || queued_alone_ > 0)) step(pop());
  }

  std::uint64_t alone(std::size_t side) {
    const SealIds& others = other(side).came_to;
    return static_cast<std::uint64_t>(std::count_if(sides_[side].entered.begin(), sides_[side].entered.end(),
                                                    [&](const auto& e) { return !others.contains(e.first); }));
  }

  // Whether a seal counted for one side alone is reached by the other side
  // below where its walks stopped: the seals of the other side's history
  // that its walks wait at are asked whether they reach it (a walk that
  // cannot read a seal answers no: the count so far). Were one of them to
  // reach it, one of its links in that history would lead there too, so
  // a seal whose link there leads to another such seal, entered after it,
  // need not be asked about.
  bool clocks_misled() {
    for (std::size_t side = 0; side < 2; ++side) {
      Side& walked = other(side);
      const std::vector<std::string> waiting = waiting_at(1 - side);
      if (waiting.empty()) continue;
      const std::unordered_map<std::string, const seal::Seal*> held = held_alone(side);
      for (const auto& [id, sealed] : held) {
        std::vector<std::string> links = walked.reach.links.merged_tips(*sealed);
        if (sealed->parent) links.push_back(*sealed->parent);
        const std::size_t order = sides_[side].entered.at(id);
        if (std::any_of(links.begin(), links.end(), [&](const std::string& link) {
              return held.contains(link) && sides_[side].entered.at(link) > order;
            })) {
          continue;
        }
        try {
          if (walked.reach.history.reaches(waiting, id, walked.reach.links)) return true;
        } catch (const ZelkError&) {
        }
      }
    }
    return false;
  }

  // The seals of `side` that the walks wait at.
  std::vector<std::string> waiting_at(std::size_t side) const {
    std::vector<std::string> out;
    for (std::priority_queue<Queued> rest = queue_; !rest.empty(); rest.pop()) {
      const Walk& w = walks_[rest.top().walk];
      if (w.side == side) out.push_back(*w.walk.pending());
    }
    return out;
  }

  // The seals counted for `side` alone that the other side's history
  // holds, as it holds them.
  std::unordered_map<std::string, const seal::Seal*> held_alone(std::size_t side) {
    std::unordered_map<std::string, const seal::Seal*> held;
    Side& holder = other(side);
    for (const auto& [id, order] : sides_[side].entered) {
      if (holder.came_to.contains(id)) continue;
      try {
        held.emplace(id, &holder.reach.history.seal(id));
      } catch (const ZelkError&) {
        // Not there, or not readable there: no walk of that side passes it.
      }
    }
    return held;
  }

  std::array<Side, 2> sides_;
  std::deque<Walk> walks_;  // a deque: a walk stays in place while others are started
  std::priority_queue<Queued> queue_;
  std::size_t queued_alone_ = 0;  // queued walks waiting at a seal the other side has not come to
  std::size_t entered_count_ = 0;
};

}  // namespace

bool History::reaches(const std::vector<std::string>& from, std::string_view target, const MergeLinks& links) {
  return Descent(*this, links, target).from(from);
}

Apart count_apart(const Reach& first, const Reach& second) { return Comparison(first, second).count(); }

ParentWalk::ParentWalk(History& history, std::optional<std::string> start)
    : history_(history), pending_(std::move(start)) {}

bool ParentWalk::looped() const { return pending_ && passed_.contains(*pending_); }

const seal::Seal& ParentWalk::next() {
  if (looped()) throw chain_loop(*pending_);
  const seal::Seal& current = history_.seal(*pending_);
  passed_.insert(*pending_);
  pending_ = current.parent;
  return current;
}

seal::Seal ParentWalk::take() {
  if (looped()) throw chain_loop(*pending_);
  seal::Seal current = history_.take_seal(*pending_);
  passed_.insert(*pending_);
  pending_ = current.parent;
  return current;
}

bool ParentWalk::pass_known(const seal_headers::HeaderCache& headers) {
  if (looped()) throw chain_loop(*pending_);
  std::optional<std::optional<std::string>> parent = headers.unchanged_parent(*pending_);
  if (!parent) return false;
  passed_.insert(*pending_);
  pending_ = std::move(*parent);
  return true;
}

void gather_known_chain(History& history, std::optional<std::string> start,
                        std::unordered_set<std::string>& seen, std::vector<seal::Seal>& out) {
  for (ParentWalk walk(history, std::move(start)); walk.pending() && seen.insert(*walk.pending()).second;) {
    try {
      out.push_back(walk.next());
    } catch (const ZelkError&) {
      return;
    }
  }
}

}  // namespace zelk::history
