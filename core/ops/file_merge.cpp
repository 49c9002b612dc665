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

Verdict decide(const FileVersions& versions) {
  const auto& [base, left, right] = versions;
  if (left == right || base == right) return Verdict::TakeLeft;
  if (base == left) return Verdict::TakeRight;
  if (!left || !right) return Verdict::Deleted;
  if (!is_text(base) || !is_text(left) || !is_text(right)) return Verdict::NotText;
  return base ? Verdict::Texts : Verdict::CreatedApart;
}

FileMergeOutcome merge_file(const FileVersions& versions) {
  switch (decide(versions)) {
    case Verdict::TakeLeft:
      return {Kind::TakeLeft, {}, {}};
    case Verdict::TakeRight:
      return {Kind::TakeRight, {}, {}};
    case Verdict::Deleted:
    case Verdict::NotText:
      return {Kind::Conflict, {}, {}};
    case Verdict::CreatedApart:
    case Verdict::Texts:
      break;
  }
  convergence::MergeResult result =
      convergence::three_way_merge(versions.base.value_or(""), *versions.left, *versions.right);
  if (auto* merged = std::get_if<std::string>(&result)) {
    if (!versions.base) return {Kind::Conflict, {}, {}};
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
