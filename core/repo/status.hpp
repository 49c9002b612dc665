// The status report of an open repository: the specs, the current history
// (every seal the workspace head reaches), the project's and the user's
// configuration and the working tree, read afresh, made into the report by
// the rules of core/ops/status.
#pragma once

#include "core/ops/status.hpp"

namespace zelk {
class Repository;
}

namespace zelk::status {

// The report as of now. Takes no lock and writes nothing, except that a
// project configuration still to be migrated from `settings.json` is
// migrated under the repository lock. An unreadable configuration counts as
// empty (and a lock not had in time as unreadable). Fails with the errors
// of listing the specs, walking the history and loading the index.
StatusOutput report(const Repository& repo);

}  // namespace zelk::status
