#include "core/base/crashpoint.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace zelk::crashpoint {
namespace {

constexpr std::uint64_t kUnread = UINT64_MAX;
constexpr std::uint64_t kUnarmed = 0;

// The armed point number once the environment has been read; kUnread before.
std::atomic<std::uint64_t> g_armed{kUnread};
std::atomic<std::uint64_t> g_reached{0};

std::uint64_t parse_armed_point(const char* text) {
  if (text == nullptr) return kUnarmed;
  const std::string_view digits(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value == kUnread) return kUnarmed;
  return value;
}

std::uint64_t armed_point() {
  const std::uint64_t cached = g_armed.load(std::memory_order_relaxed);
  if (cached != kUnread) return cached;
  static const std::uint64_t from_environment = parse_armed_point(std::getenv("ZELK_CRASH_AT"));
  g_armed.store(from_environment, std::memory_order_relaxed);
  return from_environment;
}

// The number of this point when it is the armed one, else 0.
std::uint64_t fatal_number() {
  const std::uint64_t armed = armed_point();
  if (armed == kUnarmed) return 0;
  const std::uint64_t number = g_reached.fetch_add(1, std::memory_order_relaxed) + 1;
  return number == armed ? number : 0;
}

[[noreturn]] void die(std::uint64_t number, std::string_view name, std::string_view subject) {
  std::string line = "zelk crash point " + std::to_string(number) + ": ";
  line.append(name);
  if (!subject.empty()) line.append(" ").append(subject);
  line.push_back('\n');
  // One write, so that the line arrives whole even beside other output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace

void reach(std::string_view name, std::string_view subject) {
  if (const std::uint64_t number = fatal_number()) die(number, name, subject);
}

void reach_torn(std::string_view name, std::string_view subject, int fd, std::string_view bytes) {
  const std::uint64_t number = fatal_number();
  if (!number) return;
  (void)!::write(fd, bytes.data(), bytes.size() / 2);
  die(number, name, subject);
}

}  // namespace zelk::crashpoint
