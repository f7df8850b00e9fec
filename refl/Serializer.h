// Serializer, the container and pointer adaptors, and the routing of the archive's
// template call operator.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "refl/Archive.h"
#include "refl/EnumDescription.h"
#include "refl/SharedPtr.h"
#include "refl/StringList.h"
#include "refl/TypesFactory.h"

namespace refl {

namespace detail {
// Calls the structure serializer of T: its member serialize(ar), or a free
// serialize(ar, value) found by argument-dependent lookup (math types, pairs).
template <class T>
void callSerialize(T& value, Archive& ar);
}  // namespace detail

// Binds one object to its serialize function. Copyable; does not own the object.
class Serializer {
 public:
  using Function = bool (*)(void* object, Archive& ar);

  Serializer() = default;
  Serializer(TypeID type, void* object, std::uint32_t size, Function function)
      : type_(std::move(type)), object_(object), size_(size), serializeFunc_(function) {}
  // A structure value: its type, its address and serializeRaw of T.
  template <class T>
  explicit Serializer(T& object)
      : type_(TypeID::get<T>()), object_(&object), size_(std::uint32_t(sizeof(T))),
        serializeFunc_(&serializeRaw<T>) {}

  // A polymorphic object seen through its base B: the base's id and size, and a
  // function that calls the object's virtual serialize.
  template <class B>
  static Serializer polymorphic(B* object) {
    return Serializer(TypeID::get<B>(), object, std::uint32_t(sizeof(B)), &serializeRaw<B>);
  }

  template <class T>
  static bool serializeRaw(void* object, Archive& ar);

  // Runs the function on the object; reports and yields false when either is missing.
  bool operator()(Archive& ar) const;
  // Hands the serializer to the archive's structure operation.
  bool operator()(Archive& ar, const char* name, const char* label) const;

  bool isValid() const { return serializeFunc_ && object_; }
  explicit operator bool() const { return isValid(); }

  const TypeID& type() const { return type_; }
  void* object() const { return object_; }
  std::uint32_t size() const { return size_; }
  Function function() const { return serializeFunc_; }

 private:
  TypeID type_;
  void* object_ = nullptr;
  std::uint32_t size_ = 0;
  Function serializeFunc_ = nullptr;
};

void reportRawPointer();

template <class T>
bool Serializer::serializeRaw(void* object, Archive& ar) {
  if (!object) {
    reportRawPointer();
    return false;
  }
  detail::callSerialize(*static_cast<T*>(object), ar);
  return true;
}

// The archive's view of a sequence.
class ContainerSerializationInterface {
 public:
  virtual ~ContainerSerializationInterface() = default;
  virtual std::size_t size() const = 0;
  // Resizes (fixed arrays ignore n), moves to the first element, returns the new size.
  virtual std::size_t resize(std::size_t n) = 0;
  virtual bool isFixedSize() const { return false; }
  virtual void* pointer() const = 0;
  virtual TypeID elementType() const = 0;
  // Moves to the next element; true while that is still an element.
  virtual bool next() = 0;
  virtual void notePointers(Archive&) {}
  virtual void* elementPointer() const = 0;
  virtual std::size_t elementSize() const = 0;
  // Transfers the current element (a vector first appends one when past its end).
  virtual bool operator()(Archive& ar, const char* name, const char* label) = 0;
  virtual bool isValid() const = 0;
  // Transfers a default-constructed temporary element (an editor's template).
  virtual bool serializeNewElement(Archive& ar, const char* name, const char* label) = 0;
};

void reportContainer(int which);

template <class T>
class ContainerSerializationSTLImpl final : public ContainerSerializationInterface {
 public:
  explicit ContainerSerializationSTLImpl(std::vector<T>* container)
      : container_(container), size_(container ? container->size() : 0) {}

  std::size_t size() const override {
    if (!container_) {
      reportContainer(0);
      return 0;
    }
    return container_->size();
  }
  std::size_t resize(std::size_t n) override {
    if (!container_) {
      reportContainer(0);
      return 0;
    }
    container_->resize(n);
    it_ = 0;
    size_ = n;
    return n;
  }
  void* pointer() const override { return container_; }
  TypeID elementType() const override { return TypeID::get<T>(); }
  bool next() override {
    if (!container_ || it_ >= container_->size()) {
      reportContainer(1);
      return false;
    }
    ++it_;
    return it_ < container_->size();
  }
  void notePointers(Archive& ar) override {
    if (!container_ || container_->empty()) return;
    // The vector's first element, end of elements and end of capacity.
    T* first = container_->data();
    void* fields[3] = {first, first + container_->size(), first + container_->capacity()};
    for (void*& f : fields)
      ar.notePointerField(&f, static_cast<char*>(f) - reinterpret_cast<char*>(first));
  }
  void* elementPointer() const override {
    return container_ && it_ < container_->size() ? &(*container_)[it_] : nullptr;
  }
  std::size_t elementSize() const override { return sizeof(T); }
  bool operator()(Archive& ar, const char* name, const char* label) override {
    if (!container_) {
      reportContainer(2);
      return false;
    }
    if (it_ >= container_->size()) {
      container_->emplace_back();
      it_ = container_->size() - 1;
    }
    return ar((*container_)[it_], name, label);
  }
  bool isValid() const override { return container_ != nullptr; }
  bool serializeNewElement(Archive& ar, const char* name, const char* label) override {
    T element{};
    return ar(element, name, label);
  }

 private:
  std::vector<T>* container_;
  std::size_t it_ = 0;  // position as an index: appending moves the elements
  std::size_t size_;
};

template <class T>
class ContainerSerializationArrayImpl final : public ContainerSerializationInterface {
 public:
  ContainerSerializationArrayImpl(T* array, std::size_t size) : array_(array), size_(size) {}

  std::size_t size() const override { return size_; }
  std::size_t resize(std::size_t) override {
    index_ = 0;
    return size_;
  }
  bool isFixedSize() const override { return true; }
  void* pointer() const override { return array_; }
  TypeID elementType() const override { return TypeID::get<T>(); }
  bool next() override {
    ++index_;
    return index_ < size_;
  }
  void* elementPointer() const override { return index_ < size_ ? array_ + index_ : nullptr; }
  std::size_t elementSize() const override { return sizeof(T); }
  bool operator()(Archive& ar, const char* name, const char* label) override {
    if (!array_ || index_ >= size_) return false;
    return ar(array_[index_], name, label);
  }
  bool isValid() const override { return array_ != nullptr; }
  bool serializeNewElement(Archive& ar, const char* name, const char* label) override {
    T element{};
    return ar(element, name, label);
  }

 private:
  T* array_;
  std::size_t index_ = 0;
  std::size_t size_;
};

// The archive's view of a polymorphic pointer.
class PointerSerializationInterface {
 public:
  virtual ~PointerSerializationInterface() = default;
  // The pointee's concrete class; the empty id for null.
  virtual TypeID type() const = 0;
  // The empty id releases the pointee; otherwise the base's factory makes a new object
  // of that class (null when it does not know the class).
  virtual void create(const TypeID& type) const = 0;
  virtual TypeID baseType() const = 0;
  virtual Serializer serializer() const = 0;
  virtual void* get() const = 0;
  virtual ClassFactoryBase* factory() const = 0;
  virtual void notePointers(Archive&) const {}

  // The structure form of a pointer: an unnamed type name, then the unnamed object.
  static bool serialize(void* adaptor, Archive& ar);
};

template <class B>
class ClassFactory;

template <class T>
class SharedPtrSerializationImpl final : public PointerSerializationInterface {
 public:
  explicit SharedPtrSerializationImpl(SharedPtr<T>& ptr) : ptr_(ptr) {}

  TypeID type() const override { return ptr_ ? TypeID(typeid(*ptr_.get())) : TypeID(); }
  void create(const TypeID& type) const override;
  TypeID baseType() const override { return TypeID::get<T>(); }
  Serializer serializer() const override {
    return ptr_ ? Serializer::polymorphic<T>(ptr_.get()) : Serializer();
  }
  void* get() const override { return ptr_.get(); }
  ClassFactoryBase* factory() const override;
  void notePointers(Archive& ar) const override {
    ar.notePointerField(reinterpret_cast<void**>(&ptr_), 0);
  }

 private:
  SharedPtr<T>& ptr_;
};

// A flag set handed to an editor as a structure; the working copy goes back to the
// caller's flags when the wrapper ends.
struct BitVectorWrapper {
  BitVectorWrapper(int* flags, const EnumDescription* description)
      : flags(flags), value(flags ? *flags : 0), description(description) {}
  ~BitVectorWrapper() {
    if (flags) *flags = value;
  }
  BitVectorWrapper(const BitVectorWrapper&) = delete;
  BitVectorWrapper& operator=(const BitVectorWrapper&) = delete;

  void serialize(Archive& ar);

  int* flags;
  int value;
  const EnumDescription* description;
};

namespace detail {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<SharedPtr<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
concept HasMemberSerialize = requires(T& t, Archive& ar) { t.serialize(ar); };
template <class T>
concept HasFreeSerialize = requires(T& t, Archive& ar) { serialize(ar, t); };
template <class T>
concept HasValueAdapter = requires(T& t, Archive& ar, const char* n) {
  { serialize(ar, t, n, n) } -> std::convertible_to<bool>;
};

template <class T>
void callSerialize(T& value, Archive& ar) {
  if constexpr (IsPair<T>::value) {
    ar(value.first, "first", "^");
    ar(value.second, "second", "^");
  } else if constexpr (HasMemberSerialize<T>) {
    value.serialize(ar);
  } else if constexpr (HasFreeSerialize<T>) {
    serialize(ar, value);
  } else {
    static_assert(kAlwaysFalse<T>, "the type has no serialize function");
  }
}

template <class Wide, class T>
bool viaTemporary(Archive& ar, T& value, const char* name, const char* label) {
  Wide tmp = static_cast<Wide>(value);
  bool r = ar(tmp, name, label);
  if (r && ar.isInput()) value = static_cast<T>(tmp);
  return r;
}

template <class T>
bool transfer(Archive& ar, T& value, const char* name, const char* label) {
  if constexpr (std::is_same_v<T, Serializer>) {
    return ar(static_cast<const Serializer&>(value), name, label);
  } else if constexpr (std::is_base_of_v<ContainerSerializationInterface, T>) {
    return ar(static_cast<ContainerSerializationInterface&>(value), name, label);
  } else if constexpr (std::is_base_of_v<PointerSerializationInterface, T>) {
    return ar(static_cast<PointerSerializationInterface&>(value), name, label);
  } else if constexpr (std::is_enum_v<T>) {
    int v = static_cast<int>(value);
    bool r = enumDescription<T>().serialize(ar, v, name, label);
    if (r && ar.isInput()) value = static_cast<T>(v);
    return r;
  } else if constexpr (std::is_same_v<T, long>) {
    return viaTemporary<long long>(ar, value, name, label);
  } else if constexpr (std::is_same_v<T, unsigned long>) {
    return viaTemporary<unsigned long long>(ar, value, name, label);
  } else if constexpr (std::is_same_v<T, char16_t>) {
    return viaTemporary<unsigned short>(ar, value, name, label);
  } else if constexpr (IsVector<T>::value) {
    static_assert(!std::is_same_v<typename T::value_type, bool>,
                  "std::vector<bool> has no addressable elements");
    ContainerSerializationSTLImpl<typename T::value_type> adaptor(&value);
    return ar(static_cast<ContainerSerializationInterface&>(adaptor), name, label);
  } else if constexpr (std::is_array_v<T>) {
    using E = std::remove_extent_t<T>;
    ContainerSerializationArrayImpl<E> adaptor(value, std::extent_v<T>);
    return ar(static_cast<ContainerSerializationInterface&>(adaptor), name, label);
  } else if constexpr (IsStdArray<T>::value) {
    ContainerSerializationArrayImpl<typename T::value_type> adaptor(value.data(), value.size());
    return ar(static_cast<ContainerSerializationInterface&>(adaptor), name, label);
  } else if constexpr (IsSharedPtr<T>::value) {
    using E = std::remove_pointer_t<decltype(value.get())>;
    SharedPtrSerializationImpl<E> adaptor(value);
    return ar(static_cast<PointerSerializationInterface&>(adaptor), name, label);
  } else if constexpr (std::is_same_v<T, StringListStaticValue>) {
    return serializeStringListStaticValue(ar, value, name, label);
  } else if constexpr (std::is_same_v<T, StringListValue>) {
    return serializeStringListValue(ar, value, name, label);
  } else if constexpr (HasValueAdapter<T>) {
    return serialize(ar, value, name, label);
  } else if constexpr (IsPair<T>::value || HasMemberSerialize<T> || HasFreeSerialize<T>) {
    return ar(Serializer(value), name, label);
  } else {
    static_assert(kAlwaysFalse<T>, "the type cannot be serialized");
    return false;
  }
}

}  // namespace detail
}  // namespace refl

#include "refl/ClassFactory.h"

namespace refl {

template <class T>
void SharedPtrSerializationImpl<T>::create(const TypeID& type) const {
  if (!type.isSet()) {
    ptr_.reset();
    return;
  }
  ptr_ = ClassFactory<T>::instance().create(type);
}

template <class T>
ClassFactoryBase* SharedPtrSerializationImpl<T>::factory() const {
  return &ClassFactory<T>::instance();
}

}  // namespace refl
