// Seal files, heads and parents: how every operation reads and writes the
// seal chain. Seal files are written once and never replaced, heads are
// replaced whole, so readers need no lock; the writers that call these hold
// the repository lock around them.
#include <sys/stat.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/base/text.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSealSuffix = ".json";

fs::path seal_file(const fs::path& repo_dir, std::string_view id) {
  return repo_dir / layout::kSealsDir / (std::string(id) + std::string(kSealSuffix));
}

// The seal ids a prefix query could name: the stems of the seal files that
// are full ids. Leftover temporary files and anything else are passed over.
std::vector<std::string> matching_seal_ids(const fs::path& repo_dir, std::string_view query) {
  std::vector<std::string> out;
  for (const std::string& name : fsutil::list_regular_files(repo_dir / layout::kSealsDir)) {
    if (!name.ends_with(kSealSuffix)) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - kSealSuffix.size());
    if (ids::is_full_seal_id(stem) && stem.starts_with(query)) out.emplace_back(stem);
  }
  return out;
}

}  // namespace

void Repository::save_seal(const fs::path& repo_dir, const seal::Seal& seal) {
  if (!ids::is_full_seal_id(seal.id)) throw ZelkError(ErrorKind::InvalidInput, "malformed seal id: " + seal.id);
  const fs::path path = seal_file(repo_dir, seal.id);
  if (fsutil::path_occupied(path)) throw ZelkError(ErrorKind::SealExists, seal.id);
  fsutil::atomic_write(path, json::write_pretty(seal.to_json()));
}

seal::Seal Repository::load_seal(std::string_view id) const {
  // Only a full id can name a seal file; any other text (a path, a prefix)
  // is simply not found.
  if (!ids::is_full_seal_id(id)) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
  const fs::path path = seal_file(repo_dir(), id);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
  return json::parse_record<seal::Seal>(fsutil::read_utf8_file(path));
}

std::string Repository::resolve_seal_id(std::string_view query) const {
  if (!ids::is_seal_query(query)) throw ZelkError(ErrorKind::SealNotFound, std::string(query));
  if (query.size() == 64) {
    if (fsutil::path_occupied(seal_file(repo_dir(), query))) return std::string(query);
    throw ZelkError(ErrorKind::SealNotFound, std::string(query));
  }
  std::vector<std::string> candidates = matching_seal_ids(repo_dir(), query);
  if (candidates.empty()) throw ZelkError(ErrorKind::SealNotFound, std::string(query));
  if (candidates.size() > 1) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("ambiguous seal ID '{}' matches {} seals", query, candidates.size()));
  }
  return std::move(candidates.front());
}

std::optional<std::string> Repository::read_head() const {
  // A missing HEAD is a damaged workspace, not an empty one: the read's Io
  // error says so. Seals and heads are text.
  const std::string content = fsutil::read_utf8_file(workspace_dir() / layout::kHeadFile);
  const std::string_view head = text::trim(content);
  if (head.empty()) return std::nullopt;
  return std::string(head);
}

std::optional<std::string> Repository::resolve_parent(const std::optional<std::string>& spec_id) const {
  if (spec_id) {
    if (std::optional<std::string> head = read_spec_head(*spec_id)) return head;
  }
  return read_head();
}

agent::RegisteredAgent Repository::load_agent(std::string_view agent_id) const {
  std::optional<agent::RegisteredAgent> registration = agent::load_registration(repo_dir(), agent_id);
  if (!registration) throw ZelkError(ErrorKind::AgentNotFound, std::string(agent_id));
  return std::move(*registration);
}

index::Entries Repository::load_tree_index(std::string_view tree_id) const {
  return index::Index::parse_tree(objects().retrieve(tree_id)).entries;
}

}  // namespace zelk
