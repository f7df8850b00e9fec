// The settings tree: a typed tree of named values. A node is a folder (an ordered list
// of owned children) or a leaf holding a blob, an 8-bit or UTF-16 text, a signed or
// unsigned 32-bit integer, a float or a double. Every item converts its value to every
// scalar kind and to text, so loaders may ask a text leaf for a number and the reverse.
//
// Items and blobs live in servlib::item_pool, child lists in servlib::array_pool, names
// and texts are pooled strings shared by reference count. A tree belongs to one thread
// at a time.
//
// The record form (write/read) is little-endian, unpadded:
//   name field   u32 length (bit 31 ignored on input) + bytes; absent in unnamed records
//   leaves       int/uint/float 4 bytes, double 8, str u32 n + n bytes,
//                wstr u32 n + 2n bytes, blob u32 n + n bytes
//   folder       u32 flags, name field, u32 count K, K u32 type codes, K child records
//                (unnamed when flag bit 2 is set)
// A whole file may be packed behind "slcb" (see pack_slcb; the file stream unpacks it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/file/file_access.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/pooled_string.h"
#include "core/strings/ptr_array.h"

namespace servlib {

enum storage_type : int {
  STORAGE_FILE = 0,    // blob, "fi"
  STORAGE_FOLDER = 1,  // "fo"
  STORAGE_WSTR = 2,    // "ws"
  STORAGE_STR = 3,     // "as"
  STORAGE_INT = 4,     // "vint"
  STORAGE_UINT = 5,    // "vuint"
  STORAGE_FLOAT = 6,   // "vfloat"
  STORAGE_DOUBLE = 7,  // "vdouble"
};

// Folder flags.
constexpr std::uint32_t STORAGE_SORTED = 1u;            // children in name order
constexpr std::uint32_t STORAGE_HAS_CHILDREN = 2u;      // the record carries a child list
constexpr std::uint32_t STORAGE_UNNAMED_CHILDREN = 4u;  // children's records carry no names

// Flags argument of write/read: the record has no name field.
constexpr std::uint32_t STORAGE_RECORD_UNNAMED = 1u;

// Limits of the record reader: a name longer than this is refused, as is a blob of
// kMaxBlob bytes or more, and folders nested deeper than kMaxDepth.
constexpr std::uint32_t kStorageMaxName = 0x6400000u;
constexpr std::uint32_t kStorageMaxBlob = 0x40000000u;
constexpr int kStorageMaxDepth = 256;

class storage_item_base_c {
 public:
  storage_item_base_c() = default;
  storage_item_base_c(const storage_item_base_c&) = delete;
  storage_item_base_c& operator=(const storage_item_base_c&) = delete;
  virtual ~storage_item_base_c() = default;

  // Items live in item_pool. The nothrow form gives null when the pool is exhausted.
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  // Writes the item's record; always true.
  virtual bool write(stream_output_c& out, std::uint32_t flags) const = 0;
  // Reads the item's record; false when the record is refused.
  virtual bool read(stream_input_c& in, std::uint32_t flags) = 0;
  virtual const char* tag() const = 0;
  virtual int type() const = 0;
  // Deep copy; null when the pool is exhausted.
  virtual storage_item_base_c* clone() const = 0;
  // Content hash; with_name mixes the name in.
  virtual std::uint32_t hash(bool with_name) const { return name_hash(with_name); }
  virtual void* value_ptr() { return nullptr; }
  // Takes the value of an item of the same kind (the kind is not checked).
  virtual void assign(const storage_item_base_c& other) = 0;
  // Estimate of the bytes the item holds in memory.
  virtual std::uint32_t memory_size() const;
  virtual string_c get_str() const { return string_c(); }
  virtual wstring_c get_wstr() const { return wstring_c(); }
  virtual std::int32_t get_int(std::int32_t def = 0) const { return def; }
  virtual std::uint32_t get_uint() const { return 0; }
  virtual std::int64_t get_int64(std::int64_t def = 0) const { return def; }
  virtual std::uint64_t get_uint64(std::uint64_t def = 0) const { return def; }
  virtual float get_float() const { return 0.0f; }
  virtual double get_double() const { return 0.0; }
  // Same type code and same value.
  virtual bool equals(const storage_item_base_c& other) const = 0;

  string_c name;  // null: no name

 protected:
  std::uint32_t name_hash(bool with_name) const;
  // Hash of a leaf: the byte hash of H_name and H_value (both little-endian).
  std::uint32_t leaf_hash(bool with_name, const void* value, std::size_t n) const;
  bool write_name(stream_output_c& out, std::uint32_t flags) const;
  bool read_name(stream_input_c& in, std::uint32_t flags);
  std::uint32_t name_memory() const;
};

// Fixed-size scalar leaves.
template <class T>
class storage_value_c : public storage_item_base_c {
 public:
  bool write(stream_output_c& out, std::uint32_t flags) const override;
  bool read(stream_input_c& in, std::uint32_t flags) override;
  std::uint32_t hash(bool with_name) const override { return leaf_hash(with_name, &value, sizeof(T)); }
  void* value_ptr() override { return &value; }
  // Copies the other's value bits; the kind is not checked, but only a scalar of the
  // same width is read (anything else would be read past its value).
  void assign(const storage_item_base_c& other) override {
    const int t = other.type();
    const std::size_t width = t == STORAGE_DOUBLE ? 8 : 4;
    if (t >= STORAGE_INT && t <= STORAGE_DOUBLE && width == sizeof(T))
      std::memcpy(&value, const_cast<storage_item_base_c&>(other).value_ptr(), sizeof(T));
  }
  bool equals(const storage_item_base_c& other) const override {
    return other.type() == type() && static_cast<const storage_value_c&>(other).value == value;
  }
  std::uint32_t memory_size() const override {
    return std::uint32_t(sizeof(T) == 8 ? 16 : 12) + name_memory();
  }

  T value{};
};

class storage_int_c final : public storage_value_c<std::int32_t> {
 public:
  const char* tag() const override { return "vint"; }
  int type() const override { return STORAGE_INT; }
  storage_item_base_c* clone() const override;
  string_c get_str() const override;
  wstring_c get_wstr() const override;
  std::int32_t get_int(std::int32_t = 0) const override { return value; }
  std::uint32_t get_uint() const override { return std::uint32_t(value); }
  std::int64_t get_int64(std::int64_t = 0) const override { return value; }
  std::uint64_t get_uint64(std::uint64_t = 0) const override { return std::uint64_t(std::int64_t(value)); }
  float get_float() const override { return float(value); }
  double get_double() const override { return double(value); }
};

class storage_uint_c final : public storage_value_c<std::uint32_t> {
 public:
  const char* tag() const override { return "vuint"; }
  int type() const override { return STORAGE_UINT; }
  storage_item_base_c* clone() const override;
  string_c get_str() const override;
  wstring_c get_wstr() const override;
  std::int32_t get_int(std::int32_t = 0) const override { return std::int32_t(value); }
  std::uint32_t get_uint() const override { return value; }
  std::int64_t get_int64(std::int64_t = 0) const override { return value; }
  std::uint64_t get_uint64(std::uint64_t = 0) const override { return value; }
  float get_float() const override { return float(value); }
  double get_double() const override { return double(value); }
};

class storage_float_c final : public storage_value_c<float> {
 public:
  const char* tag() const override { return "vfloat"; }
  int type() const override { return STORAGE_FLOAT; }
  storage_item_base_c* clone() const override;
  string_c get_str() const override;
  wstring_c get_wstr() const override;
  std::int32_t get_int(std::int32_t = 0) const override;
  std::uint32_t get_uint() const override { return std::uint32_t(get_int()); }
  // The 32-bit rounded value, zero-extended.
  std::int64_t get_int64(std::int64_t = 0) const override { return get_uint(); }
  std::uint64_t get_uint64(std::uint64_t = 0) const override { return get_uint(); }
  float get_float() const override { return value; }
  double get_double() const override { return double(value); }
};

class storage_double_c final : public storage_value_c<double> {
 public:
  const char* tag() const override { return "vdouble"; }
  int type() const override { return STORAGE_DOUBLE; }
  storage_item_base_c* clone() const override;
  string_c get_str() const override;
  wstring_c get_wstr() const override;
  std::int32_t get_int(std::int32_t = 0) const override;
  std::uint32_t get_uint() const override { return std::uint32_t(get_int()); }
  std::int64_t get_int64(std::int64_t = 0) const override;
  std::uint64_t get_uint64(std::uint64_t = 0) const override { return std::uint64_t(get_int64()); }
  float get_float() const override { return float(value); }
  double get_double() const override { return value; }
};

// 8-bit text (ANSI code page).
class storage_str_c final : public storage_item_base_c {
 public:
  bool write(stream_output_c& out, std::uint32_t flags) const override;
  bool read(stream_input_c& in, std::uint32_t flags) override;
  const char* tag() const override { return "as"; }
  int type() const override { return STORAGE_STR; }
  storage_item_base_c* clone() const override;
  std::uint32_t hash(bool with_name) const override;
  void* value_ptr() override { return &value; }
  void assign(const storage_item_base_c& other) override;
  std::uint32_t memory_size() const override;
  string_c get_str() const override { return value; }
  wstring_c get_wstr() const override;
  std::int32_t get_int(std::int32_t def = 0) const override;
  std::uint32_t get_uint() const override;
  std::int64_t get_int64(std::int64_t def = 0) const override;
  std::uint64_t get_uint64(std::uint64_t def = 0) const override;
  float get_float() const override;
  double get_double() const override;
  bool equals(const storage_item_base_c& other) const override;

  string_c value;
};

// UTF-16 text.
class storage_wstr_c final : public storage_item_base_c {
 public:
  bool write(stream_output_c& out, std::uint32_t flags) const override;
  bool read(stream_input_c& in, std::uint32_t flags) override;
  const char* tag() const override { return "ws"; }
  int type() const override { return STORAGE_WSTR; }
  storage_item_base_c* clone() const override;
  std::uint32_t hash(bool with_name) const override;
  void* value_ptr() override { return &value; }
  void assign(const storage_item_base_c& other) override;
  std::uint32_t memory_size() const override;
  string_c get_str() const override;
  wstring_c get_wstr() const override { return value; }
  std::int32_t get_int(std::int32_t def = 0) const override;
  std::uint32_t get_uint() const override;
  std::int64_t get_int64(std::int64_t def = 0) const override;
  std::uint64_t get_uint64(std::uint64_t def = 0) const override;
  float get_float() const override;
  double get_double() const override;
  bool equals(const storage_item_base_c& other) const override;

  wstring_c value;
};

// Blob of bytes, owned by the item (memory from item_pool).
class storage_file_c final : public storage_item_base_c {
 public:
  ~storage_file_c() override { reset(); }
  bool write(stream_output_c& out, std::uint32_t flags) const override;
  bool read(stream_input_c& in, std::uint32_t flags) override;
  const char* tag() const override { return "fi"; }
  int type() const override { return STORAGE_FILE; }
  storage_item_base_c* clone() const override;
  std::uint32_t hash(bool with_name) const override;
  void* value_ptr() override { return data; }
  void assign(const storage_item_base_c& other) override;
  std::uint32_t memory_size() const override;
  std::int64_t get_int64(std::int64_t def = 0) const override;
  std::uint64_t get_uint64(std::uint64_t def = 0) const override;
  float get_float() const override;
  bool equals(const storage_item_base_c& other) const override;

  // Replaces the bytes with a copy of n bytes; false (and empty) when the pool is out.
  bool set(const void* bytes, std::uint32_t n);
  void reset();
  // A 12-byte blob named "c" holding three floats, added to the folder; null when the
  // pool is out.
  static storage_file_c* createColor(const float rgb[3], class storage_folder_c& folder);

  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

class storage_folder_c;

// Cursor over one folder: each found field moves the hint past it, so fields read in
// their stored order cost one comparison each.
struct storage_cursor_s {
  const storage_folder_c* folder;
  int hint = 0;
};

class storage_folder_c final : public storage_item_base_c {
 public:
  storage_folder_c();
  explicit storage_folder_c(const char* folderName);
  // A folder whose child list has room for n children (none taken for 0).
  struct child_room_s {
    std::uint32_t n;
  };
  explicit storage_folder_c(child_room_s room);
  ~storage_folder_c() override;

  bool write(stream_output_c& out, std::uint32_t flags) const override;
  bool read(stream_input_c& in, std::uint32_t flags) override;
  const char* tag() const override { return "fo"; }
  int type() const override { return STORAGE_FOLDER; }
  storage_item_base_c* clone() const override;
  std::uint32_t hash(bool with_name) const override;
  // Folders take no value: reports "storage_folder_c::unsupported".
  void assign(const storage_item_base_c& other) override;
  std::uint32_t memory_size() const override;
  bool equals(const storage_item_base_c& other) const override;

  std::uint32_t count() const { return children.count(); }
  storage_item_base_c* child(std::uint32_t i) const { return children[i]; }

  // Index of the child with this name, or (insertion index | 0x80000000) when none has
  // it. Sorted folders search by halving in signed-byte name order, others scan.
  int find(const char* childName) const;
  // As find, but an unsorted folder is scanned from the hint to the end and then from
  // the start; not found gives (count | 0x80000000).
  int find_from(const char* childName, int hint) const;
  // Takes ownership; a sorted folder inserts before an existing child of the same name,
  // others append. Returns the index.
  int add(storage_item_base_c* item);
  // Destroys every child, last first.
  void clear();
  // The child "general" when it is a folder.
  storage_folder_c* find_general() const { return get_folder("general"); }
  // The named child when it is a folder, else null.
  storage_folder_c* get_folder(const char* childName) const;
  // Exchanges children and flags with another folder.
  void swap_contents(storage_folder_c& other);

  // Leaves made with a name and a value, added to this folder; null when the pool is out.
  storage_item_base_c* add_float(const char* childName, float v);
  storage_item_base_c* add_str(const char* childName, const string_c& text);
  storage_item_base_c* add_uint(const char* childName, std::uint32_t v);

  // Reads through a cursor: a found child moves the hint one past it.
  static float read_float(storage_cursor_s& c, const char* childName, float def = 0.0f);
  static void read_float(storage_cursor_s& c, const char* childName, float& out, float def);
  static string_c read_str(storage_cursor_s& c, const char* childName);
  static void read_str_into(storage_cursor_s& c, const char* childName, string_c& out);
  // A blob of exactly 12 (8) bytes as three (two) 32-bit words, else the default's words.
  static void read_vec3(storage_cursor_s& c, const char* childName, float out[3], const float def[3]);
  static void read_vec2(storage_cursor_s& c, const char* childName, float out[2], const float def[2]);

  std::uint32_t flags = 0;
  ptr_array_c<storage_item_base_c, ptr_growth::pow2> children;

 private:
  const storage_item_base_c* find_child_from(storage_cursor_s& c, const char* childName) const;
};

// Signed-byte name order: bytes compare as signed 8-bit values; a prefix sorts first.
int storage_name_compare(const char* a, int aLen, const char* b, int bLen);

// An empty item of the kind (no name, zero value; a folder with flags 0). Other codes go
// to storage_extension_hook when one is installed, else give null. Null when the pool is out.
using storage_extension_fn = storage_item_base_c* (*)(int type);
extern storage_extension_fn storage_extension_hook;
storage_item_base_c* create_storage_item(int type);

// The name field: u32 length then the bytes. read_string refuses a length above
// kStorageMaxName or beyond the stream's remaining bytes, and a short read.
void write_string(stream_output_c& out, const string_c& s);
bool read_string(stream_input_c& in, string_c& s);

// Blobs larger than item_pool's biggest bin keep their blocks when freed, for the next
// blob of about their size (up to a bound), so a file read again reuses pages already
// in place. This gives the kept blocks back to item_pool; shutdown calls it.
void release_kept_blobs();

// Packs a whole record behind "slcb" (u32 unpacked size, u32 packed size, zlib stream).
bool pack_slcb(const void* data, std::uint32_t size, byte_buffer& out);

}  // namespace servlib
