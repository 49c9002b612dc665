#include "core/base/libyaml.hpp"

namespace zelk::yaml {
namespace {

// The name the loader knows libyaml 0.2 by (its header defines no macro
// for it).
constexpr const char* kSoname = "libyaml-0.so.2";

}  // namespace

const Libyaml& libyaml() {
  // A failed load leaves the static unset, so the next call tries again.
  static const dynlib::Loaded<Libyaml> loaded(kSoname, "libyaml", ErrorKind::Other,
                                              [](const dynlib::Library& library, Libyaml& table) {
                                                ZELK_LIBYAML_FUNCTIONS(ZELK_DYNLIB_BIND)
                                              });
  return loaded.functions();
}

}  // namespace zelk::yaml
