// Seal files, heads and parents: how every operation reads and writes the
// seal chain. Seal files are written once and never replaced, heads are
// replaced whole, so readers need no lock; the writers that call these hold
// the repository lock around them.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/repo/specs.hpp"
#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/history.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_store.hpp"
#include "core/base/text.hpp"

namespace zelk {
void Repository::save_seal(const std::filesystem::path& repo_dir, const seal::Seal& seal) {
  seal_store::SealStore::of_repository(repo_dir).save(seal);
}

seal::Seal Repository::load_seal(std::string_view id) const { return seal_store::SealStore::of_repository(repo_dir()).load(id); }

std::string Repository::resolve_seal_id(std::string_view query) const {
  return seal_store::SealStore::of_repository(repo_dir()).resolve(query);
}

history::History Repository::history() const {
  history::History view(seal_store::SealStore::of_repository(repo_dir()), objects());
  view.read_specs_from(repo_dir(), workspace_dir());
  return view;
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
  history::History view = history();
  return seal_writer::parent_head(*this, view, spec_id).id;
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
