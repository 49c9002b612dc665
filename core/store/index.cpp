#include "core/store/index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"
#include "core/base/json_text.hpp"

namespace zelk::index {
namespace {

namespace fs = std::filesystem;

// The index is read and written on every seal and scan and may hold
// hundreds of thousands of paths. Going through a generic ordered JSON
// value would cost a linear key search per path (quadratic in all), so the
// map is read by a direct scan (or a SAX handler) straight into the ordered
// map and written as text entry by entry, never built as values.

constexpr std::string_view kEntriesKey = "entries";
constexpr std::string_view kHashKey = "hash";
constexpr std::string_view kSizeKey = "size";

// The punctuation around each entry's strings as this system writes the
// entries map, in the index file's layout (the map nested one level in the
// wrapper, two spaces an indent) and in a tree's compact one. The writer
// puts it there and the scan expects it there first.
struct EntryLayout {
  std::string_view open_first;  // before the first entry's path
  std::string_view open_next;   // before every other entry's path
  std::string_view to_hash;     // between the path and the hash
  std::string_view to_size;     // between the hash and the size
  std::string_view close_entry;
  std::string_view close_full;  // after the last entry
};

constexpr EntryLayout kFileLayout{"\n    ", ",\n    ", ": {\n      \"hash\": ", ",\n      \"size\": ",
                                  "\n    }", "\n  }"};
constexpr EntryLayout kTreeLayout{"", ",", ":{\"hash\":", ",\"size\":", "}", "}"};

// `expected` names the allowed keys as the record reader words it.
[[noreturn]] void refuse_unknown_key(std::string_view key, std::string_view expected) {
  throw ZelkError::json(fmt::format("unknown field `{}`, expected {}", key, expected));
}

[[noreturn]] void refuse_duplicate_key(std::string_view key) {
  throw ZelkError::json(fmt::format("duplicate field `{}`", key));
}

[[noreturn]] void refuse_missing_key(std::string_view key) {
  throw ZelkError::json(fmt::format("missing field `{}`", key));
}

// Reads {"entries": {path: {"hash": text, "size": u64}}} (or, for a tree,
// the inner map alone). Every structural error is thrown at the event that
// reveals it, so nothing deeper than the entry objects is ever built.
class EntriesReader : public nlohmann::json_sax<json::Value> {
 public:
  explicit EntriesReader(bool wrapped) : wrapped_(wrapped) {}

  // The strict parser has seen one complete document by now.
  Index take() { return std::move(index_); }

  bool null() override { refuse(json::Value(nullptr)); }
  bool boolean(bool v) override { refuse(json::Value(v)); }
  bool number_integer(number_integer_t v) override { refuse(json::Value(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (level_ != Level::Entry || field_ != Field::Size) refuse(json::Value(v));
    entry_.size = v;
    return true;
  }
  bool number_float(number_float_t v, const string_t&) override { refuse(json::Value(v)); }
  bool string(string_t& v) override {
    if (level_ != Level::Entry || field_ != Field::Hash) refuse(json::Value(std::move(v)));
    entry_.hash = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { refuse(json::Value::binary({})); }
  bool start_array(std::size_t) override { refuse(json::Value::array()); }
  bool end_array() override { return true; }  // never reached: arrays are refused on start

  bool start_object(std::size_t) override {
    switch (level_) {
      case Level::Document: level_ = wrapped_ ? Level::Top : Level::Map; break;
      case Level::Top: level_ = Level::Map; break;
      case Level::Map: level_ = Level::Entry; entry_ = {}; break;
      case Level::Entry: refuse(json::Value::object());
      case Level::Done: break;
    }
    return true;
  }

  bool key(string_t& k) override {
    if (level_ == Level::Top) {
      if (k != kEntriesKey) refuse_unknown_key(k, "`entries`");
      if (seen_entries_) refuse_duplicate_key(k);
      seen_entries_ = true;
    } else if (level_ == Level::Map) {
      path_ = std::move(k);
    } else {
      if (k != kHashKey && k != kSizeKey) refuse_unknown_key(k, "one of `hash`, `size`");
      field_ = k == kHashKey ? Field::Hash : Field::Size;
      if (field_ == Field::Hash ? entry_.hash.has_value() : entry_.size.has_value()) refuse_duplicate_key(k);
    }
    return true;
  }

  bool end_object() override {
    switch (level_) {
      case Level::Entry: finish_entry(); level_ = Level::Map; break;
      case Level::Map: level_ = wrapped_ ? Level::Top : Level::Done; break;
      case Level::Top:
        if (!seen_entries_) refuse_missing_key(kEntriesKey);
        level_ = Level::Done;
        break;
      case Level::Document:
      case Level::Done: break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw ZelkError::json(json::syntax_error_text(e.what()));
  }

 private:
  enum class Level { Document, Top, Map, Entry, Done };
  enum class Field { Hash, Size };

  struct PartialEntry {
    std::optional<std::string> hash;
    std::optional<std::uint64_t> size;
  };

  // A value of the wrong kind: a non-object where an object belongs, or
  // a field value of the wrong type. The decoders word the error.
  [[noreturn]] void refuse(const json::Value& v) const {
    if (level_ != Level::Entry) throw json::invalid_type(v, "a map");
    if (field_ == Field::Hash) json::decode_string(v);
    json::decode_u64(v);
    // Not reached: only values the decoder refuses arrive here.
    throw json::invalid_type(v, "a string or an unsigned integer");
  }

  void finish_entry() {
    if (!entry_.hash) refuse_missing_key(kHashKey);
    if (!entry_.size) refuse_missing_key(kSizeKey);
    // A path given twice: the later entry wins. Paths usually arrive in
    // order, which makes the end the right hint.
    index_.entries.insert_or_assign(index_.entries.end(), std::move(path_),
                                    IndexEntry{std::move(*entry_.hash), *entry_.size});
  }

  const bool wrapped_;
  Level level_ = Level::Document;
  bool seen_entries_ = false;
  std::string path_;
  Field field_ = Field::Hash;
  PartialEntry entry_;
  Index index_;
};

// Which part of a text read in pieces a scan reads: the first piece holds
// the opening of the map (and of its wrapper), the last the closing; every
// piece holds whole entries separated by commas. A whole text is both.
struct Piece {
  bool first = true;
  bool last = true;
};

// The index and trees as this system writes them: entries as {"hash",
// "size"} in that order, sizes as plain digits, strings without control
// characters. Such text is scanned here directly, many times faster than
// through the general parser's events; anything else, valid or not, is
// declined and left to the strict reader, which decides and words every
// error. The scan checks the structure, not every rule of JSON: it hands on
// each entry's strings as they stand between their quotes, saying what they
// hold, and its visitor declines the entries it cannot take as they stand.
class EntryScan {
 public:
  struct Entry {
    json::Scan::Text path;
    json::Scan::Text hash;
    std::uint64_t size = 0;
  };

  // `layout`: the punctuation tried first between an entry's strings.
  EntryScan(std::string_view text, const EntryLayout& layout) : scan_(text), layout_(layout) {}

  // Scans the whole text (or `piece` of it), the map wrapped as the index
  // file's {"entries": map} or alone as a tree, handing each entry to
  // `visit` (bool(const Entry&)) in text order, a path given twice as often
  // as it is given. False as soon as the text leaves the form or `visit`
  // declines.
  template <class Visit>
  bool run(bool wrapped, const Visit& visit, Piece piece = {}) {
    if (piece.first && !(scan_.consume('{') && (!wrapped || (scan_.key(kEntriesKey) && scan_.consume('{'))))) {
      return false;
    }
    const bool empty = piece.first && piece.last && scan_.consume('}');
    if (!empty) {
      do {
        Entry entry;
        if (!read_entry(entry) || !visit(entry)) return false;
      } while (scan_.consume(','));
      if (!piece.last) return scan_.at_end();
      if (!scan_.consume('}')) return false;
    }
    if (wrapped && !scan_.consume('}')) return false;
    return scan_.at_end();
  }

 private:
  // The writer's own punctuation is matched whole; any other spacing is
  // read token by token. Every step of the scan is written into this one
  // call, so that no token of an entry costs a call of its own: a large
  // index holds a hundred thousand entries.
  [[gnu::flatten]] bool read_entry(Entry& entry) {
    return scan_.string(entry.path) &&
           (scan_.exact_bytes(layout_.to_hash) || (scan_.consume(':') && scan_.consume('{') && scan_.key(kHashKey))) &&
           scan_.string(entry.hash) &&
           (scan_.exact_bytes(layout_.to_size) || (scan_.consume(',') && scan_.key(kSizeKey))) &&
           scan_.number(entry.size) && (scan_.exact_bytes(layout_.close_entry) || scan_.consume('}'));
  }

  json::Scan scan_;
  const EntryLayout& layout_;
};

// The entries of text (or of `piece` of it) the scan reads as it stands:
// every string plain, so that nothing the strict reader would decode or
// refuse is taken.
std::optional<Index> scan_piece(std::string_view text, bool wrapped, Piece piece) {
  Index index;
  const auto take = [&](const EntryScan::Entry& entry) {
    if (!entry.path.plain() || !entry.hash.plain()) return false;
    // A path given twice: the later entry wins, as in the strict reader.
    index.entries.insert_or_assign(index.entries.end(), std::string(entry.path.bytes),
                                   IndexEntry{std::string(entry.hash.bytes), entry.size});
    return true;
  };
  if (!EntryScan(text, wrapped ? kFileLayout : kTreeLayout).run(wrapped, take, piece)) return std::nullopt;
  return index;
}

// An index file of many entries is scanned in pieces on a few threads,
// each into a map of its own, and the maps are joined in text order by
// moving their nodes. A piece ends after an entry's closing line and the
// next starts at the following entry's path, where the file's own layout
// puts kBetweenEntries. That holds a line break, which no string the scan
// takes can hold: a cut anywhere else leaves a piece the scan refuses, and
// the whole text goes to the strict reader like any other it refuses.
constexpr std::string_view kBetweenEntries = "\n    },\n    \"";
constexpr std::size_t kEntryCloseBytes = 6;                                // up to the "}"
constexpr std::size_t kNextPathOffset = kBetweenEntries.size() - 1;        // up to the '"'
constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
constexpr std::size_t kMaxPieces = 4;

std::vector<std::string_view> file_pieces(std::string_view text) {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::min({kMaxPieces, threads, std::max<std::size_t>(1, text.size() / kPieceBytes)});
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t k = 1; k < wanted; ++k) {
    const std::size_t cut = text.find(kBetweenEntries, std::max(start, text.size() / wanted * k));
    if (cut == std::string_view::npos) break;
    pieces.push_back(text.substr(start, cut + kEntryCloseBytes - start));
    start = cut + kNextPathOffset;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Moves every entry of `later` into `into`; a path both hold takes the
// entry of `later`, which came later in the text.
void join(Entries& into, Entries&& later) {
  while (!later.empty()) {
    Entries::node_type node = later.extract(later.begin());
    const auto at = into.insert(into.end(), std::move(node));
    if (!node.empty()) at->second = std::move(node.mapped());
  }
}

std::optional<Index> scan_file(std::string_view text) {
  const std::vector<std::string_view> pieces = file_pieces(text);
  std::vector<std::future<std::optional<Index>>> others;
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const Piece piece{false, k + 1 == pieces.size()};
    others.push_back(std::async(std::launch::async | std::launch::deferred,
                                [piece, text = pieces[k]] { return scan_piece(text, true, piece); }));
  }
  std::optional<Index> whole = scan_piece(pieces.front(), true, {true, pieces.size() == 1});
  for (std::future<std::optional<Index>>& other : others) {
    std::optional<Index> part = other.get();
    if (!whole || !part) {
      whole.reset();
      continue;
    }
    join(whole->entries, std::move(part->entries));
  }
  return whole;
}

std::optional<Index> scan_entries(std::string_view text, bool wrapped) {
  return wrapped ? scan_file(text) : scan_piece(text, false, {});
}

Index parse_entries(std::string_view text, bool wrapped) {
  if (std::optional<Index> scanned = scan_entries(text, wrapped)) return std::move(*scanned);
  EntriesReader reader(wrapped);
  json::Value::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, /*strict=*/true);
  return reader.take();
}

// What write_entries does with the text once it holds this much: hands it
// to its `put`, when given, and starts again from empty.
constexpr std::size_t kWrittenPieceBytes = std::size_t{1} << 20;

// The entries map as JSON text, in path order: {path: {"hash", "size"}},
// the same bytes json::TextWriter gives for it, in `layout`. An index of
// many files is written on every seal, so each entry is a few appends of
// fixed punctuation around its strings rather than a writer call for
// every token. With `put`, each piece of kWrittenPieceBytes goes to it as
// it fills, and `out` keeps only the rest.
using PieceSink = std::function<void(std::string_view piece)>;

void write_entries(std::string& out, const Entries& entries, const EntryLayout& layout,
                   const PieceSink* put = nullptr) {
  out.push_back('{');
  const std::string_view* before = &layout.open_first;
  for (const auto& [path, entry] : entries) {
    if (put != nullptr && out.size() >= kWrittenPieceBytes) {
      (*put)(out);
      out.clear();
    }
    out.append(*before);
    before = &layout.open_next;
    json::append_string(out, path);
    out.append(layout.to_hash);
    json::append_string(out, entry.hash);
    out.append(layout.to_size);
    json::append_integer(out, entry.size);
    out.append(layout.close_entry);
  }
  if (entries.empty()) {
    out.push_back('}');
  } else {
    out.append(layout.close_full);
  }
}

// Room for an entry's punctuation and size (20 digits at most) besides its
// path and hash, in the index file's layout and in a tree's; escapes that
// outgrow it are rare and only cost a reallocation.
constexpr std::size_t kFileEntryOverhead = 72;
constexpr std::size_t kTreeEntryOverhead = 44;

// The length of the text, reserved at once: a tree of many files is made
// once per seal, and doubling its buffer would hold nearly two at the end.
std::size_t estimated_size(const Entries& entries, std::size_t overhead) {
  std::size_t total = 16;
  for (const auto& [path, entry] : entries) total += path.size() + entry.hash.size() + overhead;
  return total;
}

}  // namespace

namespace {

// Visits the id of every entry of a tree as scanned when the whole text is
// in the form tree_bytes() writes and `accept` takes each of its entries,
// else of every entry Index::parse_tree reads. The ids are visited once
// the whole text is known to scan, so that none is visited twice.
template <class Accept>
void visit_tree_ids(std::string_view tree, const Accept& accept, const std::function<void(std::string_view id)>& visit) {
  std::vector<std::string_view> ids;
  const bool scanned = EntryScan(tree, kTreeLayout).run(false, [&](const EntryScan::Entry& entry) {
    if (!accept(entry)) return false;
    ids.push_back(entry.hash.bytes);
    return true;
  });
  if (scanned) {
    for (const std::string_view id : ids) visit(id);
    return;
  }
  for (const auto& [path, entry] : Index::parse_tree(tree).entries) visit(entry.hash);
}

}  // namespace

void for_each_tree_id(std::string_view tree, const std::function<void(std::string_view id)>& visit) {
  // Every entry is visited, a path given twice included: collection must
  // keep whatever any entry names.
  visit_tree_ids(tree, [](const EntryScan::Entry& entry) { return !entry.hash.escaped; }, visit);
}

void for_each_tree_path_id(std::string_view tree, const std::function<void(std::string_view id)>& visit) {
  // Entries taken as they stand exactly where scan_entries takes them, and
  // paths strictly ascending, so that no path is given twice and the
  // text's order is the map's.
  std::string_view previous;
  bool first = true;
  visit_tree_ids(
      tree,
      [&](const EntryScan::Entry& entry) {
        if (!entry.path.plain() || !entry.hash.plain() || (!first && entry.path.bytes <= previous)) return false;
        previous = entry.path.bytes;
        first = false;
        return true;
      },
      visit);
}

Index Index::load(const fs::path& path) {
  const std::optional<huge_pages::Text> file = fsutil::read_large_if_present(path, {.utf8 = true});
  return file ? parse_file(*file) : Index{};
}

void Index::save(const fs::path& path) const { fsutil::atomic_write(path, file_bytes()); }

void Index::upsert(std::string path, std::string hash, std::uint64_t size) {
  entries.insert_or_assign(std::move(path), IndexEntry{std::move(hash), size});
}

bool Index::remove(std::string_view path) {
  const auto it = entries.find(path);
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

namespace {

// The index file's text into `out`; with `put`, in pieces as write_entries
// hands them on.
void write_file_text(std::string& out, const Entries& entries, const PieceSink* put) {
  out.append("{\n  \"entries\": ");
  write_entries(out, entries, kFileLayout, put);
  out.append("\n}");
}

}  // namespace

std::string Index::file_bytes() const {
  std::string out;
  out.reserve(estimated_size(entries, kFileEntryOverhead));
  write_file_text(out, entries, nullptr);
  return out;
}

void Index::write_file(const PieceSink& put) const {
  std::string out;
  out.reserve(std::min(estimated_size(entries, kFileEntryOverhead), kWrittenPieceBytes + 4096));
  write_file_text(out, entries, &put);
  put(out);
}

std::string Index::tree_bytes() const {
  std::string out;
  out.reserve(estimated_size(entries, kTreeEntryOverhead));
  write_entries(out, entries, kTreeLayout);
  return out;
}

std::string Index::tree_id() const {
  hash::Sha256 digest;
  const PieceSink put = [&digest](std::string_view piece) { digest.update(piece); };
  std::string out;
  out.reserve(std::min(estimated_size(entries, kTreeEntryOverhead), kWrittenPieceBytes + 4096));
  write_entries(out, entries, kTreeLayout, &put);
  digest.update(out);
  return digest.hex_digest();
}

Index Index::parse_file(std::string_view text) { return parse_entries(text, true); }

Index Index::parse_tree(std::string_view text) { return parse_entries(text, false); }

std::optional<std::string> hash_in(const Entries& entries, std::string_view path) {
  const auto it = entries.find(path);
  if (it == entries.end()) return std::nullopt;
  return it->second.hash;
}

void for_each_change(const Entries& before, const Entries& after, const ChangeVisitor& visit) {
  auto old_it = before.begin();
  auto new_it = after.begin();
  while (old_it != before.end() || new_it != after.end()) {
    if (new_it == after.end() || (old_it != before.end() && old_it->first < new_it->first)) {
      visit(old_it->first, &old_it->second, nullptr);
      ++old_it;
    } else if (old_it == before.end() || new_it->first < old_it->first) {
      visit(new_it->first, nullptr, &new_it->second);
      ++new_it;
    } else {
      if (old_it->second.hash != new_it->second.hash) visit(new_it->first, &old_it->second, &new_it->second);
      ++old_it;
      ++new_it;
    }
  }
}

}  // namespace zelk::index
