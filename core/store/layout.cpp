#include "core/store/layout.hpp"

#include <system_error>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::layout {

void create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ZelkError::io(ec);
}

std::filesystem::path store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative) {
  fsutil::check_directories_below(zelk, relative);
  return zelk / relative;
}

std::filesystem::path make_store_dir(const std::filesystem::path& zelk, const std::filesystem::path& relative) {
  fsutil::create_directories_below(zelk, relative);
  return zelk / relative;
}

}  // namespace zelk::layout
