#include "core/store/applied_merge.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/layout.hpp"

namespace zelk::applied_merge {
namespace {

namespace fs = std::filesystem;

fs::path file_path(const fs::path& workspace_dir) { return workspace_dir / layout::kAppliedMergeFile; }

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

MergedSpec spec_from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"spec_id", "tip"});
  return {r.get<std::string>("spec_id"), r.get<std::string>("tip")};
}

}  // namespace

void AppliedMerge::add(const std::vector<std::string>& more_paths, const std::vector<MergedSpec>& more_specs) {
  paths.insert(paths.end(), more_paths.begin(), more_paths.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const MergedSpec& spec : more_specs) {
    const auto known = std::find_if(specs.begin(), specs.end(),
                                    [&](const MergedSpec& s) { return s.spec_id == spec.spec_id; });
    if (known == specs.end()) {
      specs.push_back(spec);
    } else {
      known->tip = spec.tip;
    }
  }
}

json::Value AppliedMerge::to_json() const {
  json::Value out = json::Value::object();
  out["head"] = optional_text(head);
  out["paths"] = paths;
  json::Value merged = json::Value::array();
  for (const MergedSpec& spec : specs) {
    json::Value entry = json::Value::object();
    entry["spec_id"] = spec.spec_id;
    entry["tip"] = spec.tip;
    merged.push_back(std::move(entry));
  }
  out["specs"] = std::move(merged);
  out["sealed_as"] = optional_text(sealed_as);
  return out;
}

AppliedMerge AppliedMerge::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"head", "paths", "specs", "sealed_as"});
  AppliedMerge out;
  r.require("head");
  out.head = r.get_optional<std::string>("head");
  out.paths = r.get<std::vector<std::string>>("paths");
  for (const json::Value& spec : json::decode_array(r.require("specs"))) out.specs.push_back(spec_from_json(spec));
  r.require("sealed_as");
  out.sealed_as = r.get_optional<std::string>("sealed_as");
  return out;
}

std::optional<AppliedMerge> load(const fs::path& workspace_dir) {
  const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(file_path(workspace_dir), {.utf8 = true});
  if (!file) return std::nullopt;
  return json::parse_record<AppliedMerge>(file->bytes);
}

void save(const fs::path& workspace_dir, const AppliedMerge& record) {
  fsutil::atomic_write(file_path(workspace_dir), json::write_pretty(record.to_json()));
}

void remove(const fs::path& workspace_dir) {
  const fs::path path = file_path(workspace_dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ZelkError::io_at(path.string(), {errno, std::generic_category()});
  crashpoint::reach("applied_merge.removed", path.native());
}

}  // namespace zelk::applied_merge
