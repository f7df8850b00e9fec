// StaticObject: a process-wide object built on first use and registered in one global
// list, newest first. The engine shut-down (and a restart) resets every registered
// object in place: its contents are destroyed, its storage zero-filled and an empty
// object constructed again, so everything it held is released while the engine still
// runs. The object stays registered and usable; it is destroyed at process exit.
//
// Use it as a function-local static, which gives the first-use guard:
//     HashMap<AString, SafePtr<Texture>>& textureCache() {
//       static StaticObject<HashMap<AString, SafePtr<Texture>>> cache;
//       return cache.get();
//     }
// The list itself is not locked: two threads must not register at the same time.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

class StaticObjectBase {
 public:
  StaticObjectBase(const StaticObjectBase&) = delete;
  StaticObjectBase& operator=(const StaticObjectBase&) = delete;

  // Destroys the contents and rebuilds them empty.
  virtual void reset() = 0;

  // Resets every registered object: those of order 0 at once in list order (the most
  // recently registered first), then the others by ascending order.
  static void resetAll();

  StaticObjectBase* next() const noexcept { return m_next; }
  int order() const noexcept { return m_order; }
  // The most recently registered object.
  static StaticObjectBase* head() noexcept;

 protected:
  // Registers the object at the head of the list.
  explicit StaticObjectBase(int order) noexcept;
  // Unregisters it (process exit).
  virtual ~StaticObjectBase();

 private:
  StaticObjectBase* m_next;
  std::int32_t m_order;
};

template <class T, int N = 0>
class StaticObject final : public StaticObjectBase {
 public:
  // Registers first, then builds the object.
  StaticObject() : StaticObjectBase(N) { new (m_storage) T(); }
  ~StaticObject() override { get().~T(); }

  void reset() override {
    get().~T();
    std::memset(m_storage, 0, sizeof(T));
    new (m_storage) T();
  }

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(m_storage)); }
  T* operator->() noexcept { return &get(); }
  T& operator*() noexcept { return get(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

// The static object of Tag: built and registered on first use.
template <class Tag, class T, int N = 0>
T& staticObject() {
  static StaticObject<T, N> object;
  return object.get();
}
