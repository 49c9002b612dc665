/*
 * Looks for damage in merged files after a run, one file decision at a time. Each merged text is
 * compared with a side's text, read lazily through SideTexts, for lost lines and newly unbalanced
 * brackets. Its "from ... import" lines are then checked against module files on disk, a fixed
 * list of standard modules, and the packages the root manifests declare. The manifest set is built
 * at most once per call, and only when some import first needs it.
 */
#include "core/ops/validation.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/convergence/import_syntax.hpp"
#include "core/convergence/language.hpp"
#include "core/ops/merged_text.hpp"

namespace zelk::validation {
namespace {

namespace fs = std::filesystem;
using convergence::FileDecision;

// A side whose significant lines mostly vanished lost its work.
constexpr double kLossRatio = 0.3;
// A side with fewer than four non-blank lines is too small to judge and is skipped.
constexpr std::size_t kMinSignificantLines = 4;

void check_loss(const FileDecision& d, std::string_view merged, const SideTexts& left, const SideTexts& right,
                std::vector<std::string>& warnings) {
  for (const convergence::FileAlternative& alternative : d.alternatives) {
    // The maps hold texts by path only, so every alternative of a decision is measured against the
    // same text: left when present, else right. With neither, the alternative is skipped.
    const std::string* side = left.find(d.path);
    if (side == nullptr) side = right.find(d.path);
    if (side == nullptr) continue;
    std::vector<std::string_view> significant;
    for (const std::string_view line : merged_text::lines(*side)) {
      if (!text::trim(line).empty()) significant.push_back(line);
    }
    if (significant.size() < kMinSignificantLines) continue;
    const auto found = std::count_if(significant.begin(), significant.end(), [&](std::string_view line) {
      // A line counts as kept if it occurs anywhere in the merged text, even inside a longer line.
      return merged.find(line) != std::string_view::npos;
    });
    const double ratio = static_cast<double>(found) / static_cast<double>(significant.size());
    // Example: 10 significant lines with 2 found give 0.2, below 0.3, so a warning follows; 3
    // found give exactly 0.3 and pass.
    if (ratio >= kLossRatio) continue;
    warnings.push_back(fmt::format("NO_LOSS: {}: spec '{}' contributed {} significant lines but only {}% appear in "
                                   "merged result",
                                   d.path, alternative.spec, significant.size(), merged_text::percent(ratio)));
  }
}

bool balanced_or_absent(const std::string* side) {
  return side == nullptr || merged_text::count_brackets(*side).balanced();
}

void check_brackets(const FileDecision& d, std::string_view merged, const SideTexts& left, const SideTexts& right,
                    std::vector<std::string>& warnings) {
  const merged_text::Brackets counted = merged_text::count_brackets(merged);
  if (counted.balanced()) return;
  // Only an imbalance the merge brought in is reported. A side already unbalanced stops the
  // warning, while a side with no text at the path does not.
  if (!balanced_or_absent(left.find(d.path)) || !balanced_or_absent(right.find(d.path))) return;
  warnings.push_back(fmt::format(
      "BRACKET_BALANCE: {}: merged file has unbalanced brackets (opens={}, closes={}) but both inputs were balanced",
      d.path, counted.opens, counted.closes));
}

// A package name as a manifest line starts: its leading run of letters,
// digits, "-" and "_".
std::string leading_name(std::string_view line) {
  // Works on Unicode scalars, so letters and digits beyond ASCII count too. "Flask-Login==1.0"
  // gives "Flask-Login", which import_form makes "flask_login".
  const std::u32string scalars = text::to_scalars(line);
  std::size_t end = 0;
  while (end < scalars.size() &&
         (text::is_alphanumeric(scalars[end]) || scalars[end] == U'-' || scalars[end] == U'_')) {
    ++end;
  }
  return text::from_scalars(std::u32string_view(scalars).substr(0, end));
}

// How an import names a declared package: lower-cased, "-" as "_".
std::string import_form(std::string_view name) {
  std::string lowered = text::to_lower(name);
  std::replace(lowered.begin(), lowered.end(), '-', '_');
  return lowered;
}

void add_requirements(std::string_view content, std::set<std::string>& known) {
  for (const std::string_view raw : merged_text::lines(content)) {
    const std::string_view line = text::trim(raw);
    // Blank lines, comments, and option lines such as "-r other.txt" declare no package.
    if (line.empty() || line.starts_with('#') || line.starts_with('-')) continue;
    const std::string name = leading_name(line);
    if (!name.empty()) known.insert(import_form(name));
  }
}

std::string_view strip_chars(std::string_view s, std::string_view chars) {
  const std::size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// Every line of the file is read as a possible dependency entry, whatever
// its section: a loose net that rather knows too much than too little.
void add_pyproject(std::string_view content, std::set<std::string>& known) {
  for (const std::string_view raw : merged_text::lines(content)) {
    std::string_view line = text::trim(raw);
    // Leading hyphens are removed and blanks trimmed again. On an all-hyphen line
    // find_first_not_of gives npos, which min clamps to the end.
    line = text::trim(line.substr(std::min(line.find_first_not_of('-'), line.size())));
    // Quotes and commas around array entries are stripped, so "numpy>=1.2", gives "numpy". A
    // header like "[project]" gives an empty name.
    const std::string name = leading_name(strip_chars(line, "\"',"));
    // The two-character, leading-letter rule drops short and numeric fragments. Keys such as
    // "name" still pass, as the loose net allows.
    if (name.size() >= 2 && text::is_alphabetic(text::to_scalars(name).front())) known.insert(import_form(name));
  }
}

// A manifest that is no JSON declares no package: the check goes on with
// what the other manifests declare.
void add_package_json(std::string_view content, std::set<std::string>& known) {
  json::Value manifest;
  try {
    manifest = json::parse_strict(content);
  } catch (const ZelkError&) {
    return;
  }
  if (!manifest.is_object()) return;
  for (const char* section : {"dependencies", "devDependencies"}) {
    const auto found = manifest.find(section);
    if (found == manifest.end() || !found->is_object()) continue;
    for (const auto& [key, value] : found->items()) {
      // Keys are stored as written, not in import form. A scoped "@scope/pkg" is also stored as
      // "pkg", so an import of the bare name matches.
      known.insert(key);
      if (!key.starts_with('@')) continue;
      const std::size_t slash = key.find('/');
      known.insert(slash == std::string::npos ? key : key.substr(slash + 1));
    }
  }
}

std::set<std::string> known_packages(const fs::path& root) {
  std::set<std::string> known;
  // A manifest the read gives nothing for adds nothing; with none, every unresolved non-standard
  // import warns.
  if (const auto text = merged_text::read(root, "requirements.txt")) add_requirements(*text, known);
  if (const auto text = merged_text::read(root, "pyproject.toml")) add_pyproject(*text, known);
  if (const auto text = merged_text::read(root, "package.json")) add_package_json(*text, known);
  return known;
}

bool is_common_standard_module(std::string_view name) {
  static const std::set<std::string_view> kModules = {
      "os",       "re",        "io",        "sys",        "abc",         "csv",         "json",
      "math",     "time",      "copy",      "glob",       "http",        "enum",        "typing",
      "random",   "string",    "shutil",    "urllib",     "socket",      "pathlib",     "logging",
      "hashlib",  "sqlite3",   "datetime",  "unittest",   "tempfile",    "argparse",    "textwrap",
      "functools", "itertools", "threading", "subprocess", "contextlib", "collections", "dataclasses",
      "multiprocessing"};
  return kModules.contains(name);
}

// A module file beside the importing file or at the root. A name that is no
// plain file name (it holds a separator) can name no module file.
bool module_resolves(const fs::path& root, std::string_view path, std::string_view module) {
  if (module.find_first_of("/\\") != std::string_view::npos) return false;
  const auto has_module = [&](const fs::path& dir) {
    // The error_code overloads make a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ec;
    return fs::exists(dir / (std::string(module) + ".py"), ec) || fs::exists(dir / module / "__init__.py", ec);
  };
  // The importing file's directory is its root-relative path up to the last "/". A file at the
  // root has none, so only the root is tried.
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && has_module(root / path.substr(0, slash))) return true;
  return has_module(root);
}

// The module of a "from <module> import ..." line; none for other lines
// and for relative or dotted modules, which are not checked.
std::optional<std::string_view> imported_module(std::string_view line) {
  const auto from = convergence::import_syntax::read_python_from_plainly(line);
  // A dot anywhere in the module excludes it, which covers dotted names such as "os.path".
  if (!from || from->module.empty() || from->module.find('.') != std::string_view::npos) return std::nullopt;
  return from->module;
}

// Only the files whose imports the language table has checked (".py",
// ".js", ".ts") are read, each for "from ... import" lines.
void check_imports(const fs::path& root, const FileDecision& d, std::string_view merged,
                   std::optional<std::set<std::string>>& known, std::vector<std::string>& warnings) {
  const std::string_view path = d.path;
  if (convergence::language_checked_for_imports(path) == nullptr) return;
  for (const std::string_view line : merged_text::lines(merged)) {
    const std::optional<std::string_view> module = imported_module(text::trim(line));
    // A module found on disk or in the standard list is settled before the manifests are needed,
    // so without such an import they are never read.
    if (!module || module_resolves(root, path, *module) || is_common_standard_module(*module)) continue;
    // `known` belongs to the caller and is shared across files, so the manifests are read at most
    // once per validation.
    if (!known) known = known_packages(root);
    if (known->contains(std::string(*module))) continue;
    warnings.push_back(fmt::format(
        "IMPORT_ORPHAN: {}: imports '{}' but no matching file found — may be orphaned after merge", path, *module));
  }
}

}  // namespace

SideTexts::SideTexts(std::initializer_list<std::pair<const std::string, std::string>> known) {
  // emplace keeps the first text when a path is listed twice.
  for (const auto& [path, text] : known) texts_.emplace(path, text);
}

const std::string* SideTexts::find(std::string_view path) const {
  auto found = texts_.find(path);
  if (found == texts_.end()) {
    if (!read_) return nullptr;
    // The result is cached even when it is none, so each path is read at most once. std::map nodes
    // never move, so returned pointers stay valid as paths are added.
    found = texts_.emplace(std::string(path), read_(path)).first;
  }
  return found->second ? &*found->second : nullptr;
}

std::vector<std::string> post_convergence_validation(merged_text::Reader& merged,
                                                     const std::vector<FileDecision>& decisions,
                                                     const SideTexts& left, const SideTexts& right) {
  std::vector<std::string> warnings;
  std::optional<std::set<std::string>> known;  // read once, when an import first needs it
  for (const FileDecision& d : decisions) {
    const std::optional<std::string>& text = merged.text(d.path);
    if (!text) continue;
    check_loss(d, *text, left, right, warnings);
    check_brackets(d, *text, left, right, warnings);
    check_imports(merged.root(), d, *text, known, warnings);
  }
  return warnings;
}

}  // namespace zelk::validation
