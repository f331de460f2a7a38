// The replaced allocation functions behind CurrentAllocations. Sizes come
// from malloc_usable_size, so that unsized deletes are counted exactly and
// the sanitizers still see every block through malloc and free.
#include "live_allocations.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_Blocks{0};
std::atomic<std::size_t> g_Bytes{0};

void* Counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  g_Blocks.fetch_add(1, std::memory_order_relaxed);
  g_Bytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  g_Blocks.fetch_sub(1, std::memory_order_relaxed);
  g_Bytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

void* Aligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  const auto bytes = static_cast<std::size_t>(alignment);
  if (posix_memalign(&block, bytes < sizeof(void*) ? sizeof(void*) : bytes, size ? size : 1) != 0) {
    block = nullptr;
  }
  return Counted(block);
}

}  // namespace

namespace kavrel::soak {

LiveAllocations CurrentAllocations() {
  return {g_Blocks.load(std::memory_order_relaxed), g_Bytes.load(std::memory_order_relaxed)};
}

}  // namespace kavrel::soak

void* operator new(std::size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return Counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Counted(std::malloc(size ? size : 1));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Aligned(size, alignment);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
