#include "core/store/history.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/store/object.hpp"

namespace zelk::history {

ZelkError chain_loop(std::string_view seal_id) {
  return ZelkError(ErrorKind::Other, fmt::format("seal chain loops: seal {} is reached twice", seal_id));
}

History::History(seal_store::SealStore seals, const object::ObjectStore& objects)
    : seals_(std::move(seals)), objects_(objects) {}

const seal::Seal& History::seal(std::string_view id) {
  if (const auto it = loaded_seals_.find(id); it != loaded_seals_.end()) return it->second;
  seal::Seal loaded = seals_.load(id);
  return loaded_seals_.emplace(std::string(id), std::move(loaded)).first->second;
}

namespace {

// Reading and parsing a seal costs a few tens of microseconds, most of it
// waiting on the file system, so a few threads go far.
constexpr unsigned kMaxSealLoaders = 8;

using LoadedSeals = std::vector<std::pair<std::string, seal::Seal>>;

// Loads the seals of `ids` that `skip` does not name, taking the next
// position from `next` until none is left, into `out`. A seal that fails
// to load is passed over; a failure that is not the seal's (memory) ends
// every loader and is rethrown by the caller.
void load_seals(const seal_store::SealStore& store, const std::vector<std::string>& ids,
                const std::function<bool(const std::string&)>& skip, std::atomic<std::size_t>& next,
                LoadedSeals& out) {
  for (std::size_t i = next.fetch_add(1); i < ids.size(); i = next.fetch_add(1)) {
    if (skip(ids[i])) continue;
    try {
      out.emplace_back(ids[i], store.load(ids[i]));
    } catch (const ZelkError&) {
      // Left for seal() to read again and report, should a walk reach it.
    }
  }
}

}  // namespace

void History::preload_seals() {
  const std::vector<std::string> ids = seals_.ids();
  const unsigned loaders = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxSealLoaders);
  const std::function<bool(const std::string&)> loaded = [&](const std::string& id) {
    return loaded_seals_.contains(id);  // only read while the loaders run
  };
  std::atomic<std::size_t> next = 0;
  std::vector<LoadedSeals> found(loaders);
  std::vector<std::exception_ptr> failures(loaders);
  const auto run = [&](unsigned slot) {
    try {
      load_seals(seals_, ids, loaded, next, found[slot]);
    } catch (...) {
      failures[slot] = std::current_exception();
      next = ids.size();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned slot = 1; slot < loaders; ++slot) {
    try {
      threads.emplace_back(run, slot);
    } catch (const std::system_error&) {
      break;  // the threads already running, and this one, load the rest
    }
  }
  run(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  loaded_seals_.reserve(loaded_seals_.size() + ids.size());
  for (LoadedSeals& part : found) {
    for (auto& [id, sealed] : part) loaded_seals_.try_emplace(std::move(id), std::move(sealed));
  }
}

std::string History::resolve(std::string_view query) const { return seals_.resolve(query); }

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

bool History::on_chain(std::string_view start, std::string_view id) {
  for (ParentWalk walk(*this, std::string(start)); walk.pending();) {
    if (*walk.pending() == id) return true;
    if (walk.looped()) throw chain_loop(*walk.pending());
    try {
      walk.next();
    } catch (const ZelkError&) {
      return false;
    }
  }
  return false;
}

std::optional<std::string> History::merge_base(std::string_view a, std::string_view b) {
  std::unordered_set<std::string> on_a;
  for (ParentWalk walk(*this, std::string(a)); walk.pending();) {
    on_a.insert(*walk.pending());
    walk.next();
  }
  for (ParentWalk walk(*this, std::string(b)); walk.pending();) {
    if (on_a.contains(*walk.pending())) return walk.pending();
    walk.next();
  }
  return std::nullopt;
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
