// How far the system trusts a registered agent's work. Registrations carry
// it; convergence caps the confidence of automatic merges by the trust of
// the agents on both sides. Lower values mean more trust.
#pragma once

#include <cstdint>

namespace zelk {

enum class TrustLevel : std::uint8_t { Full, Standard, Restricted, Untrusted };

}  // namespace zelk
