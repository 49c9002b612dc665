#include "core/store/history.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
#include "core/store/seal_links.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"

namespace zelk::history {

std::vector<std::string> Parents::links() const {
  std::vector<std::string> out = merged;
  out.insert(out.end(), made_from.begin(), made_from.end());
  return out;
}

ZelkError chain_loop(std::string_view seal_id) {
  return ZelkError(ErrorKind::Other, fmt::format("seal chain loops: seal {} is reached twice", seal_id));
}

LinkIndex::Span LinkIndex::keep(std::string_view id) {
  const Span span{static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(id.size())};
  ids_.append(id);
  return span;
}

void LinkIndex::add_named(const std::vector<spec::SealLink>& links, Kind kind) {
  for (const spec::SealLink& link : links) {
    const Span seal = keep(link.seal);
    links_.push_back({seal, keep(link.head), 0, kind});
  }
}

LinkIndex::LinkIndex(const std::vector<spec::Spec>& specs, const seal_links::Links& ledger) {
  std::size_t bytes = 0;
  const auto count = [&](const std::vector<spec::SealLink>& links) {
    for (const spec::SealLink& link : links) bytes += link.seal.size() + link.head.size();
  };
  for (const spec::Spec& record : specs) {
    for (const std::string& id : record.sealed_by) bytes += 2 * id.size();
    count(record.taken_in);
    count(record.made_from);
  }
  count(ledger.merged);
  count(ledger.made_from);
  ids_.reserve(bytes);
  for (const spec::Spec& record : specs) {
    const auto spec = static_cast<std::uint32_t>(spec_ids_.size());
    spec_ids_.push_back(record.id);
    // A seal the record names a link of: its place in the list says nothing.
    std::vector<std::string_view> named;
    for (const spec::SealLink& link : record.taken_in) named.push_back(link.seal);
    for (const spec::SealLink& link : record.made_from) named.push_back(link.seal);
    std::sort(named.begin(), named.end());
    for (std::size_t i = 1; i < record.sealed_by.size(); ++i) {
      if (std::binary_search(named.begin(), named.end(), std::string_view(record.sealed_by[i]))) continue;
      const Span seal = keep(record.sealed_by[i]);
      links_.push_back({seal, keep(record.sealed_by[i - 1]), spec, Kind::Order});
    }
    const seal_links::Links links = seal_links::of_record(record);
    add_named(links.merged, Kind::Merged);
    add_named(links.made_from, Kind::MadeFrom);
  }
  add_named(ledger.merged, Kind::Merged);
  add_named(ledger.made_from, Kind::MadeFrom);
  std::stable_sort(links_.begin(), links_.end(),
                   [&](const Link& x, const Link& y) { return text(x.seal) < text(y.seal); });
}

LinkIndex::Linked LinkIndex::linked(std::string_view id, const std::optional<std::string>& parent,
                                    const std::function<std::optional<std::string>()>& spec_of) const {
  const auto first = std::lower_bound(links_.begin(), links_.end(), id,
                                      [&](const Link& link, std::string_view seal) { return text(link.seal) < seal; });
  const auto last = std::upper_bound(first, links_.end(), id,
                                     [&](std::string_view seal, const Link& link) { return seal < text(link.seal); });
  Linked out;
  if (first == last) return out;
  // Each once: a seal may carry very many links (one that took in every
  // line of a large team), so those taken are looked up, not searched for.
  std::unordered_set<std::string_view> taken;
  taken.reserve(static_cast<std::size_t>(last - first));
  // A tip a record names stays a merged tip where it is the seal's parent
  // too: the seal took up a merge all the same.
  const auto add = [&](std::vector<std::string>& to, std::string_view other, bool named) {
    if (other == id || (!named && other == parent)) return;
    if (taken.insert(other).second) to.emplace_back(other);
  };
  // Where it stands in sealed_by lists: lists of two specs hold it, so one
  // at least is not its own and it recorded a merge; lists of one spec
  // only leave the seal's own spec to tell.
  std::optional<std::uint32_t> one_spec;
  bool one = true;
  for (auto link = first; link != last; ++link) {
    if (link->kind != Kind::Order) continue;
    add(out.merged, text(link->other), false);
    if (one_spec && *one_spec != link->spec) one = false;
    one_spec = link->spec;
  }
  if (!out.merged.empty() && one && spec_of() == spec_ids_[*one_spec]) {
    for (const std::string& other : out.merged) taken.erase(other);
    out.merged.clear();
  }
  for (auto link = first; link != last; ++link) {
    if (link->kind == Kind::Merged) add(out.merged, text(link->other), true);
  }
  for (auto link = first; link != last; ++link) {
    if (link->kind == Kind::MadeFrom) add(out.made_from, text(link->other), false);
  }
  return out;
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
  if (preloaded_) return;
  preloaded_ = true;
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
  std::function<std::vector<spec::Spec>()> read;
  std::function<seal_links::Links()> read_ledger;
  std::optional<std::filesystem::path> workspace_dir;  // none: the view reads no spec heads
  std::optional<SpecHeads> heads;
  std::optional<std::vector<spec::Spec>> records;
  std::optional<LinkIndex> links;
};

void History::read_specs_from(std::filesystem::path zelk_dir, std::filesystem::path workspace_dir) {
  specs_ = std::make_unique<SpecRecords>(SpecRecords{
      [zelk = zelk_dir] { return spec::read_all(layout::store_dir(zelk, layout::kSpecsDir)); },
      [zelk = zelk_dir] { return seal_links::load(zelk); }, std::move(workspace_dir), {}, {}, {}});
}

void History::read_specs_with(std::function<std::vector<spec::Spec>()> read,
                              std::function<seal_links::Links()> read_ledger) {
  if (!read_ledger) read_ledger = [] { return seal_links::Links{}; };
  specs_ = std::make_unique<SpecRecords>(
      SpecRecords{std::move(read), std::move(read_ledger), std::nullopt, {}, {}, {}});
}

History::SpecRecords& History::spec_records() {
  if (!specs_) throw ZelkError(ErrorKind::Other, "this history view reads no spec records");
  return *specs_;
}

const History::SpecHeads& History::spec_heads() {
  SpecRecords& r = spec_records();
  if (!r.heads) {
    if (!r.workspace_dir) throw ZelkError(ErrorKind::Other, "this history view reads no spec heads");
    SpecHeads heads;
    for (std::string& name : workspace::spec_head_names(*r.workspace_dir)) {
      std::optional<std::string> head =
          workspace::read_head_file(*r.workspace_dir / layout::kSpecHeadsDir / name);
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
  SpecRecords& r = spec_records();
  if (r.workspace_dir) spec_heads();
  if (!r.records) r.records = r.read();
  return *r.records;
}

const spec::Spec* History::find_spec(std::string_view id) {
  const std::vector<spec::Spec>& all = specs();
  const auto at = std::lower_bound(all.begin(), all.end(), id,
                                   [](const spec::Spec& record, std::string_view i) { return record.id < i; });
  return at != all.end() && at->id == id ? &*at : nullptr;
}

const LinkIndex& History::links() {
  static const LinkIndex kNone;
  if (!specs_) return kNone;  // a view of seals alone: their parent links
  SpecRecords& r = *specs_;
  if (!r.links) r.links = LinkIndex(specs(), r.read_ledger());
  return *r.links;
}

Parents History::parents(std::string_view id) {
  Parents out{passage(id).parent, {}, {}};
  LinkIndex::Linked linked = links().linked(id, out.parent, [&] { return seal(id).spec_id; });
  out.merged = std::move(linked.merged);
  out.made_from = std::move(linked.made_from);
  return out;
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

void History::pass(ParentWalk& walk) {
  if (headers_ && walk.pass_known(*headers_)) return;
  // What the cache does not know is likely more than one seal (a cache
  // not yet written, seals received in bulk): read the rest ahead.
  preload_seals();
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
  while (walk.pending()) pass(walk);
  return out;
}

std::vector<std::optional<ZelkError>> History::walk_to_ends(const std::vector<std::string>& starts) {
  std::unordered_map<std::string, std::size_t> passed_by;  // seal id -> the walk that passed it
  std::vector<std::optional<ZelkError>> ends(starts.size());
  for (std::size_t w = 0; w < starts.size(); ++w) {
    if (headers_) headers_->check_chain(starts[w]);
    for (ParentWalk walk(*this, starts[w]); walk.pending();) {
      const auto [passer, first] = passed_by.try_emplace(*walk.pending(), w);
      if (!first) {
        if (passer->second == w) ends[w] = chain_loop(*walk.pending());
        break;
      }
      try {
        pass(walk);
      } catch (const ZelkError& err) {
        ends[w] = err;
        break;
      }
    }
  }
  return ends;
}

History::Passage History::passage(std::string_view id) {
  if (headers_) {
    if (std::optional<seal_headers::HeaderCache::Known> known = headers_->unchanged(id)) {
      return {std::move(known->parent), known->time, true};
    }
  }
  const seal::Seal& sealed = seal(id);
  return {sealed.parent, sealed.timestamp, false};
}

void History::check_headers(std::string_view start) {
  if (headers_) headers_->check_chain(start);
}

namespace {

// The one walk of ancestry. Lines go down parent links, one from each
// start and one from each linked seal a line meets (History::parents), and every line is
// taken a seal at a time from one queue, the seal with the newest time
// first, so that lines that parted near their heads meet again soon. Each
// line paints the seals it enters with its colours (a question that
// compares several heads gives each its own); a line goes on with the
// colours the seal did not have yet and ends where it has none left to
// add: what lies below was walked with them. A line "comes to" the seal
// it has pending before it enters it, also one it then cannot load.
// Lines may walk several histories (a repository's and a remote's), each
// with its own links: ids are digests over the seal, so one id names one
// seal in every history that holds it.
class Descent {
 public:
  using Colours = std::uint8_t;
  struct View {
    History& history;
  };
  // A seal entered, the colours the line entering it added, and the view
  // it was entered in.
  struct Step {
    const Entered& entered;
    Colours colours;
    std::size_t view;
  };
  using Enter = std::function<Next(const Step& step)>;

  // `all`: every colour the starts will carry; `follow`: the links the
  // lines follow.
  Descent(std::vector<View> views, Colours all, Follow follow = Follow::All)
      : views_(std::move(views)), all_(all), follow_(follow), loads_(views_.size()) {}

  void start(std::string id, Colours colours, std::size_t rank, Unloadable unloadable, std::size_t view = 0,
             bool linked = false) {
    if (!linked) read_ahead_after_ += kReadAheadPerStart;
    views_[view].history.check_headers(id);
    lines_.push_back({std::move(id), colours, view, rank, unloadable, linked});
    queue(lines_.size() - 1);
  }

  // Enters the newest seal a line has pending; false once none is queued
  // or `enter` said Done.
  bool step(const Enter& enter) {
    if (heap_.empty() || done_) return false;
    const std::size_t index = pop();
    Line& line = lines_[index];
    const std::string id = *line.pending;
    Mark& mark = marks_[id];
    const Colours added = line.colours & static_cast<Colours>(~mark.entered);
    if (std::find(mark.lines.begin(), mark.lines.end(), index) != mark.lines.end()) {
      if (line.unloadable == Unloadable::EndAny) return true;
      throw chain_loop(id);
    }
    if (added == 0) return true;  // walked below with these colours already
    mark.entered |= added;
    mark.lines.push_back(index);
    line.colours = added;
    Parents parents = views_[line.view].history.parents(id);
    if (follow_ == Follow::Merges) parents.made_from.clear();
    const Next next = enter({Entered{id, parents, line.rank}, added, line.view});
    if (next == Next::Done) done_ = true;
    if (next != Next::Past) return !done_;
    const Line from = line;  // the deque may grow below
    for (const std::vector<std::string>* linked : {&parents.merged, &parents.made_from}) {
      for (const std::string& other : *linked) start(other, from.colours, from.rank, from.unloadable, from.view, true);
    }
    Line& walking = lines_[index];
    walking.pending = std::move(parents.parent);
    walking.linked = false;
    queue(index);
    return true;
  }

  // The colours the lines that came to, and that entered, seal `id` carried.
  Colours arrived(std::string_view id) const { return mark_of(id).arrived; }
  Colours entered(std::string_view id) const { return mark_of(id).entered; }
  // How many queued lines carry `colour` (one colour).
  std::size_t queued(Colours colour) const { return queued_[std::countr_zero(colour)]; }
  // How many queued lines wait at a seal that lines of every colour have
  // not all come to yet.
  std::size_t unshared() const { return unshared_; }
  // The seals the queued lines of `colour` wait at.
  std::vector<std::string> waiting(Colours colour) const {
    std::vector<std::string> out;
    for (const Queued& q : heap_) {
      if ((lines_[q.line].colours & colour) != 0) out.push_back(*lines_[q.line].pending);
    }
    return out;
  }

 private:
  struct Line {
    std::optional<std::string> pending;
    Colours colours;
    std::size_t view;
    std::size_t rank;
    Unloadable unloadable;
    bool linked;  // still at the seal a link named
  };
  struct Mark {
    Colours arrived = 0;
    Colours entered = 0;
    std::size_t waiting = 0;          // queued lines pending here
    std::vector<std::size_t> lines;   // the lines that entered it
  };
  // The newest time first; at one time the lower rank, then the line
  // queued first.
  struct Queued {
    Timestamp at;
    std::size_t rank;
    std::size_t order;
    std::size_t line;
    bool operator<(const Queued& other) const {
      return std::tie(at, other.rank, other.order) < std::tie(other.at, rank, order);
    }
  };
  // Most answers come within a few seals a start; a walk that has read
  // many more is likely to read more (a head from long ago): the rest of
  // that store is read ahead, on several threads.
  static constexpr std::size_t kReadAheadAfter = 64;
  static constexpr std::size_t kReadAheadPerStart = 2;

  const Mark& mark_of(std::string_view id) const {
    static const Mark kNone;
    const auto found = marks_.find(id);
    return found == marks_.end() ? kNone : found->second;
  }

  void arrive(Mark& mark, Colours colours) {
    const bool was_shared = mark.arrived == all_;
    mark.arrived |= colours;
    if (!was_shared && mark.arrived == all_) unshared_ -= mark.waiting;
  }

  // Queues line `index` by the time of the seal it has pending; nothing
  // when its chain ends there (no parent, or a seal it cannot load that
  // its rule lets end it).
  void queue(std::size_t index) {
    Line& line = lines_[index];
    if (!line.pending) return;
    History& history = views_[line.view].history;
    History::Passage passage;
    try {
      passage = history.passage(*line.pending);
      if (!passage.known && ++loads_[line.view] == read_ahead_after_) history.preload_seals();
    } catch (const ZelkError& err) {
      const bool absent = err.kind() == ErrorKind::ObjectNotFound;
      if (absent && line.linked) return;  // a record naming a seal this store lacks: no link
      arrive(marks_[*line.pending], line.colours);
      if (line.unloadable == Unloadable::Fail || (line.unloadable == Unloadable::EndAbsent && !absent)) throw;
      return;
    }
    Mark& mark = marks_[*line.pending];
    arrive(mark, line.colours);
    ++mark.waiting;
    if (mark.arrived != all_) ++unshared_;
    count_queued(line.colours, true);
    heap_.push_back({passage.time, line.rank, order_++, index});
    std::push_heap(heap_.begin(), heap_.end());
  }

  void count_queued(Colours colours, bool queued) {
    for (std::size_t bit = 0; bit < queued_.size(); ++bit) {
      if ((colours >> bit & 1U) == 0) continue;
      if (queued) {
        ++queued_[bit];
      } else {
        --queued_[bit];
      }
    }
  }

  std::size_t pop() {
    std::pop_heap(heap_.begin(), heap_.end());
    const std::size_t index = heap_.back().line;
    heap_.pop_back();
    count_queued(lines_[index].colours, false);
    Mark& mark = marks_[*lines_[index].pending];
    --mark.waiting;
    if (mark.arrived != all_) --unshared_;
    return index;
  }

  std::vector<View> views_;
  Colours all_;
  Follow follow_;
  std::vector<std::size_t> loads_;  // per view: seals read rather than known from the header cache
  std::size_t read_ahead_after_ = kReadAheadAfter;
  std::array<std::size_t, 8> queued_{};  // by colour bit: the queued lines that carry it
  std::deque<Line> lines_;          // a deque: a line stays in place while others are started
  std::vector<Queued> heap_;
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::unordered_map<std::string, Mark, Hash, std::equal_to<>> marks_;
  std::size_t order_ = 0;
  std::size_t unshared_ = 0;
  bool done_ = false;
};

constexpr Descent::Colours kOne = 1;

// Runs `descent` until nothing is queued or `enter` says Done.
void run(Descent& descent, const Descent::Enter& enter) {
  while (descent.step(enter)) {
  }
}

}  // namespace

void History::walk(const std::vector<WalkStart>& starts, const std::function<Next(const Entered& entered)>& enter,
                   Follow follow) {
  Descent descent({{*this}}, kOne, follow);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    descent.start(starts[i].id, kOne, i, starts[i].unloadable, 0, starts[i].linked);
  }
  run(descent, [&](const Descent::Step& step) { return enter(step.entered); });
}

SealIds History::reached(std::string_view start) {
  SealIds seen;
  walk({{std::string(start)}}, [&](const Entered& entered) {
    seen.insert(entered.id);
    return Next::Past;
  });
  return seen;
}

std::vector<std::string> History::nearest_common_ancestors(const SealIds& reached_from_a, std::string_view b) {
  // The first seals of `a`'s on the lines from `b`: every seal both reach
  // is one of them or lies below one.
  std::vector<std::string> nearest;
  walk({{std::string(b)}}, [&](const Entered& entered) {
    if (!reached_from_a.contains(entered.id)) return Next::Past;
    nearest.push_back(entered.id);
    return Next::Here;
  });
  if (nearest.size() > 1) {
    // Where merges crossed, one of them may lie below another: what any of
    // them reaches is no nearest.
    std::vector<WalkStart> below;
    for (const std::string& id : nearest) {
      Parents shared = parents(id);
      if (shared.parent) below.push_back({std::move(*shared.parent)});
      for (std::string& other : shared.links()) below.push_back({std::move(other), Unloadable::Fail, true});
    }
    SealIds passed;
    walk(below, [&](const Entered& entered) {
      passed.insert(entered.id);
      return Next::Past;
    });
    std::vector<std::string> unreached;
    std::copy_if(nearest.begin(), nearest.end(), std::back_inserter(unreached),
                 [&](const std::string& id) { return !passed.contains(id); });
    // Each reaching another means the links loop: all of them stay.
    if (!unreached.empty()) nearest = std::move(unreached);
  }
  std::sort(nearest.begin(), nearest.end(), [&](const std::string& x, const std::string& y) {
    const Timestamp& at_x = seal(x).timestamp;
    const Timestamp& at_y = seal(y).timestamp;
    return at_x != at_y ? at_x > at_y : x < y;
  });
  return nearest;
}

bool History::reaches(const std::vector<std::string>& from, std::string_view target, Follow follow) {
  if (std::find(from.begin(), from.end(), target) != from.end()) return true;
  // A line down from the target, and the lines from `from`, which end at
  // any seal it entered: the target cannot lie below a seal below it. At
  // one time the line down from the target goes first: it ends the others
  // sooner.
  constexpr Descent::Colours kBelow = 1;
  constexpr Descent::Colours kFrom = 2;
  Descent descent({{*this}}, kBelow | kFrom, follow);
  descent.start(std::string(target), kBelow, 0, Unloadable::EndAbsent);
  for (const std::string& id : from) descent.start(id, kFrom, 1, Unloadable::EndAbsent);
  bool found = false;
  const Descent::Enter enter = [&](const Descent::Step& step) {
    if (step.colours == kBelow) return Next::Past;
    if (step.entered.id == target) {
      found = true;
      return Next::Done;
    }
    return (descent.entered(step.entered.id) & kBelow) != 0 ? Next::Here : Next::Past;
  };
  while (descent.queued(kFrom) > 0 && descent.step(enter)) {
  }
  return found;
}

namespace {

// count_apart: one colour a side, each side's lines in its own history.
// A seal is one side's alone when that side entered it and the other
// never came to it; the walk stops once every queued line waits at a seal
// both sides came to.
class Comparison {
 public:
  // `unloadable`: how each side takes a seal it cannot load.
  Comparison(const Reach& first, const Reach& second, Unloadable unloadable = Unloadable::EndUnreadable)
      : reach_{&first, &second}, descent_({{first.history}, {second.history}}, kBoth), unloadable_(unloadable) {}

  Apart count() {
    compare();
    return {alone(0), alone(1)};
  }

  // Walks both sides as far as it takes to tell what each reaches alone.
  void compare() {
    for (std::size_t side = 0; side < 2; ++side) {
      descent_.start(std::string(reach_[side]->head), colour(side), 0, unloadable_, side);
    }
    descend(false);
    if (clocks_misled()) descend(true);
  }

  // The seals counted for `side` alone, in the order they were entered.
  std::vector<std::string> alone_ids(std::size_t side) const {
    std::vector<std::pair<std::size_t, const std::string*>> found;
    for (const auto& [id, order] : entered_[side]) {
      if ((descent_.arrived(id) & colour(1 - side)) == 0) found.emplace_back(order, &id);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& [order, id] : found) out.push_back(*id);
    return out;
  }

 private:
  static constexpr Descent::Colours kBoth = 3;
  static Descent::Colours colour(std::size_t side) { return static_cast<Descent::Colours>(1U << side); }

  // Until every seal a line waits at is one both sides came to; to the
  // ends of the histories with `to_the_ends`.
  void descend(bool to_the_ends) {
    const Descent::Enter enter = [&](const Descent::Step& step) {
      entered_[step.view].try_emplace(step.entered.id, entered_count_++);
      return Next::Past;
    };
    while ((to_the_ends || descent_.unshared() > 0) && descent_.step(enter)) {
    }
  }

  std::uint64_t alone(std::size_t side) const {
    return static_cast<std::uint64_t>(std::count_if(entered_[side].begin(), entered_[side].end(), [&](const auto& e) {
      return (descent_.arrived(e.first) & colour(1 - side)) == 0;
    }));
  }

  // Whether a seal counted for one side alone is reached by the other side
  // below where its lines stopped: the seals of the other side's history
  // that its lines wait at are asked whether they reach it (a line that
  // cannot read a seal answers no: the count so far). Were one of them to
  // reach it, one of its links in that history would lead there too, so a
  // seal whose link there leads to another such seal, entered after it,
  // need not be asked about.
  bool clocks_misled() {
    for (std::size_t side = 0; side < 2; ++side) {
      const Reach& walked = *reach_[1 - side];
      const std::vector<std::string> waiting = descent_.waiting(colour(1 - side));
      if (waiting.empty()) continue;
      const std::unordered_map<std::string, const seal::Seal*> held = held_alone(side);
      for (const auto& [id, sealed] : held) {
        const Parents parents = walked.history.parents(id);
        std::vector<std::string> links = parents.links();
        if (parents.parent) links.push_back(*parents.parent);
        const std::size_t order = entered_[side].at(id);
        if (std::any_of(links.begin(), links.end(), [&](const std::string& link) {
              return held.contains(link) && entered_[side].at(link) > order;
            })) {
          continue;
        }
        try {
          if (walked.history.reaches(waiting, id)) return true;
        } catch (const ZelkError&) {
        }
      }
    }
    return false;
  }

  // The seals counted for `side` alone that the other side's history
  // holds, as it holds them.
  std::unordered_map<std::string, const seal::Seal*> held_alone(std::size_t side) {
    std::unordered_map<std::string, const seal::Seal*> held;
    History& holder = reach_[1 - side]->history;
    for (const auto& [id, order] : entered_[side]) {
      if ((descent_.arrived(id) & colour(1 - side)) != 0) continue;
      try {
        held.emplace(id, &holder.seal(id));
      } catch (const ZelkError&) {
        // Not there, or not readable there: no line of that side passes it.
      }
    }
    return held;
  }

  std::array<const Reach*, 2> reach_;
  Descent descent_;
  Unloadable unloadable_;
  std::array<std::unordered_map<std::string, std::size_t>, 2> entered_;  // by side: the order each seal was entered in
  std::size_t entered_count_ = 0;
};

}  // namespace

Apart count_apart(const Reach& first, const Reach& second) { return Comparison(first, second).count(); }

SealsApart seals_apart(History& history, std::string_view first, std::string_view second, Unloadable unloadable) {
  const Reach from_first{history, first};
  const Reach from_second{history, second};
  Comparison comparison(from_first, from_second, unloadable);
  comparison.compare();
  return {comparison.alone_ids(0), comparison.alone_ids(1)};
}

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

}  // namespace zelk::history
