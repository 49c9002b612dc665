// Seal and chain verification. Every failed check is also appended to the
// security event log; the log is a record for people, so a failure to
// append never changes a verdict.
#include "core/repo/verify.hpp"

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/repo/history.hpp"
#include "core/store/history.hpp"
#include "core/store/keystore.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/security.hpp"
#include "core/store/seal.hpp"
#include "core/store/verification.hpp"

namespace zelk::verify {
namespace {

using verification::ChainVerification;
using verification::SealVerification;

using verification::FailureRecording;
using Failure = security::SealFailure;

// The verdict stands whether or not the log could take its record.
void record_failures(const Repository& repo, const std::vector<Failure>& failures, FailureRecording recording) {
  security::record_quietly([&] {
    const security::SecurityEventLogger log(repo.repo_dir());
    if (recording == FailureRecording::OncePerFailure) {
      log.emit_seal_failures_once(failures);
      return;
    }
    for (const Failure& failure : failures) {
      if (failure.kind == Failure::Kind::ChainHash) {
        log.emit_chain_hash_failure(failure.seal_id, failure.reason);
      } else {
        log.emit_authentication_failure(failure.seal_id, failure.reason);
      }
    }
  });
}

// A failure entry for a seal that has no verdict of its own: one that
// could not be loaded, or that the walk reached a second time.
SealVerification walk_failure(const std::string& id, std::string error) {
  return SealVerification{id, false, false, false, std::nullopt, std::move(error)};
}

// The seals from `start` through parent links, newest first (held by the
// history view), and the failure that ended the walk early, if any.
struct Walk {
  std::vector<const seal::Seal*> seals;
  std::optional<SealVerification> broken;
};

Walk walk_chain(history::History& view, const std::optional<std::string>& start) {
  Walk walk;
  for (history::ParentWalk parents(view, start); parents.pending();) {
    const std::string& id = *parents.pending();
    // A loop is a broken chain; stopping here keeps the walk finite.
    if (parents.looped()) {
      walk.broken = walk_failure(id, fmt::format("chain broken: cycle at seal {}", id));
      break;
    }
    try {
      walk.seals.push_back(&parents.next());
    } catch (const ZelkError& err) {
      walk.broken = walk_failure(id, fmt::format("chain broken: seal not found: {} ({})", id, err.display()));
      break;
    }
  }
  return walk;
}

// The link-check failure of a seal whose own hashes hold.
SealVerification link_failure(const SealVerification& verdict, const std::string& parent_chain_hash) {
  SealVerification failure = verdict;
  failure.error = fmt::format("parent_seal_hash doesn't match parent's chain_hash (expected {})", parent_chain_hash);
  return failure;
}

}  // namespace

SealVerification verify_seal(const Repository& repo, const seal::Seal& seal,
                             const std::optional<crypto::VerifyingKey>& key) {
  SealVerification verdict = verification::verify_seal(seal, key);
  if (verdict.error == verification::kSignatureFailed) {
    record_failures(repo, {{Failure::Kind::Authentication, seal.id, std::string(verification::kSignatureFailed)}},
                    FailureRecording::Every);
  }
  return verdict;
}

ChainVerification verify_chain_from(const Repository& repo, const std::optional<std::string>& start,
                                    const std::optional<crypto::VerifyingKey>& key) {
  history::History view = repo.history();
  return verify_chain_from(repo, view, start, key, FailureRecording::Every);
}

ChainVerification verify_chain_from(const Repository& repo, history::History& view,
                                    const std::optional<std::string>& start,
                                    const std::optional<crypto::VerifyingKey>& key, FailureRecording recording) {
  const Walk walk = walk_chain(view, start);
  ChainVerification result;
  std::vector<Failure> recorded;
  result.total_seals = walk.seals.size();
  for (std::size_t i = 0; i < walk.seals.size(); ++i) {
    const seal::Seal& seal = *walk.seals[i];
    if (verification::is_unsecured(seal)) {
      ++result.unsecured;
      continue;
    }
    const SealVerification verdict = verification::verify_seal(seal, key);
    if (!verdict.content_hash_valid || !verdict.chain_hash_valid) {
      recorded.push_back({Failure::Kind::ChainHash, seal.id, *verdict.error});
      result.failures.push_back(verdict);
      continue;
    }
    const seal::Seal* parent = i + 1 < walk.seals.size() ? walk.seals[i + 1] : nullptr;
    if (parent && parent->chain_hash && seal.parent_seal_hash != parent->chain_hash) {
      SealVerification failure = link_failure(verdict, *parent->chain_hash);
      recorded.push_back({Failure::Kind::ChainHash, seal.id, *failure.error});
      result.failures.push_back(std::move(failure));
    } else if (verdict.signature_valid == false) {
      // A forged signature on a seal the key speaks for: the chain cannot be
      // called valid.
      recorded.push_back({Failure::Kind::Authentication, seal.id, *verdict.error});
      result.failures.push_back(verdict);
    } else {
      ++result.verified;
    }
  }
  if (walk.broken) {
    recorded.push_back({Failure::Kind::ChainHash, walk.broken->seal_id, *walk.broken->error});
    result.failures.push_back(*walk.broken);
  }
  record_failures(repo, recorded, recording);
  result.valid = result.failures.empty();
  return result;
}

ChainVerification verify_chain(const Repository& repo, bool use_convergence_key) {
  const std::optional<std::string> head = repo.read_head();
  return verify_chain_from(repo, head, verification_key(repo, use_convergence_key));
}

SealVerification verify_seal(const Repository& repo, std::string_view query, bool use_convergence_key) {
  const seal::Seal seal = history::get_seal(repo, query);
  return verify_seal(repo, seal, verification_key(repo, use_convergence_key));
}

std::optional<crypto::VerifyingKey> verification_key(const Repository& repo, bool use_convergence_key) {
  if (!use_convergence_key) return std::nullopt;
  try {
    return keystore::KeyStore(layout::store_dir(repo.repo_dir(), layout::kKeysDir))
        .load_agent_verifying_key(verification::kSigningAgent);
  } catch (const ZelkError& err) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("signatures cannot be checked: the convergence verifying key could not be loaded ({})",
                                err.display()));
  }
}

}  // namespace zelk::verify
