#include "core/store/proposal.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <system_error>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"

namespace zelk::proposal {
namespace {

namespace fs = std::filesystem;

// Names in enum order: a value's number is the index of its name.
const std::initializer_list<std::string_view> kStatusWords = {"pending", "accepted", "rejected", "superseded"};
const std::initializer_list<std::string_view> kStatusNames = {"Pending", "Accepted", "Rejected", "Superseded"};

}  // namespace

std::string_view to_string(ProposalStatus status) { return kStatusWords.begin()[static_cast<std::size_t>(status)]; }

std::string_view display_name(ProposalStatus status) {
  return kStatusNames.begin()[static_cast<std::size_t>(status)];
}

Proposal Proposal::create(std::vector<std::string> spec_ids, std::string message, std::string proposed_by,
                          std::string strategy) {
  const Timestamp now = Timestamp::now();
  Proposal p;
  p.id = "prop-" + now.format("%Y%m%d-%H%M%S");
  p.spec_ids = std::move(spec_ids);
  p.message = std::move(message);
  p.proposed_by = std::move(proposed_by);
  p.strategy = std::move(strategy);
  p.created_at = now;
  return p;
}

json::Value Proposal::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["spec_ids"] = spec_ids;
  v["message"] = message;
  v["proposed_by"] = proposed_by;
  v["strategy"] = strategy;
  v["status"] = to_string(status);
  v["created_at"] = created_at.to_rfc3339();
  json::put_if_present(v, "resolved_at", resolved_at);
  json::put_if_present(v, "commit_hash", commit_hash);
  json::put_if_present(v, "superseded_by", superseded_by);
  return v;
}

Proposal Proposal::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  Proposal p;
  p.id = r.get<std::string>("id");
  p.spec_ids = r.get<std::vector<std::string>>("spec_ids");
  p.message = r.get<std::string>("message");
  p.proposed_by = r.get<std::string>("proposed_by");
  p.strategy = r.get<std::string>("strategy");
  p.status = static_cast<ProposalStatus>(json::decode_variant(r.require("status"), kStatusWords));
  p.created_at = r.get<Timestamp>("created_at");
  p.resolved_at = r.get_optional<Timestamp>("resolved_at");
  p.commit_hash = r.get_optional<std::string>("commit_hash");
  p.superseded_by = r.get_optional<std::string>("superseded_by");
  return p;
}

fs::path file_path(const fs::path& dir, std::string_view id) {
  ids::check_path_component(id);
  return dir / fmt::format("{}.json", id);
}

void publish_new(const fs::path& dir, Proposal& proposal) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ZelkError::io(ec);
  const std::string base = proposal.id;
  // The id is part of the content, so each candidate is rendered afresh; the
  // exclusive publish decides the race between two creators of one second.
  for (unsigned suffix = 1;; ++suffix) {
    proposal.id = suffix == 1 ? base : fmt::format("{}-{}", base, suffix);
    if (fsutil::atomic_create(file_path(dir, proposal.id), json::write_pretty(proposal.to_json()))) return;
  }
}

}  // namespace zelk::proposal
