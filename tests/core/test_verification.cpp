/*
 * Tests seal verification. verify_seal checks one seal's content hash, its chain hash and, when
 * given a verifying key, its signature. verify_chain checks every seal a repository holds, counts
 * those verified, lists failures and logs a security event for a forged signature. make_seal
 * builds a completed seal that continues a parent's chain when one is given and has secure fill in
 * its crypto fields with the given key.
 */
#include "core/repo/verify.hpp"
#include "core/store/verification.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/fsutil.hpp"
#include "core/store/keystore.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/security.hpp"
#include "core/store/seal.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::verification {
namespace {

// Passing the parent's id and chain hash links the new seal to it; with no parent both are absent
// and the seal starts a chain.
seal::Seal make_seal(std::string agent_id, const std::optional<seal::Seal>& parent,
                     const std::optional<crypto::SigningKey>& key) {
  seal::Seal s = seal::Seal::create(parent ? std::optional(parent->id) : std::nullopt, std::string(64, 'a'),
                                    {std::move(agent_id), seal::AgentType::Agent}, std::nullopt,
                                    seal::TaskStatus::Complete, {}, {}, "work", {},
                                    parent ? parent->chain_hash : std::nullopt);
  s.secure(key);
  return s;
}

// In this table the signature is judged only for the convergence agent and only when a key is
// given, and signature_present holds for every seal, the legacy one too. Changing the summary
// breaks only the content hash, and changing the stored chain hash breaks only the chain check. A
// seal without a chain hash fails both, with no signature verdict.
TEST(VerificationVerifySeal, TableOfSealsKeysAndSigners) {
  const crypto::SigningKey key = crypto::generate_keypair();
  const crypto::SigningKey other_key = crypto::generate_keypair();
  const seal::Seal signed_conv = make_seal("convergence", std::nullopt, key);
  const seal::Seal forged_conv = make_seal("convergence", std::nullopt, other_key);
  const seal::Seal signed_bot = make_seal("bot", std::nullopt, other_key);
  // Each variant copies the signed seal and changes one field, so it keeps the original signature
  // and shows which check catches that change.
  seal::Seal edited = signed_conv;
  edited.summary = "changed";
  seal::Seal bad_chain = signed_conv;
  bad_chain.chain_hash = std::string(64, '0');
  seal::Seal legacy = signed_conv;
  legacy.chain_hash.reset();

  struct Case {
    const char* name;
    // A reference to the seals above, which outlive the table.
    const seal::Seal& seal;
    bool with_key;
    bool content_ok, chain_ok;
    std::optional<bool> signature_valid;
    std::optional<std::string> error_prefix;
  };
  const Case cases[] = {
      {"good signature", signed_conv, true, true, true, true, std::nullopt},
      {"no key, no check", signed_conv, false, true, true, std::nullopt, std::nullopt},
      {"forged signature", forged_conv, true, true, true, false, "signature verification failed"},
      {"other agent not checked", signed_bot, true, true, true, std::nullopt, std::nullopt},
      {"edited content", edited, true, false, true, true, "content_hash mismatch: expected "},
      {"edited chain hash", bad_chain, true, true, false, true, "chain_hash mismatch: expected " + *signed_conv.chain_hash},
      {"legacy", legacy, true, false, false, std::nullopt, "seal missing crypto fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SealVerification v =
        verify_seal(c.seal, c.with_key ? std::optional(key.verifying_key()) : std::nullopt);
    EXPECT_EQ(v.seal_id, c.seal.id);
    EXPECT_EQ(v.content_hash_valid, c.content_ok);
    EXPECT_EQ(v.chain_hash_valid, c.chain_ok);
    EXPECT_TRUE(v.signature_present);
    EXPECT_EQ(v.signature_valid, c.signature_valid);
    if (c.error_prefix) {
      ASSERT_TRUE(v.error);
      EXPECT_TRUE(v.error->starts_with(*c.error_prefix)) << *v.error;
    } else {
      EXPECT_EQ(v.error, std::nullopt);
    }
  }
}

// Each test gets a fresh repository in its own scratch directory. convergence_key reads the
// signing key the repository keeps for the convergence agent.
class VerificationChain : public ::testing::Test {
 protected:
  void SetUp() override { repo_ = Repository::init(dir_.path()); }

  crypto::SigningKey convergence_key() const {
    return keystore::KeyStore(repo_->repo_dir() / layout::kKeysDir).load_agent_signing_key("convergence");
  }
  // Saves the seal and moves the head file to it, so the seal committed last becomes the head.
  void commit(const seal::Seal& s) const {
    Repository::save_seal(repo_->repo_dir(), s);
    fsutil::atomic_write(repo_->workspace_dir() / layout::kHeadFile, s.id);
  }
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& e : security::SecurityEventLogger(repo_->repo_dir()).read_events()) out.push_back(e.event_type);
    return out;
  }

  // dir_ is declared before repo_, so the directory is built first and destroyed last.
  testing::ScratchDir dir_;
  std::unique_ptr<Repository> repo_;
};

// The second seal continues the first one's chain but is signed with a fresh key, so only it
// fails: two seals, one verified, one failure and a single authentication_failure event.
TEST_F(VerificationChain, ForgedConvergenceSignatureNeverLeavesTheChainValid) {
  const seal::Seal first = make_seal("convergence", std::nullopt, convergence_key());
  commit(first);
  const seal::Seal forged = make_seal("convergence", first, crypto::generate_keypair());
  commit(forged);
  const auto key = verify::verification_key(*repo_, true);
  ASSERT_TRUE(key);

  const ChainVerification result = verify::verify_chain(*repo_, true);
  EXPECT_EQ(result.total_seals, 2u);
  EXPECT_EQ(result.verified, 1u);
  EXPECT_FALSE(result.valid);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].seal_id, forged.id);
  EXPECT_EQ(result.failures[0].signature_valid, false);
  EXPECT_EQ(result.failures[0].error, std::string(kSignatureFailed));
  EXPECT_EQ(event_types(), std::vector<std::string>{"authentication_failure"});

  // The genuine seal alone passes, signature included.
  const SealVerification genuine = verify::verify_seal(*repo_, first, key);
  EXPECT_EQ(genuine.signature_valid, true);
  // With false no key is used, so the forged seal passes as well.
  EXPECT_TRUE(verify::verify_chain(*repo_, false).valid);  // no key: signatures are not checked
}

}  // namespace
}  // namespace zelk::verification
