// The seal: the immutable unit of history. An agent (or a person) records a
// set of file changes at one moment, pointing at the tree of all tracked
// files, its parent seal and the spec it was made for.
//
// The id is the SHA-256 of the seal's compact JSON with an empty id, so key
// order, nulls and omissions of to_json() are binding byte for byte.
// Lifecycle: create() gives a provisional id; secure() adds the content and
// chain hashes and an optional signature and derives the final id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::seal {

enum class AgentType : std::uint8_t { Human, Agent };
enum class TaskStatus : std::uint8_t { InProgress, Complete, Blocked };
enum class ChangeType : std::uint8_t { Added, Modified, Deleted };

// Serialized strings: "human"/"agent"; "in-progress"/"complete"/"blocked";
// "added"/"modified"/"deleted". Parsing accepts exactly these.
std::string_view to_string(AgentType value);
std::string_view to_string(TaskStatus value);
std::string_view to_string(ChangeType value);
std::optional<TaskStatus> task_status_from_string(std::string_view text);

// The workspace of a seal file that names none.
std::string default_workspace();

// Who made a seal. Unknown keys are refused on read.
struct AgentIdentity {
  std::string id;
  AgentType agent_type = AgentType::Agent;

  bool operator==(const AgentIdentity&) const = default;
  json::Value to_json() const;
  template <class Out>
  void write_json(Out& out) const;
  static AgentIdentity from_json(const json::Value& value);
};

// One changed path. Hashes are object ids; old is none for an added path,
// new is none for a deleted one. Unknown keys are refused on read.
struct FileChange {
  std::string path;
  ChangeType change_type = ChangeType::Modified;
  std::optional<std::string> old_hash;
  std::optional<std::string> new_hash;

  bool operator==(const FileChange&) const = default;
  json::Value to_json() const;
  template <class Out>
  void write_json(Out& out) const;
  static FileChange from_json(const json::Value& value);
};

// The test and lint report of a seal. Unknown keys are refused on read.
struct Verification {
  std::optional<std::uint32_t> tests_passed;
  std::optional<std::uint32_t> tests_failed;
  bool linted = false;

  bool operator==(const Verification&) const = default;
  json::Value to_json() const;
  template <class Out>
  void write_json(Out& out) const;
  static Verification from_json(const json::Value& value);
};

// The convergence that ran after sealing; attached only to the seal handed
// back to the caller, never stored. Unknown keys are ignored on read.
struct SealConvergenceResult {
  bool attempted = false;
  bool succeeded = false;
  std::uint64_t files_merged = 0;
  std::uint64_t overlaps_detected = 0;
  std::vector<std::string> specs_involved;
  std::optional<std::string> message;  // written only when present

  bool operator==(const SealConvergenceResult&) const = default;
  json::Value to_json() const;
  template <class Out>
  void write_json(Out& out) const;
  static SealConvergenceResult from_json(const json::Value& value);
};

struct Seal {
  std::string id;
  std::optional<std::string> parent;           // written as null when none
  Timestamp timestamp;
  std::string tree;
  AgentIdentity agent;
  std::optional<std::string> spec_id;          // written as null when none
  TaskStatus status = TaskStatus::InProgress;
  std::vector<FileChange> changes;
  Verification verification;
  std::string summary;
  std::vector<std::string> warnings;
  // The four below are written only when present.
  std::optional<std::string> parent_seal_hash;
  std::optional<std::string> content_hash;
  std::optional<std::string> chain_hash;
  std::optional<std::string> signature;
  std::string workspace = default_workspace();
  std::optional<SealConvergenceResult> convergence;  // written only when present

  // A new seal stamped with the current time, workspace "main", no hashes,
  // and its provisional id. Cannot fail.
  static Seal create(std::optional<std::string> parent, std::string tree, AgentIdentity agent,
                     std::optional<std::string> spec_id, TaskStatus status,
                     std::vector<FileChange> changes, Verification verification,
                     std::string summary, std::vector<std::string> warnings,
                     std::optional<std::string> parent_seal_hash);

  // Sets content_hash and chain_hash, signs the content hash text when a key
  // is given (else the signature is left as it is), then derives the final id
  // from everything else. Call once, right before the seal is stored.
  void secure(const std::optional<crypto::SigningKey>& signing_key);

  // SHA-256 hex of the compact JSON of this seal with `id` emptied.
  std::string compute_id() const;

  bool operator==(const Seal&) const = default;
  // Keys in field order, with the nulls and omissions above. Compact and
  // pretty text are json::write_compact / write_pretty of this value.
  json::Value to_json() const;
  // The same object with its changes made one at a time as they are
  // written (it refers to this seal): the form the seal file, the id, the
  // content hash and results are written from, so that a seal of many files
  // never holds its changes as JSON values all at once.
  json::StreamedObject to_streamed_json() const;
  // The members above, written once for every form: to a json::TextWriter
  // it gives the compact text of to_json() without building the values (a
  // log of thousands of seals reaches Python as that text), to a
  // json::ValueBuilder to_json() itself. The records above write
  // themselves the same way.
  template <class Out>
  void write_json(Out& out) const;
  // Unknown top-level keys are ignored and dropped; missing warnings read as
  // empty, a missing workspace as "main"; timestamps with any offset are
  // converted to UTC. Throws ZelkError::Json.
  static Seal from_json(const json::Value& value);
};

// The seal in the text of a seal file as this system writes it (the
// members in their order, every string printable ASCII without escapes, no
// member it does not write): read directly, several times faster than
// through the strict reader, which every walk of a long history would pay
// for each seal. None for any other text, valid or not: that is left to
// from_json through the strict reader, which decides and words every error.
// What this reads, that reader reads the same.
std::optional<Seal> scan_written(std::string_view text);

// The compact JSON object from which a seal's content hash is computed: the
// fields that describe the work (parent, timestamp, tree, agent, spec_id,
// status, changes, verification, summary, warnings, parent_seal_hash), every
// one always present, absent values as null. Id, hashes, signature,
// workspace and convergence are left out.
std::string canonical_bytes(const Seal& seal);
// BLAKE3 hex of canonical_bytes(seal), hashed piece by piece without the
// text ever held whole: the content hash a seal is secured with and checked
// against.
std::string canonical_hash(const Seal& seal);

}  // namespace zelk::seal
