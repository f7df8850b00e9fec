// servlib::ptr_array_c: the core library's array of pointers, its storage taken from the
// array pool. Storing beyond the end grows the array by a rule chosen per array
// (spare 8, spare 32, spare 1, or the next power of two) and zero-fills the gap. An
// all-zero array is a valid empty array.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/memory/pools.h"

namespace servlib {

enum class ptr_growth {
  spare8,   // general arrays, string arrays: capacity index + 9
  spare32,  // timer lists, logic tables: index + 33
  spare1,   // connection lists and others: index + 2
  pow2,     // model instances, storage records: the next power of two
};

template <class T, ptr_growth G = ptr_growth::spare8>
class ptr_array_c {
 public:
  ptr_array_c() noexcept = default;
  // Starts with storage for initialCapacity pointers.
  explicit ptr_array_c(std::uint32_t initialCapacity) { reserve(initialCapacity); }
  ptr_array_c(const ptr_array_c&) = delete;
  ptr_array_c& operator=(const ptr_array_c&) = delete;
  ptr_array_c(ptr_array_c&& o) noexcept : m_data(o.m_data), m_count(o.m_count), m_capacity(o.m_capacity) {
    o.m_data = nullptr;
    o.m_count = o.m_capacity = 0;
  }
  ptr_array_c& operator=(ptr_array_c&& o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_count, o.m_count);
    std::swap(m_capacity, o.m_capacity);
    return *this;
  }
  // Returns the storage to the array pool; the elements are not deleted.
  ~ptr_array_c() { release_storage(); }

  T*& operator[](std::uint32_t i) noexcept { return m_data[i]; }
  T* operator[](std::uint32_t i) const noexcept { return m_data[i]; }
  std::uint32_t count() const noexcept { return m_count; }
  std::uint32_t capacity() const noexcept { return m_capacity; }
  T** data() noexcept { return m_data; }
  T** begin() noexcept { return m_data; }
  T** end() noexcept { return m_data + m_count; }
  T* const* begin() const noexcept { return m_data; }
  T* const* end() const noexcept { return m_data + m_count; }

  // Capacity for at least n pointers (storage from the array pool).
  void reserve(std::uint32_t n) {
    if (m_capacity >= n) return;
    resize_storage(n);
  }

  // Stores value at index. Beyond the end the array grows by its rule, the slots between
  // the old count and index become null, and count = index + 1.
  void setAt(std::uint32_t index, T* value) {
    if (index < m_count) {
      m_data[index] = value;
      return;
    }
    const std::uint32_t newCount = index + 1;
    if (m_capacity < newCount) resize_storage(grown_capacity(index));
    if (index > m_count)
      std::memset(static_cast<void*>(m_data + m_count), 0, sizeof(T*) * (index - m_count));
    m_data[index] = value;
    m_count = newCount;
  }
  void push(T* value) { setAt(m_count, value); }

  // Appends value unless it is already present; true when appended.
  bool addUnique(T* value) {
    for (std::uint32_t i = 0; i < m_count; ++i)
      if (m_data[i] == value) return false;
    setAt(m_count, value);
    return true;
  }

  // Takes the element at index out (it is not deleted), moves the later ones down by
  // one and clears the freed last slot.
  void removeAt(std::uint32_t index) {
    std::memmove(static_cast<void*>(m_data + index), m_data + index + 1,
                 sizeof(T*) * (m_count - index - 1));
    m_data[--m_count] = nullptr;
  }

  // Empties the array without deleting anything; the storage stays.
  void reset_count() noexcept { m_count = 0; }

  // Returns the storage to the array pool; count and capacity become 0.
  void release_storage() noexcept {
    if (m_data) array_pool->free(m_data);
    m_data = nullptr;
    m_count = m_capacity = 0;
  }

  // The capacity the rule gives when index is stored beyond the capacity.
  static std::uint32_t grown_capacity(std::uint32_t index) noexcept {
    switch (G) {
      case ptr_growth::spare8:
        return index + 9;
      case ptr_growth::spare32:
        return index + 33;
      case ptr_growth::spare1:
        return index + 2;
      case ptr_growth::pow2:
        return std::bit_ceil(index + 1);
    }
    return index + 1;
  }

 private:
  void resize_storage(std::uint32_t n) {
    m_data = static_cast<T**>(array_pool->realloc(m_data, sizeof(T*) * n, false));
    m_capacity = n;
  }

  T** m_data = nullptr;
  std::uint32_t m_count = 0;
  std::uint32_t m_capacity = 0;
};

// Deletes every non-null element through its (virtual) destructor, last to first;
// count = 0, the storage stays.
template <class T, ptr_growth G>
void clearOwnedPointers(ptr_array_c<T, G>& a) {
  for (std::uint32_t i = a.count(); i-- > 0;) {
    T* p = a[i];
    a[i] = nullptr;
    delete p;
  }
  a.reset_count();
}

// clearOwnedPointers, then the storage goes back to the array pool.
template <class T, ptr_growth G>
void clearOwnedPointersPooled(ptr_array_c<T, G>& a) {
  clearOwnedPointers(a);
  a.release_storage();
}

}  // namespace servlib
