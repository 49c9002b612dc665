// Text shown to people inside messages: quoted and escaped so that every
// character is visible and the quotes cannot be confused with the text.
#pragma once

#include <string>
#include <string_view>

namespace zelk::convergence {

// `text` (lossily decoded UTF-8) between double quotes, with \" \\ \0 \t \r
// and \n escapes and every other non-printable character written as
// \u{hex}: "say \"hi\"\n".
std::string quoted_literal(std::string_view text);

}  // namespace zelk::convergence
