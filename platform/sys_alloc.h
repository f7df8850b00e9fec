// An allocator on the C library's heap for the platform layer's own process-lifetime
// state (the command line, the window table). Blocks from it are not the program's
// operator new blocks, so state that lives until the process ends does not count in the
// exit-time leak check of the program's allocator.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace plat {

template <class T>
struct sys_allocator {
  using value_type = T;
  sys_allocator() noexcept = default;
  template <class U>
  sys_allocator(const sys_allocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    if (void* p = std::malloc(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const sys_allocator<U>&) const noexcept {
    return true;
  }
};

using sys_u16string = std::basic_string<char16_t, std::char_traits<char16_t>, sys_allocator<char16_t>>;

}  // namespace plat
