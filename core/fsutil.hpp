// File-system primitives shared by every store: atomic replacement,
// create-exclusive writes, whole-file reads and the listing of .zelk
// directories. All failures throw ZelkError (kind Io) carrying the errno.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelk::fsutil {

// Replaces `target` with `bytes` so that readers see the old or the new
// content, never a mix. The bytes go to a unique temporary sibling
// "<target name>.<random>.tmp" created exclusively with the target's mode
// (0666 before umask for a new file), are synced, then renamed over the
// target. The temporary file is removed on any failure.
void atomic_write(const std::filesystem::path& target, std::string_view bytes);

// Publishes `bytes` at `target` only if nothing exists there yet: written to a
// temporary sibling, synced, then moved into place without ever replacing an
// existing file. Returns true when this call published the file, false when
// the target already existed (its content is left untouched).
bool atomic_create(const std::filesystem::path& target, std::string_view bytes);

// Creates `path` exclusively (O_CREAT|O_EXCL) with `mode` from its first byte
// and writes `bytes`, synced. Throws Io (EEXIST when the file exists); a file
// this call created is removed again when writing it fails.
void write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Writes `bytes` into `path` in place: created if missing (0666 before
// umask), truncated otherwise.
void write_in_place(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// True for names this module uses for its temporary files (ending ".tmp").
bool is_temporary_name(std::string_view name);

// The names of the regular files directly in `dir`, sorted; temporary files,
// symbolic links, directories and other non-regular entries are skipped.
// A missing directory lists as empty.
std::vector<std::string> list_regular_files(const std::filesystem::path& dir);

// Syncs a directory so that a rename or creation inside it is durable.
void sync_directory(const std::filesystem::path& dir);

}  // namespace zelk::fsutil
