// Array and StaticArray: the engine's growable and fixed arrays.
//
// Both share their element code through the CRTP base BaseArray; Array adds growth
// through BaseDynamicArray. Elements are relocated bitwise when storage moves, so an
// element type must not hold pointers into itself (TString qualifies). An all-zero Array
// is a valid empty array.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/memory/small_alloc.h"

// Element-destruction policy: runs the element's destructor in place.
struct DefaultDestructor {
  template <class T>
  static void destroy(T& element) noexcept {
    element.~T();
  }
};

template <class T, class Destructor, class Derived>
class BaseArray {
 public:
  T& operator[](int i) noexcept { return self().elements()[i]; }
  const T& operator[](int i) const noexcept { return self().elements()[i]; }
  int count() const noexcept { return self().m_count; }
  bool empty() const noexcept { return self().m_count == 0; }
  T* begin() noexcept { return self().elements(); }
  T* end() noexcept { return self().elements() + self().m_count; }
  const T* begin() const noexcept { return self().elements(); }
  const T* end() const noexcept { return self().elements() + self().m_count; }

  // Destroys every element in index order; the storage stays.
  void clear() noexcept {
    T* e = self().elements();
    for (int i = 0; i < self().m_count; ++i) Destructor::destroy(e[i]);
    self().m_count = 0;
  }

  // Destroys the last element.
  void pop() noexcept { Destructor::destroy(self().elements()[--self().m_count]); }

  // For arrays of owned pointers: deletes every non-null element, first to last, and
  // empties the array.
  void deleteAll() noexcept
    requires std::is_pointer_v<T>
  {
    T* e = self().elements();
    for (int i = 0; i < self().m_count; ++i) delete e[i];
    self().m_count = 0;
  }

 protected:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
  const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

template <class T, class Destructor, class Derived>
class BaseDynamicArray : public BaseArray<T, Destructor, Derived> {
 public:
  // Capacity >= n afterwards: max(n, 1.5 x capacity, 4) elements are asked for, and the
  // capacity becomes what the block really holds. False only when no memory could be
  // had (the array is unchanged then).
  bool grow(int n) noexcept {
    Derived& a = this->self();
    std::int64_t grown = std::int64_t(a.m_capacity) + a.m_capacity / 2;
    if (grown <= 4) grown = 4;
    const std::size_t bytes = std::size_t(std::max<std::int64_t>(n, grown)) * sizeof(T);
    void* block = a.m_data;
    if (!block) {
      block = ::operator new(bytes, std::nothrow);
      if (!block) return false;
    } else if (MemBlockSize(block) < bytes) {
      void* fresh = ::operator new(bytes, std::nothrow);
      if (!fresh) return false;
      std::memcpy(fresh, block, MemBlockSize(block));  // bitwise relocation
      ::operator delete(block);
      block = fresh;
    }
    a.m_data = static_cast<T*>(block);
    const std::size_t cap = MemBlockSize(block) / sizeof(T);
    a.m_capacity = cap > std::size_t(INT32_MAX) ? INT32_MAX : std::int32_t(cap);
    return true;
  }

  // Copies the element into the slot after the last one, growing when full; gives up
  // silently (false) when the array cannot grow.
  bool push(const T& value) {
    Derived& a = this->self();
    if (a.m_count == a.m_capacity) {
      // The value may live in this array's storage, which growing moves.
      const auto at = reinterpret_cast<std::uintptr_t>(&value);
      const auto lo = reinterpret_cast<std::uintptr_t>(a.m_data);
      if (at >= lo && at < lo + std::uintptr_t(a.m_count) * sizeof(T)) {
        T copy(value);
        if (!grow(a.m_count + 1)) return false;
        new (a.m_data + a.m_count) T(std::move(copy));
        ++a.m_count;
        return true;
      }
      if (!grow(a.m_count + 1)) return false;
    }
    new (a.m_data + a.m_count) T(value);
    ++a.m_count;
    return true;
  }
  bool pushInt(const T& value)
    requires std::is_same_v<T, int>
  {
    return push(value);
  }
  int capacity() const noexcept { return this->self().m_capacity; }
  T* data() noexcept { return this->self().m_data; }
  const T* data() const noexcept { return this->self().m_data; }
};

template <class T, class Destructor = DefaultDestructor>
class Array : public BaseDynamicArray<T, Destructor, Array<T, Destructor>> {
 public:
  Array() noexcept = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept : m_count(o.m_count), m_data(o.m_data), m_capacity(o.m_capacity) {
    o.m_count = 0;
    o.m_data = nullptr;
    o.m_capacity = 0;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      release();
      std::swap(m_count, o.m_count);
      std::swap(m_data, o.m_data);
      std::swap(m_capacity, o.m_capacity);
    }
    return *this;
  }
  ~Array() { release(); }

 private:
  friend class BaseArray<T, Destructor, Array>;
  friend class BaseDynamicArray<T, Destructor, Array>;
  T* elements() noexcept { return m_data; }
  const T* elements() const noexcept { return m_data; }
  void release() noexcept {
    this->clear();
    ::operator delete(m_data);
    m_data = nullptr;
    m_capacity = 0;
  }

  std::int32_t m_count = 0;
  T* m_data = nullptr;
  std::int32_t m_capacity = 0;
};

// A count and room for N elements in place. No growth: callers keep count <= N.
template <class T, int N, class Destructor = DefaultDestructor>
class StaticArray : public BaseArray<T, Destructor, StaticArray<T, N, Destructor>> {
 public:
  StaticArray() noexcept = default;
  StaticArray(const StaticArray&) = delete;
  StaticArray& operator=(const StaticArray&) = delete;
  ~StaticArray() { this->clear(); }

  static constexpr int capacity() noexcept { return N; }
  // Copies the element after the last one (the caller keeps count < N).
  void push(const T& value) {
    new (elements() + m_count) T(value);
    ++m_count;
  }

 private:
  friend class BaseArray<T, Destructor, StaticArray>;
  T* elements() noexcept { return reinterpret_cast<T*>(m_storage); }
  const T* elements() const noexcept { return reinterpret_cast<const T*>(m_storage); }

  std::int32_t m_count = 0;
  alignas(T) unsigned char m_storage[sizeof(T) * N];
};
