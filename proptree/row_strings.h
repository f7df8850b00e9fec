// The texts rows point their name, label and type name at, and the value type names the
// property archives match rows by.
#pragma once
#include <list>
#include <set>
#include <string>
#include <string_view>

#include "refl/TypesFactory.h"

namespace refl {
class Archive;
}

namespace ww {

// A set of texts that hands out pointers to its own copies; a pointer stays valid as
// long as the pool's storage lives. Equal texts share one copy.
class RowStringPool {
 public:
  RowStringPool() : store_(&own_) {}
  // Keeps the texts in the caller's list, which outlives the pool and the texts' use;
  // texts already in the list are shared.
  explicit RowStringPool(std::list<std::string>* storage);
  RowStringPool(const RowStringPool&) = delete;
  RowStringPool& operator=(const RowStringPool&) = delete;

  const char* intern(const char* text);
  const char* intern(const std::string& text);
  std::size_t size() const { return index_.size(); }

 private:
  std::list<std::string> own_;
  std::list<std::string>* store_;
  std::set<std::string_view, std::less<>> index_;
};

// The pool that lives until exit, made on first use.
RowStringPool& defaultRowStringPool();
// Where texts of rows being read are interned: the pool set by the operation that reads
// them (the clipboard, around its own reads), else the default pool.
RowStringPool& currentRowStringPool();
// Null returns to the default pool.
void setCurrentRowStringPool(RowStringPool* pool);

// One text field of a row's own form; a text read is interned in the current pool.
void serializePooledText(refl::Archive& ar, const char*& field, const char* name, const char* label);

// The text a row carries for a value type: its registered name when the type library
// knows it, else its C++ name (interned in the default pool).
const char* rowTypeName(const refl::TypeID& type);

// The type names of the scalar values, one table for both property archives: the rows
// of these values carry exactly these texts.
template <class T>
inline constexpr const char* kScalarTypeName = nullptr;
template <>
inline constexpr const char* kScalarTypeName<char> = "char";
template <>
inline constexpr const char* kScalarTypeName<signed char> = "signed char";
template <>
inline constexpr const char* kScalarTypeName<unsigned char> = "unsigned char";
template <>
inline constexpr const char* kScalarTypeName<short> = "short";
template <>
inline constexpr const char* kScalarTypeName<unsigned short> = "unsigned short";
template <>
inline constexpr const char* kScalarTypeName<unsigned long long> = "unsigned __int64";
template <>
inline constexpr const char* kScalarTypeName<long long> = "__int64";
template <>
inline constexpr const char* kScalarTypeName<unsigned int> = "unsigned int";
template <>
inline constexpr const char* kScalarTypeName<int> = "int";
template <>
inline constexpr const char* kScalarTypeName<double> = "double";
template <>
inline constexpr const char* kScalarTypeName<float> = "float";
template <>
inline constexpr const char* kScalarTypeName<std::u16string> = "string";
template <>
inline constexpr const char* kScalarTypeName<std::string> = "string";
template <>
inline constexpr const char* kScalarTypeName<bool> = "bool";

}  // namespace ww
