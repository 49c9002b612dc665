/*
 * Path helpers for the stored, "/"-separated paths of records, built on one component walker, plus
 * wrappers that create or check directories inside `.zelk` and report failures as ZelkError.
 */
#include "core/store/layout.hpp"

#include <algorithm>
#include <system_error>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::layout {
namespace {

// Calls `visit` on each component of a stored path in order, empty and "."
// ones passed over, until it returns false.
template <class Visit>
void visit_components(std::string_view path, Visit visit) {
  // Running while start equals the size gives the last piece even when empty; npos maps to the
  // size, and stepping past it ends the loop. "a//./b" yields "a" and "b".
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != "." && !visit(part)) return;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> components;
  visit_components(path, [&](std::string_view part) {
    components.emplace_back(part);
    return true;
  });
  return components;
}

bool leaves_project(std::string_view path) {
  // A leading "/" or "\" would otherwise vanish as a dropped empty first component.
  bool leaves = !path.empty() && (path.front() == '/' || path.front() == '\\');
  visit_components(path, [&](std::string_view part) {
    leaves = leaves || part == "..";
    // Stops at the first "..".
    return !leaves;
  });
  return leaves;
}

std::optional<std::string_view> reserved_dir(std::string_view path) {
  std::optional<std::string_view> reserved;
  visit_components(path, [&](std::string_view first) {
    for (const std::string_view dir : {kRepoDir, kGitDir}) {
      if (first == dir) reserved = dir;
    }
    // Only the first kept component counts: "./.git/x" gives ".git".
    return false;
  });
  return reserved;
}

bool is_at_or_below(std::string_view path, std::string_view dir) {
  // Requiring "/" after the prefix rejects "srcx".
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

void create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ZelkError::io(ec);
}

std::filesystem::path store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative) {
  fsutil::check_directories_below(zelk, relative);
  return zelk / relative;
}

std::filesystem::path make_store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative) {
  fsutil::create_directories_below(zelk, relative);
  return zelk / relative;
}

}  // namespace zelk::layout
