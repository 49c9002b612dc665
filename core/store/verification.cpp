/*
 * Checks a seal's stored hashes and signature, and turns the results for one seal and for a whole
 * chain into JSON. verify_seal recomputes the content hash and the chain hash from the parent's
 * hash, compares them with what the seal carries, and checks the signature only when a key is
 * given.
 */
#include "core/store/verification.hpp"

#include <fmt/format.h>

#include "core/base/json.hpp"

namespace zelk::verification {

json::Value SealVerification::to_json() const {
  json::Value v = json::Value::object();
  v["seal_id"] = seal_id;
  v["content_hash_valid"] = content_hash_valid;
  v["chain_hash_valid"] = chain_hash_valid;
  v["signature_present"] = signature_present;
  // Null when verify_seal did not check the signature: no key, no signature, or a seal by another
  // agent.
  v["signature_valid"] = signature_valid ? json::Value(*signature_valid) : json::Value(nullptr);
  v["error"] = error ? json::Value(*error) : json::Value(nullptr);
  return v;
}

json::Value ChainVerification::to_json() const {
  json::Value v = json::Value::object();
  v["total_seals"] = total_seals;
  v["verified"] = verified;
  v["unsecured"] = unsecured;
  json::Value list = json::Value::array();
  for (const SealVerification& failure : failures) list.push_back(failure.to_json());
  v["failures"] = std::move(list);
  v["valid"] = valid;
  return v;
}

bool is_unsecured(const seal::Seal& seal) { return !seal.content_hash || !seal.chain_hash; }

SealVerification verify_seal(const seal::Seal& seal, const std::optional<crypto::VerifyingKey>& key) {
  // Both hash flags start false, so an unsecured seal reports them invalid along with its error.
  SealVerification result{seal.id, false, false, seal.signature.has_value(), std::nullopt, std::nullopt};
  if (is_unsecured(seal)) {
    result.error = "seal missing crypto fields";
    return result;
  }
  const std::string content_hash = seal::canonical_hash(seal);
  const std::string chain_hash = crypto::compute_chain_hash(seal.parent_seal_hash, *seal.content_hash);
  result.content_hash_valid = content_hash == *seal.content_hash;
  result.chain_hash_valid = chain_hash == *seal.chain_hash;
  if (key && seal.signature && seal.agent.id == kSigningAgent) {
    result.signature_valid = crypto::verify_signature(*seal.content_hash, *seal.signature, *key);
  }
  // Only the first failure is named, in this order: content hash, then chain hash, then signature.
  // A signature left unchecked (nullopt) is no failure.
  if (!result.content_hash_valid) {
    result.error = fmt::format("content_hash mismatch: expected {}", content_hash);
  } else if (!result.chain_hash_valid) {
    result.error = fmt::format("chain_hash mismatch: expected {}", chain_hash);
  } else if (result.signature_valid == false) {
    result.error = std::string(kSignatureFailed);
  }
  return result;
}

}  // namespace zelk::verification
