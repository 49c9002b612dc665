#include "core/convergence/data_keys.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/yaml.hpp"

namespace zelk::convergence::data_keys {
namespace {

using std::string;
using std::string_view;

// Follows a document's nodes as they open and close, counting the keys of
// each open mapping, and notes each key bound again in one of them.
class KeyCounter {
 public:
  // A mapping or a sequence opens as a node: the value of the innermost
  // mapping's key, an item of the innermost sequence, the root, or a key
  // (YAML's complex key, which is no key here).
  void open(bool mapping) {
    string label;
    string item;
    bool key = false;
    if (!open_.empty()) {
      Open& parent = open_.back();
      key = awaits_key();
      if (key) bind(std::nullopt);
      label = parent.mapping ? joined(parent.label, parent.key ? *parent.key : "?") : parent.label + "[]";
      item = parent.mapping ? parent.item : parent.item + std::to_string(parent.items++) + "/";
    }
    open_.push_back({mapping, key, false, std::nullopt, std::move(label), std::move(item), 0, {}});
  }
  // A mapping or sequence in a key's place leaves its mapping awaiting the
  // key's value; any other is a value, after which a key comes.
  void close() {
    if (open_.empty()) return;
    const bool key = open_.back().is_key;
    open_.pop_back();
    if (!key) node_done();
  }
  // A key of the innermost mapping; none for a key that is no text.
  void bind(std::optional<string_view> key) {
    Open& top = open_.back();
    top.awaits_value = true;
    top.key = key ? std::optional<string>(*key) : std::nullopt;
    if (!key) return;
    Count& count = top.counts[string(*key)];
    if (++count.times < 2) return;
    if (count.times == 2) {
      // Mappings under one key bound twice share their place: a key they
      // both repeat is listed once, with the most times either binds it.
      // Each item of a sequence is a mapping of its own.
      string mapping = prefix_ + top.label;
      const auto [listed, added] =
          listed_.try_emplace(top.item + '\0' + mapping + '\0' + string(*key), repeats_.size());
      if (added) repeats_.push_back({std::move(mapping), string(*key), 0});
      count.repeat = listed->second;
    }
    Repeat& repeat = repeats_[count.repeat];
    repeat.times = std::max(repeat.times, count.times);
  }
  // A scalar or an alias: a key where the innermost mapping awaits one,
  // else a value.
  void scalar(std::optional<string_view> text) {
    if (awaits_key()) return bind(text);
    node_done();
  }
  // A JSON value that is no object or array.
  void node_done() {
    if (!open_.empty() && open_.back().mapping) open_.back().awaits_value = false;
  }
  void start_document(std::size_t number) {
    open_.clear();
    prefix_ = number > 1 ? fmt::format("document {}: ", number) : string();
  }
  std::vector<Repeat> take_repeats() { return std::move(repeats_); }

 private:
  struct Count {
    std::size_t times = 0;
    std::size_t repeat = 0;  // its entry in repeats_ once it repeats
  };
  struct Open {
    bool mapping = false;
    bool is_key = false;  // it stands in its mapping's key's place
    bool awaits_value = false;
    std::optional<string> key;  // the last key bound, while its value is read
    string label;
    string item;            // which item of each sequence around it it stands in ("0/2/")
    std::size_t items = 0;  // the items a sequence opened so far
    std::unordered_map<string, Count> counts;
  };

  static string joined(const string& label, string_view key) {
    return label.empty() ? string(key) : label + "." + string(key);
  }
  bool awaits_key() const { return !open_.empty() && open_.back().mapping && !open_.back().awaits_value; }

  std::vector<Open> open_;
  string prefix_;
  std::vector<Repeat> repeats_;
  std::unordered_map<string, std::size_t> listed_;  // a repeat's item, place and key to its entry in repeats_
};

// nlohmann's reader, strict (no comments, no trailing commas), handing
// every object key and node to a KeyCounter. A repeated key is counted,
// never refused.
class JsonKeys final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonKeys(KeyCounter& counter) : counter_(counter) {}

  bool null() override { return value(); }
  bool boolean(bool /*value*/) override { return value(); }
  bool number_integer(number_integer_t /*value*/) override { return value(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return value(); }
  bool string(string_t& /*value*/) override { return value(); }
  bool binary(binary_t& /*value*/) override { return value(); }
  bool start_object(std::size_t /*elements*/) override {
    counter_.open(true);
    return true;
  }
  bool key(string_t& key) override {
    counter_.bind(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override {
    counter_.open(false);
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    problem = json::syntax_error_text(error.what());
    return false;
  }

  std::optional<std::string> problem;

 private:
  bool value() {
    counter_.node_done();
    return true;
  }
  bool close() {
    counter_.close();
    return true;
  }

  KeyCounter& counter_;
};

Reading read_json(string_view text) {
  KeyCounter counter;
  JsonKeys keys(counter);
  nlohmann::json::sax_parse(text.begin(), text.end(), &keys, nlohmann::json::input_format_t::json, true, false);
  if (keys.problem) return {keys.problem, {}};
  return {std::nullopt, counter.take_repeats()};
}

Reading read_yaml(string_view text) {
  using Kind = yaml::Event::Kind;
  KeyCounter counter;
  std::size_t documents = 0;
  const std::optional<yaml::Problem> problem = yaml::read_events(text, [&](const yaml::Event& event) {
    switch (event.kind) {
      case Kind::DocumentStart: counter.start_document(++documents); break;
      case Kind::DocumentEnd: break;
      case Kind::MappingStart: counter.open(true); break;
      case Kind::SequenceStart: counter.open(false); break;
      case Kind::MappingEnd:
      case Kind::SequenceEnd: counter.close(); break;
      case Kind::Scalar: counter.scalar(event.value); break;
      case Kind::Alias: counter.scalar(std::nullopt); break;
    }
  });
  if (problem) return {fmt::format("{} at line {}", problem->what, problem->line + 1), {}};
  return {std::nullopt, counter.take_repeats()};
}

// TOML's reader refuses a key or a table defined twice itself.
Reading read_toml(string_view text) {
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& error) {
    return {fmt::format("{} at line {}", error.description(), error.source().begin.line), {}};
  }
  return {};
}

string_view format_name(Format format) {
  switch (format) {
    case Format::Json: return "JSON";
    case Format::Yaml: return "YAML";
    case Format::Toml: return "TOML";
    case Format::None: break;
  }
  return "text";
}

// How many mappings at the place of `repeat` the side binds its key twice
// in already.
std::size_t repeated_in(const std::vector<Repeat>& side, const Repeat& repeat) {
  return static_cast<std::size_t>(std::count_if(side.begin(), side.end(), [&repeat](const Repeat& r) {
    return r.mapping == repeat.mapping && r.key == repeat.key;
  }));
}

// How many mappings at the place of `repeat` may bind its key twice as the
// sides' own repeats: as many as a side repeated it in. Items of a
// sequence are told apart by their number only, which a side's insertion
// shifts, so there the count stands for which items repeat: a repeat one
// side removed (it fixed the item, or deleted it) is no longer the other
// side's to keep, and the merge holds at most what each side added to the
// base's count and did not take from it.
std::size_t sides_own_repeats(const std::vector<Repeat>& base, const std::vector<Repeat>& left,
                              const std::vector<Repeat>& right, const Repeat& repeat) {
  const std::size_t in_left = repeated_in(left, repeat);
  const std::size_t in_right = repeated_in(right, repeat);
  const std::size_t most = std::max(in_left, in_right);
  if (repeat.mapping.find("[]") == std::string::npos) return most;
  const std::size_t in_base = repeated_in(base, repeat);
  return std::min(most, in_left + in_right > in_base ? in_left + in_right - in_base : 0);
}

}  // namespace

Format format_of(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return Format::None;
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "json") return Format::Json;
  if (extension == "yaml" || extension == "yml") return Format::Yaml;
  if (extension == "toml") return Format::Toml;
  return Format::None;
}

Reading read(Format format, std::string_view text) {
  switch (format) {
    case Format::Json: return read_json(text);
    case Format::Yaml: return read_yaml(text);
    case Format::Toml: return read_toml(text);
    case Format::None: break;
  }
  return {};
}

std::vector<std::string> merge_faults(std::string_view path, std::string_view base, std::string_view left,
                                      std::string_view right, std::string_view merged) {
  const Format format = format_of(path);
  if (format == Format::None) return {};
  std::vector<std::string> faults;
  try {
    const Reading sides[] = {read(format, left), read(format, right)};
    const Reading origin = read(format, base);
    if (sides[0].problem || sides[1].problem || origin.problem) return {};
    const Reading result = read(format, merged);
    if (result.problem) {
      return {fmt::format("Merged output does not read as {}: {}", format_name(format), *result.problem)};
    }
    std::unordered_map<string, std::size_t> seen;  // place and key to the repeats met there
    for (const Repeat& repeat : result.repeats) {
      const std::size_t met = ++seen[repeat.mapping + '\0' + repeat.key];
      if (met <= sides_own_repeats(origin.repeats, sides[0].repeats, sides[1].repeats, repeat)) continue;
      const std::string where = repeat.mapping.empty() ? "the top-level mapping" : "mapping '" + repeat.mapping + "'";
      faults.push_back(fmt::format("Key '{}' bound {} times in {}", repeat.key, repeat.times, where));
    }
  } catch (const ZelkError& error) {
    // A reader that cannot be loaded shows nothing sound.
    return {fmt::format("The merged {} file could not be read: {}", format_name(format), error.what())};
  }
  return faults;
}

}  // namespace zelk::convergence::data_keys
