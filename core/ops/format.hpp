// The output formats of the reports: "json" (pretty), "json-compact" and
// "toon" (a header line naming the report, then TOON). Every format renders
// a record from its own to_json(), so keys, order, omissions and nulls are
// those of the Python dictionary of the same record; the compact text of a
// diff, which can be large, is written from the same members without
// building the values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::seal {
struct Seal;
}
namespace zelk::spec {
struct Spec;
}
namespace zelk::diff {
struct DiffOutput;
}
namespace zelk::context {
struct ContextOutput;
}
namespace zelk::status {
struct StatusOutput;
}

namespace zelk::format {

// One output format. The operations take the records by reference and return
// new text; lists are rendered as one array in the given order. A formatter
// keeps no state between calls and has no side effect (the TOON header reads
// the clock).
class OutputFormatter {
 public:
  virtual ~OutputFormatter() = default;

  // "json", "json-compact" or "toon".
  virtual std::string_view name() const = 0;
  std::string format_context(const context::ContextOutput& context) const;
  std::string format_seal_log(const std::vector<seal::Seal>& seals) const;
  std::string format_spec_list(const std::vector<spec::Spec>& specs) const;
  virtual std::string format_diff(const diff::DiffOutput& diff) const;
  std::string format_status(const status::StatusOutput& status) const;

 protected:
  // The text of one report; `kind` is its name in the TOON header
  // ("context", "seal-log", "spec-list", "diff", "status").
  virtual std::string render(std::string_view kind, const json::Value& report) const = 0;
};

// Pretty JSON: two spaces per level, no final line feed.
class JsonFormatter final : public OutputFormatter {
 public:
  std::string_view name() const override { return "json"; }

 protected:
  std::string render(std::string_view kind, const json::Value& report) const override;
};

// JSON without any whitespace between tokens.
class JsonCompactFormatter final : public OutputFormatter {
 public:
  std::string_view name() const override { return "json-compact"; }
  std::string format_diff(const diff::DiffOutput& diff) const override;

 protected:
  std::string render(std::string_view kind, const json::Value& report) const override;
};

// "# zelk <kind> | project: <name or unknown> | format: toon | timestamp:
// <now, UTC, whole seconds>Z", a line feed, then the TOON text.
class ToonFormatter final : public OutputFormatter {
 public:
  explicit ToonFormatter(std::optional<std::string> project_name = std::nullopt)
      : project_name_(std::move(project_name)) {}
  std::string_view name() const override { return "toon"; }

 protected:
  std::string render(std::string_view kind, const json::Value& report) const override;

 private:
  std::optional<std::string> project_name_;
};

// The formatter of that exact name (case-sensitive), or null for any other
// name. The TOON formatter gets the project name, when given.
std::unique_ptr<OutputFormatter> formatter_for_project(std::string_view name,
                                                       std::optional<std::string> project_name);
// formatter_for_project without a project name: what every caller uses.
std::unique_ptr<OutputFormatter> formatter_for(std::string_view name);

}  // namespace zelk::format
