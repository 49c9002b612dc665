/*
 * Computes the keys under which a text's bindings are grouped when repeats are checked, and counts
 * repeats inside nested scopes. definition_key turns one definition into a key or none, reading
 * its name, its kind, its trimmed header, the decorator or attribute lines above it and the
 * language's flags. top_level gathers three kinds of binding in turn: definitions that have a key,
 * the analyzer's outer bindings, and the names bound by module-level imports. scoped_repeats takes
 * the analyzer's scoped bindings and rewrites their scope labels into the language's identifier
 * form. It then tallies definitions and other bindings per scope, instance, namespace and name,
 * and reports the groups that repeat.
 */
#include "core/convergence/bindings.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <string_view>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::bindings {

namespace {

// The lines of a definition's content above its header that start with
// `prefix` (decorators, attributes).
std::vector<std::string_view> leading_lines(std::string_view content, std::string_view prefix) {
  std::vector<std::string_view> found;
  for (const std::string_view line : diff::split_lines(content)) {
    const std::string_view t = text::trim(line);
    // The scan covers only the run of decorator, attribute and comment lines at the top, and the
    // first other line (the header) ends it. A matching line inside the body is therefore never
    // collected, and a comment line continues the run without being collected unless it matches
    // `prefix`.
    if (!t.starts_with("@") && !t.starts_with("#[") && !t.starts_with("//")) break;
    if (t.starts_with(prefix)) found.push_back(t);
  }
  return found;
}

// An overload's signature: a script function declared without a body.
bool overload_signature(const Definition& def, const Language& language) {
  // Only these two languages are treated as having bodiless overload signatures; in other
  // languages a declaration ending in ';' is left to the rules below.
  if (language.id != Lang::TypeScript && language.id != Lang::JavaScript) return false;
  const std::string_view t = text::trim(def.content);
  // "function f(a: string): void;" is a signature. Any '{' anywhere in the content makes the
  // definition a real one.
  return def.kind == "function" && t.ends_with(';') && t.find('{') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> definition_key(const Definition& def, const Language& language) {
  // An anonymous definition has no key, so it never takes part in repeat checks.
  if (def.name.empty()) return std::nullopt;
  if (language.blank_underscore && def.name == "_") return std::nullopt;
  if (overload_signature(def, language)) return std::nullopt;
  // A Python function's decorators may make it bind nothing (an overload's
  // signature) or another key (a property's setter).
  if (language.id == Lang::Python && def.kind != "class") {
    // Python's decorators decide the key on their own, and a non-class Python definition returns
    // here before the repeatable-kind and receiver rules are reached.
    const std::optional<std::string> key = PythonAnalyzer::decorated_key(def.name, leading_lines(def.content, "@"));
    return key ? std::optional<std::string>(language.identifier(*key)) : std::nullopt;
  }
  // Definitions of the language's repeatable kind (such as implementation blocks) get no plain
  // key.
  if (!language.repeatable_kind.empty() && def.kind == language.repeatable_kind) return std::nullopt;
  if (language.receiver_methods && def.kind == "function") {
    const std::string_view header = text::trim(def.content);
    if (header.starts_with("func (")) {
      const std::size_t close = header.find(')');
      const std::string_view receiver =
          close == std::string_view::npos ? header.substr(6) : header.substr(6, close - 6);
      const std::vector<std::string_view> words = strings::split_whitespace(receiver);
      // The last word is the type. For "func (s *Stack[T]) Push(v T)", the receiver is "s
      // *Stack[T]", the type is "*Stack[T]", the '*' is stripped and "[T]" is cut, so the key is
      // "Stack.Push". An empty receiver gives ".Push". This key does not pass through
      // language.identifier.
      std::string_view type = words.empty() ? std::string_view() : words.back();
      while (type.starts_with("*")) type.remove_prefix(1);
      return std::string(type.substr(0, type.find('['))) + "." + def.name;
    }
    // Only a function without a receiver reaches this line, and one named init gets no key, so
    // several may stand in one file.
    if (def.name == "init") return std::nullopt;
  }
  std::string key = language.identifier(def.name);
  if (language.id == Lang::Rust) {
    // Each leading "#[cfg" line is appended, so an item under "#[cfg(test)]" gets the key "foo
    // #[cfg(test)]" and does not collide with the same item under "#[cfg(not(test))]". Two items
    // with no cfg still share the key "foo".
    for (const std::string_view cfg : leading_lines(def.content, "#[cfg")) key += " " + std::string(cfg);
  }
  return key;
}

bool binds_value(std::string_view kind, const Language& language) {
  // A kind not listed among the language's type-only kinds binds a value.
  return std::find(language.type_only_kinds.begin(), language.type_only_kinds.end(), kind) ==
         language.type_only_kinds.end();
}

bool module_level(const Import& import) {
  // Only the first byte is checked, and an empty content counts as module level.
  return import.content.empty() || (import.content[0] != ' ' && import.content[0] != '\t');
}

std::vector<Binding> top_level(const ParsedText& text, bool with_imports) {
  std::vector<Binding> out;
  for (Definition& def : text.definitions()) {
    // The key and binds_value are both computed from def.kind before the kind is moved into the
    // binding.
    if (std::optional<std::string> key = definition_key(def, text.language())) {
      const bool value = binds_value(def.kind, text.language());
      out.push_back({std::move(*key), std::move(def.kind), true, value});
    }
  }
  for (const OuterBinding& binding : text.analyzer().outer_bindings(text)) {
    // Outer bindings are never definitions, and they keep the default value flag of true.
    out.push_back({text.language().identifier(binding.name), std::string(binding.form), false});
  }
  if (!with_imports) return out;
  // The names already added are tracked among imports only, so a name that is both defined and
  // imported appears once as a definition and once as an import.
  std::unordered_set<std::string> imported;
  for (const Import& import : text.imports()) {
    // Indented imports (inside a function or a block) are skipped.
    if (!module_level(import)) continue;
    for (const import_bindings::Binding& binding : import_bindings::bindings(import.content, text.language().id)) {
      std::string name = text.language().identifier(binding.name);
      if (imported.insert(name).second) out.push_back({std::move(name), "import", false});
    }
  }
  return out;
}

bool plain_rebinding(std::string_view form) {
  return form == binding_form::kForTarget || form == binding_form::kWithTarget ||
         form == binding_form::kAssignmentExpression || form == binding_form::kGlobalAssignment;
}

// "impl S in mod a" gives "impl S"; a label without " in " is returned whole.
std::string_view own_scope(std::string_view scope) { return scope.substr(0, scope.find(" in ")); }

std::vector<ScopedRepeat> scoped_repeats(const ParsedText& text) {
  // The running tally of one group: how many of its bindings are definitions, how many are not,
  // and the line of its second binding.
  struct Seen {
    std::size_t definitions = 0;
    std::size_t others = 0;
    std::size_t second_line = 0;
  };
  // Keyed by scope, instance, namespace and name; in order of first binding.
  std::vector<std::pair<const ScopedBinding*, Seen>> seen;
  // The index maps each group's four-part key to its position in `seen`. Its string_views and the
  // pointers in `seen` point into `found`, which must not change after the labels are rewritten.
  std::map<std::tuple<std::string_view, std::size_t, std::string_view, std::string_view>, std::size_t> index;
  std::vector<ScopedBinding> found = text.analyzer().scoped_bindings(text);
  // A scope shared by several blocks is named by a type's or a module's
  // identifiers, read as the language reads them; the analyzers read the
  // names bound in it so already.
  if (text.language().names != NameForm::AsWritten) {
    // The scope labels are rewritten before grouping, so that scope labels compare in the same
    // form as the names bound in them.
    for (ScopedBinding& binding : found) binding.scope = text.language().identifier(binding.scope);
  }
  for (const ScopedBinding& binding : found) {
    const auto [at, inserted] =
        index.try_emplace({binding.scope, binding.instance, binding.space, binding.name}, seen.size());
    if (inserted) seen.push_back({&binding, {}});
    Seen& entry = seen[at->second].second;
    // The second binding is the one that arrives when the group holds exactly one, whatever kinds
    // the two bindings are.
    if (entry.definitions + entry.others == 1) entry.second_line = binding.line;
    ++(binding.definition ? entry.definitions : entry.others);
  }
  std::vector<ScopedRepeat> repeats;
  for (const auto& [binding, entry] : seen) {
    // Two definitions, or one definition plus any other binding, count as a repeat. With 0
    // definitions and 3 others, nothing is reported.
    if (entry.definitions >= 2 || (entry.definitions == 1 && entry.others >= 1)) {
      repeats.push_back(
          {binding->scope, binding->name, entry.definitions + entry.others, entry.second_line, binding->space});
    }
  }
  return repeats;
}

}  // namespace zelk::convergence::bindings
