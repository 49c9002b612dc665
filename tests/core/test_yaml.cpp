#include "core/base/yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::yaml {
namespace {

std::vector<std::string> events_of(const std::string& text, std::optional<Problem>* problem = nullptr) {
  std::vector<std::string> out;
  const std::optional<Problem> found = read_events(text, [&out](const Event& e) {
    static constexpr const char* kNames[] = {"doc", "/doc", "map", "/map", "seq", "/seq", "scalar", "alias"};
    std::string shown = kNames[static_cast<int>(e.kind)];
    if (e.kind == Event::Kind::Scalar) shown += " " + std::string(e.value) + "@" + std::to_string(e.line);
    out.push_back(shown);
  });
  if (problem != nullptr) *problem = found;
  return out;
}

// The events of a stream in order, a scalar with the 0-based line it
// starts on; quotes and escapes are resolved in a scalar's text; an alias
// is not followed.
TEST(Yaml, EventsInOrder) {
  std::optional<Problem> problem;
  EXPECT_EQ(events_of("a: 1\n\"b\": [x, *r]\n---\n- 'c''d'\n", &problem),
            (std::vector<std::string>{"doc", "map", "scalar a@0", "scalar 1@0", "scalar b@1", "seq", "scalar x@1", "alias",
                                      "/seq", "/map", "/doc", "doc", "seq", "scalar c'd@3", "/seq", "/doc"}));
  EXPECT_FALSE(problem);
  EXPECT_EQ(events_of(""), std::vector<std::string>{});
}

// A text that is no YAML stream stops at the parser's problem, named with
// its line; the events before it were handed on.
TEST(Yaml, ProblemStopsTheStream) {
  std::optional<Problem> problem;
  const std::vector<std::string> events = events_of("a: 1\nb: [1, 2\nc: 3\n", &problem);
  ASSERT_TRUE(problem);
  EXPECT_FALSE(problem->what.empty());
  EXPECT_GE(problem->line, 1u);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[2], "scalar a@0");
  EXPECT_TRUE(read_events("a: b: c\n", [](const Event&) {}).has_value());
}

}  // namespace
}  // namespace zelk::yaml
