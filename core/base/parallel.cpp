/*
 * for_each_index builds one Dispenser shared by the caller's thread and up to seven helpers. Each
 * thread pulls the next index from an atomic counter, so items go to whichever thread is free. The
 * first exception is kept under a mutex and rethrown by the caller only after every helper has
 * been joined, which also keeps the borrowed `work` alive throughout.
 */
#include "core/base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zelk::parallel {
namespace {

constexpr unsigned kMaxThreads = 8;

// The shared state of one for_each_index call.
class Dispenser {
 public:
  Dispenser(std::size_t count, const std::function<void(std::size_t, unsigned)>& work) : count_(count), work_(work) {}

  void run(unsigned slot) {
    try {
      // next_++ is atomic, so each index is handed out once; threads stop on drawing any value at
      // or past count_.
      for (std::size_t i = next_++; i < count_; i = next_++) work_(i, slot);
    } catch (...) {
      const std::lock_guard guard(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;  // nobody starts another item
    }
  }

  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  const std::size_t count_;
  const std::function<void(std::size_t, unsigned)>& work_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

unsigned thread_count(std::size_t count) {
  // hardware_concurrency may report 0, hence the lower bound 1. Example: 16 processors clamp to 8;
  // 3 items then give 3 threads, and 0 items give 1.
  const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  return static_cast<unsigned>(std::clamp<std::size_t>(count, 1, processors));
}

void for_each_index(std::size_t count, const std::function<void(std::size_t index, unsigned slot)>& work) {
  Dispenser dispenser(count, work);
  std::vector<std::thread> helpers;
  try {
    for (unsigned slot = 1; slot < thread_count(count); ++slot) {
      helpers.emplace_back([&dispenser, slot] { dispenser.run(slot); });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the same work, only slower.
  }
  dispenser.run(0);
  for (std::thread& helper : helpers) helper.join();
  dispenser.rethrow_failure();
}

}  // namespace zelk::parallel
