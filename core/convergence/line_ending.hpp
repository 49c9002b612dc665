// The line break a merged text is written with where it has none of its
// own. The engine reads every text as lines (a "\r" before a "\n" goes with
// it) and writes each line back with the ending it had where it was taken
// from (diff::LineWriter); a line that had none (a text's unended last line
// followed by more, a line made anew) gets "\r\n" in a file whose sides end
// every line so, else "\n".
#pragma once

#include <initializer_list>
#include <string_view>

namespace zelk::convergence::line_ending {

inline constexpr std::string_view kLf = "\n";
inline constexpr std::string_view kCrLf = "\r\n";

// "\r\n" when no line feed of any text stands without a carriage return
// before it and at least one text has a line feed; "\n" otherwise. A text
// without any line feed (empty, or one unended line) does not decide.
std::string_view of(std::initializer_list<std::string_view> texts);

}  // namespace zelk::convergence::line_ending
