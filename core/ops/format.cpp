/*
 * Implements the formatters. Each non-virtual format_* method turns its record into a json::Value
 * and passes it, with the report's kind name, to the subclass's render. Only format_diff is
 * virtual: JsonCompactFormatter overrides it to write the diff's compact text directly.
 * formatter_for_project maps a format name to a new formatter, and formatter_for calls it with no
 * project name.
 */
#include "core/ops/format.hpp"

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/json_text.hpp"
#include "core/ops/context.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/status.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/base/time.hpp"
#include "core/base/toon.hpp"

namespace zelk::format {

std::string OutputFormatter::format_context(const context::ContextOutput& context) const {
  // The kind strings passed here are the names the TOON header shows; the JSON renderers ignore
  // them.
  return render("context", context.to_json());
}

std::string OutputFormatter::format_seal_log(const std::vector<seal::Seal>& seals) const {
  return render("seal-log", json::array_of(seals));
}

std::string OutputFormatter::format_spec_list(const std::vector<spec::Spec>& specs) const {
  return render("spec-list", json::array_of(specs));
}

std::string OutputFormatter::format_diff(const diff::DiffOutput& diff) const {
  return render("diff", diff.to_json());
}

std::string OutputFormatter::format_status(const status::StatusOutput& status) const {
  return render("status", status.to_json());
}

std::string JsonFormatter::render(std::string_view, const json::Value& report) const {
  return json::write_pretty(report);
}

// This override bypasses render entirely, so a change to JsonCompactFormatter::render does not
// reach diff output.
std::string JsonCompactFormatter::format_diff(const diff::DiffOutput& diff) const { return json::compact_text(diff); }

std::string JsonCompactFormatter::render(std::string_view, const json::Value& report) const {
  return json::write_compact(report);
}

std::string ToonFormatter::render(std::string_view kind, const json::Value& report) const {
  // The clock is read on every render, so two renders of the same report can differ in their
  // header line.
  return fmt::format("# zelk {} | project: {} | format: toon | timestamp: {}\n{}", kind,
                     project_name_.value_or("unknown"), Timestamp::now().format("%Y-%m-%dT%H:%M:%SZ"),
                     toon::encode(report));
}

std::unique_ptr<OutputFormatter> formatter_for_project(std::string_view name,
                                                       std::optional<std::string> project_name) {
  if (name == "json") return std::make_unique<JsonFormatter>();
  if (name == "json-compact") return std::make_unique<JsonCompactFormatter>();
  if (name == "toon") return std::make_unique<ToonFormatter>(std::move(project_name));
  return nullptr;
}

// Formatters built here always show "unknown" as the project in a TOON header.
std::unique_ptr<OutputFormatter> formatter_for(std::string_view name) {
  return formatter_for_project(name, std::nullopt);
}

}  // namespace zelk::format
