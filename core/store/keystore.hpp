// The signing keys of a repository, in .zelk/keys/: one master key
// (".master", 64 hex characters), and for each agent its Ed25519 verifying
// key in the clear ("<agent>.pub", 64 hex characters) and its seed encrypted
// under the master key with AES-256-GCM ("<agent>.enc", 120 hex characters:
// nonce, ciphertext, tag).
//
// Secret files are created exclusively with mode 0600 from their first
// byte. An agent's ".pub" is published last and only complete, so it marks a
// finished key pair: a failed store leaves no half pair behind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/crypto.hpp"

namespace zelk::keystore {

// Decodes hex text (either case, two characters a byte). Throws
// ZelkError::InvalidInput "odd-length hex string" or "invalid hex character".
std::vector<std::uint8_t> hex_decode_bytes(std::string_view text);

// Checks an agent id before it names a file, in this order: InvalidInput
// "agent_id cannot be empty"; PathTraversal (the id) when it contains "/",
// "\" or ".."; InvalidInput "agent_id '{id}' contains invalid characters"
// unless every character is alphanumeric (any script), "-", "." or "_";
// PathTraversal for the id ".".
void check_agent_id(std::string_view agent_id);

// The 32-byte master key; wiped from memory when destroyed.
class MasterKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit MasterKey(std::span<const std::uint8_t, kSize> bytes);
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  ~MasterKey();

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// The key store over one keys directory, which must exist (the store never
// creates it). It takes no lock: keys are written during initialization only.
class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path keys_dir);

  const std::filesystem::path& keys_dir() const { return keys_dir_; }

  // Creates ".master" from 32 fresh random bytes unless something exists at
  // that name; an existing master key is never replaced. Throws Io.
  void ensure_master_key() const;

  // Throws InvalidInput "master encryption key not found — run zelk init"
  // when ".master" cannot be read as text, the decoder's errors for its
  // trimmed text, and InvalidInput "master key has wrong length".
  MasterKey load_master_key() const;

  // Writes the agent's key pair. Throws the id checks, InvalidInput "key for
  // agent '{id}' already exists" when "<agent>.pub" exists, the master key's
  // errors, the cipher's errors and Io; on any failure after the checks,
  // whatever this call wrote is removed again.
  void store_agent_key(std::string_view agent_id, const crypto::SigningKey& signing_key,
                       const crypto::VerifyingKey& verifying_key) const;

  // Decrypts "<agent>.enc". Throws the id checks, InvalidInput "no key found
  // for agent '{id}'" (file unreadable for any reason), the decoder's errors
  // (the text is not trimmed), the master key's errors, InvalidInput
  // "encrypted data too short", Other "AES init: {}", InvalidInput "decryption
  // failed — wrong key or corrupted data", InvalidInput "decrypted key has
  // wrong length".
  crypto::SigningKey load_agent_signing_key(std::string_view agent_id) const;

  // Reads "<agent>.pub". Throws the id checks, InvalidInput "no public key
  // found for agent '{id}'" and "invalid public key for agent '{id}'".
  crypto::VerifyingKey load_agent_verifying_key(std::string_view agent_id) const;

  // True when "<agent>.pub" exists; false for ids that fail the checks.
  bool has_agent(std::string_view agent_id) const;

 private:
  std::filesystem::path key_file(std::string_view agent_id, std::string_view suffix) const;

  std::filesystem::path keys_dir_;
};

}  // namespace zelk::keystore
