#include "core/store/settings.hpp"

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::settings {

namespace {

template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

json::Value ConvergenceSettings::to_json() const {
  json::Value out = json::Value::object();
  out["strategy"] = or_null(strategy);
  out["auto_resolve"] = or_null(auto_resolve);
  out["auto_resolve_min_confidence"] = or_null(auto_resolve_min_confidence);
  return out;
}

ConvergenceSettings ConvergenceSettings::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  return {r.get_optional<std::string>("strategy"), r.get_optional<bool>("auto_resolve"),
          r.get_optional<double>("auto_resolve_min_confidence")};
}

json::Value ZelkSettings::to_json() const {
  json::Value out = json::Value::object();
  out["default_agent"] = or_null(default_agent);
  out["default_format"] = or_null(default_format);
  out["enforce_scope"] = or_null(enforce_scope);
  out["convergence"] = convergence.to_json();
  out["auto_seal_on_exit"] = or_null(auto_seal_on_exit);
  return out;
}

ZelkSettings ZelkSettings::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  ZelkSettings out;
  out.default_agent = r.get_optional<std::string>("default_agent");
  out.default_format = r.get_optional<std::string>("default_format");
  out.enforce_scope = r.get_optional<bool>("enforce_scope");
  // Missing means every convergence value absent; null is a type error.
  out.convergence = r.get_or<ConvergenceSettings>("convergence", {});
  out.auto_seal_on_exit = r.get_optional<bool>("auto_seal_on_exit");
  return out;
}

ZelkSettings ZelkSettings::load(const std::filesystem::path& zelk_dir) {
  // The file is optional and advisory: whatever stops it from being read,
  // the repository opens with the defaults.
  try {
    return json::parse_record<ZelkSettings>(fsutil::read_file(zelk_dir / layout::kSettingsFile));
  } catch (const ZelkError&) {
    return {};
  }
}

}  // namespace zelk::settings
