// Crash points: named places in the write paths where a test can have the
// process killed, to prove that every state a killed writer can leave
// behind is one the repository recovers from.
//
// Armed by the environment variable ZELK_CRASH_AT holding a positive
// decimal N: the N-th point reached in the process (counted across all
// threads) writes "zelk crash point N: <name>[ <subject>]" to standard
// error in one write and kills the process with SIGKILL. The variable is
// read once. Unarmed (unset, or not a positive number), a point costs one
// relaxed atomic load and changes nothing.
#pragma once

#include <string_view>

namespace zelk::crashpoint {

// Counts one point named "<function>.<step>". `subject`, when given, names
// what the step was writing (a path) and is shown after the name.
void reach(std::string_view name, std::string_view subject = {});

// A point inside a write of `bytes` to `fd`: when it is the fatal one, the
// first half of the bytes is written before the process dies, leaving the
// torn write a kill in the middle of the real one would.
void reach_torn(std::string_view name, std::string_view subject, int fd, std::string_view bytes);

}  // namespace zelk::crashpoint
