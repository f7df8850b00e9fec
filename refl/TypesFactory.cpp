/*
 * Maps C++ types to registered descriptions and back, so that a TypeID can be saved as a name and
 * found again on reading. Registration fills the one TypeLibrary; TypeID looks itself up there,
 * and serializeTypeID resolves saved text through the by-name constructor. A type must therefore
 * be registered before its name is read.
 */
#include "refl/TypesFactory.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeindex>

#include "refl/Archive.h"
#include "refl/Assert.h"

namespace refl {

namespace {

std::string demangle(const std::type_info& info) {
  int status = 0;
  // The demangler allocates its result with malloc, so free must release it; on failure the
  // mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> text(
      abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(info.name());
}

}  // namespace

// Demangling allocates and is slow; names are kept per type once made.
std::string demangledName(const std::type_info& info) {
  static std::mutex lock;
  static std::map<std::type_index, std::string> names;
  std::lock_guard<std::mutex> guard(lock);
  auto it = names.find(std::type_index(info));
  if (it == names.end()) it = names.emplace(std::type_index(info), demangle(info)).first;
  return it->second;
}

TypeID::TypeID(const char* name) {
  if (const TypeDescription* d = TypeLibrary::instance().findByName(name)) {
    typeInfo_ = d->type.typeInfo_;
  } else if (name) {
    name_ = name;
  }
}

const TypeID& TypeID::empty() {
  static const TypeID id;
  return id;
}

bool TypeID::registered() const { return TypeLibrary::instance().find(*this) != nullptr; }

std::string TypeID::name() const {
  if (const TypeDescription* d = TypeLibrary::instance().find(*this)) return d->name;
  if (typeInfo_) return demangledName(*typeInfo_);
  return name_;
}

std::string TypeID::label() const {
  // A registered type with a null label gives an empty string, not the demangled name.
  if (const TypeDescription* d = TypeLibrary::instance().find(*this)) return d->label ? d->label : "";
  if (typeInfo_) return demangledName(*typeInfo_);
  return name_;
}

bool operator==(const TypeID& a, const TypeID& b) {
  // Compared by value, since one type may have several type_info objects across shared libraries.
  // Two IDs without one are equal whatever text they keep.
  if (!a.typeInfo_ || !b.typeInfo_) return a.typeInfo_ == b.typeInfo_;
  return *a.typeInfo_ == *b.typeInfo_;
}

bool operator<(const TypeID& a, const TypeID& b) {
  if (!a.typeInfo_) return b.typeInfo_ != nullptr;
  if (!b.typeInfo_) return false;
  return a.typeInfo_->before(*b.typeInfo_);
}

TypeLibrary& TypeLibrary::instance() {
  static TypeLibrary library;
  return library;
}

const TypeDescription* TypeLibrary::registerType(const TypeDescription* description) {
  // Only the pointer is kept, so the description must outlive its use here; registering a type
  // again replaces the entry.
  map_[description->type] = description;
  return description;
}

const TypeDescription* TypeLibrary::find(const TypeID& id) const {
  if (!id.isSet()) return nullptr;
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

const TypeDescription* TypeLibrary::findByName(const char* name) const {
  REFL_CHECK("refl::TypeLibrary::findByName", name && strlen(name));
  if (!name) return nullptr;
  for (const auto& [id, d] : map_)
    if (std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}

bool serializeTypeID(Archive& ar, TypeID& id, const char* name, const char* label) {
  (void)label;
  if (ar.isOutput()) {
    std::string text = id.name();
    return ar(text, name, nullptr);
  }
  std::string text;
  if (!ar(text, name, nullptr)) return false;
  // Empty text skips the lookup, whose check wants a non-empty name. An unknown name still
  // overwrites id; a failed read above leaves it unchanged.
  TypeID read = text.empty() ? TypeID() : TypeID(text.c_str());
  id = read;
  if (id.isSet()) return true;
  std::string message = "Unable to read TypeID, unregistered type name: '" + text + "'";
  ar.warning(message.c_str());
  return false;
}

}  // namespace refl
