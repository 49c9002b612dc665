/*
 * Builds the JSON forms of the task and plan results, and the text rules behind them: a title
 * turned into a prompt, a slug turned into a workspace directory name, and a workspaces directory
 * turned into its .gitignore line.
 */
#include "core/ops/tasks.hpp"

#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/text.hpp"

namespace zelk::tasks {

json::Value TaskCreationResult::to_json() const {
  json::Value v = json::Value::object();
  v["spec_id"] = spec_id;
  v["title"] = title;
  v["workspace_path"] = workspace_path.string();
  v["workspace_name"] = workspace_name;
  v["suggested_prompt"] = suggested_prompt;
  return v;
}

json::Value PlanResult::to_json() const {
  json::Value v = json::Value::object();
  v["spec_id"] = spec_id;
  v["slug"] = slug;
  v["title"] = title;
  return v;
}

std::string suggested_prompt(std::string_view title) {
  if (title.empty()) return {};
  // The first character's encoded length, so it is upper-cased whole: "fix login" gives "Fix
  // login.", and "Done." is left as it is.
  const std::size_t first = text::decode_next(title, 0).length;
  std::string prompt = text::to_upper(title.substr(0, first));
  prompt.append(title.substr(first));
  if (!prompt.ends_with('.')) prompt += '.';
  return prompt;
}

std::string workspace_name_for(std::string_view slug, std::string_view spec_id) {
  std::string name;
  bool pending_hyphen = false;  // characters left out since the last one kept
  for (const char c : text::to_ascii(slug)) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      // A hyphen is written only before a kept character, and never first, so "  Hello, World!"
      // gives "hello-world" with none at either end.
      if (pending_hyphen && !name.empty()) name += '-';
      pending_hyphen = false;
      name += lower;
    } else {
      pending_hyphen = true;
    }
  }
  return name.empty() ? std::string(spec_id) : name;
}

std::string gitignore_entry(std::string_view directory) {
  while (directory.ends_with('/')) directory.remove_suffix(1);
  return std::string(directory) + "/";
}

}  // namespace zelk::tasks
