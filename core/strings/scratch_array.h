// ScratchArrayStack: a process-wide stack of reusable scratch buffers. A computation
// that needs temporary growable arrays for one call borrows them (ScratchArray) and
// gives them back when it returns, in reverse order, so repeated calls reuse the same
// memory instead of allocating every time. The stack is a static object: the shut-down
// reset frees the buffers it holds.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/memory/small_alloc.h"
#include "core/strings/array.h"

class ScratchArrayStack {
 public:
  struct Buffer {
    void* data = nullptr;
    std::size_t bytes = 0;
  };

  ScratchArrayStack() noexcept = default;
  ScratchArrayStack(const ScratchArrayStack&) = delete;
  ScratchArrayStack& operator=(const ScratchArrayStack&) = delete;
  ~ScratchArrayStack();

  // The process-wide stack.
  static ScratchArrayStack& instance();

  // The buffer given back most recently, or an empty one.
  Buffer borrow() noexcept;
  // Puts a buffer back for the next borrower (an empty one is dropped).
  void giveBack(Buffer b);
  // Buffers waiting to be borrowed.
  int available() const noexcept { return m_free.count(); }

 private:
  Array<Buffer> m_free;
};

// A growable array of trivially copyable elements on a buffer borrowed from the
// process-wide stack for its lifetime. Growth follows Array: max(needed, 1.5 x capacity,
// 4) elements, the capacity being what the block really holds.
template <class T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ScratchArray() noexcept : m_buffer(ScratchArrayStack::instance().borrow()) {}
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { ScratchArrayStack::instance().giveBack(m_buffer); }

  int count() const noexcept { return m_count; }
  int capacity() const noexcept { return int(m_buffer.bytes / sizeof(T)); }
  T* data() noexcept { return static_cast<T*>(m_buffer.data); }
  T& operator[](int i) noexcept { return data()[i]; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + m_count; }
  void clear() noexcept { m_count = 0; }

  // Capacity >= n afterwards; false when no memory could be had.
  bool reserve(int n) noexcept {
    if (n <= capacity()) return true;
    const std::int64_t grown = std::max<std::int64_t>(std::int64_t(capacity()) * 3 / 2, 4);
    const std::size_t bytes = std::size_t(std::max<std::int64_t>(n, grown)) * sizeof(T);
    void* fresh = ::operator new(bytes, std::nothrow);
    if (!fresh) return false;
    if (m_count) std::memcpy(fresh, m_buffer.data, std::size_t(m_count) * sizeof(T));
    ::operator delete(m_buffer.data);
    m_buffer.data = fresh;
    m_buffer.bytes = MemBlockSize(fresh);
    return true;
  }
  // Sets the count to n (new elements are not initialised).
  bool resize(int n) noexcept {
    if (!reserve(n)) return false;
    m_count = n;
    return true;
  }
  bool push(const T& value) noexcept {
    if (m_count == capacity()) {
      const T copy = value;  // value may live in the storage that growing replaces
      if (!reserve(m_count + 1)) return false;
      data()[m_count++] = copy;
      return true;
    }
    data()[m_count++] = value;
    return true;
  }

 private:
  ScratchArrayStack::Buffer m_buffer;
  int m_count = 0;
};

// The interface's name for the same scratch arrays (chat texts, edit boxes, the terrain,
// plants and meshes borrow them): one pool for the whole process.
template <class T>
using TempArrayBuf = ScratchArray<T>;
