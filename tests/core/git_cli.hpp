// The git command line for tests that build repositories the way git itself
// writes them, and read back what the core wrote.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/core/scratch_dir.hpp"

namespace zelk::testing {

// Runs a git command line in `dir` and returns its trimmed output.
// `input`, when given, is written to a file the command reads as its input.
inline std::string run_git(const std::filesystem::path& dir, const std::string& args, std::string_view input = {}) {
  ScratchDir input_dir;
  input_dir.write("in", input);
  const std::string command = "cd '" + dir.string() +
                              "' && git -c user.name=t -c user.email=t@t -c init.defaultBranch=main " + args +
                              " < '" + (input_dir.path() / "in").string() + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) throw std::runtime_error("git failed: " + command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zelk::testing
