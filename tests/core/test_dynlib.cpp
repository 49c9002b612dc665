#include "core/base/dynlib.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zelk {
namespace {

TEST(Dynlib, BoundFunctionIsTheLibrarysOwn) {
  const dynlib::Library libc("libc.so.6", "the C library", ErrorKind::Other);
  decltype(&std::strlen) length = nullptr;
  libc.bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("seven!!"), 7u);
}

// A missing library or function is the owner's error kind, and the text
// says what could not be loaded and why (the loader's text names the file).
TEST(Dynlib, MissingLibraryOrFunctionIsTheOwnersError) {
  struct Case {
    const char* soname;
    const char* function;
    std::string expected;
  };
  const Case cases[] = {
      {"libzelk-missing.so.9", "strlen", "cannot load libmissing: libzelk-missing.so.9: "},
      {"libc.so.6", "zelk_missing_function", "cannot load libmissing: no function zelk_missing_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      const dynlib::Library library(c.soname, "libmissing", ErrorKind::Git);
      void (*slot)() = nullptr;
      library.bind(slot, c.function);
      ADD_FAILURE() << "loading must fail";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Git);
      EXPECT_TRUE(e.text().starts_with(c.expected)) << e.text();
    }
  }
}

}  // namespace
}  // namespace zelk
