// Commit proposals: `.zelk/proposals/<id>.json`, one record per file. Filing
// a proposal supersedes the pending ones it shares a spec with, and deciding
// one moves it out of pending; both run under the repository lock, so two
// processes never decide or supersede from records the other has changed.
// Every rewrite replaces the file atomically, and a new proposal is
// published under an id no other proposal has.
#include "core/repo/proposals.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/ops/finish.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/layout.hpp"
#include "core/store/proposal.hpp"

namespace zelk::proposals {
namespace {

namespace fs = std::filesystem;
using proposal::Proposal;
using proposal::ProposalStatus;

fs::path proposals_dir(const Repository& repo) { return layout::store_dir(repo.repo_dir(), layout::kProposalsDir); }

// The proposal in the file `name` of `dir`, or the error that keeps it from
// being read or parsed.
Proposal read_proposal_file(const fs::path& dir, const std::string& name) {
  return json::parse_record<Proposal>(fsutil::read_file(dir / name));
}

// An accepted proposal goes on to be finished into git: every spec it
// names must still be there to be finished.
void check_specs_exist(const Repository& repo, const Proposal& record) {
  for (const std::string& spec_id : record.spec_ids) {
    try {
      specs::load_spec(repo, spec_id);
    } catch (const ZelkError& err) {
      if (err.kind() != ErrorKind::SpecNotFound) throw;
      throw ZelkError(ErrorKind::Other, fmt::format("proposal '{}' names spec '{}', which no longer exists",
                                                    record.id, spec_id));
    }
  }
}

void sort_newest_first(std::vector<Proposal>& proposals) {
  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const Proposal& a, const Proposal& b) { return a.created_at > b.created_at; });
}

bool shares_a_spec(const Proposal& existing, const std::set<std::string, std::less<>>& spec_ids) {
  return std::any_of(existing.spec_ids.begin(), existing.spec_ids.end(),
                     [&](const std::string& id) { return spec_ids.contains(id); });
}

// Moves a pending proposal to its decision; the write lock is held by the caller.
Proposal decide(const Repository& repo, std::string_view given, ProposalStatus decision) {
  const std::string id(text::trim(given));
  Proposal record = load_proposal(repo, id);
  if (record.status != ProposalStatus::Pending) {
    throw ZelkError(ErrorKind::Other, fmt::format("proposal '{}' is not pending (status: {})", id,
                                                  proposal::display_name(record.status)));
  }
  if (decision == ProposalStatus::Accepted) check_specs_exist(repo, record);
  record.status = decision;
  record.resolved_at = Timestamp::now();
  // An accepted proposal records that no commit has been made for it yet.
  if (decision == ProposalStatus::Accepted) record.commit_hash = std::string();
  save_proposal(repo, record);
  return record;
}

}  // namespace

Proposal create_proposal(const Repository& repo, std::vector<std::string> spec_ids, std::string message,
                         std::string proposed_by, std::string strategy) {
  for (std::string& id : spec_ids) {
    id = std::string(text::trim(id));
    ids::check_path_component(id);
  }
  finish::parse_strategy(strategy);
  Proposal created = Proposal::create(std::move(spec_ids), std::move(message), std::move(proposed_by),
                                      std::move(strategy));
  const std::set<std::string, std::less<>> covered(created.spec_ids.begin(), created.spec_ids.end());

  repo::with_write_lock(repo, [&] {
    const fs::path dir = layout::make_store_dir(repo.repo_dir(), layout::kProposalsDir);
    // Published first: the superseded records name its final id.
    proposal::publish_new(dir, created);
    for (Proposal& older : list_proposals(repo)) {
      if (older.id == created.id || older.status != ProposalStatus::Pending || !shares_a_spec(older, covered)) continue;
      older.status = ProposalStatus::Superseded;
      older.superseded_by = created.id;
      older.resolved_at = Timestamp::now();
      save_proposal(repo, older);
    }
  });
  return created;
}

std::vector<Proposal> list_proposals(const Repository& repo) {
  const fs::path dir = proposals_dir(repo);
  std::vector<Proposal> proposals;
  for (const std::string& name : fsutil::list_regular_files(dir)) {
    if (!layout::is_record_name(name)) continue;
    try {
      proposals.push_back(read_proposal_file(dir, name));
    } catch (const ZelkError& err) {
      // A damaged proposal is left out of the list; loading it names the fault.
      if (err.kind() != ErrorKind::Json) throw;
    }
  }
  sort_newest_first(proposals);
  return proposals;
}

std::vector<Proposal> load_all_proposals(const Repository& repo) {
  const fs::path dir = proposals_dir(repo);
  const fsutil::Listing listing = fsutil::list_entries(dir);
  fsutil::refuse_irregular_records(dir, listing, layout::is_record_name);
  std::vector<Proposal> proposals;
  for (const std::string& name : listing.files) {
    if (!layout::is_record_name(name)) continue;
    try {
      proposals.push_back(read_proposal_file(dir, name));
    } catch (const ZelkError& err) {
      if (err.kind() != ErrorKind::Json) throw;
      throw ZelkError::json(fmt::format("proposal file {}: {}", (dir / name).string(), err.text()));
    }
  }
  sort_newest_first(proposals);
  return proposals;
}

Proposal load_proposal(const Repository& repo, std::string_view id) {
  const std::optional<fsutil::RegularFile> file =
      fsutil::read_if_present(proposal::file_path(proposals_dir(repo), id));
  if (!file) throw ZelkError(ErrorKind::Other, fmt::format("proposal '{}' not found", id));
  try {
    return json::parse_record<Proposal>(file->bytes);
  } catch (const ZelkError& err) {
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse proposal: {}", err.text()));
  }
}

void save_proposal(const Repository& repo, const Proposal& record) {
  const fs::path dir = layout::make_store_dir(repo.repo_dir(), layout::kProposalsDir);
  fsutil::atomic_write(proposal::file_path(dir, record.id), json::write_pretty(record.to_json()));
}

Proposal accept_proposal(const Repository& repo, std::string_view id) {
  return repo::with_write_lock(repo, [&] { return decide(repo, id, ProposalStatus::Accepted); });
}

Proposal reject_proposal(const Repository& repo, std::string_view id) {
  return repo::with_write_lock(repo, [&] { return decide(repo, id, ProposalStatus::Rejected); });
}

}  // namespace zelk::proposals
