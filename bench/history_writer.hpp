// A repository's history written straight into its store for the
// benchmarks: objects, trees and seal files in the forms the core writes,
// but without the per-file sync of the sealing path, so that thousands of
// seals are made in seconds.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/repo/repo.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"

namespace zelk::bench {

class HistoryWriter {
 public:
  // Seals go on top of `head` (none: a history of their own).
  explicit HistoryWriter(const Repository& repo, std::optional<std::string> head = std::nullopt)
      : repo_(repo),
        head_(std::move(head)),
        parent_chain_hash_(head_ ? repo.load_seal(*head_).chain_hash : std::nullopt) {}

  // Stores `content` as a compressed object; returns its id.
  std::string object(std::string_view content) const {
    const std::string id = hash::hash_bytes(content);
    const std::filesystem::path path = repo_.objects().object_path(id);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << object::compress_object(content, object::kDefaultCompressionLevel);
    return id;
  }

  // Seals `index` (already holding the changed files' objects) on top of the
  // last seal written, with `changes` as its record; moves HEAD to it.
  std::string seal(const index::Index& index, std::vector<seal::FileChange> changes, std::string summary) {
    return seal_on_tree(object(index.tree_bytes()), {"bench-agent", seal::AgentType::Agent}, std::nullopt,
                        std::move(changes), std::move(summary));
  }

  // The same on a tree already stored, by `agent` for `spec_id`: a long
  // history over a large tree need not store the tree again for each seal.
  std::string seal_on_tree(std::string tree_id, seal::AgentIdentity agent, std::optional<std::string> spec_id,
                           std::vector<seal::FileChange> changes, std::string summary) {
    seal::Seal s = seal::Seal::create(head_, std::move(tree_id), std::move(agent), std::move(spec_id),
                                      seal::TaskStatus::Complete, std::move(changes), {}, std::move(summary), {},
                                      parent_chain_hash_);
    s.secure(std::nullopt);
    std::ofstream(layout::record_file(repo_.repo_dir() / layout::kSealsDir, s.id), std::ios::binary)
        << json::write_pretty(s.to_json());
    head_ = s.id;
    parent_chain_hash_ = s.chain_hash;
    std::ofstream(repo_.workspace_dir() / layout::kHeadFile, std::ios::binary) << s.id;
    return s.id;
  }

 private:
  const Repository& repo_;
  std::optional<std::string> head_;
  std::optional<std::string> parent_chain_hash_;
};

}  // namespace zelk::bench
