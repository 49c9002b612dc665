/*
 * Passes the repository's directory and its object store's decompression limit to
 * DoctorReport::run.
 */
#include "core/repo/doctor.hpp"

#include "core/repo/repo.hpp"
#include "core/store/object.hpp"

namespace zelk::doctor {

DoctorReport examine(const Repository& repo) {
  return DoctorReport::run(repo.repo_dir(), repo.objects().decompression_limit());
}

}  // namespace zelk::doctor
