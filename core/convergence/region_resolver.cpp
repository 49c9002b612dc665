#include "core/convergence/region_resolver.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/convergence/additions.hpp"
#include "core/convergence/bindings.hpp"
#include "core/convergence/clean_gate.hpp"
#include "core/convergence/containment.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/literals.hpp"
#include "core/convergence/lost_work.hpp"
#include "core/convergence/slide.hpp"
#include "core/convergence/strings.hpp"
#include "core/convergence/verifier.hpp"
#include "core/line/lcs.hpp"
#include "core/line/lines.hpp"

namespace zelk::convergence::region_resolver {
namespace {

using std::string;
using std::string_view;

constexpr string_view kImportAccumulation = "import-accumulation";
constexpr string_view kSuperset = "superset-detected";
constexpr string_view kConcatenated = "concatenated";
constexpr string_view kAdditive = "additive-composition";
constexpr string_view kDecoratorPreservation = "decorator-preservation";
constexpr string_view kDecoratorConsolidation = "decorator-consolidation";
constexpr string_view kDeleteVsModify = "escalated-delete-vs-modify";
constexpr string_view kUnresolved = "unresolved";

// What the whole call knows beyond one region.
struct Context {
  string_view file_path;
  const Language* language = nullptr;  // the path's, chosen once for every rule and the gate
  std::size_t base_line_count = 0;
  std::size_t left_line_count = 0;
  std::size_t right_line_count = 0;
  bool sides_extend_base = false;  // both whole texts begin with every base line
  bool left_first = true;
};

RegionResolution resolution(string_view strategy, double confidence, Lines content) {
  return {string(strategy), confidence, std::move(content)};
}

Lines concat(const Lines& a, const Lines& b) {
  Lines out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The first side's lines, then the second side's.
Lines in_side_order(const Context& ctx, const Lines& left, const Lines& right) {
  return ctx.left_first ? concat(left, right) : concat(right, left);
}

// ---- Imports ----

// The language of the region's imports when both sides are import blocks
// that a merger may rewrite; none otherwise. The JavaScript, Python and Go
// mergers write their statements unindented, so they take only unindented
// statements (an import inside a function or a block keeps its place).
std::optional<Lang> import_syntax(const Context& ctx, const Lines& left, const Lines& right) {
  const std::vector<string_view> l = import_merge::views(left);
  const std::vector<string_view> r = import_merge::views(right);
  const auto left_statements = import_merge::import_statements(l);
  const auto right_statements = import_merge::import_statements(r);
  if (!left_statements || !right_statements) return std::nullopt;
  std::vector<string_view> both = l;
  both.insert(both.end(), r.begin(), r.end());
  const Lang syntax = import_merge::detect_import_language(*ctx.language, both);
  if (syntax != Lang::JavaScript && syntax != Lang::Python && syntax != Lang::Go) return syntax;
  const auto unindented = [](const std::vector<string_view>& lines, const auto& statements) {
    return std::all_of(statements.begin(), statements.end(), [&](const import_merge::StatementSpan& span) {
      const string_view first = lines[span.first];
      return text::trim_start(first).size() == first.size();
    });
  };
  if (!unindented(l, *left_statements) || !unindented(r, *right_statements)) return std::nullopt;
  return syntax;
}

// The merged block of a language that has a merger; none for the others.
std::optional<Lines> merged_imports(Lang syntax, const Lines& left, const Lines& right) {
  const std::vector<string_view> l = import_merge::views(left);
  const std::vector<string_view> r = import_merge::views(right);
  switch (syntax) {
    case Lang::JavaScript: return import_merge::merge_js_imports(l, r);
    case Lang::Python: return import_merge::merge_python_imports(l, r);
    case Lang::Go: return import_merge::merge_go_imports(l, r);
    case Lang::Rust:
    case Lang::TypeScript:
    case Lang::Generic: break;
  }
  return std::nullopt;
}

// Both sides' imports inserted at one place: merged, or for a language
// without a merger, the first side's statements then the second's, each
// once.
RegionResolution insertion_imports(const Context& ctx, Lang syntax, const Lines& left, const Lines& right) {
  if (auto merged = merged_imports(syntax, left, right)) {
    return resolution(kImportAccumulation, 0.95, std::move(*merged));
  }
  const Lines& first = ctx.left_first ? left : right;
  const Lines& second = ctx.left_first ? right : left;
  const auto f = import_merge::views(first);
  const auto s = import_merge::views(second);
  return resolution(kImportAccumulation, 0.95, import_merge::accumulate_statements(f, s));
}

// Both sides' imports in place of a base line: merged, or for a language
// without a merger, every statement once, sorted.
RegionResolution replacing_imports(Lang syntax, const Lines& left, const Lines& right) {
  if (auto merged = merged_imports(syntax, left, right)) {
    return resolution(kImportAccumulation, 0.92, std::move(*merged));
  }
  const auto l = import_merge::views(left);
  const auto r = import_merge::views(right);
  return resolution(kImportAccumulation, 0.92, import_merge::accumulate_sorted_statements(l, r));
}

// ---- Additive composition ----

// Claims base lines for a side's lines, in order: a line stands for a base
// line when its trimmed text is that of a base line not claimed yet.
class BaseClaims {
 public:
  explicit BaseClaims(const Lines& base) {
    for (const string& line : base) ++unclaimed_[text::trim(line)];
  }
  bool claim(string_view line) {
    const auto at = unclaimed_.find(text::trim(line));
    if (at == unclaimed_.end() || at->second == 0) return false;
    --at->second;
    return true;
  }

 private:
  std::unordered_map<string_view, std::size_t> unclaimed_;  // trimmed base lines and how many are not claimed yet
};

// The side's additions, when they all stand below its base lines.
std::optional<Lines> additions_below_base(const Lines& side, const Lines& base) {
  BaseClaims claims(base);
  return additions::below_kept(side, [&](const string& line) { return claims.claim(line); });
}

std::unordered_set<string_view> trimmed_set(const Lines& lines) {
  std::unordered_set<string_view> set;
  for (const string& line : lines) set.insert(text::trim(line));
  return set;
}

// Both sides kept every base line (trimmed) and added lines below them: the
// base lines as they were, then each side's additions in side order, the
// right side's without those the left side already added. A side that added
// a line above a base line leaves the region to the later rules: moved after
// the base lines, that line would leave the lines it was written beside (a
// decorator would decorate whatever follows them).
std::optional<RegionResolution> additive_composition(const Context& ctx, const ConflictRegion& region) {
  const auto& [base, left, right] = std::tie(region.base_lines, region.left_lines, region.right_lines);
  const std::unordered_set<string_view> in_left = trimmed_set(left);
  const std::unordered_set<string_view> in_right = trimmed_set(right);
  const bool kept = std::all_of(base.begin(), base.end(), [&](const string& line) {
    const string_view t = text::trim(line);
    return in_left.contains(t) && in_right.contains(t);
  });
  if (!kept) return std::nullopt;
  const std::optional<Lines> left_added = additions_below_base(left, base);
  const std::optional<Lines> right_added = additions_below_base(right, base);
  if (!left_added || !right_added || (left_added->empty() && right_added->empty())) return std::nullopt;
  const std::unordered_set<string_view> left_texts = trimmed_set(*left_added);
  Lines right_kept;
  for (const string& line : *right_added) {
    if (!left_texts.contains(text::trim(line))) right_kept.push_back(line);
  }
  return resolution(kAdditive, 0.85, concat(base, in_side_order(ctx, *left_added, right_kept)));
}

// ---- Decorators ----

// The traits a "#[derive(...)]" line names (trimmed, in order, empty ones
// left out); none for any other line.
std::optional<Lines> derived_traits(string_view line) {
  const string_view t = text::trim(line);
  if (t.size() <= 8 || !t.starts_with("#[derive(") || !t.ends_with(")]")) return std::nullopt;
  Lines traits;
  for (string_view name : strings::split_trimmed(t.substr(9, t.size() - 11), ",")) traits.emplace_back(name);
  return traits;
}

bool any_decorator(const Lines& lines) { return std::any_of(lines.begin(), lines.end(), is_decorator_line); }

bool has_decorated_group(const std::vector<DecoratorGroup>& groups) {
  return std::any_of(groups.begin(), groups.end(), [](const DecoratorGroup& g) { return !g.decorators.empty(); });
}

void append(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// One side read for the decorator rules: its groups, and the decorator lines
// after its last target, which stand above the definition that follows the
// region.
struct Decorated {
  std::vector<DecoratorGroup> groups;
  Lines trailing;
};

Decorated read_decorated(const Lines& lines) {
  Decorated side;
  for (const string& line : lines) {
    if (is_decorator_line(line)) {
      side.trailing.push_back(line);
    } else if (!text::trim(line).empty()) {
      side.groups.push_back({line, std::exchange(side.trailing, {})});
    }
  }
  return side;
}

std::unordered_set<string_view> targets_of(const Decorated& side) {
  std::unordered_set<string_view> targets;
  for (const DecoratorGroup& group : side.groups) targets.insert(group.target);
  return targets;
}

// Each side has a target the other lacks: both rewrote the lines there, and
// writing both would give one definition two headers (or two bodies).
bool both_rewrote(const Decorated& a, const Decorated& b) {
  const auto has_own = [](const Decorated& side, const std::unordered_set<string_view>& other) {
    return std::any_of(side.groups.begin(), side.groups.end(),
                       [&](const DecoratorGroup& group) { return !other.contains(group.target); });
  };
  return has_own(a, targets_of(b)) && has_own(b, targets_of(a));
}

// The decorator a line applies ("app.route" of "@app.route('/')"); none for
// an attribute ("#[...]"), which one item may carry several of.
std::optional<string_view> decorator_name(string_view line) {
  const string_view t = text::trim(line);
  if (!t.starts_with('@')) return std::nullopt;
  return t.substr(1, t.find_first_of("( \t#") - 1);
}

// Whether `joined`, one definition's decorators taken from both sides,
// applies some decorator more often than either side does there: both
// sides wrote that decorator anew (each with its own arguments or comment,
// in place of one base line or beside it), and joined it would apply twice.
bool applies_a_decorator_again(const Lines& joined, const Lines& left, const Lines& right) {
  const auto counts = [](const Lines& lines) {
    std::unordered_map<string_view, std::size_t> applied;
    for (const string& line : lines) {
      if (const std::optional<string_view> name = decorator_name(line)) ++applied[*name];
    }
    return applied;
  };
  const auto on_left = counts(left);
  const auto on_right = counts(right);
  const auto count_on = [](const auto& side, string_view name) {
    const auto found = side.find(name);
    return found == side.end() ? std::size_t{0} : found->second;
  };
  for (const auto& [name, count] : counts(joined)) {
    if (count > std::max(count_on(on_left, name), count_on(on_right, name))) return true;
  }
  return false;
}

// `joined`, decorators of one place taken from `left` and `right`, with the
// derive lines consolidated; none where one decorator would apply twice.
std::optional<Lines> checked_decorators(const Lines& joined, const Lines& left, const Lines& right) {
  if (applies_a_decorator_again(joined, left, right)) return std::nullopt;
  return consolidate_rust_derives(joined);
}

// The groups of the longer side (the left on a tie) with the other side's
// decorators of the same target added, then the other side's groups whose
// targets the first did not have, then both sides' trailing decorators, so
// that they stay above the definition they were written for. None where a
// definition would carry one decorator twice.
std::optional<Lines> preserve_decorators(const Decorated& primary, const Decorated& secondary) {
  std::unordered_map<string_view, const DecoratorGroup*> first_by_target;
  for (const DecoratorGroup& group : secondary.groups) first_by_target.try_emplace(group.target, &group);
  Lines out;
  const auto add_joined = [&out](const Lines& own, const Lines& other) {
    Lines joined = own;
    strings::append_missing(joined, other);
    std::optional<Lines> checked = checked_decorators(joined, own, other);
    if (checked) append(out, *checked);
    return checked.has_value();
  };
  for (const DecoratorGroup& group : primary.groups) {
    const auto same = first_by_target.find(group.target);
    if (!add_joined(group.decorators, same == first_by_target.end() ? Lines{} : same->second->decorators)) {
      return std::nullopt;
    }
    out.push_back(group.target);
  }
  const std::unordered_set<string_view> seen = targets_of(primary);
  for (const DecoratorGroup& group : secondary.groups) {
    if (seen.contains(group.target)) continue;
    append(out, consolidate_rust_derives(group.decorators));
    out.push_back(group.target);
  }
  if (!add_joined(primary.trailing, secondary.trailing)) return std::nullopt;
  return out;
}

std::optional<RegionResolution> decorators(const Lines& left, const Lines& right) {
  if (!any_decorator(left) && !any_decorator(right)) return std::nullopt;
  const Decorated left_side = read_decorated(left);
  const Decorated right_side = read_decorated(right);
  if (has_decorated_group(left_side.groups) || has_decorated_group(right_side.groups)) {
    if (both_rewrote(left_side, right_side)) return std::nullopt;
    const bool right_primary = right.size() > left.size();
    std::optional<Lines> preserved = right_primary ? preserve_decorators(right_side, left_side)
                                                   : preserve_decorators(left_side, right_side);
    if (!preserved) return std::nullopt;
    return resolution(kDecoratorPreservation, 0.88, std::move(*preserved));
  }
  if (!std::all_of(left.begin(), left.end(), is_decorator_line) ||
      !std::all_of(right.begin(), right.end(), is_decorator_line)) {
    return std::nullopt;
  }
  Lines unique;
  strings::append_missing(unique, left);
  strings::append_missing(unique, right);
  std::optional<Lines> consolidated = checked_decorators(unique, left, right);
  if (!consolidated) return std::nullopt;
  return resolution(kDecoratorConsolidation, 0.92, std::move(*consolidated));
}

// ---- The cascade ----

// The rules every other step falls back on, in order; "unresolved" when none
// applies.
RegionResolution general_rules(const Context& ctx, const ConflictRegion& region) {
  const Lines& left = region.left_lines;
  const Lines& right = region.right_lines;
  if (!region.base_lines.empty()) {
    if (auto composed = additive_composition(ctx, region)) return std::move(*composed);
  }
  if (const auto syntax = import_syntax(ctx, left, right)) return replacing_imports(*syntax, left, right);
  if (auto decorated = decorators(left, right)) return std::move(*decorated);
  return resolution(kUnresolved, 0.0, {});
}

// One side holding every line of the other and more lines: that side.
std::optional<RegionResolution> superset(const Lines& left, const Lines& right, double confidence) {
  const auto side = containment::containing_side(import_merge::views(left), import_merge::views(right));
  if (!side) return std::nullopt;
  return resolution(kSuperset, confidence, *side == containment::Side::Left ? left : right);
}

// For each line of `side`, the base line it keeps in the alignment of the
// region's base lines with it; none for a line the side wrote.
std::vector<std::optional<std::size_t>> kept_base_lines(const Lines& base, const Lines& side) {
  const std::vector<string_view> b = import_merge::views(base);
  const std::vector<string_view> s = import_merge::views(side);
  std::vector<std::optional<std::size_t>> kept(side.size());
  for (const diff::LcsStep& step : diff::lcs_backtrack(diff::lcs_table(b, s), b, s)) {
    if (step.kind == diff::LcsStep::Kind::Equal) kept[step.b] = step.a;
  }
  return kept;
}

// One side holding every line of the other and more over base lines: that
// side, without the base lines it kept where the other side deleted them
// (holding the other's lines is no licence to undo its deletion). None
// where the text of such a line also stands elsewhere in either side: which
// copy is the base's own, the lines cannot tell.
std::optional<RegionResolution> superset_over_base(const ConflictRegion& region) {
  const auto side = containment::containing_side(import_merge::views(region.left_lines),
                                                 import_merge::views(region.right_lines));
  if (!side) return std::nullopt;
  const bool left_larger = *side == containment::Side::Left;
  const Lines& larger = left_larger ? region.left_lines : region.right_lines;
  const Lines& smaller = left_larger ? region.right_lines : region.left_lines;
  std::vector<bool> kept_by_smaller(region.base_lines.size(), false);
  for (const std::optional<std::size_t>& base_line : kept_base_lines(region.base_lines, smaller)) {
    if (base_line) kept_by_smaller[*base_line] = true;
  }
  const std::vector<std::optional<std::size_t>> kept_by_larger = kept_base_lines(region.base_lines, larger);
  Lines content;
  for (std::size_t i = 0; i < larger.size(); ++i) {
    if (!kept_by_larger[i] || kept_by_smaller[*kept_by_larger[i]]) {
      content.push_back(larger[i]);
      continue;
    }
    const auto copies = std::count(larger.begin(), larger.end(), larger[i]) +
                        std::count(smaller.begin(), smaller.end(), larger[i]);
    if (copies > 1) return std::nullopt;
  }
  return resolution(kSuperset, 0.95, std::move(content));
}

// Both sides added lines after the end of the base: the side that holds the
// other, else, where both whole texts append to the base, both sides' lines
// in side order, as the end-of-file pattern composes its units.
RegionResolution after_the_end(const Context& ctx, const ConflictRegion& region) {
  const Lines& left = region.left_lines;
  const Lines& right = region.right_lines;
  if (auto bigger = superset(left, right, 0.95)) return std::move(*bigger);
  if (!left.empty() && !right.empty() && ctx.sides_extend_base) {
    return resolution(kConcatenated, 0.9, in_side_order(ctx, left, right));
  }
  return general_rules(ctx, region);
}

// Both sides inserted lines at one place inside the file.
RegionResolution inside_the_file(const Context& ctx, const ConflictRegion& region) {
  const Lines& left = region.left_lines;
  const Lines& right = region.right_lines;
  if (const auto syntax = import_syntax(ctx, left, right)) return insertion_imports(ctx, *syntax, left, right);
  if (auto bigger = superset(left, right, 0.9)) return std::move(*bigger);
  return resolution(kConcatenated, 0.9, in_side_order(ctx, left, right));
}

// `place` is the base line the line merge found the region at: a region
// moved down past base lines (slide.hpp) is still judged where it was found.
RegionResolution cascade(const Context& ctx, const ConflictRegion& region, std::uint64_t place) {
  if (region.unaligned) return resolution(kUnresolved, 0.0, {});  // a file too large to align is a person's
  const Lines& left = region.left_lines;
  const Lines& right = region.right_lines;
  if (!region.base_lines.empty()) {
    if (left.empty() != right.empty()) return resolution(kDeleteVsModify, 0.0, {});
    if (!left.empty()) {
      if (auto bigger = superset_over_base(region)) return std::move(*bigger);
    }
    return general_rules(ctx, region);
  }
  if (left.empty() && right.empty()) return general_rules(ctx, region);
  if (ctx.base_line_count > 0 && place > ctx.base_line_count) return after_the_end(ctx, region);
  return inside_the_file(ctx, region);
}

// ---- Concatenation ----

// The insertion's text without the indentation all its non-blank lines
// share, so that a method added inside a class reads as a definition.
string dedented(const Lines& lines) {
  std::optional<string_view> common;
  for (const string& line : lines) {
    if (text::trim(line).empty()) continue;
    const string_view indent = string_view(line).substr(0, line.size() - text::trim_start(line).size());
    if (!common) {
      common = indent;
      continue;
    }
    std::size_t n = 0;
    while (n < common->size() && n < indent.size() && (*common)[n] == indent[n]) ++n;
    common = common->substr(0, n);
  }
  const std::size_t cut = common ? common->size() : 0;
  string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].size() >= cut ? string_view(lines[i]).substr(cut) : string_view();
  }
  return out;
}

// The names an insertion binds at its outermost level other than by an
// import (bindings.hpp), read by the language's analyzer.
std::unordered_set<string> bound_names(const Language& language, const Lines& insertion) {
  const string text = dedented(insertion);
  std::unordered_set<string> names;
  for (bindings::Binding& binding : bindings::top_level(ParsedText(language, text), false)) {
    if (!bindings::plain_rebinding(binding.form)) names.insert(std::move(binding.name));
  }
  return names;
}

// Why two different insertions at one place may not stand one after the
// other; none when nothing reads against it. Where no analyzer reads the
// file nothing tells two additions from two versions of one; two sides that
// each hold the whole file wrote two versions of it; and two insertions
// that bind one name would leave one silently replacing the other.
std::optional<string> concatenation_refusal(const Context& ctx, const ConflictRegion& region) {
  if (ctx.language->is_generic()) return string("no analyzer reads the file: the two insertions may be one change");
  if (ctx.base_line_count == 0 && region.left_lines.size() == ctx.left_line_count &&
      region.right_lines.size() == ctx.right_line_count) {
    return string("each side holds a whole file of its own: one would repeat the other");
  }
  const std::unordered_set<string> left_names = bound_names(*ctx.language, region.left_lines);
  const std::unordered_set<string> right_names = bound_names(*ctx.language, region.right_lines);
  std::vector<string> shared;
  for (const string& name : left_names) {
    if (right_names.contains(name)) shared.push_back(name);
  }
  if (shared.empty()) return std::nullopt;
  std::sort(shared.begin(), shared.end());
  return "both insertions define or assign " + strings::join(shared, ", ");
}

// ---- No lost work ----

// The lines of the sides' import statements that `content` carries in
// merged statements: each line of a statement whose imports a statement of
// `content` holds (same module and form, every binding), unless the same
// text also stands in a statement `content` does not carry. Blank lines
// belong to no statement here: they must survive as lines.
std::unordered_set<string> carried_import_lines(Lang syntax, const ConflictRegion& region,
                                                const Lines& content) {
  const std::vector<string_view> merged = import_merge::views(content);
  std::unordered_set<string> carried;
  std::unordered_set<string> not_carried;
  for (const Lines* side : {&region.left_lines, &region.right_lines}) {
    const std::vector<string_view> lines = import_merge::views(*side);
    const auto statements = import_merge::import_statements(lines);
    if (!statements) continue;
    for (const import_merge::StatementSpan& span : *statements) {
      const auto statement = import_merge::LineViews(lines).subspan(span.first, span.end - span.first);
      auto& into = import_merge::carries_all(syntax, statement, merged) ? carried : not_carried;
      for (string_view line : statement) {
        if (!text::trim(line).empty()) into.emplace(line);
      }
    }
  }
  for (const string& line : not_carried) carried.erase(line);
  return carried;
}

// Whether `chosen` would leave out a line either side added to the region
// (byte for byte, each copy), an import carried by a merged statement aside,
// or break a run of lines a side added.
bool drops_work(const Context& ctx, const ConflictRegion& region, const RegionResolution& chosen) {
  if (chosen.content.empty()) return true;
  std::unordered_set<string> carried;
  if (chosen.strategy == kImportAccumulation) {
    if (const auto syntax = import_syntax(ctx, region.left_lines, region.right_lines)) {
      carried = carried_import_lines(*syntax, region, chosen.content);
    }
  }
  const lost_work::Carried elsewhere = [&carried](string_view line) { return carried.contains(string(line)); };
  if (!lost_work::dropped_lines(region, chosen.content, elsewhere).empty()) return true;
  // Gathering decorators moves only decorator lines, which end a run; a
  // definition of the other side that shares lines with the first one's
  // must still stand whole.
  return !lost_work::broken_run(region, chosen.content).empty();
}

// `moved_back` (slide.hpp) of a region's lines, none kept empty.
std::optional<Lines> moved_back(const Lines& content, const ConflictRegion& moved, std::size_t shift,
                                const std::vector<string_view>& base) {
  if (content.empty()) return Lines{};
  return slide::moved_back(content, moved, shift, base);
}

PipelineEscalation escalation(const Context& ctx, string_view reason, string_view conflict_class,
                              string_view recommended_action, string_view left, string_view right,
                              string_view left_spec, string_view right_spec) {
  PipelineEscalation out;
  out.file_path = string(ctx.file_path);
  out.reason = string(reason);
  out.conflict_class = string(conflict_class);
  out.left_spec = string(left_spec);
  out.right_spec = string(right_spec);
  out.recommended_action = string(recommended_action);
  out.left_content = string(left);
  out.right_content = string(right);
  return out;
}

// The resolved regions (still holding content) whose lines in `rebuilt`
// touch a string literal across lines that none of the three texts holds
// whole (literals.hpp).
std::vector<std::size_t> composed_inside_literals(const Context& ctx, const LineMerge& texts,
                                                  const std::vector<string_view>& rebuilt,
                                                  const std::vector<Range>& spans, const ResolvedRegions& result) {
  const std::vector<bool> touching = literals::touch_foreign_literals(
      rebuilt, spans, ctx.language->id, {texts.base(), texts.left(), texts.right()});
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < touching.size() && k < result.resolutions.size(); ++k) {
    if (touching[k] && !result.resolutions[k].content.empty()) found.push_back(k);
  }
  return found;
}

}  // namespace

ResolvedRegions resolve_conflict_regions(string_view file_path, string_view base, string_view left, string_view right,
                                         const std::vector<ConflictRegion>& regions, string_view left_spec,
                                         string_view right_spec) {
  return resolve_conflict_regions(file_path, LineMerge(base, left, right), regions, left_spec, right_spec);
}

ResolvedRegions resolve_conflict_regions(string_view file_path, const LineMerge& texts,
                                         const std::vector<ConflictRegion>& regions, string_view left_spec,
                                         string_view right_spec) {
  const string_view base = texts.base();
  const string_view left = texts.left();
  const string_view right = texts.right();
  const std::vector<string_view> base_lines = diff::split_lines(base);
  Context ctx;
  ctx.file_path = file_path;
  ctx.language = &language_of_path(file_path);
  ctx.base_line_count = base_lines.size();
  const std::vector<string_view> left_lines = diff::split_lines(left);
  const std::vector<string_view> right_lines = diff::split_lines(right);
  ctx.left_line_count = left_lines.size();
  ctx.right_line_count = right_lines.size();
  const auto extends_base = [&](const std::vector<string_view>& side) {
    return additions::appended(side, base_lines, std::equal_to<>()).has_value();
  };
  ctx.sides_extend_base = extends_base(left_lines) && extends_base(right_lines);
  ctx.left_first = left_spec <= right_spec;

  // Insertions both sides begin with the base's next line are read as
  // ending with it (slide.hpp); each resolution is moved back to stand
  // where the line merge found its region.
  std::vector<ConflictRegion> moved = regions;
  const std::vector<std::size_t> shifts = slide::slide_insertions(moved, base_lines);

  ResolvedRegions result;
  const auto hand_over = [&](std::size_t k, string reason) {
    const string_view conflict_class = moved[k].base_lines.empty() ? "both-inserted" : "both-modified";
    result.escalations.push_back(escalation(ctx, reason, conflict_class,
                                            "Merge both sides by hand, keeping every line each side added", left,
                                            right, left_spec, right_spec));
    result.resolutions[k] = resolution(kUnresolved, 0.0, {});
    result.fully_resolved = false;
  };
  std::vector<std::size_t> concatenated;  // the regions joined side after side
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const ConflictRegion& region = moved[k];
    RegionResolution chosen = cascade(ctx, region, regions[k].base_start);
    const string strategy = chosen.strategy;
    const bool resolved = strategy != kUnresolved && strategy != kDeleteVsModify;
    bool drops = resolved && drops_work(ctx, region, chosen);
    std::optional<Lines> in_place = moved_back(chosen.content, region, shifts[k], base_lines);
    chosen.content = in_place.value_or(Lines{});
    // Moved back, it must keep the sides' runs as they stand where the line
    // merge found the region too: a line of one side moved in among the
    // passed line and the other side's lines after it breaks their run.
    if (resolved && !drops && in_place && shifts[k] > 0) drops = drops_work(ctx, regions[k], chosen);
    if (chosen.content.empty()) result.fully_resolved = false;
    result.resolutions.push_back(std::move(chosen));
    if (strategy == kDeleteVsModify) {
      result.escalations.push_back(escalation(ctx, "DeleteVsModify always escalates per v2.0 spec", "delete-vs-modify",
                                              "Review whether deletion or modification is correct", left, right,
                                              left_spec, right_spec));
    } else if (drops || (resolved && !in_place)) {
      hand_over(k, "Resolution by " + strategy + " would drop lines a side added or break up a run of them");
    } else if (strategy == kConcatenated) {
      if (std::optional<string> why = concatenation_refusal(ctx, region)) {
        hand_over(k, "Concatenation refused: " + *why);
      } else {
        concatenated.push_back(k);
      }
    }
  }
  // The checks of the whole rebuilt text. Handing a region over changes the
  // text around the others (its place keeps both sides' lines, which may
  // open or close a string another resolution stands in), so they run again
  // over the new text until they hand over nothing more.
  std::vector<Range> spans;
  for (;;) {
    spans.clear();
    result.merged_content = texts.rebuild(result.resolutions, &spans);
    const std::vector<string_view> rebuilt = diff::split_lines(result.merged_content);
    // A moved region's resolution stands only where both sides kept the
    // base lines it was moved past.
    bool handed = false;
    for (std::size_t k = 0; k < moved.size(); ++k) {
      if (shifts[k] > 0 && !result.resolutions[k].content.empty() &&
          (k >= spans.size() || !slide::passed_lines_kept(rebuilt, spans[k], moved[k], shifts[k], base_lines))) {
        hand_over(k, "Resolution moved past base lines a side changed");
        handed = true;
      }
    }
    // The literal check reads the text those hand-overs change.
    if (handed) continue;
    for (const std::size_t k : composed_inside_literals(ctx, texts, rebuilt, spans, result)) {
      hand_over(k, "Resolution would change a string literal");
      handed = true;
    }
    if (handed) continue;
    // Joined insertions stand only in a file the clean gate passes as a
    // whole.
    std::erase_if(concatenated, [&](std::size_t k) { return result.resolutions[k].content.empty(); });
    if (concatenated.empty()) break;
    const HardenedVerifier verifier(clean_gate::kVerifierMinCoverage, true);
    const clean_gate::Verdict verdict = clean_gate::judge(
        file_path, texts, ParsedText(*ctx.language, result.merged_content), verifier);
    if (verdict.passed()) break;
    for (const std::size_t k : concatenated) hand_over(k, "Concatenation refused: " + verdict.refusal);
    concatenated.clear();
  }
  result.composed = std::move(spans);
  return result;
}

Lines extract_additions(const Lines& side, const Lines& base) {
  Lines added;
  BaseClaims claims(base);
  for (const string& line : side) {
    if (!claims.claim(line)) added.push_back(line);
  }
  return added;
}

std::vector<DecoratorGroup> parse_decorator_groups(const Lines& lines) { return read_decorated(lines).groups; }

Lines consolidate_rust_derives(const Lines& lines) {
  Lines names;
  Lines others;
  for (const string& line : lines) {
    const std::optional<Lines> traits = derived_traits(line);
    if (!traits) {
      others.push_back(line);
      continue;
    }
    strings::append_missing(names, *traits);
  }
  if (names.empty()) return others;
  std::sort(names.begin(), names.end());
  Lines out{"#[derive(" + strings::join(names, ", ") + ")]"};
  append(out, others);
  return out;
}

}  // namespace zelk::convergence::region_resolver
