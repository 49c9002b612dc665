#include "core/base/ignore.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/text.hpp"

namespace zelk::ignore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlwaysIgnored = ".zelk";
constexpr std::array<std::string_view, 7> kDefaultNames = {
    ".zelk", ".git", "target", "node_modules", ".venv", "__pycache__", ".pytest_cache"};

// The text of a small rules file, or nothing when it is missing, not a
// regular file (a FIFO would block the read forever), unreadable or not
// UTF-8. Callers fall back to defaults instead of failing.
std::optional<std::string> read_rules_text(const fs::path& path) {
  try {
    std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
    if (!file) return std::nullopt;
    return std::move(file->bytes);
  } catch (const ZelkError&) {
    // A rules file that cannot be read is as good as none: the defaults hold.
    return std::nullopt;
  }
}

// Calls fn with each line of the text, trimmed of Unicode whitespace (which
// also takes the carriage return of a CRLF line end).
template <class Fn>
void for_each_trimmed_line(std::string_view content, Fn&& fn) {
  text::for_each_line(content, [&fn](std::string_view line, std::string_view) { fn(text::trim(line)); });
}

bool is_comment_or_blank(std::string_view line) { return line.empty() || line.front() == '#'; }

std::string_view without_trailing_slashes(std::string_view rule) {
  const std::size_t last = rule.find_last_not_of('/');
  return last == std::string_view::npos ? std::string_view{} : rule.substr(0, last + 1);
}

bool is_pattern(std::string_view rule) { return rule.find_first_of("*?") != std::string_view::npos; }

bool is_default_name(std::string_view name) {
  return std::find(kDefaultNames.begin(), kDefaultNames.end(), name) != kDefaultNames.end();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The matcher proper, over any sequence of characters. On a mismatch it
// resumes after the most recent star, letting that star absorb one more
// character; the literal test comes first, so a text "*" meets a pattern "*"
// as an ordinary character.
template <class Char>
bool match_characters(std::basic_string_view<Char> pattern, std::basic_string_view<Char> subject) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;
  std::size_t mark = 0;
  while (t < subject.size()) {
    if (p < pattern.size() && (pattern[p] == Char('?') || pattern[p] == subject[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == Char('*')) {
      star = p;
      mark = t;
      ++p;
    } else if (star) {
      t = ++mark;
      p = *star + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Char('*')) ++p;
  return p == pattern.size();
}

}  // namespace

IgnoreRules IgnoreRules::defaults() {
  IgnoreRules rules;
  rules.names.assign(kDefaultNames.begin(), kDefaultNames.end());
  return rules;
}

IgnoreRules IgnoreRules::load(const fs::path& root) {
  const std::optional<std::string> content = read_rules_text(root / kFileName);
  return content ? parse(*content) : defaults();
}

IgnoreRules IgnoreRules::parse(std::string_view content) {
  IgnoreRules rules;
  rules.names.emplace_back(kAlwaysIgnored);
  std::size_t accepted = 0;
  for_each_trimmed_line(content, [&](std::string_view line) {
    if (is_comment_or_blank(line) || line.size() > kMaxRuleBytes || accepted >= kMaxRules) return;
    ++accepted;
    if (is_pattern(line)) {
      rules.patterns.emplace_back(line);
    } else {
      rules.names.emplace_back(without_trailing_slashes(line));
    }
  });
  return rules;
}

bool IgnoreRules::excludes_name(std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IgnoreRules::excludes_file_name(std::string_view name) const {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, name); });
}

bool glob_match(std::string_view pattern, std::string_view subject) {
  // Names and patterns are almost always ASCII, where bytes are characters
  // and no decoding (or allocation) is needed.
  if (is_ascii(pattern) && is_ascii(subject)) return match_characters(pattern, subject);
  const std::u32string p = text::to_scalars(pattern);
  const std::u32string t = text::to_scalars(subject);
  return match_characters(std::u32string_view(p), std::u32string_view(t));
}

std::optional<std::vector<std::string>> gitignore_rules_to_import(const fs::path& root) {
  const std::optional<std::string> gitignore = read_rules_text(root / ".gitignore");
  if (!gitignore) return std::nullopt;
  std::vector<std::string> rules;
  for_each_trimmed_line(*gitignore, [&](std::string_view line) {
    if (is_comment_or_blank(line) || is_default_name(without_trailing_slashes(line))) return;
    rules.emplace_back(line);
  });
  return rules;
}

std::optional<std::string> gitignore_with_entry(const std::optional<std::string>& existing, std::string_view comment,
                                                std::string_view entry) {
  std::string block = std::string(comment) + '\n' + std::string(entry) + '\n';
  if (!existing) return block;
  bool held = false;
  for_each_trimmed_line(*existing, [&](std::string_view line) { held = held || line == entry; });
  if (held) return std::nullopt;
  std::string out = *existing;
  if (!out.ends_with('\n')) out += '\n';
  return out + '\n' + block;
}

}  // namespace zelk::ignore
