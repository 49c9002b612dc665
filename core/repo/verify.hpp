// The verification family of the repository's operations: seals and chains
// checked for their hashes, links and signatures. Findings are results,
// never errors; each failed check is also recorded in the security event
// log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/crypto.hpp"
#include "core/store/verification.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}
namespace seal {
struct Seal;
}

namespace verify {

// The verdict on one seal; `key` checks the signatures of seals made by
// the convergence agent only.
verification::SealVerification verify_seal(const Repository& repo, const seal::Seal& seal,
                                           const std::optional<crypto::VerifyingKey>& key);
// verify_seal on the seal a query names (history::get_seal); its errors.
verification::SealVerification verify_seal(const Repository& repo, std::string_view query, bool use_convergence_key);
// The chain from `start` through parent links; a seal that cannot be
// loaded or is reached twice ends the walk as a failure. Every failure is
// recorded.
verification::ChainVerification verify_chain_from(const Repository& repo, const std::optional<std::string>& start,
                                                  const std::optional<crypto::VerifyingKey>& key);
// The same through a history view the caller already loads seals with,
// recording failures as `recording` says.
verification::ChainVerification verify_chain_from(const Repository& repo, history::History& view,
                                                  const std::optional<std::string>& start,
                                                  const std::optional<crypto::VerifyingKey>& key,
                                                  verification::FailureRecording recording);
// verify_chain_from the workspace head; read_head's error.
verification::ChainVerification verify_chain(const Repository& repo, bool use_convergence_key);
// The key a verification asked for: none unless `use_convergence_key`,
// else the convergence agent's verifying key. A key that cannot be loaded
// is a ZelkError saying so: a signature check asked for never silently
// does not run.
std::optional<crypto::VerifyingKey> verification_key(const Repository& repo, bool use_convergence_key);

}  // namespace verify
}  // namespace zelk
