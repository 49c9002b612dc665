// atomic_write (core/base/fsutil.hpp) in two steps, for a writer whose
// bytes may be made durable before the moment the target may change.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/fsutil.hpp"

namespace zelk::fsutil {

// Constructing one writes the pieces `write` hands on to the temporary
// sibling and syncs it (on any thread, while other files are synced), with
// the target's mode as it is then;
// commit() renames it over the target and syncs the directory, reaching
// atomic_write's crash points in its order. One dropped uncommitted
// removes its temporary file. Io.
class PreparedReplacement {
 public:
  PreparedReplacement(std::filesystem::path target, const PieceWriter& write);
  ~PreparedReplacement();
  PreparedReplacement(PreparedReplacement&& other) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&&) = delete;
  PreparedReplacement(const PreparedReplacement&) = delete;
  PreparedReplacement& operator=(const PreparedReplacement&) = delete;

  void commit();

 private:
  std::filesystem::path target_;
  TempTag tag_ = 0;
  bool pending_ = true;
};

}  // namespace zelk::fsutil
