// The keys of data files (JSON, YAML, TOML), read as their own readers read
// them: a key bound twice in one object, mapping or table means one
// binding silently wins (JSON and most YAML loaders keep the last) or the
// file does not load (TOML, strict YAML loaders). A merge of three texts
// that each read is sound only where its result reads too and binds no key
// twice in one mapping that neither side bound twice there; where an input
// does not read (JSON with comments, a templated YAML file), nothing here
// can say what its keys are and the merge is judged as before. Files of
// other paths are never read, so merges of code pay nothing for it. Pure;
// never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::convergence::data_keys {

enum class Format : std::uint8_t { None, Json, Yaml, Toml };

// By the file name's extension: "json"; "yaml" or "yml"; "toml". None for
// every other path.
Format format_of(std::string_view path);

// One key bound more than once in one mapping. `mapping` is where the
// mapping stands: the keys leading to it from its document's root joined
// by ".", "[]" for an item of a sequence, empty for the root; a YAML
// stream's later documents prefix it with "document N: ". Each item of a
// sequence is a mapping of its own: a key repeated in two items is listed
// twice, at one place.
struct Repeat {
  std::string mapping;
  std::string key;
  std::size_t times = 0;

  bool operator==(const Repeat&) const = default;
};

// What a text says of its keys: why it does not read (none when it does),
// and, when it reads, its repeated keys in the order their second binding
// comes (a YAML key that is no scalar, and an alias, are no key here).
struct Reading {
  std::optional<std::string> problem;
  std::vector<Repeat> repeats;
};
Reading read(Format format, std::string_view text);

// The faults of `merged`, merged from the three texts of a data file at
// `path`, one message each: it does not read, or binds a key twice in one
// mapping where neither side did (at a place with several such mappings,
// the items of a sequence, in more of them than either side, or than the
// base's count with what each side added and took away). Empty where there
// is none, for a path of no data format, and where an input does not read.
std::vector<std::string> merge_faults(std::string_view path, std::string_view base, std::string_view left,
                                      std::string_view right, std::string_view merged);

}  // namespace zelk::convergence::data_keys
