// History: the read side of the seal chain for one operation.
//
// A History is made at the start of an operation and dropped at its end. It
// loads each seal and each tree at most once however often the operation
// asks for them (walks that share their older part, a diff that needs a
// seal's tree and its parent's), and it is the one place where parent links
// are followed. It is not shared between threads or kept between calls:
// every operation sees the files as they are when it runs.
//
// The cycle rule, the same for every walk: a seal id met a second time on
// one walk means the parent links loop (ids are digests over the parent id,
// so only edited files can do that). The walk fails with ZelkError::Other
// "seal chain loops: seal <id> is reached twice" instead of running forever;
// a caller whose result records failures (verification) asks looped()
// before stepping and records it instead.
//
// Every walk of ancestry asks one accessor for a seal's parents
// (parents(): its parent and the links the records keep, LinkIndex); the
// log and verification walk the parent links alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/time.hpp"
#include "core/store/index.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_store.hpp"

namespace zelk::object {
class ObjectStore;
}

namespace zelk::seal_headers {
class HeaderCache;
}

namespace zelk::spec {
struct Spec;
struct SealLink;
}

namespace zelk::seal_links {
struct Links;
}

namespace zelk::history {

class ParentWalk;

// The error of a walk that meets `seal_id` a second time.
ZelkError chain_loop(std::string_view seal_id);

using SealIds = std::unordered_set<std::string>;

// The links between seals beside their parent links, read once per call
// from every spec record and the store's ledger (core/store/seal_links):
//
// - Merges: the seal that took up an applied merge, with each tip it
//   merged. Records name them (taken_in); older records keep them only as
//   an order: the seal that records an applied merge enters the sealed_by
//   of each spec whose work it merged right after that spec's tip, so a
//   seal that stands in the sealed_by of a spec it was not made for
//   recorded a merge, and the entry just before it is a tip it merged. A
//   seal listed only by its own spec recorded no merge (the seal before it
//   there may be work its spec left behind by a restore). The union of two
//   clones' records can put another seal of the spec before it: where a
//   record names a seal's links, that and not the order counts.
// - Made from: a seal with the HEAD seal its working tree came from, where
//   its parent does not reach it.
//
// A link counts only where the walking store holds the seal it names.
class LinkIndex {
 public:
  LinkIndex() = default;  // no links: the parent links alone
  LinkIndex(const std::vector<spec::Spec>& specs, const seal_links::Links& ledger);

  // What seal `id`, whose parent is `parent`, took in besides it: each
  // once, itself left out, and its parent too but as a tip a record names
  // (the seal took up a merge whatever its parent). Its spec is asked of `spec_of`
  // only where the order of the records leaves it open (every list that
  // holds the seal, beside its parent, is of one spec: its own or
  // another's).
  struct Linked {
    std::vector<std::string> merged;
    std::vector<std::string> made_from;
  };
  Linked linked(std::string_view id, const std::optional<std::string>& parent,
                const std::function<std::optional<std::string>()>& spec_of) const;

 private:
  enum class Kind : std::uint8_t { Order, Merged, MadeFrom };
  // One seal standing after another in a spec's sealed_by, or a seal a
  // record names a link of: the ids are spans of `ids_`, one string for
  // all of them, so that the records of a long history cost a few
  // allocations.
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  struct Link {
    Span seal;
    Span other;              // the seal before it in the list, or the one it names
    std::uint32_t spec = 0;  // index into spec_ids_ (Order only)
    Kind kind = Kind::Order;
  };
  std::string_view text(Span span) const { return std::string_view(ids_).substr(span.at, span.size); }
  Span keep(std::string_view id);
  void add_named(const std::vector<spec::SealLink>& links, Kind kind);

  std::string ids_;
  std::vector<std::string> spec_ids_;
  std::vector<Link> links_;  // by seal id
};

// A seal's parents: the parent its record names, and the seals its links
// name (LinkIndex).
struct Parents {
  std::optional<std::string> parent;
  std::vector<std::string> merged;
  std::vector<std::string> made_from;

  // merged, then made_from.
  std::vector<std::string> links() const;
};

// Which links a walk follows: all of them (ancestry: what a seal's work
// holds), or the parent and merge links alone (what a spec's own line
// holds: its seals and the merges that joined it).
enum class Follow : std::uint8_t { All, Merges };

// How a walk of ancestry takes a seal it comes to but cannot load. A
// merged tip whose file is absent is no link under every rule.
enum class Unloadable : std::uint8_t {
  Fail,           // any failure fails the walk: a history that must be whole
  EndAbsent,      // a seal whose file is absent ends that line (a chain cut short); damage fails the walk
  EndUnreadable,  // any seal that cannot be loaded ends that line; a loop fails the walk
  EndAny,         // anything unreadable, and a loop, ends that line: heads that record the past
};

// Where a walk of ancestry starts, and how it takes what it cannot load.
struct WalkStart {
  std::string id;
  Unloadable unloadable = Unloadable::Fail;
  bool linked = false;  // named by a link: absent, it is no link
};

// What a walk does at a seal it enters: go on past it, stop there (its
// parents stay unwalked unless reached another way), or end the whole
// walk.
enum class Next { Past, Here, Done };

// A seal a walk enters: its id, the parents the walk follows from it, and
// the start whose line came to it.
struct Entered {
  const std::string& id;
  const Parents& parents;
  std::size_t start;
};

class History {
 public:
  // `objects` serves the trees and must outlive the History.
  History(seal_store::SealStore seals, const object::ObjectStore& objects);
  History(History&&) noexcept;
  History& operator=(History&&) = delete;
  ~History();

  // Keeps the header of every seal this view reads from now on in the
  // header cache at `cache_file` (seal_headers), which chain() with a limit
  // and walk_to_ends then walk through; save_headers() writes what was
  // learned. For a repository's own seals only.
  void remember_headers(const std::filesystem::path& cache_file);
  void save_headers() const;

  const seal_store::SealStore& seals() const { return seals_; }

  // The spec records and the seal-link ledger of the store at `zelk_dir`
  // and the spec heads of its workspace whose record directory is
  // `workspace_dir`, for the calls below. For a repository's own view.
  void read_specs_from(std::filesystem::path zelk_dir, std::filesystem::path workspace_dir);
  // The spec records `read` gives, and the links `read_ledger` gives beside
  // them (none without it), for a view of a store as a call sees it apart
  // from its files (a remote's, its records checked as they are read; this
  // repository's as a pull's spec merge will leave it): it has no spec
  // heads.
  void read_specs_with(std::function<std::vector<spec::Spec>()> read,
                       std::function<seal_links::Links()> read_ledger = {});
  // The spec records and spec heads as this view first read them: each
  // file read once however often the call asks (spec::read_all's and the
  // head files' errors, which are not remembered). Unlike seals and trees,
  // they change; a call reads them before it writes, and one that moves
  // heads forgets them (forget_spec_heads), so that what it asks after
  // comes from the files. The heads are read before the records: a seal
  // moves its spec's head before it enters the spec's record, so a record
  // read after a head is never older.
  const std::vector<spec::Spec>& specs();
  // The record of exactly `id` among specs(); null when there is none.
  const spec::Spec* find_spec(std::string_view id);
  // Each spec head file (workspace::spec_head_names) with the seal it names
  // (none when blank), ascending by name.
  using SpecHeads = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const SpecHeads& spec_heads();
  // The head of spec `name` among spec_heads(); none when it has none.
  std::optional<std::string> spec_head(std::string_view name);
  void forget_spec_heads();

  // The parents of seal `id`: its parent (passage()) and what the links
  // that specs() and the ledger keep name (LinkIndex), each link to a seal
  // this store holds or not: the walks decide. passage()'s errors, and
  // those of reading the records and the ledger (read once per view).
  Parents parents(std::string_view id);

  // The seal of exactly `id`, loaded on the first request; SealStore::load's
  // errors (a failed load is not remembered: asking again reads again).
  // The reference stays valid for the History's lifetime.
  const seal::Seal& seal(std::string_view id);
  // The same seal moved out of the history rather than copied, for a caller
  // that keeps it and asks the history for it no more: should anyone ask
  // again, it is read again.
  seal::Seal take_seal(std::string_view id);
  // Loads every seal the store lists, on a few threads, ahead of a walk
  // over much of the history, which then reads no file one after another.
  // Each is parsed as seal() parses it. A seal that does not load is left
  // out, so that asking for it reads it again and fails as it would have.
  // The store is listed and read so once per view: the walks of one call
  // ask for it as often as they go far.
  void preload_seals();
  // The full id a query names: SealStore::resolve.
  std::string resolve(std::string_view query) const;
  // The path map of tree object `tree_id`, loaded on the first request; the
  // object store's errors, Json. Valid for the History's lifetime.
  const index::Entries& tree(std::string_view tree_id);
  // The tree of seal `id`: tree(seal(id).tree).
  const index::Entries& seal_tree(std::string_view id);

  // The seals from `start` through parent links, newest first; empty for no
  // start. The first load error or loop ends it with that error.
  std::vector<seal::Seal> chain(const std::optional<std::string>& start);
  // The same list with each seal taken (take_seal) rather than copied.
  std::vector<seal::Seal> take_chain(const std::optional<std::string>& start);
  // The newest `limit` seals of chain(start), with chain's errors: every
  // seal of the chain is still known to load, but past the limit a seal
  // the header cache knows unchanged is passed without reading its file.
  std::vector<seal::Seal> chain(const std::optional<std::string>& start, std::size_t limit);

  // Walks from each of `starts` along parent links to the end of its
  // chain, passing each seal once over all the walks: one that reaches a
  // seal an earlier walk passed ends there. Seals are passed as chain()
  // passes those past its limit (through the header cache, else read).
  // For each start, what ended its walk early: chain_loop for a seal it
  // reached twice, the load error of a seal that cannot be read (a missing
  // one included); none when it reached a seal without parent or one
  // passed before.
  std::vector<std::optional<ZelkError>> walk_to_ends(const std::vector<std::string>& starts);

  // Every question of ancestry is asked of one walk: through parents(),
  // the newest seal by time first, so that lines that parted
  // near their heads meet again soon; the times only order the work, and a
  // clock that ran backwards costs walking further, never the answer. A
  // seal reached twice is entered once; the parent links looping fail with
  // chain_loop (a line started EndAny ends there). A link names a seal
  // from a record, which may lead back to a seal the walk already holds
  // (lists joined out of order by a peer's sync): that line ends there, as
  // at any seal it holds. A link counts only where this store holds the
  // seal it names: a linked seal whose file is absent is no link. What else
  // cannot be loaded is taken as its start's Unloadable says. `follow`
  // says which links the walk follows.
  //
  // Enters, once each, the seals `starts` reach, newest first; at one
  // time the line of the earlier start first, then the line queued first.
  void walk(const std::vector<WalkStart>& starts, const std::function<Next(const Entered& entered)>& enter,
            Follow follow = Follow::All);
  // `start` and every seal it reaches (Unloadable::Fail).
  SealIds reached(std::string_view start);
  // The nearest common ancestors of the work that reaches `reached_from_a`
  // (reached(a), or the union of several such sets) and `b`: the
  // seals both reach that no other seal both reach descends from. One
  // where the histories only forked; several where merges crossed. Ordered
  // by the choice of a base among them: the newest by timestamp first, the
  // smaller id first among equal times. Empty when they share no seal; `a`
  // alone when `b` reaches it, `b` alone when `a` reaches it.
  std::vector<std::string> nearest_common_ancestors(const SealIds& reached_from_a, std::string_view b);
  // Whether one of `from` is `target` or reaches it, answered near where
  // their lines part rather than at the ends of the chains: the lines from
  // `from` end at any seal the line down from `target` entered, below
  // which `target` cannot lie. A seal whose file is absent ends its line,
  // as the end of its chain, and `target` is reached only where this store
  // holds it. `follow` says which links the lines follow.
  bool reaches(const std::vector<std::string>& from, std::string_view target, Follow follow = Follow::All);

  // What the one walk needs of a seal to pass it: its parent and time,
  // from the header cache where it knows the file unchanged (`known`: the
  // seal was not read), else from the seal loaded (seal()'s errors).
  struct Passage {
    std::optional<std::string> parent;
    Timestamp time;
    bool known = false;
  };
  Passage passage(std::string_view id);
  // Lets passage() answer from the header cache for the chain from
  // `start`, as far as the cache knows it (HeaderCache::check_chain);
  // nothing without a cache.
  void check_headers(std::string_view start);

 private:
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  template <class T>
  using ById = std::unordered_map<std::string, T, Hash, std::equal_to<>>;

  // Moves `walk` past its pending seal without keeping it: through the
  // header cache, else by loading it, every seal of the store read ahead
  // the first time the cache does not know one.
  void pass(ParentWalk& walk);

  struct SpecRecords;
  SpecRecords& spec_records();
  const LinkIndex& links();

  seal_store::SealStore seals_;
  const object::ObjectStore& objects_;
  std::unique_ptr<SpecRecords> specs_;
  std::unique_ptr<seal_headers::HeaderCache> headers_;
  // Each seal on the heap: a long history's seals are moved about (read
  // ahead on several threads, gathered, taken) as pointers.
  ById<std::unique_ptr<seal::Seal>> loaded_seals_;
  ById<index::Entries> loaded_trees_;
  bool preloaded_ = false;
};

// A head and the history it is walked in: that history's seals, through
// their parents as it reads them. Seal ids are digests over the seal, so
// one id names one seal in every history that holds it.
struct Reach {
  History& history;
  std::string_view head;
};

// How many seals one head reaches that the other does not, each way.
struct Apart {
  std::uint64_t first_only = 0;
  std::uint64_t second_only = 0;
};

// The seals `first` reaches that `second` does not, and the other way
// round, counted near where the lines part rather than at the ends of the
// chains: the walks of both sides go together, the newest seal by time
// first, and stop once every seal still ahead of them is reached by both;
// what lies below is shared (the spec records that hold the links
// below it are taken to agree). The times only order the work: when a
// seal counted for one side alone is one the other side's history holds,
// the walks where the other side stopped are asked whether they reach it,
// and if one does (a clock ran backwards) both sides are walked to their
// ends. A seal that cannot be loaded ends the walk that came to it,
// uncounted, but the other side still meets it there; a merged tip whose
// file is absent is no link. The parent links looping fail with
// chain_loop.
Apart count_apart(const Reach& first, const Reach& second);

// The seals `first` reaches that `second` does not, and the other way
// round, in one history, found as count_apart finds them, each list newest
// first (the order the walk entered them in). What cannot be loaded is
// taken as `unloadable` says.
struct SealsApart {
  std::vector<std::string> first_only;
  std::vector<std::string> second_only;
};
SealsApart seals_apart(History& history, std::string_view first, std::string_view second, Unloadable unloadable);

// One walk along parent links, newest first, loading through a History.
//
//   ParentWalk walk(history, head);
//   while (walk.pending()) use(walk.next());
//
// A caller that stops early (at a seal it knows, at a failed load) simply
// stops calling next(); a load error leaves the walk where it was.
class ParentWalk {
 public:
  ParentWalk(History& history, std::optional<std::string> start);

  // The id the next step loads; none once a seal without parent was passed.
  const std::optional<std::string>& pending() const { return pending_; }
  // Whether pending() was already passed on this walk (the links loop).
  bool looped() const;
  // Loads pending(), moves to its parent and returns the seal. chain_loop
  // when looped(); the History's load errors. Requires pending().
  const seal::Seal& next();
  // next(), with the seal taken out of the History (History::take_seal).
  seal::Seal take();
  // Moves past pending() without loading it when `headers` knows its file
  // unchanged since it was read (its parent then comes from there); false,
  // staying where it was, for any other seal. chain_loop when looped().
  bool pass_known(const seal_headers::HeaderCache& headers);
  // The number of seals next() has returned.
  std::size_t steps() const { return passed_.size(); }

 private:
  History& history_;
  std::optional<std::string> pending_;
  std::unordered_set<std::string> passed_;
};

}  // namespace zelk::history
