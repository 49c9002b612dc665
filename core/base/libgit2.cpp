#include "core/base/libgit2.hpp"

namespace zelk::git {
namespace {

// The name the loader knows the library by, from the headers compiled against.
constexpr const char* kSoname = "libgit2.so." LIBGIT2_SOVERSION;

}  // namespace

const Libgit2& lib() {
  // A failed load leaves the static unset, so the next call tries again.
  static const dynlib::Loaded<Libgit2> loaded(kSoname, "libgit2", ErrorKind::Git,
                                              [](const dynlib::Library& library, Libgit2& table) {
                                                ZELK_LIBGIT2_FUNCTIONS(ZELK_DYNLIB_BIND)
                                              });
  return loaded.functions();
}

}  // namespace zelk::git
