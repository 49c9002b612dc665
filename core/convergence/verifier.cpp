#include "core/convergence/verifier.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/convergence/bindings.hpp"
#include "core/convergence/import_bindings.hpp"
#include "core/convergence/python_source.hpp"
#include "core/convergence/strings.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence {
namespace {

using std::string;
using std::string_view;
using Lines = std::vector<string_view>;

// One fault a check found, named without a line number so that the same
// fault found in a side is recognised; `rebound` is the name a fault of two
// bindings of one name is about.
struct Fault {
  string key;
  string rebound;
};

// A check's result, and the faults it found.
struct Checked {
  CheckResult result;
  std::vector<Fault> faults;
};

Checked passed() { return {CheckResult::pass(), {}}; }
Checked failed(std::vector<string> messages, string fault) {
  return {CheckResult::fail(std::move(messages)), {{std::move(fault), {}}}};
}

// The fault of `name` bound `times` times at the outermost level, whatever
// the forms: a side that binds it as often had the same fault.
Fault rebinding(const string& name, std::size_t times) {
  return {fmt::format("name bound {} times {}", times, name), name};
}

Checked check_conflict_markers(const Lines& lines) {
  static constexpr std::array<string_view, 3> kMarkers = {"<<<<<<<", "=======", ">>>>>>>"};
  std::vector<string> messages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const string_view rest = text::trim_start(lines[i]);
    for (string_view marker : kMarkers) {
      if (rest.starts_with(marker)) messages.push_back(fmt::format("Conflict marker '{}' found at line {}", marker, i + 1));
    }
  }
  return messages.empty() ? passed() : failed(std::move(messages), "conflict markers");
}

Checked check_empty_code_file(const Lines& lines, string_view path, const Language& language) {
  const bool has_text = std::any_of(lines.begin(), lines.end(), [](string_view line) { return !text::trim(line).empty(); });
  if (has_text || !is_code_path(path, language)) return passed();
  return failed({fmt::format("Merged output is empty for code file '{}' — possible content loss", path)},
                "empty code file");
}

// Brackets of code must pair up: the language's reader tells them from
// those inside strings, comments and regular expressions.
CheckResult delimiter_balance(const tokens::Tokens& toks) {
  const std::optional<tokens::BracketFault> fault = tokens::bracket_fault(toks);
  if (!fault) return CheckResult::pass();
  const auto bracket = [&toks](std::size_t i) { return toks[i].text[0]; };
  const auto line_no = [&toks](std::size_t i) { return toks[i].line + 1; };
  if (fault->closer && !fault->opener) {
    return CheckResult::fail({fmt::format("Unbalanced delimiter: unexpected '{}' at line {} with no matching opener",
                                          bracket(*fault->closer), line_no(*fault->closer))});
  }
  if (fault->closer) {
    return CheckResult::fail({fmt::format(
        "Unbalanced delimiter: found '{}' at line {} but expected closing for '{}' opened at line {}",
        bracket(*fault->closer), line_no(*fault->closer), bracket(*fault->opener), line_no(*fault->opener))});
  }
  std::vector<string> open;
  for (const std::size_t o : fault->unclosed) open.push_back(fmt::format("'{}' opened at line {}", bracket(o), line_no(o)));
  return CheckResult::fail({fmt::format("Unbalanced delimiters — unclosed: {}", strings::join(open, ", "))});
}

Checked check_delimiters(const ParsedText& merged) {
  CheckResult result = delimiter_balance(merged.tokens());
  if (result.kind != CheckResult::Kind::Fail) return {std::move(result), {}};
  return {std::move(result), {{"unbalanced delimiters", {}}}};
}

// A file whose blocks do not indent as its language requires, or whose
// decorator stands over no definition, does not load.
Checked check_python_blocks(const ParsedText& merged, const Lines& lines) {
  const python_source::Structure& structure = merged.statements();
  if (const std::optional<string> fault = structure.indentation_fault()) {
    return failed({"Indentation error: " + *fault}, "indentation");
  }
  if (const std::optional<std::size_t> line = structure.stray_decorator()) {
    const string_view decorator = text::trim(lines[*line]);
    return failed(
        {fmt::format("Syntax error: the decorator at line {} stands over no def, async def or class", *line + 1)},
        "decorator over no definition " + string(decorator));
  }
  return passed();
}

Checked check_parse_coverage(const ParsedText& merged, std::size_t line_count, double min_coverage,
                             bool check_parse) {
  const Units& units = merged.units();
  if (!merged.language().is_generic() && check_parse &&
      std::any_of(units.begin(), units.end(), [](const StructuralUnit& u) { return u.kind == UnitKind::Unparsed; })) {
    return failed({fmt::format("Merged output contains unparseable regions (analyzer: {})", merged.analyzer().name())},
                  "unparsed regions");
  }
  std::size_t covered = 0;
  for (const StructuralUnit& unit : units) covered += unit.end_line > unit.start_line ? unit.end_line - unit.start_line : 0;
  const double coverage = line_count == 0 ? 1.0 : static_cast<double>(covered) / static_cast<double>(line_count);
  if (line_count > 0 && coverage < min_coverage) {
    return {CheckResult::warn({fmt::format("Analyzer only covers {:.0f}% of merged output lines", coverage * 100)}),
            {}};
  }
  return passed();
}

// One name bound to a value more than once at the outermost level, not by
// definitions alone (check_duplicate_definitions reads those): the later binding
// silently replaces the earlier one, or the file does not load. A name
// assigned twice fails the file; other forms (a definition and an
// assignment, a definition and an import, a block that defines the name in
// its branches, two default exports) warn, and fail a merge that made them.
Checked check_rebound_names(const ParsedText& merged) {
  std::vector<std::pair<string, std::vector<bindings::Binding>>> groups;  // in order of first binding
  std::unordered_map<string, std::size_t> index;
  for (bindings::Binding& binding : bindings::top_level(merged, true)) {
    const auto [found, inserted] = index.try_emplace(binding.name, groups.size());
    if (inserted) groups.push_back({binding.name, {}});
    groups[found->second].second.push_back(std::move(binding));
  }
  for (auto& entry : groups) {
    std::vector<bindings::Binding>& group = entry.second;
    const auto has = [&group](auto test) { return std::any_of(group.begin(), group.end(), test); };
    // An import clashes with a definition of its name of any kind; a type
    // beside a value of its name otherwise binds nothing twice.
    const bool imported = has([](const bindings::Binding& b) { return b.form == "import"; });
    if (!imported) std::erase_if(group, [](const bindings::Binding& b) { return !b.value; });
    // A plain rebinding repeats only what a definition or an import binds.
    const bool defined = has([](const bindings::Binding& b) { return b.definition || b.form == "import"; });
    if (!defined) std::erase_if(group, [](const bindings::Binding& b) { return bindings::plain_rebinding(b.form); });
  }
  std::vector<string> assigned, rebound;
  Checked checked;
  for (const auto& entry : groups) {
    const string& name = entry.first;
    const std::vector<bindings::Binding>& group = entry.second;  // a lambda cannot capture a structured binding
    if (group.size() < 2) continue;
    const auto is = [&group](auto test) { return std::all_of(group.begin(), group.end(), test); };
    if (is([](const bindings::Binding& b) { return b.definition; })) continue;
    checked.faults.push_back(rebinding(name, group.size()));
    if (is([](const bindings::Binding& b) { return b.form == binding_form::kAssignment; })) {
      assigned.push_back(fmt::format("Name '{}' assigned {} times at the outermost level", name, group.size()));
      continue;
    }
    std::vector<string> forms;
    for (const bindings::Binding& b : group) forms.push_back(b.form);
    rebound.push_back(fmt::format("Name '{}' bound {} times at the outermost level: {}", name, group.size(),
                                  strings::join(forms, ", ")));
  }
  if (!assigned.empty()) {
    assigned.insert(assigned.end(), rebound.begin(), rebound.end());
    checked.result = CheckResult::fail(std::move(assigned));
  } else if (!rebound.empty()) {
    checked.result = CheckResult::warn(std::move(rebound));
  }
  return checked;
}

Checked check_duplicate_definitions(const ParsedText& merged) {
  const std::vector<Definition> defs = merged.definitions();
  if (defs.size() < 2) return passed();
  std::vector<std::pair<string, std::vector<string>>> groups;  // in order of first occurrence
  std::unordered_map<string, std::size_t> index;
  for (const Definition& def : defs) {
    const std::optional<string> key = bindings::definition_key(def, merged.language());
    if (!key) continue;
    const auto [found, inserted] = index.try_emplace(*key, groups.size());
    if (inserted) groups.push_back({*key, {}});
    groups[found->second].second.push_back(def.kind);
  }
  const Language& language = merged.language();
  const auto in = [](std::span<const std::string_view> kinds, const string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  std::vector<string> duplicates, mixed, clashes;  // clashes: the mixed groups with a fault
  std::vector<Fault> duplicate_faults, mixed_faults;
  for (const auto& group : groups) {
    const string& name = group.first;
    const std::vector<string>& kinds = group.second;  // a lambda cannot capture a structured binding
    if (kinds.size() < 2) continue;
    const string& first_kind = kinds.front();
    if (std::all_of(kinds.begin(), kinds.end(), [&first_kind](const string& k) { return k == first_kind; })) {
      if (in(language.merging_kinds, first_kind)) continue;  // declarations that merge into one
      duplicates.push_back(
          fmt::format("Duplicate {} definition '{}' found ({} occurrences)", kinds.front(), name, kinds.size()));
      duplicate_faults.push_back({"duplicate definition " + name, {}});
    } else {
      // A class and a function of one name: the later replaces the earlier
      // (an interface beside a variable of its name replaces nothing).
      string message =
          fmt::format("Multiple definitions named '{}' with different kinds: {}", name, strings::join(kinds, ", "));
      const auto values = static_cast<std::size_t>(std::count_if(
          kinds.begin(), kinds.end(), [&](const string& k) { return bindings::binds_value(k, language); }));
      const auto count_in = [&](std::span<const std::string_view> set) {
        return static_cast<std::size_t>(
            std::count_if(kinds.begin(), kinds.end(), [&](const string& k) { return in(set, k); }));
      };
      // Two types of one name, one that shares its name with no other type.
      const std::size_t types = count_in(language.type_kinds);
      if (values > 1) {
        mixed_faults.push_back(rebinding(name, values));
      } else if (types > 1 && count_in(language.lone_type_kinds) > 0) {
        mixed_faults.push_back({fmt::format("type named {} times {}", types, name), {}});
      }
      if (mixed_faults.size() > clashes.size()) clashes.push_back(message);
      mixed.push_back(std::move(message));
    }
  }
  if (!duplicates.empty()) {
    // The kinds that clash stay beside the duplicates: a merge that made
    // the clash is refused for it, whoever had the duplicates.
    duplicates.insert(duplicates.end(), clashes.begin(), clashes.end());
    duplicate_faults.insert(duplicate_faults.end(), mixed_faults.begin(), mixed_faults.end());
    return {CheckResult::fail(std::move(duplicates)), std::move(duplicate_faults)};
  }
  if (!mixed.empty()) return {CheckResult::warn(std::move(mixed)), std::move(mixed_faults)};
  return passed();
}

// One name bound twice in one nested scope: a member of one type, a key of
// one literal, a pattern of one match (bindings::scoped_repeats). Such a
// file does not build, or its later binding silently wins.
Checked check_scoped_names(const ParsedText& merged) {
  std::vector<string> messages;
  Checked checked;
  for (const bindings::ScopedRepeat& repeat : bindings::scoped_repeats(merged)) {
    messages.push_back(fmt::format("Name '{}' bound {} times in {} (line {})", repeat.name, repeat.times,
                                   repeat.scope, repeat.line + 1));
    checked.faults.push_back({fmt::format("name bound twice in {}: {} {}", bindings::own_scope(repeat.scope),
                                          repeat.space, repeat.name),
                              {}});
  }
  if (!messages.empty()) checked.result = CheckResult::fail(std::move(messages));
  return checked;
}

// A parameter the language refuses where it stands in a signature: the
// file does not load.
Checked check_signatures(const ParsedText& merged) {
  std::vector<string> messages;
  Checked checked;
  for (const RefusedParameter& refused : merged.analyzer().refused_parameters(merged)) {
    messages.push_back(fmt::format("Parameter '{}' of {} refused where it stands (line {}): {}", refused.name,
                                   refused.function, refused.line + 1, refused.reason));
    checked.faults.push_back({fmt::format("parameter refused in {}: {}", refused.function, refused.name), {}});
  }
  if (!messages.empty()) checked.result = CheckResult::fail(std::move(messages));
  return checked;
}

// A repeated import line is only a warning (but a fault a merge must not
// make); a name bound by two module-level imports where the language
// refuses or silently shadows it fails the file.
Checked check_duplicate_imports(const ParsedText& merged) {
  const std::vector<Import> imports = merged.imports();
  if (imports.empty()) return passed();  // one Go group may bind a name twice
  const Lang lang = merged.language().id;
  std::vector<string> repeats;
  std::vector<Fault> faults;
  std::vector<import_utils::ParsedImport> module_level;
  std::unordered_set<string_view> seen;
  for (const Import& import : imports) {
    const string_view key = text::trim(import.content);
    if (!seen.insert(key).second) {
      repeats.push_back(fmt::format("Duplicate import: '{}'", key));
      faults.push_back({"repeated import " + string(key), {}});
    }
    if (bindings::module_level(import)) module_level.push_back({import.module, import.names, import.content, lang});
  }
  std::vector<string> rebound;
  for (const auto& r : import_bindings::find_rebindings(module_level)) {
    rebound.push_back(fmt::format("Name '{}' bound by two imports: '{}' and '{}'", r.name, r.first_statement,
                                  r.second_statement));
    faults.push_back({"name bound by two imports " + r.name, {}});
  }
  if (!rebound.empty()) return {CheckResult::fail(std::move(rebound)), std::move(faults)};
  if (!repeats.empty()) return {CheckResult::warn(std::move(repeats)), std::move(faults)};
  return passed();
}

// Whether `line` names `name` as a whole word: no identifier character
// (bytes of non-ASCII characters included) stands next to it.
bool uses_name(string_view line, string_view name) {
  for (std::size_t at = line.find(name); at != string_view::npos; at = line.find(name, at + 1)) {
    const bool starts_word = at == 0 || !strings::is_name_byte(line[at - 1]);
    const std::size_t end = at + name.size();
    if (starts_word && (end == line.size() || !strings::is_name_byte(line[end]))) return true;
  }
  return false;
}

// A merged line the side other than `rebinder` (0 left, 1 right) holds and
// `rebinder` does not, that uses `name`; none when there is none.
std::optional<string_view> used_by_other_than(const ParsedText& merged, const std::array<const ParsedText*, 2>& sides,
                                              std::size_t rebinder, string_view name) {
  const ParsedText& own = *sides[rebinder];
  const ParsedText& other = *sides[1 - rebinder];
  for (const string_view line : merged.lines()) {
    if (other.count(line) > 0 && own.count(line) == 0 && uses_name(line, name)) return line;
  }
  return std::nullopt;
}

// Every check of `parsed`, read in its language, in order; with
// `stop_at_failure` none after the first that fails (its result would not
// be read).
std::vector<Checked> run_checks(const ParsedText& parsed, string_view file_path, double min_coverage,
                                bool check_parse, bool stop_at_failure) {
  const Lines& lines = parsed.lines();
  const Language& language = parsed.language();
  const bool generic = language.is_generic();
  std::vector<Checked> checks;
  const auto run = [&](auto check) {
    if (stop_at_failure && !checks.empty() && checks.back().result.kind == CheckResult::Kind::Fail) return;
    checks.push_back(check());
  };
  const auto language_check = [&](auto check) {
    run([&] { return generic ? passed() : check(); });
  };
  run([&] { return check_conflict_markers(lines); });
  run([&] { return check_empty_code_file(lines, file_path, language); });
  language_check([&] { return check_delimiters(parsed); });
  if (language.indented_blocks) run([&] { return check_python_blocks(parsed, lines); });
  run([&] { return check_parse_coverage(parsed, lines.size(), min_coverage, check_parse); });
  language_check([&] { return check_duplicate_definitions(parsed); });
  language_check([&] { return check_rebound_names(parsed); });
  language_check([&] { return check_scoped_names(parsed); });
  language_check([&] { return check_signatures(parsed); });
  language_check([&] { return check_duplicate_imports(parsed); });
  return checks;
}

}  // namespace

VerificationResult combine_checks(const std::vector<CheckResult>& checks) {
  VerificationResult result;
  for (const CheckResult& check : checks) {
    result.messages.insert(result.messages.end(), check.messages.begin(), check.messages.end());
    if (check.kind == CheckResult::Kind::Fail) {
      result.passed = false;
      result.status = VerificationStatus::Failed;
      return result;
    }
  }
  result.status = result.messages.empty() ? VerificationStatus::Passed : VerificationStatus::PassedWithWarnings;
  return result;
}

VerificationResult HardenedVerifier::verify(string_view merged, string_view file_path) const {
  std::vector<CheckResult> results;
  const ParsedText parsed(language_of_path(file_path), merged);
  for (Checked& checked : run_checks(parsed, file_path, min_coverage_, check_parse_, true)) {
    results.push_back(std::move(checked.result));
  }
  return combine_checks(results);
}

VerificationResult HardenedVerifier::verify_merge(const ParsedText& merged, const ParsedText& left,
                                                  const ParsedText& right, string_view file_path) const {
  std::vector<Checked> merged_checks = run_checks(merged, file_path, min_coverage_, check_parse_, false);
  const bool any_fault = std::any_of(merged_checks.begin(), merged_checks.end(),
                                     [](const Checked& c) { return !c.faults.empty(); });
  if (!any_fault) {
    std::vector<CheckResult> results;
    for (Checked& checked : merged_checks) results.push_back(std::move(checked.result));
    return combine_checks(results);
  }
  const std::array<const ParsedText*, 2> sides = {&left, &right};
  std::array<std::unordered_set<string>, 2> known;  // the faults each side had before the merge
  for (std::size_t s = 0; s < 2; ++s) {
    for (const Checked& checked : run_checks(*sides[s], file_path, min_coverage_, check_parse_, false)) {
      for (const Fault& fault : checked.faults) known[s].insert(fault.key);
    }
  }
  std::vector<CheckResult> results;
  for (Checked& checked : merged_checks) {
    CheckResult& result = checked.result;
    bool made_by_merge = false;
    for (const Fault& fault : checked.faults) {
      const bool had[] = {known[0].contains(fault.key), known[1].contains(fault.key)};
      if (!had[0] && !had[1]) {
        made_by_merge = true;
      } else if (had[0] != had[1] && !fault.rebound.empty()) {
        // One side bound the name again; the other side's own lines were
        // written against the one binding it knew.
        if (const std::optional<string_view> line = used_by_other_than(merged, sides, had[0] ? 0 : 1, fault.rebound)) {
          result.messages.push_back(fmt::format("Line '{}' of one side uses '{}', which the other side binds again",
                                                text::trim(*line), fault.rebound));
          made_by_merge = true;
        }
      }
    }
    if (made_by_merge) {
      result.kind = CheckResult::Kind::Fail;
    } else if (result.kind == CheckResult::Kind::Fail) {
      result.kind = CheckResult::Kind::Warn;  // a side had it already
    }
    results.push_back(std::move(result));
  }
  return combine_checks(results);
}

}  // namespace zelk::convergence
