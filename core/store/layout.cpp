#include "core/store/layout.hpp"

#include <system_error>

#include "core/base/error.hpp"

namespace zelk::layout {

void create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ZelkError::io(ec);
}

}  // namespace zelk::layout
