// Whole-file access and input streams.
//
// Every read of a whole file by the library goes through servlib::file_access, so the
// same code reads loose files or files held by the archive file system. The library
// starts with a default_fileop_c over the disk; the application shell installs its own
// object later (install_file_access in core/memory/pools.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/memory/pools.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/pooled_string.h"

namespace servlib {

// Base of the library's heap objects: they are created and deleted through the
// library's allocation and free hooks rather than the program-wide operator new.
class servlib_base_class_c {
 public:
  static void* operator new(std::size_t n);
  static void operator delete(void* p) noexcept;
};

// File-access interface. A handle is valid from open to close; the contents pointer
// only while its handle is open. Callers keep the order open, size, buffer, close.
class servfile_c : public servlib_base_class_c {
 public:
  virtual ~servfile_c() = default;
  // Null when the file cannot be read. Names are 8-bit text in the ANSI code page.
  virtual void* open(const char* name) = 0;
  // Releases everything the handle holds; null is ignored.
  virtual void close(void* handle) = 0;
  // The file's length in bytes; 0 for a null handle.
  virtual int size(void* handle) = 0;
  // The file's contents; null for a null handle or an empty file.
  virtual const std::uint8_t* buffer(void* handle) = 0;
};

// Reads whole files from disk; the handle is a heap byte_buffer holding the file.
class default_fileop_c : public servfile_c {
 public:
  void* open(const char* name) override;
  void close(void* handle) override;
  int size(void* handle) override;
  const std::uint8_t* buffer(void* handle) override;
};

// The functions through which servlib::initialize creates the default object and the
// library destroys an installed one.
servfile_c* create_default_file_access();
void destroy_file_access(servfile_c* obj);

// Loads a whole file through file_access into out (its size becomes the file's length;
// the capacity grows to exactly that when smaller). False, with out untouched, when
// the file cannot be read.
bool load_file(const char* name, byte_buffer& out);
inline bool load_file(const string_c& name, byte_buffer& out) { return load_file(name.c_str(), out); }

// Reads a file from disk, bypassing file_access. out holds the file followed by two
// zero bytes (both counted in its size; the capacity grows to length + 1026 when
// smaller). False when the file cannot be opened or not every byte could be read.
bool read_disk_file(const char* name, byte_buffer& out);

// Input stream. Streams are freed with the ordinary operator delete.
class stream_input_c {
 public:
  virtual ~stream_input_c() = default;
  // Copies up to n bytes; returns the count copied (0 at the end).
  virtual int read(void* buffer, unsigned n) = 0;
  // Total bytes the stream holds.
  virtual int size() = 0;
  // Bytes still to be read. Readers of untrusted data bound their allocations by it;
  // a stream that does not track its position answers with its size, which is never
  // less than what is left.
  virtual std::int64_t remaining() { return size(); }
  // The bytes still to be read when the stream holds them in memory (their count in
  // left), else null. A reader that takes bytes from them moves on with skip(count).
  virtual const std::uint8_t* unread(std::size_t& left) {
    left = 0;
    return nullptr;
  }
  virtual void skip(std::size_t) {}
};

// A whole file held in memory; "slcb" packed files are unpacked on open. A file that
// cannot be read, or a packed file that fails to unpack, gives an empty stream.
class stream_input_file_c : public stream_input_c {
 public:
  explicit stream_input_file_c(string_c name);
  explicit stream_input_file_c(const wstring_c& name);
  ~stream_input_file_c() override;
  stream_input_file_c(const stream_input_file_c&) = delete;
  stream_input_file_c& operator=(const stream_input_file_c&) = delete;

  int read(void* buffer, unsigned n) override;
  int size() override { return int(contents_.size); }
  std::int64_t remaining() override { return std::int64_t(contents_.size) - position_; }
  const std::uint8_t* unread(std::size_t& left) override {
    left = contents_.size - std::uint32_t(position_);
    return contents_.data + position_;
  }
  void skip(std::size_t n) override { position_ += int(n); }

 private:
  byte_buffer contents_;
  int position_ = 0;
};

// A stream over bytes the caller keeps alive.
class stream_input_memory_c : public stream_input_c {
 public:
  stream_input_memory_c(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  int read(void* buffer, unsigned n) override;
  int size() override { return int(size_); }
  std::int64_t remaining() override { return std::int64_t(size_ - position_); }
  const std::uint8_t* unread(std::size_t& left) override {
    left = size_ - position_;
    return data_ + position_;
  }
  void skip(std::size_t n) override { position_ += n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Output stream: one operation, write n bytes.
class stream_output_c {
 public:
  virtual ~stream_output_c() = default;
  virtual void write(const void* data, unsigned n) = 0;
};

// Output stream that collects the bytes in a byte_buffer it owns.
class stream_output_memory_c : public stream_output_c {
 public:
  stream_output_memory_c() = default;
  ~stream_output_memory_c() override { byte_buffer_free(bytes_); }
  stream_output_memory_c(const stream_output_memory_c&) = delete;
  stream_output_memory_c& operator=(const stream_output_memory_c&) = delete;

  void write(const void* data, unsigned n) override { byte_buffer_append(bytes_, data, n); }
  const std::uint8_t* data() const { return bytes_.data; }
  std::uint32_t size() const { return bytes_.size; }

 private:
  byte_buffer bytes_;
};

// Text as a switch: "1", or (ignoring case) "true", "on", or anything beginning with
// "enable" or "yes". Nothing is trimmed.
bool parse_bool(const string_c& text);
bool parse_bool(const wstring_c& text);

}  // namespace servlib
