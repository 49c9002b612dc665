#include "core/base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace zelk::huge_pages {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Below this a buffer is too small to gain from a large page of its own.
constexpr std::size_t kFromTheSystem = std::size_t{1} << 20;

std::size_t whole_pages(std::size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }

// Under AddressSanitizer every buffer comes from the heap, where the
// sanitizer guards it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

bool from_the_heap(std::size_t bytes) { return kHeapOnly || bytes < kFromTheSystem; }

}  // namespace

void* allocate(std::size_t bytes) {
  if (from_the_heap(bytes)) return ::operator new(bytes);
  const std::size_t size = whole_pages(bytes);
  // A mapping a large page longer than needed holds `size` bytes starting
  // on a large page's boundary; what lies around them is given back.
  void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kLargePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void release(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  if (from_the_heap(bytes)) {
    ::operator delete(data);
    return;
  }
  ::munmap(data, whole_pages(bytes));
}

}  // namespace zelk::huge_pages
