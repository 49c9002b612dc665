#include "core/base/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelk::parallel {
namespace {

TEST(ParallelForEachIndex, VisitsEveryIndexOnceWithASlotInRange) {
  for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> visits(count);
    std::atomic<bool> slot_in_range{true};
    const unsigned slots = thread_count(count);
    for_each_index(count, [&](std::size_t i, unsigned slot) {
      ++visits[i];
      if (slot >= slots) slot_in_range = false;
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i].load(), 1) << count << ": " << i;
    EXPECT_TRUE(slot_in_range) << count;
    EXPECT_LE(slots, std::max<std::size_t>(count, 1)) << count;
  }
}

// Every other item takes a little while, so that the rest of the items
// outlast a failing thread's time off the processor on a loaded machine:
// items that cost nothing could all run before the failure is recorded.
TEST(ParallelForEachIndex, TheFirstFailureStopsTheRestAndIsRethrown) {
  std::atomic<std::size_t> started{0};
  EXPECT_THROW(for_each_index(100000,
                              [&](std::size_t i, unsigned) {
                                ++started;
                                if (i == 10) throw std::runtime_error("item 10");
                                std::this_thread::sleep_for(std::chrono::microseconds(100));
                              }),
               std::runtime_error);
  EXPECT_LT(started.load(), 100000u);
}

}  // namespace
}  // namespace zelk::parallel
