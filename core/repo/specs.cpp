// The spec store: one record per file in `.zelk/specs/`, one head file per
// spec in the workspace's `heads/`, and the lookup that turns what a person
// or an agent typed into exactly one spec. Nothing is cached: every call
// reads the disk again, and every write replaces a whole file atomically, so
// readers see the old or the new record, never a mix.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/spec.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"

namespace zelk {

namespace fs = std::filesystem;
using spec::Spec;
using spec::SpecStatus;

namespace {

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Spec parse_spec_file(const fs::path& path) { return json::parse_record<Spec>(fsutil::read_utf8_file(path)); }

// The slug a record answers to: its own, or the one made from its title
// when it was stored without one.
std::string effective_slug(const Spec& record) {
  return record.slug.empty() ? spec::slugify_title(record.title) : record.slug;
}

// A listed record with the slug it answers to, computed once per lookup.
struct Candidate {
  const Spec* spec;
  std::string slug;
};
using Pass = std::vector<const Candidate*>;

// The candidates one lookup pass hits, in list order.
template <class Pred>
Pass hits(const std::vector<Candidate>& candidates, Pred pred) {
  Pass out;
  for (const Candidate& c : candidates) {
    if (pred(c)) out.push_back(&c);
  }
  return out;
}

// Every candidate some pass hit, each once, in pass order: what an
// ambiguous query shows the user to choose from.
std::vector<SpecMatch> distinct_matches(const std::array<Pass, 3>& passes) {
  std::vector<SpecMatch> matches;
  std::set<std::string_view> seen;
  for (const Pass& pass : passes) {
    for (const Candidate* c : pass) {
      if (seen.insert(c->spec->id).second) matches.push_back({c->spec->id, c->slug, c->spec->title});
    }
  }
  return matches;
}

// Ids name files, so each is checked as one plain path component before a
// path is built from it.
fs::path spec_file(const Repository& repo, std::string_view id) {
  ids::check_path_component(id);
  return repo.repo_dir() / layout::kSpecsDir / (std::string(id) + ".json");
}

fs::path spec_head_file(const Repository& repo, std::string_view spec_id) {
  ids::check_path_component(spec_id);
  return repo.workspace_dir() / layout::kSpecHeadsDir / spec_id;
}

}  // namespace

Spec Repository::load_spec(std::string_view id) const {
  const fs::path path = spec_file(*this, id);
  if (!metadata_readable(path)) throw ZelkError(ErrorKind::SpecNotFound, std::string(id));
  Spec record = parse_spec_file(path);
  // Filled in memory only; the next save of this record stores it.
  if (record.slug.empty()) record.slug = spec::slugify_title(record.title);
  return record;
}

void Repository::save_spec(const Spec& record) const {
  fsutil::atomic_write(spec_file(*this, record.id), json::write_pretty(record.to_json()));
}

std::vector<Spec> Repository::list_specs() const {
  std::vector<Spec> specs;
  const fs::path dir = repo_dir() / layout::kSpecsDir;
  for (const std::string& name : fsutil::list_regular_files(dir)) {
    if (fs::path(name).extension() != ".json") continue;
    specs.push_back(parse_spec_file(dir / name));
  }
  std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.id < b.id; });
  return specs;
}

std::optional<std::string> Repository::read_spec_head(std::string_view spec_id) const {
  const fs::path path = spec_head_file(*this, spec_id);
  if (!metadata_readable(path)) return std::nullopt;
  const std::string content = fsutil::read_utf8_file(path);
  const std::string_view head = text::trim(content);
  if (head.empty()) return std::nullopt;
  return std::string(head);
}

std::optional<std::string> Repository::spec_head(std::string_view spec_id) const { return read_spec_head(spec_id); }

void Repository::write_spec_head(std::string_view spec_id, std::string_view seal_id) const {
  const fs::path path = spec_head_file(*this, spec_id);
  if (!metadata_readable(path.parent_path())) layout::create_directories(path.parent_path());
  fsutil::atomic_write(path, seal_id);
}

Spec Repository::resolve_spec(std::string_view query) const {
  const std::string trimmed(text::trim(query));
  if (trimmed.empty()) throw ZelkError(ErrorKind::InvalidInput, "spec ID cannot be empty");

  // The exact id comes first and reads one file. Whatever stops it (no such
  // file, a damaged record, an id no file can have) only means the query is
  // not an exact id, and the search goes on.
  try {
    return load_spec(trimmed);
  } catch (const ZelkError&) {
  }

  const std::vector<Spec> specs = list_specs();
  std::vector<Candidate> candidates;
  candidates.reserve(specs.size());
  for (const Spec& s : specs) candidates.push_back({&s, effective_slug(s)});

  const std::string lowered = text::to_lower(trimmed);
  const std::array<Pass, 3> passes = {
      hits(candidates, [&](const Candidate& c) { return c.spec->id.starts_with(trimmed); }),
      hits(candidates, [&](const Candidate& c) { return c.slug == lowered; }),
      hits(candidates, [&](const Candidate& c) { return c.slug.starts_with(lowered); }),
  };
  // A later pass with one hit wins over an earlier pass with several: a
  // query that prefixes two ids but is the whole slug of one names that one.
  for (const Pass& pass : passes) {
    if (pass.size() == 1) return *pass.front()->spec;
  }

  std::vector<SpecMatch> matches = distinct_matches(passes);
  if (matches.empty()) throw ZelkError(ErrorKind::SpecNotFound, trimmed);
  throw ZelkError::ambiguous_spec(trimmed, std::move(matches));
}

std::string Repository::resolve_spec_for_agent(const std::optional<std::string>& query,
                                               std::string_view agent_id) const {
  if (query) return resolve_spec(*query).id;

  std::vector<std::string> claimed;
  for (const Spec& s : list_specs()) {
    const bool open = s.status == SpecStatus::Pending || s.status == SpecStatus::InProgress;
    if (open && s.claimed_by == agent_id) claimed.push_back(s.id);
  }
  if (claimed.empty()) {
    throw ZelkError(ErrorKind::Other, "no spec claimed \u2014 create one with `zelk spec add \"your task\"`");
  }
  if (claimed.size() > 1) {
    throw ZelkError(ErrorKind::Other, fmt::format("{} specs claimed by '{}' \u2014 use --spec to specify: {}",
                                                  claimed.size(), agent_id, fmt::join(claimed, ", ")));
  }
  return claimed.front();
}

namespace repo {

std::string generate_spec_id(std::string_view title) {
  // Title, clock and randomness: two specs with the same title, even made in
  // the same instant, get different ids.
  std::string input(title);
  const std::uint64_t nanos = static_cast<std::uint64_t>(Timestamp::now().unix_nanos());
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((nanos >> (8 * i)) & 0xff));
  std::array<std::uint8_t, 8> random{};
  crypto::fill_random(random);
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  // Six bytes of the digest, two hex digits each.
  return crypto::blake3_hex(input).substr(0, 12);
}

}  // namespace repo
}  // namespace zelk
