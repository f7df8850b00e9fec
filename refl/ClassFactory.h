// ClassFactory<B>: creates objects of the classes registered under the base class B.
#pragma once
#include <map>
#include <vector>

#include "refl/Serializer.h"
#include "refl/TypesFactory.h"

namespace refl {

template <class B>
class ClassFactory : public ClassFactoryBase {
 public:
  class CreatorBase {
   public:
    virtual ~CreatorBase() = default;
    virtual B* create() const = 0;
    const TypeDescription* description = nullptr;
  };
  template <class T>
  class Creator : public CreatorBase {
   public:
    B* create() const override { return new T(); }
  };

  static ClassFactory& instance() {
    static ClassFactory factory;
    return factory;
  }

  // Stores the creator under its description's type (replacing an earlier creator of
  // that type) and appends it to the list.
  void add(CreatorBase* creator) {
    map_[creator->description->type] = creator;
    list_.push_back(creator);
  }

  // A new object of that class (owned by the caller), or null when no creator has it.
  B* create(const TypeID& id) const {
    auto it = map_.find(id);
    if (it == map_.end() || !id.isSet()) return nullptr;
    return it->second->create();
  }
  B* create(const char* name) const { return create(TypeID(name)); }

  int size() const override { return int(list_.size()); }
  const TypeDescription* descriptionByIndex(int index) const override {
    if (index < 0 || index >= size()) return nullptr;
    return list_[std::size_t(index)]->description;
  }
  std::uint32_t sizeOfType(const TypeID& type) const override {
    auto it = map_.find(type);
    return it == map_.end() ? 0 : it->second->description->size;
  }
  void serializeNewByIndex(Archive& ar, int index, const char* name, const char* label) override {
    if (index < 0 || index >= size()) return;
    B* object = list_[std::size_t(index)]->create();
    ar(Serializer::polymorphic<B>(object), name, label);
    delete object;
  }

 private:
  ClassFactory() : ClassFactoryBase(TypeID::get<B>()) {}

  std::map<TypeID, CreatorBase*> map_;
  std::vector<CreatorBase*> list_;
};

// Registers class T (derived from B) under name and label: its description goes into
// the type library and its creator is appended to B's factory. Called from the
// explicit registration functions of each subsystem.
template <class B, class T>
void registerClass(const char* name, const char* label) {
  static TypeDescription description{name, label, std::uint32_t(sizeof(T)), TypeID::get<T>()};
  static typename ClassFactory<B>::template Creator<T> creator;
  description.name = name;
  description.label = label;
  creator.description = TypeLibrary::instance().registerType(&description);
  ClassFactory<B>::instance().add(&creator);
}

}  // namespace refl
