// History: the read side of the seal chain. Every walk follows `parent`
// links from a head and keeps the ids it has seen, so a chain edited by hand
// into a loop ends in an error instead of a hang, and the unified log loads
// each seal once however many heads share it.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/base/text.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using seal::Seal;
using SeenIds = std::unordered_set<std::string>;

// Heads of spec branches that convergence merged away, one id per line.
constexpr std::string_view kMergedHeadsFile = "merged-heads";

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// load_seal, with a damaged file named: the parser's message alone does not
// say which of thousands of seals is broken.
Seal load_named(const Repository& repo, const std::string& id) {
  try {
    return repo.load_seal(id);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::Json) throw;
    throw ZelkError::json(fmt::format("seal {}: {}", id, err.text()));
  }
}

// Appends the chain from `start` to `out`, newest first, and marks each id
// seen. The walk stops before a seal seen on an earlier walk: that seal and
// all its ancestors are already in `out`. A seal met twice on this walk
// means the parent links loop.
void walk_chain(const Repository& repo, std::optional<std::string> start, SeenIds& seen, std::vector<Seal>& out) {
  SeenIds this_walk;
  std::optional<std::string> current = std::move(start);
  while (current) {
    if (!this_walk.insert(*current).second) {
      throw ZelkError(ErrorKind::Other, fmt::format("seal chain loops: seal {} is reached twice", *current));
    }
    if (!seen.insert(*current).second) return;
    Seal next = load_named(repo, *current);
    current = next.parent;
    out.push_back(std::move(next));
  }
}

std::vector<Seal> walk_alone(const Repository& repo, std::optional<std::string> start) {
  SeenIds seen;
  std::vector<Seal> out;
  walk_chain(repo, std::move(start), seen, out);
  return out;
}

// A name the spec operations could have given a head file. Anything else in
// `heads/` (a name with a control character, say) was not written by them.
bool is_spec_head_name(std::string_view name) {
  try {
    ids::check_path_component(name);
    return true;
  } catch (const ZelkError&) {
    return false;
  }
}

// Every head file, walked from the id it holds rather than through its
// spec's record, so a head whose spec was deleted still shows its seals.
void walk_spec_heads(const Repository& repo, SeenIds& seen, std::vector<Seal>& out) {
  const fs::path dir = repo.workspace_dir() / layout::kSpecHeadsDir;
  if (!exists_at(dir)) return;
  for (const std::string& name : fsutil::list_regular_files(dir)) {
    if (!is_spec_head_name(name)) continue;
    walk_chain(repo, repo.read_spec_head(name), seen, out);
  }
}

// The merged-heads list is a record of the past: a line whose seal cannot be
// loaded (gone, damaged, not an id) ends that line's walk, nothing more.
void walk_merged_heads(const Repository& repo, SeenIds& seen, std::vector<Seal>& out) {
  const fs::path path = repo.workspace_dir() / kMergedHeadsFile;
  if (!exists_at(path)) return;
  const std::string content = fsutil::read_utf8_file(path);

  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

    std::optional<std::string> current;
    if (!line.empty()) current = std::string(line);
    while (current && seen.insert(*current).second) {
      std::optional<Seal> next;
      try {
        next = repo.load_seal(*current);
      } catch (const ZelkError&) {
        break;
      }
      current = next->parent;
      out.push_back(std::move(*next));
    }
  }
}

}  // namespace

std::vector<Seal> Repository::log() const { return walk_alone(*this, read_head()); }

std::vector<Seal> Repository::spec_log(std::string_view spec_query) const {
  return walk_alone(*this, read_spec_head(resolve_spec(spec_query).id));
}

std::vector<Seal> Repository::log_all() const {
  SeenIds seen;
  std::vector<Seal> out;
  walk_chain(*this, read_head(), seen, out);
  walk_spec_heads(*this, seen, out);
  walk_merged_heads(*this, seen, out);
  // Stable: equal timestamps keep the order the heads were walked in.
  std::stable_sort(out.begin(), out.end(), [](const Seal& a, const Seal& b) { return a.timestamp > b.timestamp; });
  return out;
}

Seal Repository::get_seal(std::string_view query) const { return load_named(*this, resolve_seal_id(query)); }

}  // namespace zelk
