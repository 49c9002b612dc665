/*
 * Each line goes to one process-wide sink held in a function-local static; while that sink is
 * empty, the line plus a line feed goes straight to file descriptor 2. set_notice_sink swaps it at
 * any time.
 */
#include "core/base/notice.hpp"

#include <unistd.h>

#include <string>
#include <utility>

namespace zelk {
namespace {

NoticeSink& sink() {
  static NoticeSink current;
  return current;
}

void write_to_stderr(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::string_view rest = out;
  // ::write may take only part of the buffer, so the loop sends the rest until done.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;  // nowhere left to report to
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void notice(std::string_view line) {
  if (sink()) {
    sink()(line);
  } else {
    write_to_stderr(line);
  }
}

void set_notice_sink(NoticeSink new_sink) { sink() = std::move(new_sink); }

}  // namespace zelk
