// The doctor of the open repository: the health checks of its `.zelk`
// (core/ops/doctor.hpp).
#pragma once

#include "core/ops/doctor.hpp"

namespace zelk {

class Repository;

namespace doctor {

// Runs every check on the repository's `.zelk`, reading objects within the
// decompression limit its object store was opened with, so that what the
// doctor says of an object (readable, or over the limit) is what the
// handle's restore, diff and log find. Never fails.
DoctorReport examine(const Repository& repo);

}  // namespace doctor
}  // namespace zelk
