/*
 * Reads, merges and writes the ledger of seal links, and derives the links a spec record holds.
 * kFields maps the two lists to JSON. parse tries a fast scan of the form this store writes and
 * falls back to the strict reader, and both paths get the same id checks. add loads the ledger,
 * appends through merge_into and add_new, which key each pair by seal and head, and rewrites the
 * file atomically only when something was appended, so an add that brings nothing new writes
 * nothing.
 */
#include "core/store/seal_links.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json_fields.hpp"
#include "core/store/layout.hpp"

namespace zelk::seal_links {
namespace {

namespace fs = std::filesystem;

// The merged list is stored under the key "taken_in", the name a spec record's field bears, while
// made_from keeps its own name.
const auto kFields = json::Fields(json::field("taken_in", &Links::merged, json::Stored::OmitWhenDefault),
                                  json::field("made_from", &Links::made_from, json::Stored::OmitWhenDefault));

fs::path file_path(const fs::path& zelk_dir) { return zelk_dir / layout::kSealLinksFile; }

void check_ids(const std::vector<spec::SealLink>& links, std::string_view field) {
  if (const std::optional<std::string> found = spec::non_seal_link(links, field)) throw ZelkError::json(*found);
}

bool names_seals(const spec::SealLink& link) {
  return ids::is_full_seal_id(link.seal) && ids::is_full_seal_id(link.head);
}

// Appends each of `more` that `list` lacks and whose ids are seal ids;
// whether any was.
bool add_new(std::vector<spec::SealLink>& list, const std::vector<spec::SealLink>& more) {
  std::unordered_set<std::string> present;
  present.reserve(list.size() + more.size());
  // Pairs already held are keyed too, so a link of `more` equal to one held, or repeated within
  // `more`, is appended at most once. Example: list {(A,B)}, more {(A,B),(C,D),(C,D)} appends one
  // (C,D) and returns true.
  for (const spec::SealLink& link : list) present.insert(link.seal + link.head);
  const std::size_t before = list.size();
  for (const spec::SealLink& link : more) {
    // A link is skipped before the duplicate check, so it never enters `present` either.
    if (!names_seals(link)) continue;
    if (present.insert(link.seal + link.head).second) list.push_back(link);
  }
  // The result comes from the size alone: appends are the only change made to `list`.
  return list.size() != before;
}

}  // namespace

json::Value Links::to_json() const { return kFields.write(*this); }

Links Links::from_json(const json::Value& value) {
  Links links = kFields.read(value, json::UnknownKeys::Refuse);
  check_ids(links.merged, "taken_in");
  check_ids(links.made_from, "made_from");
  return links;
}

Links of_record(const spec::Spec& record) {
  Links links;
  // The views point into `record`, which outlives them. Sorting once lets each taken_in entry be
  // checked with a binary search instead of a scan.
  std::vector<std::string_view> sealed(record.sealed_by.begin(), record.sealed_by.end());
  std::sort(sealed.begin(), sealed.end());
  for (const spec::SealLink& link : record.taken_in) {
    if (!names_seals(link)) continue;
    // Example: sealed_by {H1} and taken_in {(S,H1),(S,H2)} give merged {(S,H1)} and made_from
    // {(S,H2)}.
    const bool merged = std::binary_search(sealed.begin(), sealed.end(), std::string_view(link.head));
    (merged ? links.merged : links.made_from).push_back(link);
  }
  // The record's own made_from entries follow the reclassified ones and pass the same seal-id
  // filter.
  std::copy_if(record.made_from.begin(), record.made_from.end(), std::back_inserter(links.made_from), names_seals);
  return links;
}

Links parse(std::string_view bytes) {
  // A ledger as this store writes it is read directly; anything else by
  // the strict reader, which says what is wrong with it.
  std::optional<Links> links = kFields.scan(bytes);
  // A scan result never goes through from_json, so its ids are checked here instead.
  if (!links) return json::parse_record<Links>(bytes);
  check_ids(links->merged, "taken_in");
  check_ids(links->made_from, "made_from");
  return std::move(*links);
}

std::string file_bytes(const Links& links) { return json::write_pretty(links.to_json()); }

Links load(const fs::path& zelk_dir) {
  const fs::path path = file_path(zelk_dir);
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
    // No file means an empty ledger, not an error.
    if (!file) return {};
    return parse(file->bytes);
  } catch (const ZelkError& err) {
    // Only Json errors are rewrapped with the file's path; Io and any other kind propagate
    // unchanged.
    if (err.kind() == ErrorKind::Json) {
      throw ZelkError::json(fmt::format("the seal links {} are damaged: {}", path.string(), err.text()));
    }
    throw;
  }
}

// Both calls are made into locals before the `||`, so the second list is merged even when the
// first one took something.
bool merge_into(Links& links, const Links& more) {
  const bool merged = add_new(links.merged, more.merged);
  const bool made_from = add_new(links.made_from, more.made_from);
  return merged || made_from;
}

void add(const fs::path& zelk_dir, const Links& more) {
  // Nothing to add means the ledger is not even read, so a damaged ledger cannot fail an empty
  // add.
  if (more.empty()) return;
  Links links = load(zelk_dir);
  // The whole ledger is rewritten from what was loaded plus the appended links, under the caller's
  // lock.
  if (merge_into(links, more)) fsutil::atomic_write(file_path(zelk_dir), file_bytes(links));
}

}  // namespace zelk::seal_links
