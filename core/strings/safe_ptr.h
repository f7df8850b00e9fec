// Weak handles and shared objects.
//
// SafePtr<T> is a weak handle to an object derived from SafeObject: it reads null once
// the object is destroyed. All handles to one object share one small proxy {target,
// count}, created by the first handle and freed by the last; the object's destructor
// only clears the proxy's target. Counts are plain integers: handles are used on one
// thread (the main thread).
//
// SharedObject is the reference-counted base: the holder that drops the last reference
// runs the virtual destructor.
#pragma once
#include <cstdint>
#include <type_traits>

class SafeObject;

struct SafeProxy {
  SafeObject* target;  // null once the object is destroyed
  std::int32_t count;  // handles holding this proxy
};

class SafeObject {
 public:
  SafeObject() noexcept = default;
  // A copy is a different object: it starts without handles.
  SafeObject(const SafeObject&) noexcept {}
  SafeObject& operator=(const SafeObject&) noexcept { return *this; }
  // Cuts the proxy's link to the object; the proxy lives until its last handle goes.
  ~SafeObject() {
    if (m_proxy) m_proxy->target = nullptr;
  }

  SafeProxy* safeProxy() const noexcept { return m_proxy; }

  // Makes every handle taken so far read null, as destruction would; for an object that
  // still runs code of its own while it goes away (its handles must not find it then).
  void releaseSafeHandles() noexcept {
    if (!m_proxy) return;
    m_proxy->target = nullptr;
    m_proxy = nullptr;
  }

 private:
  template <class>
  friend class SafePtr;
  SafeProxy* m_proxy = nullptr;
};

template <class T>
class SafePtr {
 public:
  SafePtr() noexcept = default;
  SafePtr(T* object) { *this = object; }  // NOLINT: a handle is made from a pointer
  SafePtr(const SafePtr& o) noexcept : m_proxy(o.m_proxy) {
    if (m_proxy) ++m_proxy->count;
  }
  SafePtr(SafePtr&& o) noexcept : m_proxy(o.m_proxy) { o.m_proxy = nullptr; }
  ~SafePtr() { release(); }

  SafePtr& operator=(const SafePtr& o) noexcept {
    if (o.m_proxy) ++o.m_proxy->count;
    release();
    m_proxy = o.m_proxy;
    return *this;
  }
  SafePtr& operator=(SafePtr&& o) noexcept {
    if (this != &o) {
      release();
      m_proxy = o.m_proxy;
      o.m_proxy = nullptr;
    }
    return *this;
  }

  // Points the handle at object (or makes it null), sharing the object's proxy.
  SafePtr& operator=(T* object) {
    static_assert(std::is_base_of_v<SafeObject, T>, "SafePtr needs a SafeObject");
    SafeObject* so = object;
    if (so && m_proxy && m_proxy->target == so) return *this;
    release();
    if (!so) return *this;
    if (so->m_proxy) {
      m_proxy = so->m_proxy;
      ++m_proxy->count;
    } else {
      m_proxy = new SafeProxy{so, 1};
      so->m_proxy = m_proxy;
    }
    return *this;
  }

  // The object, or null when the handle is empty or the object is gone.
  T* get() const noexcept {
    if (!m_proxy || !m_proxy->target) return nullptr;
    return static_cast<T*>(m_proxy->target);
  }
  T* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }

  // Drops the handle's hold on its proxy; the last holder frees the proxy and clears the
  // object's link to it when the object still lives.
  void release() noexcept {
    if (!m_proxy) return;
    if (--m_proxy->count == 0) {
      if (m_proxy->target) m_proxy->target->m_proxy = nullptr;
      delete m_proxy;
    }
    m_proxy = nullptr;
  }

  const SafeProxy* proxy() const noexcept { return m_proxy; }

 private:
  SafeProxy* m_proxy = nullptr;
};

class SharedObject {
 public:
  SharedObject() noexcept = default;
  // A copy is a different object with no holders yet.
  SharedObject(const SharedObject&) noexcept {}
  SharedObject& operator=(const SharedObject&) noexcept { return *this; }
  virtual ~SharedObject() = default;

  void addRef() noexcept { ++m_refCount; }
  // Drops one reference; the last one deletes the object.
  void release() {
    if (--m_refCount == 0) delete this;
  }
  int refCount() const noexcept { return m_refCount; }

 private:
  std::int32_t m_refCount = 0;
};

// A counted reference to a SharedObject: holds one reference while it points at the
// object. Replacing or dropping it releases the previous object after the new one is
// held, so an object whose destructor reaches the same reference finds it already
// pointing at its successor.
template <class T>
class SharedRef {
 public:
  SharedRef() noexcept = default;
  SharedRef(T* object) : m_object(object) {  // NOLINT: a reference is made from a pointer
    if (m_object) m_object->addRef();
  }
  SharedRef(const SharedRef& o) : SharedRef(o.m_object) {}
  SharedRef(SharedRef&& o) noexcept : m_object(o.m_object) { o.m_object = nullptr; }
  ~SharedRef() { reset(); }

  SharedRef& operator=(T* object) {
    if (object) object->addRef();
    T* old = m_object;
    m_object = object;
    if (old) old->release();
    return *this;
  }
  SharedRef& operator=(const SharedRef& o) { return *this = o.m_object; }
  SharedRef& operator=(SharedRef&& o) noexcept {
    if (this != &o) {
      T* old = m_object;
      m_object = o.m_object;
      o.m_object = nullptr;
      if (old) old->release();
    }
    return *this;
  }

  void reset() {
    T* old = m_object;
    m_object = nullptr;
    if (old) old->release();
  }
  T* get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};
