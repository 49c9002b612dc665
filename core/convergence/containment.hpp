// Whether one side of a conflict holds the other: every text the other side
// holds, and more texts. The region resolver asks it of a region's lines (a
// line standing twice counts twice), the superset pattern of its units'
// trimmed texts (each text once); both then keep the larger side whole.
// Texts compare byte for byte. Pure; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::convergence::containment {

enum class Side : std::uint8_t { Left, Right };

// The side that holds every text of the other and more texts than it, the
// left side asked first; none when neither does. A side without texts is
// held by any side with one.
std::optional<Side> containing_side(const std::vector<std::string_view>& left,
                                    const std::vector<std::string_view>& right);

}  // namespace zelk::convergence::containment
