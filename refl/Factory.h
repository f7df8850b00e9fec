// Factory<Key, Base, Arg>: creates objects derived from Base by a key, passing one
// argument to the creator registered under that key.
//
// Creators are static objects of the registering code and are not owned. Keys are
// registered by the explicit registration functions at start-up; a second creator under
// the same key replaces the first.
#pragma once
#include <map>

namespace refl {

template <class Key, class Base, class Arg>
class Factory {
 public:
  class CreatorBase {
   public:
    virtual ~CreatorBase() = default;
    // A new object (owned by the caller).
    virtual Base* create(Arg arg) const = 0;
  };

  static Factory& instance() {
    static Factory factory;
    return factory;
  }

  void add(const Key& key, const CreatorBase* creator) { creators_[key] = creator; }

  // A new object made by the creator of that key, or null when there is none.
  Base* create(const Key& key, Arg arg) const {
    auto it = creators_.find(key);
    return it == creators_.end() ? nullptr : it->second->create(arg);
  }

 private:
  Factory() = default;

  std::map<Key, const CreatorBase*> creators_;
};

}  // namespace refl
