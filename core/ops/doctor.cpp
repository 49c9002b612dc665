#include "core/ops/doctor.hpp"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/config.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/store/version.hpp"

namespace zelk::doctor {
namespace {

namespace fs = std::filesystem;

DoctorCheck pass(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Pass};
}
DoctorCheck fail(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Fail};
}
DoctorCheck warn(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Warning};
}

// Whatever cannot be examined counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Follows links, as a reader of the directory would.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

DoctorCheck version_file(const fs::path& zelk) {
  constexpr std::string_view kName = "version_file";
  const fs::path file = zelk / layout::kVersionFile;
  if (!present(file)) return warn(kName, "missing .zelk/version.toml (pre-versioning repo)");
  try {
    version::RepoVersion::parse(fsutil::read_utf8_file(file));
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("version.toml is corrupt: {}", err.what()));
  }
  return pass(kName, "version.toml exists and parses");
}

DoctorCheck schema_version(const fs::path& zelk) {
  constexpr std::string_view kName = "schema_version";
  constexpr std::uint32_t kCurrent = version::kCurrentSchema;
  std::optional<version::RepoVersion> found;
  try {
    found = version::RepoVersion::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("failed to read version: {}", err.what()));
  }
  if (!found) return warn(kName, "no version file, cannot determine schema version");
  const std::uint32_t schema = found->schema_version;
  if (schema == kCurrent) return pass(kName, fmt::format("schema version {} is current", schema));
  if (schema < kCurrent) {
    return warn(kName, fmt::format("schema version {} is behind current ({}), migration needed", schema, kCurrent));
  }
  return fail(kName, fmt::format("schema version {} is newer than this binary supports ({})", schema, kCurrent));
}

DoctorCheck directories(const fs::path& zelk) {
  std::vector<std::string_view> missing;
  for (const std::string_view name :
       {layout::kObjectsDir, layout::kSealsDir, layout::kSpecsDir, layout::kKeysDir, layout::kAgentsDir}) {
    if (!is_dir(zelk / name)) missing.push_back(name);
  }
  if (!missing.empty()) return fail("directories", fmt::format("missing directories: {}", fmt::join(missing, ", ")));
  return pass("directories", "all expected directories present");
}

// The main workspace's index, or the one a repository of the first schema
// keeps at the top.
DoctorCheck index_file(const fs::path& zelk) {
  constexpr std::string_view kName = "index";
  fs::path file = layout::workspace_dir(zelk, layout::kMainWorkspace) / layout::kIndexFile;
  if (!present(file)) file = zelk / layout::kIndexFile;
  if (!present(file)) return fail(kName, "missing index.json (checked workspaces/main/ and root)");
  try {
    index::Index::load(file);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("index.json is corrupt: {}", err.what()));
  }
  return pass(kName, "index.json exists and deserializes");
}

DoctorCheck workspace_layout(const fs::path& zelk) {
  constexpr std::string_view kName = "workspace_layout";
  if (!is_dir(zelk / layout::kWorkspacesDir)) return fail(kName, "missing .zelk/workspaces/ directory");
  const fs::path main = layout::workspace_dir(zelk, layout::kMainWorkspace);
  if (!is_dir(main)) return fail(kName, "missing .zelk/workspaces/main/ directory");
  std::vector<std::string> missing;
  if (!present(main / layout::kIndexFile)) missing.emplace_back(layout::kIndexFile);
  if (!present(main / layout::kHeadFile)) missing.emplace_back(layout::kHeadFile);
  if (!is_dir(main / layout::kSpecHeadsDir)) missing.push_back(std::string(layout::kSpecHeadsDir) + "/");
  if (!missing.empty()) return fail(kName, fmt::format("main workspace missing: {}", fmt::join(missing, ", ")));
  return pass(kName, "workspace layout is valid (main workspace present)");
}

DoctorCheck project_config(const fs::path& zelk) {
  constexpr std::string_view kName = "config";
  if (!present(zelk / layout::kConfigFile)) return pass(kName, "no config.toml (using defaults)");
  try {
    config::ProjectConfig::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("config.toml is corrupt: {}", err.what()));
  }
  return pass(kName, "config.toml exists and parses");
}

DoctorCheck master_key(const fs::path& zelk) {
  if (!present(zelk / layout::kKeysDir / layout::kMasterKeyFile)) return fail("master_key", "missing keys/.master");
  return pass("master_key", "master key present");
}

// How a check of one record directory words its findings; each text is a
// format taking the examined count, or the failed and examined counts.
struct RecordCheck {
  std::string_view name;
  std::string_view dir;
  std::size_t limit;  // how many regular files of the listing are looked at
  std::string_view missing;
  std::string_view unlisted;
  std::string_view all_ok;
  std::string_view some_failed;
};

// Parses the files with the record extension among the first `limit`
// regular files of the directory (in listing order; other files use up
// places too) as Record. Temporary files and links are not records.
template <class Record>
DoctorCheck check_records(const fs::path& zelk, const RecordCheck& c) {
  const fs::path dir = zelk / c.dir;
  if (!is_dir(dir)) return warn(c.name, std::string(c.missing));
  std::vector<std::string> names;
  try {
    names = fsutil::list_regular_files(dir);
  } catch (const ZelkError& err) {
    const std::string reason = err.kind() == ErrorKind::Io ? err.io_code().message() : err.what();
    return fail(c.name, fmt::format(fmt::runtime(c.unlisted), reason));
  }
  std::size_t examined = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < names.size() && i < c.limit; ++i) {
    if (fs::path(names[i]).extension() != layout::kRecordSuffix) continue;
    ++examined;
    try {
      json::parse_record<Record>(fsutil::read_utf8_file(dir / names[i]));
    } catch (const ZelkError&) {
      ++failed;
    }
  }
  if (failed == 0) return pass(c.name, fmt::format(fmt::runtime(c.all_ok), examined));
  return fail(c.name, fmt::format(fmt::runtime(c.some_failed), failed, examined));
}

// Every spec file is parsed.
DoctorCheck specs(const fs::path& zelk) {
  return check_records<spec::Spec>(
      zelk, {"specs", layout::kSpecsDir, SIZE_MAX, "specs directory missing", "cannot read specs/: {}",
             "{} spec file(s) OK", "{}/{} spec file(s) failed to deserialize"});
}

// A sample of the seal files: a repository may hold hundreds of thousands.
DoctorCheck seals(const fs::path& zelk) {
  return check_records<seal::Seal>(
      zelk, {"seals", layout::kSealsDir, kSealSample, "seals directory missing", "cannot read seals/: {}",
             "{} seal file(s) sampled, all OK", "{}/{} sampled seal file(s) failed to deserialize"});
}

}  // namespace

std::string_view status_name(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Warning: return "warning";
  }
  return "fail";
}

json::Value DoctorCheck::to_json() const {
  json::Value out = json::Value::object();
  out["name"] = name;
  out["status"] = status_name(status);
  out["message"] = message;
  return out;
}

DoctorReport DoctorReport::run(const fs::path& zelk_dir) {
  DoctorReport report;
  for (auto* check : {&version_file, &schema_version, &directories, &index_file, &workspace_layout, &project_config,
                      &master_key, &specs, &seals}) {
    report.checks.push_back(check(zelk_dir));
    switch (report.checks.back().status) {
      case CheckStatus::Pass: ++report.passed; break;
      case CheckStatus::Fail: ++report.failed; break;
      case CheckStatus::Warning: ++report.warnings; break;
    }
  }
  return report;
}

json::Value DoctorReport::to_json() const {
  json::Value out = json::Value::object();
  out["checks"] = json::array_of(checks);
  out["passed"] = passed;
  out["failed"] = failed;
  out["warnings"] = warnings;
  out["is_healthy"] = is_healthy();
  return out;
}

}  // namespace zelk::doctor
