// Upgrading an older `.zelk` layout to the current schema, one step at a
// time: 0 -> 1 fills in the directories and files of the single-state
// layout, 1 -> 2 moves the head, index and spec heads into the workspace
// "main". The opener runs it under the repository lock.
//
// Every action of a step happens only when its target is missing (and, for
// a move, its source is a regular file), so a run that was interrupted is
// finished by the next one; the record's schema is saved after each step.
// Files are moved by rename within `.zelk`, never copied through a link.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zelk::migrate {

// Migrates `zelk_dir` from schema `from` to schema `to`. Nothing happens
// when `from` is not below `to`. Otherwise `version.toml` (when present) is
// backed up to `version.toml.bak`, and each step S announces itself with
// "zelk: migrating .zelk schema v{S-1} → v{S}" on the notice stream, runs,
// and saves the record at schema S. Io for file-system failures; Other
// "unknown migration step: v{} → v{}" for a step past the current schema;
// the record's load and save errors. Completed steps are not undone.
void migrate(const std::filesystem::path& zelk_dir, std::uint32_t from, std::uint32_t to);

}  // namespace zelk::migrate
