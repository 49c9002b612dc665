// Verdicts of seal verification: what sealing stored in a seal (content
// hash, chain hash, signature) recomputed and compared, for one seal and
// for a chain walked from a head. Verdicts are values, never errors: a
// damaged history is a finding to report, not a failure of the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/json_fwd.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"

namespace zelk::verification {

// The only agent whose seals are checked against the repository's
// verifying key: it is that agent's key, so a seal of any other agent
// would fail for a reason that says nothing about its integrity.
inline constexpr std::string_view kSigningAgent = agent::kConvergenceAgent;

// How a verification records the failures it finds in the security event
// log: each one every time (a verification asked for), or only those that
// are not already the last event recorded about their seal (a report that
// verifies the chain on every call, which would otherwise grow the log by
// the same findings again and again).
enum class FailureRecording : std::uint8_t { Every, OncePerFailure };

struct SealVerification {
  std::string seal_id;
  bool content_hash_valid = false;
  bool chain_hash_valid = false;
  bool signature_present = false;
  std::optional<bool> signature_valid;  // null when no check was made
  std::optional<std::string> error;     // the first problem found
  bool operator==(const SealVerification&) const = default;
  // Every key in field order; absent values as null.
  json::Value to_json() const;
};

struct ChainVerification {
  std::uint64_t total_seals = 0;
  std::uint64_t verified = 0;
  std::uint64_t unsecured = 0;
  std::vector<SealVerification> failures;  // newest first, then a broken link
  bool valid = true;                        // failures is empty
  bool operator==(const ChainVerification&) const = default;
  json::Value to_json() const;
};

// Whether the seal predates hashing (no content or no chain hash).
bool is_unsecured(const seal::Seal& seal);

// Recomputes the seal's content and chain hashes and, when `key` is given
// and the seal is a signed seal of kSigningAgent, checks its signature over
// the stored content hash. `error` is the first of: content hash mismatch,
// chain hash mismatch, failed signature. An unsecured seal gives "seal
// missing crypto fields" without recomputing anything. Never fails.
SealVerification verify_seal(const seal::Seal& seal, const std::optional<crypto::VerifyingKey>& key);

// The error of a verdict whose hashes hold but whose signature check failed.
inline constexpr std::string_view kSignatureFailed = "signature verification failed";

}  // namespace zelk::verification
