// What the remote operations share about one directory remote: finding a
// configured one, checking its layout, reading its heads without trusting
// them, and refusing what it serves. Internal to the repository's remote
// operations.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zelk {

class Repository;

namespace history {
class History;
}
namespace object {
class ObjectStore;
}

namespace remote_dir {

// A remote as the remotes file names it: the name given, the path as it is
// configured, and the path operations use (resolved against the project
// root when relative).
struct Located {
  std::string name;
  std::string configured;
  std::filesystem::path path;
};

// Looks the name up (RemoteNotFound) and checks the path is a remote
// (InvalidRemote, and check_layout's refusal).
Located locate(const Repository& repo, std::string_view name);

// Refuses (InvalidRemote saying which) a remote whose objects/, seals/,
// specs/ or heads/ is there but is no directory of its own (a link to one
// included), or whose HEAD, remote.lock or links.json (its copy of the
// links between seals that no record holds) is there but is no regular file:
// nothing is ever read or written through a link in a remote.
void check_layout(const std::filesystem::path& remote);

// InvalidRemote naming the remote's path and what is wrong with it.
ZelkError invalid(const std::filesystem::path& remote, std::string_view reason);

// The trimmed head in `file`: none when the file is missing or blank.
// InvalidRemote unless it is a full seal id; Io naming the file when it is
// there but cannot be read (no regular file, no permission).
std::optional<std::string> read_head_file(const std::filesystem::path& file);

// The remote's spec heads by file name (none for a blank file), every name
// one plain path component and every id a full seal id (InvalidRemote).
std::map<std::string, std::optional<std::string>> read_spec_heads(const std::filesystem::path& heads_dir);

// Which side a copy reads from. What this repository wrote is taken as it
// is (stray names are passed over); what a remote sends is checked, and a
// stray or forged file refuses the whole run.
enum class Source { Local, Remote };

// A view of the history of the remote at `remote`: its seals, the trees
// read from `objects`, and the links of its spec records and of its copy
// of the links, read when a walk first asks for them as a pull reads a
// remote's (each checked: InvalidRemote; none but regular files). In
// remote_sync.cpp, beside that copy.
history::History remote_history(const std::filesystem::path& remote, const object::ObjectStore& objects);

// The refusal of remote content for `reason` (an InvalidRemote saying what
// is wrong), recorded as a security event: InvalidRemote naming the
// remote's path and the reason.
ZelkError refusal(const Repository& repo, const Located& remote, const ZelkError& reason);

// Runs `body`; an InvalidRemote it throws becomes refusal(), any other
// error passes unchanged.
template <class Body>
auto guarded(const Repository& repo, const Located& remote, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::InvalidRemote) throw;
    throw refusal(repo, remote, err);
  }
}

}  // namespace remote_dir
}  // namespace zelk
