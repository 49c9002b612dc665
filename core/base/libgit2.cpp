#include "core/base/libgit2.hpp"

#include "core/base/dynlib.hpp"

namespace zelk::git {
namespace {

struct Loaded {
  dynlib::Library library{ZELK_LIBGIT2_SONAME, "libgit2", ErrorKind::Git};
  Libgit2 functions = bind();

  Libgit2 bind() const {
    Libgit2 table;
#define ZELK_LIBGIT2_BIND(name) library.bind(table.name, #name);
    ZELK_LIBGIT2_FUNCTIONS(ZELK_LIBGIT2_BIND)
#undef ZELK_LIBGIT2_BIND
    return table;
  }
};

}  // namespace

const Libgit2& lib() {
  // A failed load leaves the static unset, so the next call tries again.
  static const Loaded loaded;
  return loaded.functions;
}

}  // namespace zelk::git
