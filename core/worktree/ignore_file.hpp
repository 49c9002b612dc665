// The project's `.zelkignore` as installation writes it: the template of the
// ignore rules (defaults plus what a readable .gitignore lists), written
// through the working tree's guard, and only where nothing is at that path:
// anything there, even a dangling link, is the user's file.
#pragma once

#include <filesystem>

namespace zelk::ignore_file {

// Returns whether it wrote the file; Io when writing fails.
bool create_zelkignore(const std::filesystem::path& root);

}  // namespace zelk::ignore_file
