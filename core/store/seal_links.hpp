// Links between seals beside their parent links, by what they mean, and
// the store's ledger of those no spec record holds (`.zelk/links.json`).
//
// Spec records carry the links (spec::SealLink) where they travel, on push
// and pull. Two links have no record to live in: a seal made for a spec
// without one, and every link of a record collection removes (an archived
// or cancelled spec's); without them the lines those seals joined would
// read as diverged again. The ledger keeps them for good: it is written
// under the repository lock, only ever added to, replaced atomically, and
// collection never deletes it. It travels as the records do: a push merges
// it into the remote's copy (links.json beside the remote's specs/), a pull
// merges that copy in. Every id in it is a full seal id, wherever it was
// read from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/store/spec.hpp"

namespace zelk::seal_links {

struct Links {
  // A seal that took up an applied merge, with each tip it merged: a
  // merge decided every path the lines it joined changed since they
  // parted.
  std::vector<spec::SealLink> merged;
  // A seal with the HEAD seal its working tree came from, which its parent
  // does not reach: reachability only, no decision of a merge.
  std::vector<spec::SealLink> made_from;

  bool empty() const { return merged.empty() && made_from.empty(); }
  bool operator==(const Links&) const = default;

  // {"taken_in": [...], "made_from": [...]}, each list left out when empty;
  // unknown keys refused, and every id a full seal id (Json otherwise).
  json::Value to_json() const;
  static Links from_json(const json::Value& value);
};

// The links `record` holds: its taken_in entries whose head its sealed_by
// lists are merges; the others, written by earlier builds where made_from
// now stands, and its made_from entries are made-from links. (The merges
// that older records keep only as the order of sealed_by are the history's
// to read.) A link that names no seal id, which an older build let into a
// record, is left out: it links nothing.
Links of_record(const spec::Spec& record);

// The links a ledger's bytes hold (Links::from_json's Json errors).
Links parse(std::string_view bytes);
// The bytes of a ledger holding `links`.
std::string file_bytes(const Links& links);

// The ledger of the store at `zelk_dir`: empty where there is none. A
// ledger that is there but cannot be read is damage, never absence: Io or
// Json naming the file.
Links load(const std::filesystem::path& zelk_dir);

// Appends to `links` each link of `more` it does not hold yet, leaving out
// any that names no seal id (parse would refuse the ledger that held it: it
// could never be followed); whether any was appended. Linear in both.
bool merge_into(Links& links, const Links& more);

// Adds to the ledger what merge_into takes of `more`, and replaces it
// atomically where that adds any. load's errors; Io. The caller holds the
// repository lock.
void add(const std::filesystem::path& zelk_dir, const Links& more);

}  // namespace zelk::seal_links
