// A std::vector whose elements travel through the archive by a given function, for the
// lists whose elements have no serialize member of their own (pairs of shorts, the
// named entries of the window lists).
#pragma once
#include <cstddef>
#include <vector>

#include "refl/Archive.h"
#include "refl/Serializer.h"

template <class T, bool (*SerializeElement)(refl::Archive&, T&, const char*, const char*)>
class VectorAdaptor final : public refl::ContainerSerializationInterface {
 public:
  explicit VectorAdaptor(std::vector<T>& list) : list_(list) {}

  std::size_t size() const override { return list_.size(); }
  std::size_t resize(std::size_t n) override {
    list_.resize(n);
    index_ = 0;
    return n;
  }
  void* pointer() const override { return &list_; }
  refl::TypeID elementType() const override { return refl::TypeID::get<T>(); }
  bool next() override {
    ++index_;
    return index_ < list_.size();
  }
  void* elementPointer() const override { return index_ < list_.size() ? &list_[index_] : nullptr; }
  std::size_t elementSize() const override { return sizeof(T); }
  bool operator()(refl::Archive& ar, const char* name, const char* label) override {
    if (index_ >= list_.size()) {
      list_.emplace_back();
      index_ = list_.size() - 1;
    }
    return SerializeElement(ar, list_[index_], name, label);
  }
  bool isValid() const override { return true; }
  bool serializeNewElement(refl::Archive& ar, const char* name, const char* label) override {
    T tmp{};
    return SerializeElement(ar, tmp, name, label);
  }

  // Passes the list through the archive as a container.
  bool transfer(refl::Archive& ar, const char* name, const char* label) {
    return ar(static_cast<refl::ContainerSerializationInterface&>(*this), name, label);
  }

 private:
  std::vector<T>& list_;
  std::size_t index_ = 0;
};
