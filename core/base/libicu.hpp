// ICU's libraries, opened on their first use instead of being linked:
// with its data library it was a large part of `import _native`, and only
// text outside ASCII ever reaches it. Internal: included only by text.cpp,
// which calls ICU through libicu(), whose members are ICU's C functions by
// their own names and types (ICU's headers rename each to carry the
// library's version, and the lookup follows).
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <unicode/utypes.h>

#include "core/base/dynlib.hpp"

namespace zelk::text {

// Every ICU function the core calls, each named once.
#define ZELK_LIBICU_FUNCTIONS(X)                                                                                  \
  X(u_charType) X(u_errorName) X(u_hasBinaryProperty) X(u_strFromUTF8) X(u_strToUTF8) X(ucasemap_close)            \
  X(ucasemap_open) X(ucasemap_utf8ToLower) X(ucasemap_utf8ToUpper) X(unorm2_getNFCInstance)                  \
  X(unorm2_getNFKCInstance) X(unorm2_normalize)

struct Libicu {
  ZELK_LIBICU_FUNCTIONS(ZELK_DYNLIB_POINTER)
};

// The functions, loaded once per process (core/base/dynlib.hpp):
// ZelkError::Other "cannot load libicuuc: ..." when the library or one of
// its functions is missing; the next call tries again.
const Libicu& libicu();

// ICU's internationalization library, for the one call that needs it
// (transliteration), loaded the same way on its first use.
#define ZELK_LIBICU_I18N_FUNCTIONS(X) X(utrans_close) X(utrans_openU) X(utrans_transUChars)

struct LibicuI18n {
  ZELK_LIBICU_I18N_FUNCTIONS(ZELK_DYNLIB_POINTER)
};

// As libicu(), for libicui18n.
const LibicuI18n& libicu_i18n();

}  // namespace zelk::text
