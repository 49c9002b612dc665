#include "core/store/migrate.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>

#include "core/store/config.hpp"
#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/base/notice.hpp"
#include "core/store/version.hpp"

namespace zelk::migrate {
namespace {

namespace fs = std::filesystem;
using version::RepoVersion;

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Creates the directory and its missing parents unless something is there.
void make_directories(const fs::path& path) {
  if (fsutil::path_occupied(path)) return;
  layout::create_directories(path);
  crashpoint::reach("migrate.directory_made", path.native());
}

void create_empty_file(const fs::path& path) {
  if (!fsutil::path_occupied(path)) fsutil::write_new_file(path, "", 0666);
}

void rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw ZelkError::io(ec);
  crashpoint::reach("migrate.moved", to.native());
}

// The record as it was before this run, for a user who needs to go back.
void back_up_record(const fs::path& zelk_dir) {
  const fs::path record = zelk_dir / layout::kVersionFile;
  if (!is_plain_file(record)) return;
  fsutil::atomic_write(zelk_dir / layout::kVersionBackup, fsutil::read_file(record));
}

// Schema 0 -> 1: the directories and the head file of the single-state
// layout. An existing `config.toml` is never touched.
void step_1(const fs::path& zelk_dir) {
  static constexpr std::array<std::string_view, 8> kDirectories = {
      layout::kObjectsDir, layout::kSealsDir,  layout::kSpecsDir,     layout::kSpecHeadsDir,
      layout::kKeysDir,    layout::kAgentsDir, layout::kProposalsDir, layout::kSecurityDir};
  for (const std::string_view name : kDirectories) make_directories(zelk_dir / name);
  make_directories(zelk_dir / layout::kSecurityDir / layout::kSecurityEventsDir);
  create_empty_file(zelk_dir / layout::kHeadFile);
  std::error_code ec;
  if (fs::exists(zelk_dir / layout::kSettingsFile, ec) && !fsutil::path_occupied(zelk_dir / layout::kConfigFile)) {
    config::ProjectConfig::save({}, zelk_dir);
  }
}

// Moves `.zelk/<name>` into the main workspace unless the workspace already
// has that file. With no regular file to move (missing, a link, a
// directory), `make_fresh` creates the target instead.
template <class MakeFresh>
void move_into_workspace(const fs::path& zelk_dir, const fs::path& workspace, std::string_view name,
                         MakeFresh make_fresh) {
  const fs::path target = workspace / name;
  if (fsutil::path_occupied(target)) return;
  const fs::path source = zelk_dir / name;
  if (is_plain_file(source)) {
    rename_file(source, target);
  } else {
    make_fresh(target);
  }
}

// Each regular spec-head file moves unless the workspace has one of that
// name; links, directories and temporary files stay where they are.
void move_spec_heads(const fs::path& zelk_dir, const fs::path& workspace_heads) {
  const fs::path heads = zelk_dir / layout::kSpecHeadsDir;
  if (!fsutil::is_plain_directory(heads)) return;
  for (const std::string& name : fsutil::list_regular_files(heads)) {
    if (!fsutil::path_occupied(workspace_heads / name)) rename_file(heads / name, workspace_heads / name);
  }
  std::error_code ignored;
  fs::remove(heads, ignored);  // goes only when emptied; what stayed keeps it
}

// Schema 1 -> 2: the head, index and spec heads become the main workspace's.
void step_2(const fs::path& zelk_dir) {
  const fs::path workspace = layout::workspace_dir(zelk_dir, layout::kMainWorkspace);
  const fs::path workspace_heads = workspace / layout::kSpecHeadsDir;
  make_directories(workspace_heads);
  move_into_workspace(zelk_dir, workspace, layout::kIndexFile, [](const fs::path& target) {
    index::Index{}.save(target);
  });
  move_into_workspace(zelk_dir, workspace, layout::kHeadFile, [](const fs::path& target) {
    fsutil::write_new_file(target, "", 0666);
  });
  move_spec_heads(zelk_dir, workspace_heads);
  // The moved entries must be on disk before the record says schema 2.
  fsutil::sync_directory(workspace_heads);
  fsutil::sync_directory(workspace);
  fsutil::sync_directory(workspace.parent_path());
}

void run_step(const fs::path& zelk_dir, std::uint64_t step) {
  switch (step) {
    case 1: return step_1(zelk_dir);
    case 2: return step_2(zelk_dir);
    default:
      throw ZelkError(ErrorKind::Other, fmt::format("unknown migration step: v{} → v{}", step - 1, step));
  }
}

// Saved after every step, so that an interrupted run resumes after the last
// completed one.
void record_step(const fs::path& zelk_dir, std::uint64_t step) {
  RepoVersion record = RepoVersion::load(zelk_dir).value_or(RepoVersion::create());
  record.schema_version = static_cast<std::uint32_t>(step);
  record.last_opened_by = version::kToolVersion;
  record.last_opened_at = Timestamp::now();
  RepoVersion::save(record, zelk_dir);
}

}  // namespace

void migrate(const fs::path& zelk_dir, std::uint32_t from, std::uint32_t to) {
  if (from >= to) return;
  back_up_record(zelk_dir);
  // 64-bit so that a target of the largest schema cannot wrap the counter.
  for (std::uint64_t step = std::uint64_t{from} + 1; step <= to; ++step) {
    notice(fmt::format("zelk: migrating .zelk schema v{} → v{}", step - 1, step));
    run_step(zelk_dir, step);
    record_step(zelk_dir, step);
  }
}

}  // namespace zelk::migrate
