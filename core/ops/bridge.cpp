#include "core/ops/bridge.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/ids.hpp"
#include "core/store/seal.hpp"

namespace zelk::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRefBytes = 512;

// A path as the file system resolves it; as given when that fails, so a
// comparison still has something to compare.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.lexically_normal() : out.lexically_normal();
}

}  // namespace

json::Value ImportResult::to_json() const {
  json::Value v = json::Value::object();
  v["git_commit"] = git_commit;
  v["git_ref"] = git_ref;
  v["seal_id"] = seal_id;
  v["files_imported"] = files_imported;
  return v;
}

void check_git_ref(std::string_view ref) {
  if (ref.empty() || ref.size() > kMaxRefBytes) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("git ref must be 1-512 chars, got {}", ref.size()));
  }
}

void check_agent(const seal::AgentIdentity& agent) { agent::check_caller_agent_id(agent.id); }

std::string project_subdir(const fs::path& project_root, const fs::path& workdir) {
  const fs::path project = resolved(project_root);
  const fs::path top = resolved(workdir);
  const fs::path relative = project.lexically_relative(top);
  // Anything but a path downward would map the tree's files elsewhere than
  // where the work tree holds them.
  if (relative.empty() || *relative.begin() == "..") {
    throw ZelkError(ErrorKind::Bridge, fmt::format("project {} is not inside the git work tree {}",
                                                   project.string(), top.string()));
  }
  if (relative == ".") return {};
  std::string out = relative.generic_string();
  while (out.ends_with('/')) out.pop_back();
  return out == "." ? std::string() : out;
}

std::string skipped_entries_text(std::size_t skipped) {
  return fmt::format(
      "GIT_IMPORT_SKIPPED: {} git tree entr{} not imported (a name that is not UTF-8, \".\", \"..\" or \".git\")",
      skipped, skipped == 1 ? "y" : "ies");
}

std::string import_summary(std::string_view commit_id) {
  return fmt::format("bridge import from git {}", ids::short_id(commit_id));
}

}  // namespace zelk::bridge
