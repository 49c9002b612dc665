// The index: which files a workspace tracks and with which contents, a map
// from the path relative to the project root ("/" separated) to the object id
// and size of the contents, ordered by the bytes of the path ("B.txt" before
// "a.txt").
//
// The index file is pretty JSON {"entries": {path: {"hash", "size"}}}; the
// same map as compact JSON without the wrapper is a seal's tree, whose id is
// the SHA-256 of exactly those bytes. Reading refuses unknown and repeated
// keys except that a repeated path lets the later entry win.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::index {

struct IndexEntry {
  std::string hash;  // object id of the contents
  std::uint64_t size = 0;

  bool operator==(const IndexEntry&) const = default;
};

// std::string compares as unsigned bytes, which is the specified path order;
// std::less<> allows lookups by string_view.
using Entries = std::map<std::string, IndexEntry, std::less<>>;

// The object id `entries` record for `path`; none when it is not there.
std::optional<std::string> hash_in(const Entries& entries, std::string_view path);

// Visits every path whose content differs between two maps (only in
// `before`, only in `after`, or under another hash), in path order, with its
// entry on each side (null where it is absent): one merge pass over both.
using ChangeVisitor =
    std::function<void(const std::string& path, const IndexEntry* before, const IndexEntry* after)>;
void for_each_change(const Entries& before, const Entries& after, const ChangeVisitor& visit);

// Visits the object id of every entry of a tree object's bytes, in entry
// order, without building the map: the form tree_bytes() writes is scanned
// directly (its structure checked, not every rule of JSON), and any other
// text is read by Index::parse_tree, whose Json error it throws. A path
// given twice visits both ids when scanned. Collection reads every tree of
// the history this way.
void for_each_tree_id(std::string_view tree, const std::function<void(std::string_view id)>& visit);

// Visits, once for each path of a tree object's bytes and in path order,
// the object id Index::parse_tree reads for it (for a path given twice,
// the later entry's), failing as parse_tree does. A tree whose paths are
// ascending, as tree_bytes() writes them, is scanned directly without
// building the map. A copy checks this way that the objects a tree names
// are held.
void for_each_tree_path_id(std::string_view tree, const std::function<void(std::string_view id)>& visit);

struct Index {
  Entries entries;

  bool operator==(const Index&) const = default;

  // Nothing at the path gives an empty index. Read by fsutil's rules:
  // throws ZelkError::Io naming the file when anything else is there (a
  // link, a directory, a FIFO) or it cannot be read or is not UTF-8, and
  // ZelkError::Json when its text is not a valid index.
  static Index load(const std::filesystem::path& path);
  // Replaces the file atomically with file_bytes(). Throws ZelkError::Io.
  void save(const std::filesystem::path& path) const;

  // Sets the path's entry, replacing any previous one.
  void upsert(std::string path, std::string hash, std::uint64_t size);
  // Removes the path's entry; returns whether there was one.
  bool remove(std::string_view path);

  // The index file's bytes: pretty JSON, no final line feed.
  std::string file_bytes() const;
  // The same bytes handed to `put` in pieces of about a MiB, in order: an
  // index of many files is written without its whole text held at once.
  void write_file(const std::function<void(std::string_view piece)>& put) const;
  // The tree object's bytes: the entries map alone as compact JSON.
  std::string tree_bytes() const;
  // The id of the tree object tree_bytes() gives (the SHA-256 of those
  // bytes), hashed in pieces: a large index is never written out whole to
  // ask whether a seal's tree is its own.
  std::string tree_id() const;

  // Parse the index file's text / a tree object's bytes. Throw ZelkError::Json.
  static Index parse_file(std::string_view text);
  static Index parse_tree(std::string_view text);
};

}  // namespace zelk::index
