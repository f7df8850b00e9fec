// Intrusive reference counting: RefCounter, PolyRefCounter and SharedPtr.
#pragma once
#include <cstdint>
#include <utility>

namespace refl {

// A 32-bit count, 0 after construction. Copies start with their own count of 0.
class RefCounter {
 public:
  RefCounter() = default;
  RefCounter(const RefCounter&) {}
  RefCounter& operator=(const RefCounter&) { return *this; }

  void acquire() { ++refCount_; }
  // Subtracts one and returns the new count.
  int release() { return --refCount_; }
  int refCount() const { return refCount_; }

 private:
  std::int32_t refCount_ = 0;
};

// A RefCounter with a virtual destructor, so a shared pointer can delete through a base.
class PolyRefCounter : public RefCounter {
 public:
  virtual ~PolyRefCounter() = default;
};

// Holds one reference to a T derived from RefCounter or PolyRefCounter; the last
// release deletes the object (through its virtual destructor where it has one).
template <class T>
class SharedPtr {
 public:
  SharedPtr() = default;
  SharedPtr(T* p) : ptr_(p) {  // NOLINT: built from raw pointers like the plain pointer
    if (ptr_) ptr_->acquire();
  }
  SharedPtr(const SharedPtr& o) : ptr_(o.ptr_) {
    if (ptr_) ptr_->acquire();
  }
  template <class U>
  SharedPtr(const SharedPtr<U>& o) : ptr_(o.get()) {  // NOLINT
    if (ptr_) ptr_->acquire();
  }
  SharedPtr(SharedPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  ~SharedPtr() { reset(); }

  SharedPtr& operator=(const SharedPtr& o) {
    set(o.ptr_);
    return *this;
  }
  SharedPtr& operator=(SharedPtr&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = std::exchange(o.ptr_, nullptr);
    }
    return *this;
  }
  SharedPtr& operator=(T* p) {
    set(p);
    return *this;
  }

  // Nothing when p is the held object; otherwise p gains a reference and the old
  // object loses one.
  void set(T* p) {
    if (p == ptr_) return;
    if (p) p->acquire();
    T* old = std::exchange(ptr_, p);
    if (old && old->release() == 0) delete old;
  }
  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) {
      if (old->release() == 0) delete old;
    }
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  operator T*() const { return ptr_; }  // NOLINT: converts to the raw pointer

 private:
  T* ptr_ = nullptr;
};

}  // namespace refl
