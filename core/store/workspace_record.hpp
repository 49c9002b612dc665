// What a workspace keeps beside its index while a change is under way and
// the next call under the repository lock takes up (the applied-merge
// record, the sealing record): one JSON file each, whose damage is told
// with the way out of it, and which is removed as itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"

namespace zelk::workspace_record {

// The error of the record `what` at `path` that is there but cannot be
// read (`err`, from reading or parsing it): Json naming the file, what is
// wrong with its bytes and that restoring a seal removes it; else Io
// saying what stands there (a link, a FIFO, a directory) or why it cannot
// be read, with the way out.
ZelkError damaged(const std::filesystem::path& path, std::string_view what, const ZelkError& err);

// The record `what` of type `Record` (json::parse_record) at `path`; none
// when nothing is there. One that is there but cannot be read is damage,
// never absence: damaged()'s error.
template <class Record>
std::optional<Record> load(const std::filesystem::path& path, std::string_view what) {
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
    if (!file) return std::nullopt;
    return json::parse_record<Record>(file->bytes);
  } catch (const ZelkError& err) {
    throw damaged(path, what, err);
  }
}

// Removes whatever is at `path` as itself: a file, a link (never what it
// leads to) or a FIFO is unlinked, a directory removed only when empty.
// Nothing there is fine. Io naming the path when it stays (a directory that
// holds anything). Crash point `crash_point` once it is gone.
void remove(const std::filesystem::path& path, std::string_view what, std::string_view crash_point);

}  // namespace zelk::workspace_record
