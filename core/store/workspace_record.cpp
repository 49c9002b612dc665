#include "core/store/workspace_record.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/fsutil.hpp"

namespace zelk::workspace_record {
namespace {

namespace fs = std::filesystem;

// How to be rid of a record that cannot be read. A restore removes a
// directory only when it holds nothing.
constexpr std::string_view kWayOut = "; restoring a seal removes it";
constexpr std::string_view kWayOutOfADirectory = "; restoring a seal removes it once it is empty";

}  // namespace

ZelkError damaged(const fs::path& path, std::string_view what, const ZelkError& err) {
  if (err.kind() == ErrorKind::Json) {
    return ZelkError::json(fmt::format("{} {} is damaged: {}{}", what, path.string(), err.text(), kWayOut));
  }
  const std::string_view kind = fsutil::entry_kind(path);
  const std::string problem = kind == "a regular file" || kind == "nothing"
                                  ? fmt::format("cannot be read: {}", err.io_code().message())
                                  : fmt::format("is {}, not a regular file", kind);
  const std::string_view way_out = kind == "a directory" ? kWayOutOfADirectory : kWayOut;
  return ZelkError::io_at(path.string(), err.io_code(), fmt::format("the {} {}{}", what, problem, way_out));
}

void remove(const fs::path& path, std::string_view what, std::string_view crash_point) {
  // unlink never follows a link; a directory is refused by it and goes
  // only when empty, as what it holds is nobody's record.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    if (errno != EISDIR && errno != EPERM) throw ZelkError::io_at(path.string(), {errno, std::generic_category()});
    if (::rmdir(path.c_str()) != 0) {
      const std::error_code code(errno, std::generic_category());
      const bool full = code == std::errc::directory_not_empty || code == std::errc::file_exists;
      throw ZelkError::io_at(path.string(), code,
                             full ? fmt::format("in place of the {} is a directory that is not empty; nothing in it "
                                                "is removed: move it away by hand",
                                                what)
                                  : code.message());
    }
  }
  crashpoint::reach(crash_point, path.native());
}

}  // namespace zelk::workspace_record
