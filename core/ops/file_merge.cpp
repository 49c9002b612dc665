#include "core/ops/file_merge.hpp"

#include <utility>
#include <variant>

#include "core/base/text.hpp"
#include "core/convergence/diff3.hpp"

namespace zelk::file_merge {
namespace {

using Kind = FileMergeOutcome::Kind;

bool is_text(const std::optional<std::string>& version) { return !version || text::is_valid_utf8(*version); }

}  // namespace

FileMergeOutcome merge_file(const FileVersions& versions) {
  const auto& [base, left, right] = versions;
  if (left == right || base == right) return {Kind::TakeLeft, {}, {}};
  if (base == left) return {Kind::TakeRight, {}, {}};
  if (!left || !right || !is_text(base) || !is_text(left) || !is_text(right)) return {Kind::Conflict, {}, {}};

  convergence::MergeResult result = convergence::three_way_merge(base.value_or(""), *left, *right);
  if (auto* merged = std::get_if<std::string>(&result)) {
    if (!base) return {Kind::Conflict, {}, {}};
    return {Kind::Merged, std::move(*merged), {}};
  }
  // Where the base has no such file the regions still show the person
  // where the two files part.
  return {Kind::Conflict, {}, std::get<std::vector<convergence::ConflictRegion>>(std::move(result))};
}

std::optional<std::string> shown(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  return text::lossy_utf8(*version);
}

}  // namespace zelk::file_merge
