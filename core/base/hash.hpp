// SHA-256 as lowercase hex: the name of every stored object, every scanned
// working-tree file and every seal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::hash {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string hash_bytes(std::string_view bytes);

// Incremental SHA-256 for contents read in pieces (large files are never
// held whole just to be hashed).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest as 64 lowercase hex characters; the hasher is spent afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk::hash
