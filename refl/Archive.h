// refl::Archive: the interface through which every serializable type reads and writes
// itself.
//
// A serializable type describes its fields once, in a member `serialize(Archive&)`
// that calls ar(field, name, label) for each field; the archive passed in decides
// whether that reads, writes or edits. Value operations return false on input when the
// medium has no value under the name, and then leave the value exactly as it was.
//
// Virtual operations, in this order: destructor, notePointerField, warning, close,
// clear, reservedQuery, pointer, container, structure, then the values char, signed
// char, unsigned char, short, unsigned short, unsigned 64-bit, signed 64-bit, unsigned
// int, int, long double (unused by the program), double, float, wide string, string,
// bool, and openBlock, closeBlock. The template call operator routes every other type
// to these: enums (by their EnumDescription), vectors and fixed arrays (container),
// SharedPtr (pointer), string-list choices, pairs ("first", "second"), types with a free
// serialize(ar, value, name, label) found by argument-dependent lookup (string adapters,
// editor decorators) which get the value whole, and structures (a member
// serialize(ar), or a free serialize(ar, value)).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "refl/SharedPtr.h"
#include "refl/TypesFactory.h"

namespace refl {

class Archive;
class Serializer;
class ContainerSerializationInterface;
class PointerSerializationInterface;

namespace detail {
template <class T>
bool transfer(Archive& ar, T& value, const char* name, const char* label);
}  // namespace detail

// The deepest nesting of structures, containers and pointers an input archive reads. Each
// level is a few calls deep on the reader's stack, and a data file or message nested
// deeper than any real one (the deepest types bound their own nesting well below this) is
// damaged: the reading reports it and yields false there, never running out of stack.
inline constexpr std::size_t kArchiveMaxNesting = 1024;
// What the readers report when a text or stream nests deeper than kArchiveMaxNesting.
inline constexpr const char* kArchiveTooDeep = "nested deeper than 1024 levels";

class Archive : public PolyRefCounter {
 public:
  enum : unsigned {
    INPUT = 0x01,
    OUTPUT = 0x02,
    TEXT = 0x04,
    BINARY = 0x08,
    EDIT = 0x10,
  };

  explicit Archive(unsigned caps) : caps_(caps) {}
  ~Archive() override = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  virtual void notePointerField(void** field, std::ptrdiff_t offset);
  // Warnings are discarded by every archive of this library; callers still pass them.
  virtual void warning(const char* message);
  virtual void close();
  virtual void clear();
  virtual void* reservedQuery();

  // Wraps the pointer adaptor in a structure whose fields are the type name and the
  // object, and transfers that through the structure operation.
  virtual bool operator()(PointerSerializationInterface& ptr, const char* name, const char* label);
  virtual bool operator()(ContainerSerializationInterface& ser, const char* name, const char* label);
  virtual bool operator()(const Serializer& ser, const char* name, const char* label);
  virtual bool operator()(char& value, const char* name, const char* label);
  virtual bool operator()(signed char& value, const char* name, const char* label);
  virtual bool operator()(unsigned char& value, const char* name, const char* label);
  virtual bool operator()(short& value, const char* name, const char* label);
  virtual bool operator()(unsigned short& value, const char* name, const char* label);
  virtual bool operator()(unsigned long long& value, const char* name, const char* label);
  virtual bool operator()(long long& value, const char* name, const char* label);
  virtual bool operator()(unsigned int& value, const char* name, const char* label);
  virtual bool operator()(int& value, const char* name, const char* label);
  virtual bool operator()(long double& value, const char* name, const char* label);
  virtual bool operator()(double& value, const char* name, const char* label);
  virtual bool operator()(float& value, const char* name, const char* label);
  // Through UTF-8 and the string operation (serializeWideAsUtf8).
  virtual bool operator()(std::u16string& value, const char* name, const char* label);
  virtual bool operator()(std::string& value, const char* name, const char* label);
  virtual bool operator()(bool& value, const char* name, const char* label);
  // Blocks group fields for editors; other archives transfer the fields at the
  // enclosing level as if the block were not there.
  virtual bool openBlock(const char* name, const char* label);
  virtual void closeBlock();

  // Every other serializable type.
  template <class T>
  bool operator()(T& value, const char* name, const char* label = nullptr) {
    return detail::transfer(*this, value, name, label);
  }

  unsigned caps() const { return caps_; }
  bool isInput() const { return (caps_ & INPUT) != 0; }
  bool isOutput() const { return (caps_ & OUTPUT) != 0; }
  bool isEdit() const { return (caps_ & EDIT) != 0; }

  void setFilter(int filter) { filter_ = filter; }
  bool filter(int mask) const { return (mask & filter_) != 0; }
  int filterWord() const { return filter_; }

  // Context table: serialize functions find an outer object by its type.
  template <class T>
  void setContext(T* object) {
    context_[TypeID::get<T>()] = object;
  }
  template <class T>
  T* context() const {
    auto it = context_.find(TypeID::get<T>());
    return it == context_.end() ? nullptr : static_cast<T*>(it->second);
  }
  // Replaces this archive's table with a copy of other's.
  void copyContextFrom(const Archive& other) { context_ = other.context_; }

 protected:
  // Reports "0 && \"Not implemented!\"" and yields false.
  bool notImplemented();

 private:
  unsigned caps_;
  int filter_ = 0;
  std::map<TypeID, void*> context_;
};

// The default wide-string transfer: UTF-8 through the archive's string operation.
bool serializeWideAsUtf8(Archive& ar, std::u16string& value, const char* name, const char* label);

// UTF-16 to UTF-8, one unit at a time (surrogate pairs are not combined).
void utf16ToUtf8(std::string& out, const char16_t* in, std::size_t n);
std::string utf16ToUtf8(const std::u16string& in);
// UTF-8 to UTF-16 up to the terminating zero, lenient: continuation bytes are not
// checked, a stray continuation or 0xFC..0xFF lead becomes a space, codes keep their low
// 16 bits, and a sequence cut short by the terminator ends the text there.
void utf8ToUtf16(std::u16string& out, const char* in);
std::u16string utf8ToUtf16(const char* in);

}  // namespace refl

#include "refl/Serializer.h"
