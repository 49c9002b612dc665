// `.zelk/convergence_state.json`: when all specs last converged cleanly
// into the working tree. Overlap detection after a seal reads it to tell
// work done since then from work already converged.
//
// The file is one pretty-printed object with the single key
// "last_converged_at", an RFC 3339 UTC time written with the offset
// "+00:00" and the fewest fraction digits (0, 3, 6 or 9) that hold it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/time.hpp"

namespace zelk::convergence_state {

// The file's bytes for a convergence at `at`.
std::string file_bytes(Timestamp at);

// Replaces `<repo_dir>/convergence_state.json` atomically. Io.
void save(const std::filesystem::path& repo_dir, Timestamp at);

// The time the file records; none when it is missing or unreadable, is not
// JSON, or its "last_converged_at" is not an RFC 3339 text (any offset,
// taken as UTC). Never fails.
std::optional<Timestamp> load_last_converged_at(const std::filesystem::path& repo_dir);

}  // namespace zelk::convergence_state
