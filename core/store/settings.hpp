// The repository's JSON settings file, `.zelk/settings.json`. The system only
// reads it: once when a repository is opened, and when the project
// configuration migrates it. Unknown keys are ignored at both levels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json_fwd.hpp"

namespace zelk::settings {

struct ConvergenceSettings {
  std::optional<std::string> strategy;
  std::optional<bool> auto_resolve;
  std::optional<double> auto_resolve_min_confidence;  // a JSON integer or fraction

  bool operator==(const ConvergenceSettings&) const = default;
  // Absent values are written as null.
  json::Value to_json() const;
  static ConvergenceSettings from_json(const json::Value& value);
};

// Every value absent is the default. A missing or null optional key reads as
// absent; `convergence` may be missing but never null.
struct ZelkSettings {
  std::optional<std::string> default_agent;
  std::optional<std::string> default_format;
  std::optional<bool> enforce_scope;
  ConvergenceSettings convergence;
  std::optional<bool> auto_seal_on_exit;

  bool operator==(const ZelkSettings&) const = default;
  json::Value to_json() const;
  // Throws ZelkError::Json for a value of the wrong type, a repeated key or
  // anything that is not one object.
  static ZelkSettings from_json(const json::Value& value);

  // `settings.json` in the `.zelk` directory; never fails: a missing,
  // unreadable or unparsable file silently gives the default settings.
  static ZelkSettings load(const std::filesystem::path& zelk_dir);
};

}  // namespace zelk::settings
