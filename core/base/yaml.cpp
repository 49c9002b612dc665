/*
 * Reads a YAML text as libyaml's event stream and hands each event to a callback. read_events
 * builds one Parser over the text and, on each pass of its loop, a fresh ParsedEvent that the
 * parser fills and whose destructor frees it at the end of that pass. Stream start and no-event
 * are skipped; stream end means the whole text read; a failed parse ends the loop with the
 * parser's Problem.
 */
#include "core/base/yaml.hpp"

#include <new>

#include "core/base/libyaml.hpp"

namespace zelk::yaml {
namespace {

// A parser over one text; the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : lib_(libyaml()) {
    // A zero return means initialization failed; throwing here means the destructor never runs on
    // a parser that was not set up.
    if (lib_.yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    lib_.yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { lib_.yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  const Libyaml& lib() const { return lib_; }
  yaml_parser_t* get() { return &parser_; }

  Problem problem() const {
    // Running out of memory is reported as std::bad_alloc, never as a Problem about the text.
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    std::string what = parser_.problem != nullptr ? parser_.problem : "cannot be read";
    // With a context the message reads "context: problem"; without a problem text it falls back to
    // "cannot be read".
    if (parser_.context != nullptr) what = std::string(parser_.context) + ": " + what;
    return {std::move(what), parser_.problem_mark.line};
  }

 private:
  const Libyaml& lib_;
  yaml_parser_t parser_{};
};

// One event the parser produced, deleted with it.
class ParsedEvent {
 public:
  explicit ParsedEvent(const Libyaml& lib) : lib_(lib) {}
  ~ParsedEvent() {
    // Only an event the parser actually filled is deleted; after a failed parse the event stays
    // unfilled and is left alone.
    if (filled_) lib_.yaml_event_delete(&event_);
  }
  ParsedEvent(const ParsedEvent&) = delete;
  ParsedEvent& operator=(const ParsedEvent&) = delete;

  // Whether the parser produced the next event into it.
  bool parse(Parser& parser) {
    // libyaml returns nonzero on success and zero on a parse or memory error.
    filled_ = lib_.yaml_parser_parse(parser.get(), &event_) != 0;
    return filled_;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  const Libyaml& lib_;
  yaml_event_t event_{};
  bool filled_ = false;
};

// Returns none for the stream-level and empty events, which read_events skips rather than
// forwards.
std::optional<Event::Kind> kind_of(yaml_event_type_t type) {
  switch (type) {
    case YAML_DOCUMENT_START_EVENT: return Event::Kind::DocumentStart;
    case YAML_DOCUMENT_END_EVENT: return Event::Kind::DocumentEnd;
    case YAML_MAPPING_START_EVENT: return Event::Kind::MappingStart;
    case YAML_MAPPING_END_EVENT: return Event::Kind::MappingEnd;
    case YAML_SEQUENCE_START_EVENT: return Event::Kind::SequenceStart;
    case YAML_SEQUENCE_END_EVENT: return Event::Kind::SequenceEnd;
    case YAML_SCALAR_EVENT: return Event::Kind::Scalar;
    case YAML_ALIAS_EVENT: return Event::Kind::Alias;
    case YAML_NO_EVENT:
    case YAML_STREAM_START_EVENT:
    case YAML_STREAM_END_EVENT: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Problem> read_events(std::string_view text, const std::function<void(const Event&)>& visit) {
  Parser parser(text);
  for (;;) {
    // Declared inside the loop so each event is freed before the next parse; a scalar's value view
    // dies with it, hence "valid during the visit only".
    ParsedEvent event(parser.lib());
    if (!event.parse(parser)) return parser.problem();
    const yaml_event_t& e = event.get();
    // Stream end has no Kind, so it is checked before kind_of and ends the read with no problem.
    if (e.type == YAML_STREAM_END_EVENT) return std::nullopt;
    const std::optional<Event::Kind> kind = kind_of(e.type);
    if (!kind) continue;
    // Stays empty for every event but a scalar.
    std::string_view value;
    if (e.type == YAML_SCALAR_EVENT) {
      value = {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
    }
    visit({*kind, value, e.start_mark.line});
  }
}

}  // namespace zelk::yaml
