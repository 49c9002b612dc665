#include "core/repo/seal_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ignore.hpp"
#include "core/store/keystore.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/ops/sealing.hpp"

namespace zelk::seal_writer {
namespace {

// The contents of one changed file as stored.
struct Stored {
  std::string id;
  std::uint64_t size = 0;
};

constexpr std::size_t kMaxStoreThreads = 16;
constexpr std::size_t kFilesPerStoreThread = 16;

// Reads and stores the contents of `paths`, each read now (not taken from
// the scan, which may be older). Storing an object ends in a sync, so
// several threads store at once: their waits for the disk overlap. The
// first failure is rethrown once every thread has stopped; objects stored
// by then stay, unreferenced.
std::vector<Stored> store_contents(const Repository& repo, const std::vector<const std::string*>& paths) {
  std::vector<Stored> stored(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < paths.size();) {
      try {
        const std::string content = fsutil::read_file(repo.root() / *paths[i]);
        stored[i] = {repo.objects().store(content), content.size()};
      } catch (...) {
        const std::lock_guard guard(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  const std::size_t helpers = std::min(kMaxStoreThreads, paths.size() / kFilesPerStoreThread);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: the threads running already store everything
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return stored;
}

std::optional<crypto::SigningKey> signing_key(const Repository& repo, std::string_view agent_id) {
  try {
    return keystore::KeyStore(repo.repo_dir() / layout::kKeysDir).load_agent_signing_key(agent_id);
  } catch (const ZelkError&) {
    return std::nullopt;  // no usable key: the seal is stored unsigned
  }
}

}  // namespace

state::WorkingState working_state(const Repository& repo, const index::Index& index) {
  return state::compute_state(repo.root(), index, ignore::IgnoreRules::load(repo.root()));
}

std::vector<std::optional<std::string>> apply_to_index(const Repository& repo, index::Index& index,
                                                       const std::vector<state::FileState>& entries) {
  std::vector<const std::string*> present;
  for (const state::FileState& entry : entries) {
    if (entry.status != state::FileStatus::Deleted) present.push_back(&entry.path);
  }
  std::vector<Stored> stored = store_contents(repo, present);

  std::vector<std::optional<std::string>> previous;
  previous.reserve(entries.size());
  auto next_stored = stored.begin();
  for (const state::FileState& entry : entries) {
    previous.push_back(sealing::hash_in(index.entries, entry.path));
    if (entry.status == state::FileStatus::Deleted) {
      index.remove(entry.path);
    } else {
      index.upsert(entry.path, std::move(next_stored->id), next_stored->size);
      ++next_stored;
    }
  }
  return previous;
}

std::optional<std::string> parent_chain_hash(const Repository& repo, const std::optional<std::string>& parent,
                                             std::vector<std::string>& warnings) {
  if (!parent) return std::nullopt;
  try {
    return repo.load_seal(*parent).chain_hash;
  } catch (const ZelkError& err) {
    warnings.push_back(sealing::chain_break_text(*parent, err.display()));
    return std::nullopt;
  }
}

void record(const Repository& repo, seal::Seal& sealed, const index::Index& index) {
  sealed.workspace = repo.workspace();
  sealed.secure(signing_key(repo, sealed.agent.id));
  Repository::save_seal(repo.repo_dir(), sealed);
  fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, sealed.id);
  save_index(repo, index);
}

void save_index(const Repository& repo, const index::Index& index) {
  index.save(repo.workspace_dir() / layout::kIndexFile);
}

}  // namespace zelk::seal_writer
