// The proposal: a request to commit a set of specs with a message and a
// strategy, later accepted, rejected or superseded. One record per file,
// `.zelk/proposals/<id>.json`, pretty JSON with keys in field order and the
// absent optionals left out; the Python dict is made from to_json() too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::proposal {

enum class ProposalStatus : std::uint8_t { Pending, Accepted, Rejected, Superseded };

std::string_view to_string(ProposalStatus status);     // "pending", ...
std::string_view display_name(ProposalStatus status);  // "Pending", ...

struct Proposal {
  std::string id;  // "prop-" and the creation time as %Y%m%d-%H%M%S, maybe with a "-N" suffix
  std::vector<std::string> spec_ids;
  std::string message;
  std::string proposed_by;
  std::string strategy;
  ProposalStatus status = ProposalStatus::Pending;
  Timestamp created_at;
  std::optional<Timestamp> resolved_at;
  std::optional<std::string> commit_hash;
  std::optional<std::string> superseded_by;

  // A Pending proposal whose id and created_at come from one clock reading.
  static Proposal create(std::vector<std::string> spec_ids, std::string message, std::string proposed_by,
                         std::string strategy);

  bool operator==(const Proposal&) const = default;
  json::Value to_json() const;
  // Unknown keys are ignored; optionals accept null. Throws ZelkError::Json.
  static Proposal from_json(const json::Value& value);
};

// `<dir>/<id>.json`, after checking that the id is one plain path component
// (ZelkError::PathTraversal otherwise).
std::filesystem::path file_path(const std::filesystem::path& dir, std::string_view id);

// Writes a new proposal into `dir` (created when missing) without ever
// replacing another one: when `<id>.json` is taken, the first free id of
// "<id>-2", "<id>-3", ... is used. The file is published whole, so the id is
// settled before anything can refer to it; `proposal.id` is updated to it.
void publish_new(const std::filesystem::path& dir, Proposal& proposal);

}  // namespace zelk::proposal
