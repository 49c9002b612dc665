// The records and text rules of tasks and plans: what creating a task or a
// plan returns, the prompt suggested for a task, and the `.gitignore` line
// that keeps task workspaces out of git. The repository operations that
// create them live in core/repo/tasks.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/json_fwd.hpp"

namespace zelk::tasks {

// Where task workspaces go when the project configuration names no root.
inline constexpr std::string_view kDefaultWorkspacesRoot = "workspaces";

struct TaskCreationResult {
  std::string spec_id;
  std::string title;
  std::filesystem::path workspace_path;
  std::string workspace_name;
  std::string suggested_prompt;

  json::Value to_json() const;
};

struct PlanResult {
  std::string spec_id;
  std::string slug;
  std::string title;

  bool operator==(const PlanResult&) const = default;
  json::Value to_json() const;
};

// The title as a prompt: its first character in full upper case (which may
// be several characters), a "." added unless it ends with one; empty for an
// empty title.
std::string suggested_prompt(std::string_view title);

// The workspace name of a task made without an id, so that every title
// that makes a spec makes a workspace too: the slug in ASCII (spelled in
// Latin letters where it has other ones, lower-cased, every run of
// characters other than a-z and 0-9 made one "-", none at either end), or
// the spec id when nothing of it is left.
std::string workspace_name_for(std::string_view slug, std::string_view spec_id);

// The `.gitignore` line for a workspaces directory: every trailing "/"
// removed, then one "/" added.
std::string gitignore_entry(std::string_view directory);

}  // namespace zelk::tasks
