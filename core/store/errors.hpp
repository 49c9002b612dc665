// The errors a user meets at the repository's surface whose display text
// ends with a hint naming the command of the tool that helps next. Kinds
// and payloads are the base error's; the hints live here because the base
// layer knows no command. Raise these kinds only through these functions,
// or the hint is missing.
#pragma once

#include <string>

#include "core/base/error.hpp"

namespace zelk::errors {

ZelkError not_a_repository();
ZelkError seal_not_found(std::string query);
ZelkError spec_not_found(std::string id);
ZelkError spec_exists(std::string id);
ZelkError spec_claimed(std::string spec_id, std::string agent_id);
ZelkError spec_has_no_seals(std::string id);

}  // namespace zelk::errors
