// Shared assertions for tests that expect a core error of one variant.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/error.hpp"

namespace zelk::testing {

// Runs `body`, expecting a ZelkError of `kind` whose payload text starts with `start`.
template <class Body>
void expect_error(Body body, ErrorKind kind, const std::string& start) {
  try {
    body();
    ADD_FAILURE() << "no error, expected: " << start;
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), kind) << e.display();
    EXPECT_TRUE(e.text().starts_with(start)) << e.text();
  }
}

// The variant of the ZelkError that `body` throws; a test failure (and
// ErrorKind::Other) when it throws none.
template <class Body>
ErrorKind kind_of(Body body) {
  try {
    body();
  } catch (const ZelkError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ZelkError thrown";
  return ErrorKind::Other;
}

}  // namespace zelk::testing
