#include "core/base/libcrypto.hpp"

namespace zelk::openssl {
namespace {

// The name the loader knows the library by, from the headers compiled against.
constexpr const char* kSoname = "libcrypto.so." ZELK_DYNLIB_STRING(OPENSSL_SHLIB_VERSION);

}  // namespace

const Libcrypto& lib() {
  // A failed load leaves the static unset, so the next call tries again.
  static const dynlib::Loaded<Libcrypto> loaded(kSoname, "libcrypto", ErrorKind::Other,
                                                [](const dynlib::Library& library, Libcrypto& table) {
                                                  ZELK_LIBCRYPTO_FUNCTIONS(ZELK_DYNLIB_BIND)
                                                });
  return loaded.functions();
}

}  // namespace zelk::openssl
