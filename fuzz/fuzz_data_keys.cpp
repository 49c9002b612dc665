// The keys of a data file as its reader reads them, on any text: a reading
// either names a problem or lists repeats, never both; each repeat is a key
// bound at least twice, listed once at its place unless that place is an
// item of a sequence (each item a mapping of its own); TOML's reader
// refuses repeats itself.
// A JSON text reads without repeats exactly where the strict reader of
// records (which refuses a repeated key) accepts it. A merge that is one of
// its sides is never faulted: what a side holds is not the merge's doing.
#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>
#include <utility>

#include "core/base/json.hpp"
#include "core/convergence/data_keys.hpp"
#include "fuzz/check.hpp"

namespace {

namespace dk = zelk::convergence::data_keys;
namespace fuzz = zelk::fuzz;

void check_reading(dk::Format format, const std::string& text, const dk::Reading& reading) {
  fuzz::check(!reading.problem || reading.repeats.empty(), "a text that does not read lists repeats", text);
  std::set<std::pair<std::string, std::string>> seen;
  for (const dk::Repeat& repeat : reading.repeats) {
    fuzz::check(repeat.times >= 2, "a repeat of a key bound once", text);
    fuzz::check(seen.insert({repeat.mapping, repeat.key}).second || repeat.mapping.find("[]") != std::string::npos,
                "one repeat listed twice", text);
  }
  if (format == dk::Format::Toml) fuzz::check(reading.repeats.empty(), "TOML read with a repeated key", text);
  if (format == dk::Format::Json) {
    const bool strict = fuzz::parsed_or_nothing([&] { return zelk::json::parse_strict(text); }).has_value();
    const bool clean = !reading.problem && reading.repeats.empty();
    fuzz::check(strict == clean, "the keys' reader and the strict reader disagree about a JSON text", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* kPaths[] = {"f.json", "f.yaml", "f.toml"};
  FuzzedDataProvider provider(data, size);
  const char* path = kPaths[provider.ConsumeIntegralInRange<std::size_t>(0, 2)];
  const std::string other = provider.ConsumeRandomLengthString(1024);
  const std::string text = provider.ConsumeRemainingBytesAsString();
  const dk::Format format = dk::format_of(path);
  check_reading(format, text, dk::read(format, text));
  fuzz::check(dk::merge_faults(path, other, text, other, text).empty(), "a merge that is its left side was faulted",
              text);
  return 0;
}
