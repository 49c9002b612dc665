#include "core/store/keystore.hpp"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hex.hpp"
#include "core/base/text.hpp"

namespace zelk::keystore {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kSecretMode = 0600;

// Clears a buffer that held secret bytes when it goes out of scope, on
// every path out.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { explicit_bzero(buffer_.data(), buffer_.size()); }

 private:
  Buffer& buffer_;
};

ZelkError invalid(std::string message) {
  return ZelkError(ErrorKind::InvalidInput, std::move(message));
}

// True when a status query of `path` (following links) succeeds.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A key file's text, or nullopt when it cannot be read as UTF-8 text for
// whatever reason: callers report one fixed message for all of them.
std::optional<std::string> read_text(const fs::path& path) {
  try {
    return fsutil::read_file(path, {.utf8 = true});
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

bool allowed_in_agent_id(char32_t c) {
  return text::is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_';
}

// nonce || ciphertext || tag of the signing key's seed, as hex.
std::string encrypt_seed(const MasterKey& master, const crypto::SigningKey& signing_key) {
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce;
  crypto::fill_random(nonce);
  const std::vector<std::uint8_t> sealed = crypto::aes256gcm_encrypt(master.bytes(), nonce, signing_key.seed());
  std::vector<std::uint8_t> blob(nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return hex::encode(blob);
}

}  // namespace

std::vector<std::uint8_t> hex_decode_bytes(std::string_view text) {
  if (text.size() % 2 != 0) throw invalid("odd-length hex string");
  std::optional<std::vector<std::uint8_t>> bytes = hex::decode(text);
  if (!bytes) throw invalid("invalid hex character");
  return std::move(*bytes);
}

void check_agent_id(std::string_view agent_id) {
  if (agent_id.empty()) throw invalid("agent_id cannot be empty");
  if (agent_id.find_first_of("/\\") != std::string_view::npos || agent_id.find("..") != std::string_view::npos) {
    throw ZelkError(ErrorKind::PathTraversal, std::string(agent_id));
  }
  for (char32_t c : text::to_scalars(agent_id)) {
    if (!allowed_in_agent_id(c)) throw invalid(fmt::format("agent_id '{}' contains invalid characters", agent_id));
  }
  // "." passes the character rule but names the directory itself.
  if (agent_id == ".") throw ZelkError(ErrorKind::PathTraversal, std::string(agent_id));
}

MasterKey::MasterKey(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

MasterKey::~MasterKey() { explicit_bzero(bytes_.data(), bytes_.size()); }

KeyStore::KeyStore(fs::path keys_dir) : keys_dir_(std::move(keys_dir)) {}

fs::path KeyStore::key_file(std::string_view agent_id, std::string_view suffix) const {
  check_agent_id(agent_id);
  std::string name(agent_id);
  name += suffix;
  return keys_dir_ / name;
}

void KeyStore::ensure_master_key() const {
  const fs::path path = keys_dir_ / layout::kMasterKeyFile;
  if (present(path)) return;
  std::array<std::uint8_t, MasterKey::kSize> key;
  const WipeOnExit wipe_key(key);
  crypto::fill_random(key);
  std::string text = hex::encode(key);
  const WipeOnExit wipe_text(text);
  try {
    fsutil::write_new_file(path, text, kSecretMode);
  } catch (const ZelkError& e) {
    // Created by someone else since the check above: it stands.
    if (e.io_code() != std::errc::file_exists) throw;
  }
}

MasterKey KeyStore::load_master_key() const {
  std::optional<std::string> text = read_text(keys_dir_ / layout::kMasterKeyFile);
  if (!text) throw invalid("master encryption key not found \u2014 run zelk init");
  const WipeOnExit wipe_text(*text);
  std::vector<std::uint8_t> bytes = hex_decode_bytes(text::trim(*text));
  const WipeOnExit wipe_bytes(bytes);
  if (bytes.size() != MasterKey::kSize) throw invalid("master key has wrong length");
  return MasterKey(std::span<const std::uint8_t, MasterKey::kSize>(bytes.data(), MasterKey::kSize));
}

void KeyStore::store_agent_key(std::string_view agent_id, const crypto::SigningKey& signing_key,
                               const crypto::VerifyingKey& verifying_key) const {
  const fs::path pub = key_file(agent_id, layout::kPublicKeySuffix);
  const fs::path enc = key_file(agent_id, layout::kSecretKeySuffix);
  const auto already_exists = [&] { return invalid(fmt::format("key for agent '{}' already exists", agent_id)); };
  if (present(pub)) throw already_exists();
  const std::string enc_text = encrypt_seed(load_master_key(), signing_key);
  // Without its ".pub" an ".enc" is the leftover of a store that never
  // finished; no finished key pair owns it.
  ::unlink(enc.c_str());
  fsutil::write_new_file(enc, enc_text, kSecretMode);
  // The ".pub" goes last and appears only complete: it is what makes the
  // pair exist, so a failure here must take the ".enc" back.
  bool published = false;
  try {
    published = fsutil::atomic_create(pub, verifying_key.to_hex());
  } catch (const ZelkError&) {
    ::unlink(enc.c_str());
    throw;
  }
  if (!published) {
    ::unlink(enc.c_str());
    throw already_exists();
  }
}

crypto::SigningKey KeyStore::load_agent_signing_key(std::string_view agent_id) const {
  const std::optional<std::string> text = read_text(key_file(agent_id, layout::kSecretKeySuffix));
  if (!text) throw invalid(fmt::format("no key found for agent '{}'", agent_id));
  const std::vector<std::uint8_t> blob = hex_decode_bytes(*text);
  const MasterKey master = load_master_key();
  if (blob.size() < crypto::kGcmNonceSize) throw invalid("encrypted data too short");
  const std::span<const std::uint8_t> all(blob);
  std::optional<std::vector<std::uint8_t>> seed =
      crypto::aes256gcm_decrypt(master.bytes(), all.first(crypto::kGcmNonceSize), all.subspan(crypto::kGcmNonceSize));
  if (!seed) throw invalid("decryption failed \u2014 wrong key or corrupted data");
  const WipeOnExit wipe_seed(*seed);
  if (seed->size() != crypto::SigningKey::kSeedSize) throw invalid("decrypted key has wrong length");
  return crypto::SigningKey(std::span<const std::uint8_t, crypto::SigningKey::kSeedSize>(seed->data(), seed->size()));
}

crypto::VerifyingKey KeyStore::load_agent_verifying_key(std::string_view agent_id) const {
  const std::optional<std::string> text = read_text(key_file(agent_id, layout::kPublicKeySuffix));
  if (!text) throw invalid(fmt::format("no public key found for agent '{}'", agent_id));
  std::optional<crypto::VerifyingKey> key = crypto::verifying_key_from_hex(text::trim(*text));
  if (!key) throw invalid(fmt::format("invalid public key for agent '{}'", agent_id));
  return *key;
}

bool KeyStore::has_agent(std::string_view agent_id) const {
  try {
    return present(key_file(agent_id, layout::kPublicKeySuffix));
  } catch (const ZelkError&) {
    return false;  // an id no key file can have names no agent with a key
  }
}

}  // namespace zelk::keystore
