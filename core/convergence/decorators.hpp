// Lines that stand above a definition and belong to it: Python, TypeScript
// and JavaScript decorators ("@name"), Rust attributes ("#[...]",
// "#![...]") and Go's compiler directives ("//go:..."). Wherever a
// definition goes they go with it: left above other code they change what
// the program means. Pure functions of lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/conflict_region.hpp"

namespace zelk::convergence::decorators {

// Judged on the trimmed line: "@" followed by a letter or "_", "#[", "#!["
// or "//go:".
bool is_decorator_line(std::string_view line);

// The decorator lines among the run of decorator and blank lines that ends
// `lines`, in order: they stand above whatever follows the lines.
std::vector<std::string_view> trailing(const std::vector<std::string>& lines);

// Whether `resolved`, standing in `region`'s place, ends with exactly the
// decorators a side's lines ended with (they stand above the line after the
// region); false when both sides ended with different ones.
bool keeps_trailing_decorators(const ConflictRegion& region, const std::vector<std::string>& resolved);

}  // namespace zelk::convergence::decorators
