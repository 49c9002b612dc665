// Workspace convergence, the part that needs no repository: the work of
// other workspaces merged, one after another, into an accumulated copy of
// the main workspace's tracked files.
//
// Each workspace brings its changes since its ancestor seal. A path no
// earlier workspace of the run changed takes the workspace's version
// outright; a path an earlier one changed is merged three ways (ancestor,
// accumulated, workspace) through core/ops/file_merge by the line merge,
// so a deletion stays a deletion, bytes that are not UTF-8 are never merged
// as text, and a merge the clean gate refuses is a conflict. A conflict is
// left open, settled for the newer workspace, or handed to a person, as the
// strategy says.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/report.hpp"

namespace zelk::workspace_merge {

// "escalate" and "most-recent"; every other word is the plain merge.
enum class Strategy { ThreeWayMerge, MostRecent, Escalate };
Strategy parse_strategy(std::string_view word);

// One path a workspace changed since its ancestor: its version there and
// in the workspace (none where that side has no such file).
struct ChangedPath {
  std::string path;
  std::optional<std::string> ancestor;
  std::optional<std::string> workspace;
};

// The main workspace's version of a path (none when it tracks no such
// file), read only for the paths a run touches.
using MainVersion = std::function<std::optional<std::string>(const std::string& path)>;

// One call's merge, fed workspace by workspace in the caller's order.
class Run {
 public:
  // `strategy_word` is kept as given for the report.
  Run(MainVersion main, std::string strategy_word);

  // Merges one workspace's changes and records its step.
  void merge_workspace(const std::string& name, const std::vector<ChangedPath>& changes);
  // Records the step of a workspace that could not be read; the run is
  // then not clean.
  void fail_workspace(const std::string& name, std::string error);

  bool is_clean() const { return report_.is_clean; }
  // Every path the run changed whose result differs from main's version,
  // with that result (none: the file is deleted).
  std::map<std::string, std::optional<std::string>> changes() const;
  // The report: base "main", the workspace names in order, warnings without
  // repeats, files_changed every path the run changed, sorted; `applied`
  // as given.
  convergence::ConvergeAllReport report(bool applied) const;

 private:
  void merge_changed_path(const std::string& name, const ChangedPath& change, convergence::MergeStepResult& step);
  void settle_conflict(const std::string& name, const ChangedPath& change, const std::optional<std::string>& current,
                       convergence::MergeStepResult& step);

  MainVersion main_;
  // The accumulated version of every path the run changed; the others are
  // main's.
  std::map<std::string, std::optional<std::string>> changed_;
  Strategy strategy_;
  convergence::ConvergeAllReport report_;
};

}  // namespace zelk::workspace_merge
