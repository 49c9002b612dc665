// Collects the notice lines written while it lives, instead of letting them
// reach standard error, and restores the default sink afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/notice.hpp"

namespace zelk::testing {

class NoticeCapture {
 public:
  NoticeCapture() {
    set_notice_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~NoticeCapture() { set_notice_sink({}); }
  NoticeCapture(const NoticeCapture&) = delete;
  NoticeCapture& operator=(const NoticeCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace zelk::testing
