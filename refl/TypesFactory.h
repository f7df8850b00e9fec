// Type identity, the type library and class factories.
//
// A TypeID names a type of the program by its run-time type information. The type
// library gives registered types a stable name (what files and messages carry), a
// label for editors and a size. A ClassFactory per polymorphic base class creates
// objects of the registered derived classes by their TypeID; polymorphic pointers are
// stored as the registered class name and re-created through it.
//
// Registration is explicit: start-up calls the registering subsystems' functions in a
// fixed order (the order of the creator lists is observable). Nothing registers from a
// static constructor.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace refl {

class Archive;

class TypeID {
 public:
  TypeID() = default;
  explicit TypeID(const std::type_info& info) : typeInfo_(&info) {}
  // The registered type of that name; otherwise an id without type information that
  // keeps the name.
  explicit TypeID(const char* name);

  template <class T>
  static TypeID get() {
    static const TypeID id(typeid(T));
    return id;
  }
  static const TypeID& empty();

  bool isSet() const { return typeInfo_ != nullptr; }
  bool registered() const;
  // The registered name; else the compiler's readable (demangled) name; else the name
  // the id was made from.
  std::string name() const;
  // The registered label, with the same fallbacks.
  std::string label() const;
  const std::type_info* typeInfo() const { return typeInfo_; }

  // Identity and order use the type information alone: an id without it sorts first,
  // and two such ids are equivalent whatever their names.
  friend bool operator==(const TypeID& a, const TypeID& b);
  friend bool operator!=(const TypeID& a, const TypeID& b) { return !(a == b); }
  friend bool operator<(const TypeID& a, const TypeID& b);

 private:
  const std::type_info* typeInfo_ = nullptr;
  std::string name_;
};

// The C++ name of a type, demangled ("ns::Foo", "std::vector<int, ...>").
std::string demangledName(const std::type_info& info);

struct TypeDescription {
  const char* name;
  const char* label;
  std::uint32_t size;
  TypeID type;
};

// The process-wide table of registered types. Descriptions are not owned.
class TypeLibrary {
 public:
  static TypeLibrary& instance();

  // Stores the description under its type, replacing an earlier one; returns it.
  const TypeDescription* registerType(const TypeDescription* description);
  // Null for an id without type information or an unregistered type.
  const TypeDescription* find(const TypeID& id) const;
  // The first description in type order whose name equals name (exact bytes).
  const TypeDescription* findByName(const char* name) const;

 private:
  std::map<TypeID, const TypeDescription*> map_;
};

// Registers T in the type library without a factory (a description kept for the run).
template <class T>
const TypeDescription* registerType(const char* name, const char* label) {
  static TypeDescription description{name, label, std::uint32_t(sizeof(T)), TypeID::get<T>()};
  description.name = name;
  description.label = label;
  return TypeLibrary::instance().registerType(&description);
}

class ClassFactoryBase {
 public:
  explicit ClassFactoryBase(TypeID baseType) : baseType_(std::move(baseType)) {}
  virtual ~ClassFactoryBase() = default;

  virtual int size() const = 0;
  // Null when the index is not below size().
  virtual const TypeDescription* descriptionByIndex(int index) const = 0;
  // The size recorded for that type's creator, 0 when there is none.
  virtual std::uint32_t sizeOfType(const TypeID& type) const = 0;
  // Creates an object of class index, transfers it through the archive's structure
  // operation under name and label, and destroys it. Nothing for a bad index.
  virtual void serializeNewByIndex(Archive& ar, int index, const char* name,
                                   const char* label) = 0;

  const TypeID& baseType() const { return baseType_; }
  // Caption editors show for the empty pointer (null when none was set).
  const char* nullLabel() const { return nullLabel_; }
  void setNullLabel(const char* label) { nullLabel_ = label; }

 private:
  TypeID baseType_;
  const char* nullLabel_ = nullptr;
};

// Transfers an id by its name through the archive's string operation. On input an
// empty or unregistered name gives false (and a warning to the archive).
bool serializeTypeID(Archive& ar, TypeID& id, const char* name, const char* label);

}  // namespace refl
