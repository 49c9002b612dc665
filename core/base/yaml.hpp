// YAML read as libyaml's parser reads it: the stream of events (documents,
// mappings, sequences, scalars, aliases) in order, without building a tree
// or following an alias. libyaml is opened on the first read (the process
// that never reads YAML never maps it) and its parser and events live in
// RAII holders here; nothing else includes its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::yaml {

struct Event {
  enum class Kind : std::uint8_t {
    DocumentStart,
    DocumentEnd,
    MappingStart,
    MappingEnd,
    SequenceStart,
    SequenceEnd,
    Scalar,
    Alias,
  };
  Kind kind = Kind::Scalar;
  std::string_view value;  // a scalar's text (quotes and escapes resolved); valid during the visit only
  std::size_t line = 0;    // 0-based, where the event starts
};

// Why a text is no YAML stream: the parser's own words and where it
// stopped.
struct Problem {
  std::string what;
  std::size_t line = 0;  // 0-based
};

// Hands every event of `text` to `visit`, in order, up to the first
// problem; none when the whole stream reads. Throws ZelkError (Other,
// "cannot load libyaml: ...") when the library cannot be loaded, and
// std::bad_alloc when the parser runs out of memory.
std::optional<Problem> read_events(std::string_view text, const std::function<void(const Event&)>& visit);

}  // namespace zelk::yaml
