/*
 * Checks that the output formatters named json, json-compact and toon render every report type
 * from the same JSON value. The reports() helper builds fixtures: seal logs, spec lists, a diff, a
 * context document and a status report. Each fixture comes with its expected json::Value and a
 * closure that calls the matching OutputFormatter method. The tests check three things. Formatter
 * lookup takes exact names only. Both JSON formats equal the json writers' output for that value.
 * TOON output is a header line naming the report kind, project and current time, followed by the
 * TOON encoding of the same value.
 */
#include "core/ops/format.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/ops/diff_output.hpp"
#include "core/base/json.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/base/time.hpp"
#include "core/base/toon.hpp"
#include "tests/core/report_fixtures.hpp"

namespace zelk {
namespace {

using format::OutputFormatter;

// Builds a secured seal with two file changes: a modified file with old and new hashes, and an
// added file with no old hash whose path holds a comma and a space.
seal::Seal make_seal(std::optional<std::string> parent, std::optional<std::string> spec_id, std::string summary) {
  std::vector<seal::FileChange> changes = {
      {"src/app.py", seal::ChangeType::Modified, std::string(64, 'a'), std::string(64, 'b')},
      {"notes, draft.md", seal::ChangeType::Added, std::nullopt, std::string(64, 'c')},
  };
  seal::Seal s = seal::Seal::create(std::move(parent), std::string(64, 'e'), {"agent-1", seal::AgentType::Agent},
                                    std::move(spec_id), seal::TaskStatus::Complete, std::move(changes),
                                    {42, 0, true}, std::move(summary), {}, std::nullopt);
  // secure is called before returning, so every seal in the fixtures has been through it.
  s.secure(std::nullopt);
  return s;
}

// One report and the rendering operation that produces it.
struct Report {
  std::string name;
  // The test matches it against the first capture group of the header regex.
  std::string kind;  // the name in the TOON header
  // Both JSON formats must write exactly this value, and the TOON body must equal toon::encode of
  // it.
  json::Value value;  // what every format must carry
  std::function<std::string(const OutputFormatter&)> render;
};

std::vector<Report> reports() {
  const seal::Seal first = make_seal(std::nullopt, std::nullopt, "first");
  // The second seal names the first as its parent and has a summary with quotes and a newline; the
  // log lists it ahead of the first.
  const std::vector<seal::Seal> seals = {make_seal(first.id, "auth", "login: \"remember me\"\nand more"), first};

  spec::Spec pending = spec::Spec::with_slug("auth", "auth", "Auth: login", "");
  spec::Spec done = spec::Spec::with_slug("db", "", "42", "tables");
  // One spec stays pending while the other is marked Complete with a completion summary containing
  // a comma, so both statuses appear.
  done.status = spec::SpecStatus::Complete;
  done.completion_summary = "done, committed";
  const std::vector<spec::Spec> specs = {pending, done};

  diff::DiffOutput diff;
  diff.description = "working tree vs HEAD";
  diff.files.push_back({"src/app.py",
                        seal::ChangeType::Modified,
                        {{2, 1, 2, 2, {{diff::LineOp::Remove, "x = 1", 2, std::nullopt},
                                       {diff::LineOp::Add, "x = 2", std::nullopt, 2},
                                       {diff::LineOp::Add, "", std::nullopt, 3}}}},
                        false,
                        2,
                        1});
  // A second file with no hunks and its flag set to true, unlike the text file above.
  diff.files.push_back({"logo.png", seal::ChangeType::Added, {}, true, 0, 0});
  // Called after both files are pushed, so the totals that to_json writes cover both of them.
  diff.update_totals();

  const context::ContextOutput context = testing::full_context_document();
  const status::StatusOutput status = testing::full_status_report();

  // Generic over seals and specs; it keeps record order and uses each record's own to_json.
  const auto array_of = [](const auto& records) {
    json::Value array = json::Value::array();
    for (const auto& r : records) array.push_back(r.to_json());
    return array;
  };
  // The closures capture the fixtures by value because the locals they read are gone once
  // reports() returns.
  return {
      {"empty seal log", "seal-log", json::Value::array(),
       [](const OutputFormatter& f) { return f.format_seal_log({}); }},
      {"seal log", "seal-log", array_of(seals), [seals](const OutputFormatter& f) { return f.format_seal_log(seals); }},
      {"empty spec list", "spec-list", json::Value::array(),
       [](const OutputFormatter& f) { return f.format_spec_list({}); }},
      {"spec list", "spec-list", array_of(specs), [specs](const OutputFormatter& f) { return f.format_spec_list(specs); }},
      {"diff", "diff", diff.to_json(), [diff](const OutputFormatter& f) { return f.format_diff(diff); }},
      {"context", "context", context.to_json(),
       [context](const OutputFormatter& f) { return f.format_context(context); }},
      {"status", "status", status.to_json(), [status](const OutputFormatter& f) { return f.format_status(status); }},
  };
}

// Lookup is exact, so case changes, underscores, a dropped hyphen, surrounding spaces, an empty
// string and unknown names all yield nullptr from both factories.
TEST(Format, FindsFormattersByTheirExactName) {
  for (const char* name : {"json", "json-compact", "toon"}) {
    const auto formatter = format::formatter_for(name);
    ASSERT_NE(formatter, nullptr) << name;
    EXPECT_EQ(formatter->name(), name);
  }
  for (const char* name : {"JSON", "Toon", "json_compact", "jsoncompact", "", "dict", " json", "json ", "yaml"}) {
    EXPECT_EQ(format::formatter_for(name), nullptr) << name;
    EXPECT_EQ(format::formatter_for_project(name, "demo"), nullptr) << name;
  }
}

TEST(Format, JsonFormatsCarryTheRecordsSerializedForms) {
  const auto pretty = format::formatter_for("json");
  const auto compact = format::formatter_for("json-compact");
  for (const Report& report : reports()) {
    SCOPED_TRACE(report.name);
    const std::string pretty_text = report.render(*pretty);
    const std::string compact_text = report.render(*compact);
    EXPECT_EQ(pretty_text, json::write_pretty(report.value));
    EXPECT_EQ(compact_text, json::write_compact(report.value));
    // Ordered comparison: the same keys in the same order, nulls included.
    EXPECT_EQ(json::parse_strict(pretty_text), report.value);
    EXPECT_EQ(json::parse_strict(compact_text), report.value);
  }
  // An empty list renders as the bare "[]" in both the pretty and the compact form.
  EXPECT_EQ(pretty->format_seal_log({}), "[]");
  EXPECT_EQ(compact->format_spec_list({}), "[]");
}

TEST(Format, ToonHeaderNamesTheReportProjectAndTimeThenTheBody) {
  // The project group is greedy and takes anything up to the format field. The timestamp has whole
  // seconds and a trailing Z.
  const std::regex header(
      R"(# zelk ([a-z-]+) \| project: (.*) \| format: toon \| timestamp: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ))");
  // A formatter with no project, or with nullopt, reports "unknown". A project name containing a
  // space appears unchanged.
  const struct {
    std::unique_ptr<OutputFormatter> formatter;
    std::string project;
  } formatters[] = {
      {format::formatter_for("toon"), "unknown"},
      {format::formatter_for_project("toon", std::nullopt), "unknown"},
      {format::formatter_for_project("toon", "demo project"), "demo project"},
  };
  for (const auto& f : formatters) {
    for (const Report& report : reports()) {
      SCOPED_TRACE(report.name + " / " + f.project);
      // before and after bracket the render call, so the second-precision timestamp in the header
      // must fall between them.
      const std::int64_t before = Timestamp::now().unix_seconds();
      const std::string text = report.render(*f.formatter);
      const std::int64_t after = Timestamp::now().unix_seconds();

      const std::size_t line_end = text.find('\n');
      ASSERT_NE(line_end, std::string::npos);
      std::smatch m;
      const std::string first_line = text.substr(0, line_end);
      ASSERT_TRUE(std::regex_match(first_line, m, header)) << first_line;
      EXPECT_EQ(m[1], report.kind);
      EXPECT_EQ(m[2], f.project);
      const auto stamp = Timestamp::parse_rfc3339(m[3].str());
      ASSERT_TRUE(stamp.has_value());
      EXPECT_GE(stamp->unix_seconds(), before);
      EXPECT_LE(stamp->unix_seconds(), after);
      // Everything after the first newline must be exactly the TOON encoding, with no extra
      // trailing text.
      EXPECT_EQ(text.substr(line_end + 1), toon::encode(report.value));
    }
  }
}

TEST(Format, ToonBodyOfAnEmptyListIsAnEmptyArray) {
  const auto toon = format::formatter_for("toon");
  for (const std::string& text : {toon->format_seal_log({}), toon->format_spec_list({})}) {
    // The substring starts at the newline and keeps it, so the body after the header must be
    // exactly "[]".
    EXPECT_EQ(text.substr(text.find('\n')), "\n[]");
  }
}

}  // namespace
}  // namespace zelk
