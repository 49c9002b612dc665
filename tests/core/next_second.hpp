// Waiting out the clock's current second: files and directories changed
// before it are then no longer too recent for a cache of their metadata to
// remember, whose tests need settled ones.
#pragma once

#include <chrono>
#include <ctime>
#include <thread>

namespace zelk::testing {

inline void wait_for_next_second() {
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace zelk::testing
