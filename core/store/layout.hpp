// The names inside a repository's `.zelk` directory, kept in one place so
// that every store, the opener and the schema migration agree on them, and
// the creation of its directories. What each file holds is the business of
// its own module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::layout {

// At the project root.
inline constexpr std::string_view kRepoDir = ".zelk";
// git's own directory, which holds no project file either.
inline constexpr std::string_view kGitDir = ".git";

// Directly inside `.zelk`.
inline constexpr std::string_view kVersionFile = "version.toml";
inline constexpr std::string_view kVersionBackup = "version.toml.bak";
inline constexpr std::string_view kObjectsDir = "objects";
inline constexpr std::string_view kSealsDir = "seals";
inline constexpr std::string_view kSpecsDir = "specs";
inline constexpr std::string_view kKeysDir = "keys";
inline constexpr std::string_view kAgentsDir = "agents";
inline constexpr std::string_view kProposalsDir = "proposals";
inline constexpr std::string_view kSecurityDir = "security";
inline constexpr std::string_view kWorkspacesDir = "workspaces";
inline constexpr std::string_view kConfigFile = "config.toml";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kGcDir = "gc";
inline constexpr std::string_view kRemotesFile = "config.json";
inline constexpr std::string_view kSyncFile = "sync.json";
inline constexpr std::string_view kBridgeFile = "bridge.json";
// The links between seals that no spec record holds (seal_links).
inline constexpr std::string_view kSealLinksFile = "links.json";
// In a directory remote, beside its HEAD: the tag of the files a push is
// staging there, until it has published them (transfer::RemoteStaging).
inline constexpr std::string_view kRemoteStagingFile = "staging";
// What the storage walk last counted in the directories whose files are
// never changed in place (storage.cpp), so that the check after each seal
// lists only those that changed.
inline constexpr std::string_view kStorageCacheFile = "storage.stat";
// What walks along parent links last learned of each seal file (its
// parent and the file's metadata), so that a log need not read the seals
// past its limit again, nor the doctor's walk of every chain (seal_headers).
inline constexpr std::string_view kSealHeaderCacheFile = "seals.stat";
// The completion summary, written once every spec is complete: the report
// as JSON and its suggested commit message as text.
inline constexpr std::string_view kSummaryFile = "summary.json";
inline constexpr std::string_view kSummaryMessageFile = "summary.txt";
// When all specs last converged cleanly into the working tree.
inline constexpr std::string_view kConvergenceStateFile = "convergence_state.json";
// The record of a seal-tree convergence whose merged texts are stored but
// not yet written into the working tree.
inline constexpr std::string_view kConvergencePendingFile = "convergence_v3_pending.json";

// Inside `gc/`.
inline constexpr std::string_view kGcConfigFile = "config.json";
inline constexpr std::string_view kGcAuditFile = "audit.jsonl";
inline constexpr std::string_view kGcTombstonesFile = "tombstones.jsonl";

// Inside `security/`: the event log, and the directory of the old layout.
inline constexpr std::string_view kSecurityEventsFile = "events.jsonl";
inline constexpr std::string_view kSecurityEventsDir = "events";

// Inside `keys/`: the master key, and each agent's key pair as
// `<agent>.pub` (verifying key) and `<agent>.enc` (encrypted signing key).
inline constexpr std::string_view kMasterKeyFile = ".master";
inline constexpr std::string_view kPublicKeySuffix = ".pub";
inline constexpr std::string_view kSecretKeySuffix = ".enc";

// Inside a workspace directory (and, before per-workspace state, directly
// inside `.zelk`).
inline constexpr std::string_view kHeadFile = "HEAD";
inline constexpr std::string_view kIndexFile = "index.json";
// What the scan last learned of each file's metadata and digest, so that an
// unchanged file need not be read again (stat_cache).
inline constexpr std::string_view kStatCacheFile = "index.stat";
inline constexpr std::string_view kSpecHeadsDir = "heads";
// Heads of spec branches that convergence merged away, one id per line.
inline constexpr std::string_view kMergedHeadsFile = "merged-heads";
// What applied convergences wrote into the index since the last seal, for
// the next seal to record (applied_merge).
inline constexpr std::string_view kAppliedMergeFile = "applied-merge.json";
// What a seal that is writing will write once its file stands, for the
// next call under the lock to finish where it was killed (sealing_record).
inline constexpr std::string_view kSealingRecordFile = "sealing.json";

// The extension of every JSON record named by its id (seals, specs, agents).
inline constexpr std::string_view kRecordSuffix = ".json";

// Whether `name` is a record file's: "<id>.json" with an id of one byte or more.
inline bool is_record_name(std::string_view name) {
  return name.size() > kRecordSuffix.size() && name.ends_with(kRecordSuffix);
}

// `<dir>/<id>.json`: the file of the record `id` in a record directory.
inline std::filesystem::path record_file(const std::filesystem::path& dir, std::string_view id) {
  std::string name(id);
  name += kRecordSuffix;
  return dir / name;
}

// The default working directories of other workspaces: `.zelk/ws/<name>`.
inline constexpr std::string_view kWorkspaceTreesDir = "ws";
// A workspace's own configuration, in its record directory.
inline constexpr std::string_view kWorkspaceConfigFile = "config.toml";
// The pointer file marking a workspace's working directory.
inline constexpr std::string_view kWorkspacePointerFile = ".zelk-workspace";

// The workspace every repository has.
inline constexpr std::string_view kMainWorkspace = "main";

// `<root>/.zelk`.
inline std::filesystem::path repo_dir(const std::filesystem::path& root) { return root / kRepoDir; }

// The project directory a caller names, "" read as the current directory
// ("."): "" itself names no directory, so a scan of it would find no file,
// while the paths joined onto it lie in the current directory.
inline std::filesystem::path project_dir(const std::filesystem::path& given) {
  return given.empty() ? std::filesystem::path(".") : given;
}

// `<.zelk>/workspaces/<name>`.
inline std::filesystem::path workspace_dir(const std::filesystem::path& repo_dir, std::string_view name) {
  return repo_dir / kWorkspacesDir / name;
}

// Paths stored in records (trees, indexes, scopes, hook targets) are
// relative to the project root, "/" between their components. They are
// read by their text alone, the same way wherever one is about to name a
// project file.

// The components of a stored path: split on "/", empty and "." components
// dropped. A backslash is an ordinary character.
std::vector<std::string> split_components(std::string_view path);

// Whether a stored path leaves the project: it starts with "/" or "\\", or
// has a ".." component.
bool leaves_project(std::string_view path);

// The directory at the project root, kRepoDir or kGitDir, that a stored
// path leads into by its first component (the directory itself included);
// none for a path elsewhere. No project file lies in either.
std::optional<std::string_view> reserved_dir(std::string_view path);

// Whether the stored path `path` is `dir` or lies below it, on whole
// components: "src" holds "src" and "src/a.py", never "srcx". Both are
// taken as written (no "." or empty component is passed over).
bool is_at_or_below(std::string_view path, std::string_view dir);

// Creates `dir` with every missing parent (0777 before the umask); an
// existing directory is fine. Throws ZelkError::Io.
void create_directories(const std::filesystem::path& dir);

// `<.zelk>/<relative>` once every directory on the way below `.zelk` is
// checked to be a directory itself (fsutil::check_directories_below): a
// link in place of one is refused (Io naming it), never followed, by
// readers and writers alike, so no record is read from or written to a
// place outside the store. Every store reaches its directory through this
// or make_store_dir; `.zelk` itself may be a link.
std::filesystem::path store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative);
// store_dir, made with its missing parents when not there yet, never
// through a link.
std::filesystem::path make_store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative);

}  // namespace zelk::layout
