#include "core/base/libicu.hpp"

#include <unicode/uvernum.h>

namespace zelk::text {
namespace {

// The name the loader knows the library by, from the headers compiled against.
constexpr const char* kSoname = "libicuuc.so." U_ICU_VERSION_SHORT;
constexpr const char* kI18nSoname = "libicui18n.so." U_ICU_VERSION_SHORT;

}  // namespace

const Libicu& libicu() {
  // A failed load leaves the static unset, so the next call tries again.
  static const dynlib::Loaded<Libicu> loaded(kSoname, "libicuuc", ErrorKind::Other,
                                             [](const dynlib::Library& library, Libicu& table) {
                                               ZELK_LIBICU_FUNCTIONS(ZELK_DYNLIB_BIND)
                                             });
  return loaded.functions();
}

const LibicuI18n& libicu_i18n() {
  static const dynlib::Loaded<LibicuI18n> loaded(kI18nSoname, "libicui18n", ErrorKind::Other,
                                                 [](const dynlib::Library& library, LibicuI18n& table) {
                                                   ZELK_LIBICU_I18N_FUNCTIONS(ZELK_DYNLIB_BIND)
                                                 });
  return loaded.functions();
}

}  // namespace zelk::text
