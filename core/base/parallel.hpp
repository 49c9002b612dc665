// Work spread over a few threads: the items of a list handed out one at a
// time to whichever thread is free, for scans whose items are independent
// files (object files, seal files, trees).
#pragma once

#include <cstddef>
#include <functional>

namespace zelk::parallel {

// How many threads for_each_index runs for `count` items: one per
// processor, at most 8 and at most one per item (1 for none).
unsigned thread_count(std::size_t count);

// Calls work(index, slot) once for every index in [0, count), on
// thread_count(count) threads, the caller's among them; `slot` numbers the
// thread in [0, thread_count(count)), so that each can add to an
// accumulator of its own. The first exception thrown stops the handing out
// of indexes and is rethrown once every thread has finished. When no
// helper thread can be started, the caller does all the work.
void for_each_index(std::size_t count, const std::function<void(std::size_t index, unsigned slot)>& work);

}  // namespace zelk::parallel
