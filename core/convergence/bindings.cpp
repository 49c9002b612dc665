#include "core/convergence/bindings.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/strings.hpp"

namespace zelk::convergence::bindings {

std::optional<std::string> definition_key(const Definition& def, const Language& language) {
  if (def.name.empty()) return std::nullopt;
  if (!language.repeatable_kind.empty() && def.kind == language.repeatable_kind) return std::nullopt;
  if (language.receiver_methods && def.kind == "function") {
    const std::string_view header = text::trim(def.content);
    if (header.starts_with("func (")) {
      const std::size_t close = header.find(')');
      const std::string_view receiver =
          close == std::string_view::npos ? header.substr(6) : header.substr(6, close - 6);
      const std::vector<std::string_view> words = strings::split_whitespace(receiver);
      std::string_view type = words.empty() ? std::string_view() : words.back();
      while (type.starts_with("*")) type.remove_prefix(1);
      return std::string(type.substr(0, type.find('['))) + "." + def.name;
    }
    if (def.name == "init") return std::nullopt;
  }
  return def.name;
}

bool binds_value(std::string_view kind, const Language& language) {
  return std::find(language.type_only_kinds.begin(), language.type_only_kinds.end(), kind) ==
         language.type_only_kinds.end();
}

bool module_level(const Import& import) {
  return import.content.empty() || (import.content[0] != ' ' && import.content[0] != '\t');
}

std::vector<Binding> top_level(const ParsedText& text, bool with_imports) {
  std::vector<Binding> out;
  for (Definition& def : text.definitions()) {
    if (std::optional<std::string> key = definition_key(def, text.language())) {
      const bool value = binds_value(def.kind, text.language());
      out.push_back({std::move(*key), std::move(def.kind), true, value});
    }
  }
  for (OuterBinding& binding : text.analyzer().outer_bindings(text)) {
    out.push_back({std::move(binding.name), std::string(binding.form), false});
  }
  if (!with_imports) return out;
  std::unordered_set<std::string> imported;
  for (const Import& import : text.imports()) {
    if (!module_level(import)) continue;
    for (import_bindings::Binding& binding : import_bindings::bindings(import.content, text.language().id)) {
      if (imported.insert(binding.name).second) out.push_back({std::move(binding.name), "import", false});
    }
  }
  return out;
}

}  // namespace zelk::convergence::bindings
