/*
 * Exercises KeyStore over a keys directory inside a scratch directory. ensure_master_key puts a
 * hex master key in .master once. store_agent_key then writes <id>.enc, the agent's signing seed
 * encrypted under that master key with a fresh nonce, and <id>.pub, the verifying key in hex. The
 * load calls decode these files and, for the seed, decrypt them, while has_agent looks only at the
 * .pub file. Each agent id is checked before use, and failures surface as a ZelkError whose kind
 * and display text are compared whole.
 */
#include "core/store/keystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::keystore {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Property;
using ::testing::Throws;

// A missing master file and one that is not UTF-8 give this same message.
const std::string kNotFound = "invalid input: master encryption key not found \u2014 run zelk init";
const std::string kDecryptionFailed = "invalid input: decryption failed \u2014 wrong key or corrupted data";

// Matches only a ZelkError whose kind and full display text both equal the given ones; the display
// text carries the kind's prefix, such as "invalid input: ".
auto FailsWith(ErrorKind kind, const std::string& display) {
  return Throws<ZelkError>(AllOf(Property(&ZelkError::kind, kind), Property(&ZelkError::display, display)));
}

// Masking with 07777 keeps the setuid, setgid and sticky bits too, so a 0600 result means owner
// read and write and nothing else.
mode_t permission_bits(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A deterministic key from 32 equal seed bytes, so seeds can be compared across stores; different
// fills give different keys.
crypto::SigningKey fixed_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return crypto::SigningKey(seed);
}

class KeyStoreTest : public ::testing::Test {
 protected:
  // The keys directory is made here because KeyStore refuses to create it, as
  // KeysDirectoryIsNeverCreated checks.
  KeyStoreTest() : keys_(scratch_.path() / "keys") { fs::create_directory(keys_.keys_dir()); }

  // Paths are relative to the scratch root, so "keys/" plus the name lands inside keys_dir().
  void put(const std::string& name, std::string_view bytes) const { scratch_.write(fs::path("keys") / name, bytes); }
  std::string read(const std::string& name) const { return scratch_.read(fs::path("keys") / name); }
  bool has_file(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(keys_.keys_dir() / name, ec));
  }
  // Passes the key's own verifying key, so the stored pair always matches.
  void store(std::string_view agent, const crypto::SigningKey& key) const {
    keys_.store_agent_key(agent, key, key.verifying_key());
  }

  testing::ScratchDir scratch_;
  KeyStore keys_;
};

TEST_F(KeyStoreTest, KeyPairRoundTripsWithSecretFilesPrivate) {
  keys_.ensure_master_key();
  const crypto::SigningKey key = crypto::generate_keypair();
  store("convergence", key);

  const std::string master = read(".master");
  // 64 lower-case hex characters, a 32-byte master key.
  EXPECT_EQ(master.size(), 64u);
  EXPECT_TRUE(hex::is_lower_hex(master));
  EXPECT_EQ(read("convergence.pub"), key.verifying_key().to_hex());
  const std::string enc = read("convergence.enc");
  // 120 hex characters are 60 bytes: the 12-byte nonce, the 32-byte seed and the 16-byte AES-GCM
  // tag.
  EXPECT_EQ(enc.size(), 120u);
  EXPECT_TRUE(hex::is_lower_hex(enc));
  // Only the two secret files are checked for 0600; the .pub file's mode is not checked.
  EXPECT_EQ(permission_bits(keys_.keys_dir() / ".master"), 0600u);
  EXPECT_EQ(permission_bits(keys_.keys_dir() / "convergence.enc"), 0600u);

  EXPECT_EQ(keys_.load_agent_signing_key("convergence").seed(), key.seed());
  EXPECT_EQ(keys_.load_agent_signing_key("convergence").verifying_key(), key.verifying_key());
  EXPECT_EQ(keys_.load_agent_verifying_key("convergence"), key.verifying_key());
  EXPECT_TRUE(keys_.has_agent("convergence"));
  EXPECT_FALSE(keys_.has_agent("someone-else"));
}

TEST_F(KeyStoreTest, MasterKeyIsNeverReplaced) {
  keys_.ensure_master_key();
  const std::string first = read(".master");
  keys_.ensure_master_key();
  EXPECT_EQ(read(".master"), first);
  // Whatever sits at the name counts as the master key.
  fs::remove(keys_.keys_dir() / ".master");
  put(".master", "not even hex");
  // ensure_master_key only checks that something is there and neither validates nor rewrites it.
  keys_.ensure_master_key();
  EXPECT_EQ(read(".master"), "not even hex");
}

TEST_F(KeyStoreTest, KeysDirectoryIsNeverCreated) {
  const KeyStore missing(scratch_.path() / "no-such-dir");
  EXPECT_THAT([&] { missing.ensure_master_key(); },
              Throws<ZelkError>(Property(&ZelkError::kind, ErrorKind::Io)));
  // The failing call must also not create the missing directory.
  EXPECT_FALSE(fs::exists(missing.keys_dir()));
}

TEST_F(KeyStoreTest, EachWriteDrawsAFreshNonce) {
  keys_.ensure_master_key();
  const crypto::SigningKey key = fixed_key(7);
  store("first", key);
  store("second", key);
  // The seed is identical, so any difference between the two files comes from the nonce.
  EXPECT_NE(read("first.enc"), read("second.enc"));
  EXPECT_EQ(keys_.load_agent_signing_key("first").seed(), key.seed());
  EXPECT_EQ(keys_.load_agent_signing_key("second").seed(), key.seed());
}

TEST_F(KeyStoreTest, AgentIdsAreCheckedInOrder) {
  keys_.ensure_master_key();
  struct Case {
    std::string id;
    ErrorKind kind;
    std::string display;
  };
  // Order of checks: empty first, then traversal (any slash or backslash, any "..", or "." on its
  // own), then the character rule; "../x y" breaks both and reports traversal.
  const Case refused[] = {
      {"", ErrorKind::InvalidInput, "invalid input: agent_id cannot be empty"},
      {"a/b", ErrorKind::PathTraversal, "path rejected (traversal): a/b"},
      {"a\\b", ErrorKind::PathTraversal, "path rejected (traversal): a\\b"},
      {"a..b", ErrorKind::PathTraversal, "path rejected (traversal): a..b"},
      {"..", ErrorKind::PathTraversal, "path rejected (traversal): .."},
      {"../x y", ErrorKind::PathTraversal, "path rejected (traversal): ../x y"},  // traversal checked first
      {".", ErrorKind::PathTraversal, "path rejected (traversal): ."},
      {"a b", ErrorKind::InvalidInput, "invalid input: agent_id 'a b' contains invalid characters"},
      {"a\nb", ErrorKind::InvalidInput, "invalid input: agent_id 'a\nb' contains invalid characters"},
      {std::string("a\0b", 3), ErrorKind::InvalidInput,
       "invalid input: agent_id '" + std::string("a\0b", 3) + "' contains invalid characters"},
      {"bot:1", ErrorKind::InvalidInput, "invalid input: agent_id 'bot:1' contains invalid characters"},
  };
  const crypto::SigningKey key = fixed_key(1);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.id);
    EXPECT_THAT([&] { store(c.id, key); }, FailsWith(c.kind, c.display));
    EXPECT_THAT([&] { keys_.load_agent_signing_key(c.id); }, FailsWith(c.kind, c.display));
    EXPECT_THAT([&] { keys_.load_agent_verifying_key(c.id); }, FailsWith(c.kind, c.display));
    // has_agent answers false for a bad id instead of throwing.
    EXPECT_FALSE(keys_.has_agent(c.id));
  }
  // Letters and digits of other scripts are accepted, as are underscore, hyphen, inner dots and a
  // leading dot; only a lone "." or a ".." run is refused.
  for (const std::string id : {"convergence", "bot_1.v2-x", "Agent\u00c4\u00fc", "\u0430\u0433\u0435\u043d\u0442",
                               "\u540d\u524d", "\u0663\u0664", ".hidden"}) {
    SCOPED_TRACE(id);
    store(id, key);
    EXPECT_TRUE(keys_.has_agent(id));
    EXPECT_EQ(keys_.load_agent_signing_key(id).seed(), key.seed());
  }
}

TEST_F(KeyStoreTest, SecondStoreForAnAgentIsRefused) {
  keys_.ensure_master_key();
  store("agent", fixed_key(1));
  const std::string enc = read("agent.enc");
  // Refused even though the new key differs, and the first .enc stays byte for byte.
  EXPECT_THAT([&] { store("agent", fixed_key(2)); },
              FailsWith(ErrorKind::InvalidInput, "invalid input: key for agent 'agent' already exists"));
  EXPECT_EQ(read("agent.enc"), enc);
  EXPECT_EQ(keys_.load_agent_signing_key("agent").seed(), fixed_key(1).seed());
}

TEST_F(KeyStoreTest, FailedStoreLeavesNoHalfKeyPair) {
  const fs::path dir = keys_.keys_dir();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    ErrorKind kind;
  };
  // Each case starts from a fresh directory with a master key and adds one obstacle. store must
  // then fail with the given kind while neither name holds a regular file, so a failure at the
  // .pub name leaves no .enc behind either.
  const Case cases[] = {
      {"no master key", [dir] { fs::remove(dir / ".master"); }, ErrorKind::InvalidInput},
      {"enc name occupied by a directory", [dir] { fs::create_directories(dir / "agent.enc" / "inside"); },
       ErrorKind::Io},
      // Not there for a status query, yet publishing must not replace it.
      {"pub name held by a dangling link", [dir] { fs::create_symlink("nowhere", dir / "agent.pub"); },
       ErrorKind::InvalidInput},
      {"pub name occupied by a directory", [dir] { fs::create_directory(dir / "agent.pub"); },
       ErrorKind::InvalidInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the directory keeps one case's obstacle out of the next.
    fs::remove_all(keys_.keys_dir());
    fs::create_directory(keys_.keys_dir());
    keys_.ensure_master_key();
    c.arrange();
    EXPECT_THAT([&] { store("agent", fixed_key(3)); }, Throws<ZelkError>(Property(&ZelkError::kind, c.kind)));
    EXPECT_FALSE(fs::is_regular_file(keys_.keys_dir() / "agent.enc"));
    EXPECT_FALSE(fs::is_regular_file(keys_.keys_dir() / "agent.pub"));
  }
}

TEST_F(KeyStoreTest, LeftoverEncWithoutPubIsReplaced) {
  keys_.ensure_master_key();
  // 120 zeros match the size of a real .enc, yet with no .pub the agent does not count as stored.
  put("agent.enc", std::string(120, '0'));
  EXPECT_FALSE(keys_.has_agent("agent"));
  store("agent", fixed_key(4));
  // The replaced file ends up 0600 whatever mode the leftover had.
  EXPECT_EQ(permission_bits(keys_.keys_dir() / "agent.enc"), 0600u);
  EXPECT_EQ(keys_.load_agent_signing_key("agent").seed(), fixed_key(4).seed());
}

TEST_F(KeyStoreTest, MasterKeyFileFailures) {
  const std::string key_hex(64, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> contents;  // none: no file
    std::string display;                  // empty: loads
  };
  // The hex is decoded before its length is checked. So 65 characters report odd length rather
  // than wrong length, while 62 valid characters decode to 31 bytes and report wrong length.
  // Surrounding whitespace is trimmed, and upper case is accepted.
  const Case cases[] = {
      {"missing", std::nullopt, kNotFound},
      {"not UTF-8", "\xff\xfe" + key_hex.substr(2), kNotFound},
      {"62 characters", key_hex.substr(2), "invalid input: master key has wrong length"},
      {"66 characters", key_hex + "aa", "invalid input: master key has wrong length"},
      {"odd length", key_hex + "a", "invalid input: odd-length hex string"},
      {"not hex", "zz" + key_hex.substr(2), "invalid input: invalid hex character"},
      {"surrounding whitespace", "  " + key_hex + "\n", ""},
      {"upper case", std::string(64, 'A'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(keys_.keys_dir() / ".master");
    if (c.contents) put(".master", *c.contents);
    if (c.display.empty()) {
      // Encoding back gives lower case, so the upper-case file must load the same bytes as 64
      // 'a's.
      EXPECT_EQ(hex::encode(std::span(keys_.load_master_key().bytes())), std::string(64, 'a'));
      continue;
    }
    EXPECT_THAT([&] { keys_.load_master_key(); }, FailsWith(ErrorKind::InvalidInput, c.display));
    // Every use of the master key reports the same failure.
    put("agent.enc", std::string(120, '0'));
    EXPECT_THAT([&] { keys_.load_agent_signing_key("agent"); }, FailsWith(ErrorKind::InvalidInput, c.display));
    EXPECT_THAT([&] { store("other", fixed_key(1)); }, FailsWith(ErrorKind::InvalidInput, c.display));
  }
}

TEST_F(KeyStoreTest, EncryptedKeyFileFailures) {
  keys_.ensure_master_key();
  store("agent", fixed_key(5));
  const std::string good = read("agent.enc");
  std::string flipped = good;
  // Hex position 40 is byte 20, past the 12-byte nonce in hex positions 0 to 23, so the change
  // lands in the sealed part and fails authentication.
  flipped[40] = flipped[40] == '0' ? '1' : '0';

  // A well-formed encryption of a plaintext that is not a 32-byte seed.
  const MasterKey master = keys_.load_master_key();
  const std::array<std::uint8_t, 12> nonce{};
  // 31 bytes encrypt and decrypt cleanly, so the only check left to fail is the seed length after
  // decryption.
  const std::vector<std::uint8_t> short_plain(31, 9);
  std::vector<std::uint8_t> short_blob(nonce.begin(), nonce.end());
  const auto sealed = crypto::aes256gcm_encrypt(master.bytes(), nonce, short_plain);
  short_blob.insert(short_blob.end(), sealed.begin(), sealed.end());

  struct Case {
    std::string name;
    std::optional<std::string> contents;
    std::string display;
  };
  // Unlike .master and .pub, .enc text is not trimmed: a trailing LF makes 121 characters and an
  // odd length, while CR LF makes 122 and an invalid character. 22 characters are 11 bytes, short
  // of the nonce; 24 are the nonce alone, which passes the length check and fails decryption.
  const Case cases[] = {
      {"missing", std::nullopt, "invalid input: no key found for agent 'agent'"},
      {"not UTF-8", "\xff" + good.substr(1), "invalid input: no key found for agent 'agent'"},
      {"line feed at the end", good + "\n", "invalid input: odd-length hex string"},
      {"CR LF at the end", good + "\r\n", "invalid input: invalid hex character"},
      {"22 characters", good.substr(0, 22), "invalid input: encrypted data too short"},
      {"nonce only", good.substr(0, 24), kDecryptionFailed},
      {"one character changed", flipped, kDecryptionFailed},
      {"31-byte seed", hex::encode(short_blob), "invalid input: decrypted key has wrong length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(keys_.keys_dir() / "agent.enc");
    if (c.contents) put("agent.enc", *c.contents);
    EXPECT_THAT([&] { keys_.load_agent_signing_key("agent"); }, FailsWith(ErrorKind::InvalidInput, c.display));
  }
}

TEST_F(KeyStoreTest, AnotherMasterKeyCannotDecrypt) {
  keys_.ensure_master_key();
  store("agent", fixed_key(6));
  fs::remove(keys_.keys_dir() / ".master");
  keys_.ensure_master_key();
  // A new master key gives the decryption failure, not a missing-key error.
  EXPECT_THAT([&] { keys_.load_agent_signing_key("agent"); }, FailsWith(ErrorKind::InvalidInput, kDecryptionFailed));
}

TEST_F(KeyStoreTest, PublicKeyFile) {
  const std::string good = fixed_key(8).verifying_key().to_hex();
  struct Case {
    std::string name;
    std::optional<std::string> contents;
    std::string display;  // empty: loads
  };
  // y = 2 has no x on the curve.
  const std::string off_curve = "02" + std::string(62, '0');
  // The .pub text is trimmed of spaces, tabs and line feeds, and both a wrong length and an
  // off-curve point give the same invalid public key message.
  const Case cases[] = {
      {"missing", std::nullopt, "invalid input: no public key found for agent 'agent'"},
      {"not UTF-8", "\xff" + good.substr(1), "invalid input: no public key found for agent 'agent'"},
      {"line feed at the end", good + "\n", ""},
      {"surrounded by blanks", " \t" + good + " ", ""},
      {"62 characters", good.substr(2), "invalid input: invalid public key for agent 'agent'"},
      {"not a curve point", off_curve, "invalid input: invalid public key for agent 'agent'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(keys_.keys_dir() / "agent.pub");
    if (c.contents) put("agent.pub", *c.contents);
    if (c.display.empty()) {
      EXPECT_EQ(keys_.load_agent_verifying_key("agent"), fixed_key(8).verifying_key());
    } else {
      EXPECT_THAT([&] { keys_.load_agent_verifying_key("agent"); }, FailsWith(ErrorKind::InvalidInput, c.display));
    }
  }
}

TEST_F(KeyStoreTest, HasAgentLooksOnlyAtThePublicKey) {
  put("only-enc.enc", std::string(120, '0'));
  // An .enc alone does not count, while a .pub counts even with contents that would not load.
  EXPECT_FALSE(keys_.has_agent("only-enc"));
  put("only-pub.pub", "anything");
  EXPECT_TRUE(keys_.has_agent("only-pub"));
}

TEST(KeyStoreHex, DecodesEitherCaseAndNamesTheFault) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: decodes
  };
  // hex_decode_bytes does no trimming, so " 0" fails on the space; either case decodes, with "7A"
  // giving 0x7a, and "+" is not a hex digit.
  const Case cases[] = {
      {"", {}, ""},
      {"00ff7A", {0x00, 0xff, 0x7a}, ""},
      {"abc", {}, "invalid input: odd-length hex string"},
      {"0g", {}, "invalid input: invalid hex character"},
      {"+f", {}, "invalid input: invalid hex character"},
      {" 0", {}, "invalid input: invalid hex character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(hex_decode_bytes(c.text), c.bytes);
    } else {
      EXPECT_THAT([&] { hex_decode_bytes(c.text); }, FailsWith(ErrorKind::InvalidInput, c.error));
    }
  }
}

}  // namespace
}  // namespace zelk::keystore
