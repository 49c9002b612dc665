// A record's members declared once drive both directions: the written keys
// in declared order, empty optionals left out or written as null as each
// member says, and the reading back of what was written, absent keys and
// nulls included.
#include "core/base/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zelk::json {
namespace {

// Colour values are written as the word at the same position in kColourWords, so Green is written
// as "green", as the expected text below shows.
enum class Colour : std::uint8_t { Red, Green };
const std::initializer_list<std::string_view> kColourWords = {"red", "green"};

// A one-member record that reaches kPartFields through to_json and from_json, so a vector of it
// can be a member of Sample; its from_json always refuses unknown keys, whatever mode the outer
// read was given.
struct Part {
  std::string name;
  bool operator==(const Part&) const = default;
  Value to_json() const;
  static Part from_json(const Value& value);
};

const auto kPartFields = Fields(field("name", &Part::name));
Value Part::to_json() const { return kPartFields.write(*this); }
Part Part::from_json(const Value& value) { return kPartFields.read(value, UnknownKeys::Refuse); }

// A count written as a number and read from a number or its text.
std::uint64_t lenient_count(const Value& value) {
  // Text goes through std::stoull, so "12" reads as 12, and anything else is left to decode_u64;
  // the written form stays a number, as "count":3 below shows.
  return value.is_string() ? std::stoull(value.get<std::string>()) : decode_u64(value);
}

struct Sample {
  std::string id;
  Colour colour = Colour::Red;
  std::optional<std::string> parent;  // null when empty
  std::optional<std::string> note;    // left out when empty
  std::vector<std::string> tags;      // left out when empty
  Colour mood = Colour::Green;        // left out while green
  std::string place = "home";         // "home" when absent
  std::optional<std::string> head;    // null when empty, never absent
  std::vector<Part> parts;
  std::uint64_t count = 0;
  bool operator==(const Sample&) const = default;
};

// The order of these field calls is the order of the written keys and of the list in the
// unknown-field error. Members given no Stored rule (id, colour, head, parts, count) are always
// written and must be present when read back, so a missing id or head is refused.
const auto kSampleFields =
    Fields(field("id", &Sample::id), word_field("colour", &Sample::colour, kColourWords),
           field("parent", &Sample::parent, Stored::NullWhenEmpty), field("note", &Sample::note, Stored::OmitWhenEmpty),
           field("tags", &Sample::tags, Stored::OmitWhenDefault),
           word_field("mood", &Sample::mood, kColourWords, Stored::OmitWhenDefault),
           field("place", &Sample::place, Stored::DefaultWhenAbsent), field("head", &Sample::head),
           field("parts", &Sample::parts), decoded_field("count", &Sample::count, lenient_count));

// A fully set record and a bare one are each written and compared as text, then read back from
// what was written.
TEST(JsonFields, WritesDeclaredOrderAndReadsItBack) {
  Sample full{"s1", Colour::Green, "p", "n", {"a"}, Colour::Red, "away", "h", {{"x"}, {"y"}}, 3};
  Sample bare;
  bare.id = "s2";
  // bare shows each rule on defaults: note, tags and mood drop out, parent and head become null,
  // place is still written as "home", and parts and count are written as [] and 0.
  const struct {
    Sample sample;
    std::string written;
  } cases[] = {
      {full,
       R"({"id":"s1","colour":"green","parent":"p","note":"n","tags":["a"],"mood":"red","place":"away","head":"h",)"
       R"("parts":[{"name":"x"},{"name":"y"}],"count":3})"},
      {bare, R"({"id":"s2","colour":"red","parent":null,"place":"home","head":null,"parts":[],"count":0})"},
  };
  for (const auto& c : cases) {
    const Value written = kSampleFields.write(c.sample);
    EXPECT_EQ(write_compact(written), c.written);
    // Reading with Refuse proves the writer emits no key the reader does not know, and the
    // defaulted operator== compares every member.
    EXPECT_EQ(kSampleFields.read(written, UnknownKeys::Refuse), c.sample) << c.written;
  }
}

TEST(JsonFields, ReadsAbsentAndNullAsEachMemberSays) {
  // Ignore lets "extra" through; "note":null reads as empty, the absent parent, tags, mood and
  // place fall back to their defaults, and the text "12" reaches count through lenient_count.
  const Sample read = kSampleFields.read(
      parse_strict(R"({"id":"s","colour":"red","note":null,"head":null,"parts":[],"count":"12","extra":1})"),
      UnknownKeys::Ignore);
  Sample expected;
  expected.id = "s";
  expected.count = 12;
  EXPECT_EQ(read, expected);

  // Each text has one fault among otherwise valid members, and the error text is compared whole,
  // including the unknown-field list in declared order; place accepts absence but not null.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {R"({"colour":"red","head":null,"parts":[],"count":0})", "missing field `id`"},
      {R"({"id":"s","colour":"red","parts":[],"count":0})", "missing field `head`"},
      {R"({"id":"s","colour":"blue","head":null,"parts":[],"count":0})",
       "unknown variant `blue`, expected one of `red`, `green`"},
      {R"({"id":"s","colour":"red","place":null,"head":null,"parts":[],"count":0})",
       "invalid type: null, expected a string"},
      {R"({"id":"s","colour":"red","head":null,"parts":[{"name":"x","size":1}],"count":0})",
       "unknown field `size`, expected `name`"},
      {R"({"id":"s","colour":"red","head":null,"parts":[],"count":0,"extra":1})",
       "unknown field `extra`, expected one of `id`, `colour`, `parent`, `note`, `tags`, `mood`, `place`, `head`, "
       "`parts`, `count`"},
  };
  for (const auto& c : refused) {
    try {
      kSampleFields.read(parse_strict(c.text), UnknownKeys::Refuse);
      // Reached only if read returned instead of throwing.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zelk::json
