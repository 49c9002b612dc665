// Memory for large buffers, backed by 2 MiB pages. A buffer of megabytes
// filled once (a file's text read whole, a table with a slot for every
// tracked file) costs a page fault for each 4 KiB page it touches first,
// and on a virtual machine a fault costs tens of microseconds: the index
// and the stat cache of a tree of 10,000 files, read by every scan, were
// some 1,000 faults of a process's first scan. Where the system gives
// large pages on request, such a buffer takes one fault for each 2 MiB.
#pragma once

#include <cstddef>
#include <string>

namespace zelk::huge_pages {

// Room for `bytes`: from 1 MiB on, whole 2 MiB pages of their own taken
// from the system and asked to be backed by large pages when first
// touched (a hint: where the system refuses, they are ordinary pages);
// below, from the heap. std::bad_alloc when there is no memory.
void* allocate(std::size_t bytes);
// Gives back room from allocate(bytes), with the same `bytes`.
void release(void* data, std::size_t bytes) noexcept;

// For the standard containers of large buffers.
template <class T>
struct Allocator {
  using value_type = T;

  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(huge_pages::allocate(n * sizeof(T))); }
  void deallocate(T* data, std::size_t n) noexcept { huge_pages::release(data, n * sizeof(T)); }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

// The text of a large file read whole.
using Text = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

}  // namespace zelk::huge_pages
