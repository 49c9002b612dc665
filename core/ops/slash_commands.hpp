// The slash commands that Claude Code offers in the project: a fixed set of
// prompt files `.claude/commands/zelk-*.md` that run one command-line step
// of this system. Each starts with the generated-file header line; a
// command's argument is passed in quoted, so it stays one shell word.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::slash_commands {

// Paths relative to the project root, in the order of the command table.
struct GenerateResult {
  std::vector<std::string> created;
  std::vector<std::string> updated;
};

// Writes every command file whose content differs (created when missing),
// creating `.claude/commands/` as needed, through the working tree's guard.
// A file that cannot be read, and any write error, ends the run (Io, or
// PathTraversal for a link); what was written stays.
GenerateResult generate_slash_commands(const std::filesystem::path& root);

}  // namespace zelk::slash_commands
