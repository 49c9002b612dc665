/*
 * Reads and writes proposal records through one field table, kFields, which fixes both the JSON
 * key order and which optionals are left out, and names each status by its position in two word
 * lists. create() takes the id and created_at from a single clock reading. publish_new() then
 * claims a file name by exclusive creation, stepping through numbered suffixes until one is free.
 */
#include "core/store/proposal.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <system_error>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json_fields.hpp"

namespace zelk::proposal {
namespace {

namespace fs = std::filesystem;

// Names in enum order: a value's number is the index of its name.
const std::initializer_list<std::string_view> kStatusWords = {"pending", "accepted", "rejected", "superseded"};
// Kept in the same order as kStatusWords, so one enum index picks the matching word in either
// list.
const std::initializer_list<std::string_view> kStatusNames = {"Pending", "Accepted", "Rejected", "Superseded"};

// Keys are written in this order; status goes through kStatusWords, and the three OmitWhenEmpty
// optionals are dropped when they hold nothing.
const auto kFields = json::Fields(
    json::field("id", &Proposal::id),
    json::field("spec_ids", &Proposal::spec_ids),
    json::field("message", &Proposal::message),
    json::field("proposed_by", &Proposal::proposed_by),
    json::field("strategy", &Proposal::strategy),
    json::word_field("status", &Proposal::status, kStatusWords),
    json::field("created_at", &Proposal::created_at),
    json::field("resolved_at", &Proposal::resolved_at, json::Stored::OmitWhenEmpty),
    json::field("commit_hash", &Proposal::commit_hash, json::Stored::OmitWhenEmpty),
    json::field("superseded_by", &Proposal::superseded_by, json::Stored::OmitWhenEmpty));

}  // namespace

// The enum's number is the index itself, with no search: Accepted (1) gives "accepted".
std::string_view to_string(ProposalStatus status) { return kStatusWords.begin()[static_cast<std::size_t>(status)]; }

std::string_view display_name(ProposalStatus status) {
  return kStatusNames.begin()[static_cast<std::size_t>(status)];
}

Proposal Proposal::create(std::vector<std::string> spec_ids, std::string message, std::string proposed_by,
                          std::string strategy) {
  const Timestamp now = Timestamp::now();
  Proposal p;
  // Formatted from the same reading as created_at below, so the id and the timestamp always agree
  // to the second.
  p.id = "prop-" + now.format("%Y%m%d-%H%M%S");
  p.spec_ids = std::move(spec_ids);
  p.message = std::move(message);
  p.proposed_by = std::move(proposed_by);
  p.strategy = std::move(strategy);
  p.created_at = now;
  return p;
}

json::Value Proposal::to_json() const { return kFields.write(*this); }

Proposal Proposal::from_json(const json::Value& value) { return kFields.read(value, json::UnknownKeys::Ignore); }

fs::path file_path(const fs::path& dir, std::string_view id) {
  ids::check_path_component(id);
  return dir / fmt::format("{}.json", id);
}

void publish_new(const fs::path& dir, Proposal& proposal) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ZelkError::io(ec);
  // The unsuffixed id is kept here because proposal.id is overwritten on every attempt; candidates
  // run base, base-2, base-3 and so on.
  const std::string base = proposal.id;
  // The id is part of the content, so each candidate is rendered afresh; the
  // exclusive publish decides the race between two creators of one second.
  for (unsigned suffix = 1;; ++suffix) {
    proposal.id = suffix == 1 ? base : fmt::format("{}-{}", base, suffix);
    // A taken name moves on to the next suffix; on return, proposal.id holds the name actually
    // written, which is also the id inside the file.
    if (fsutil::atomic_create(file_path(dir, proposal.id), json::write_pretty(proposal.to_json()))) return;
  }
}

}  // namespace zelk::proposal
