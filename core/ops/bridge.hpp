// The git import's own records and rules: what an import reports, the
// checks its input passes before git is touched, and the warning a seal
// carries when tree entries could not be imported safely. The repository
// operation that imports (core/repo/bridge.cpp) does the reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace zelk::seal {
struct AgentIdentity;
}

namespace zelk::bridge {

// The reference an import resolves when the caller names none.
inline constexpr std::string_view kDefaultRef = "HEAD";

// One import: the commit's full id, the reference as given, the seal made
// for it and the number of files that seal records.
struct ImportResult {
  std::string git_commit;
  std::string git_ref;
  std::string seal_id;
  std::uint64_t files_imported = 0;

  bool operator==(const ImportResult&) const = default;
  json::Value to_json() const;
};

// InvalidInput unless the reference has 1 to 512 bytes.
void check_git_ref(std::string_view ref);

// The agent's id rules, and InvalidInput for "convergence": that id signs
// only the system's own convergence seals.
void check_agent(const seal::AgentIdentity& agent);

// The project's directory inside the git work tree, "/" separated; empty
// when the project is the work tree's top. Both paths are resolved first.
// Bridge when the project lies outside the work tree.
std::string project_subdir(const std::filesystem::path& project_root, const std::filesystem::path& workdir);

// The seal warning for `skipped` tree entries left out of an import.
std::string skipped_entries_text(std::size_t skipped);

// The seal summary of an import of `commit_id`.
std::string import_summary(std::string_view commit_id);

}  // namespace zelk::bridge
