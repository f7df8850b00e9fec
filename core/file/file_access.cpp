/*
 * Loads whole files into byte_buffers and hands them out as handles, caller-owned buffers or input
 * streams. load_file goes through the installed file_access object, while default_fileop_c and
 * read_disk_file reach the disk through open_disk_file and read_all. File storage is taken from
 * the library's memory hooks, and each loader reports failure by its return value. The file also
 * holds the text-to-switch parser, which is independent of the rest.
 */
#include "core/file/file_access.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "platform/fs.h"
#include "platform/text.h"

namespace servlib {

void* servlib_base_class_c::operator new(std::size_t n) {
  void* p = mem_alloc_hook(n);
  // A new-expression does not check a throwing operator new for null, so a null from the hook has
  // to become an exception here.
  if (!p) throw std::bad_alloc();
  return p;
}

void servlib_base_class_c::operator delete(void* p) noexcept {
  if (p) mem_free_hook(p);
}

namespace {

// File names are ANSI text; the platform layer takes UTF-8.
std::string utf8_name(const char* name) {
  std::u16string wide;
  plat::cp1251ToUtf16(name ? std::string_view(name) : std::string_view(), wide);
  return plat::utf16ToUtf8(wide);
}

// Opens a file for reading and gives its length; false when it cannot be opened or is
// longer than a buffer can describe.
bool open_disk_file(const char* name, plat::File& file, std::uint32_t& length) {
  if (!name || !file.open(utf8_name(name))) return false;
  const std::uint64_t n = file.size();
  // Leaves room for the largest request made from a length, length + 1026 in read_disk_file: the
  // longest accepted file, 2147482621 bytes, gives exactly INT_MAX. It also lets size() return the
  // length as an int.
  if (n > std::uint64_t(INT_MAX) - 1026) return false;
  length = std::uint32_t(n);
  return true;
}

// Reads exactly n bytes from offset 0; false on an error or a short read.
bool read_all(const plat::File& file, std::uint8_t* dst, std::uint32_t n) {
  std::uint32_t done = 0;
  while (done < n) {
    const std::int64_t got = file.readAt(done, dst + done, n - done);
    // A partial read just continues from done; zero bytes before n means the file ended early and
    // counts as failure.
    if (got <= 0) return false;
    done += std::uint32_t(got);
  }
  return true;
}

// Grows b's storage to at least `need` bytes, asking for `want` when it must grow.
bool reserve(byte_buffer& b, std::uint32_t need, std::uint32_t want) {
  if (b.capacity >= need && (b.data || need == 0)) return true;
  void* p = mem_realloc_hook(b.data, want ? want : 1);
  // The fields of b change only after the hook succeeds, so on failure it still describes its old
  // block.
  if (!p) return false;
  b.data = static_cast<std::uint8_t*>(p);
  b.capacity = want;
  return true;
}

}  // namespace

// --- default file access ---------------------------------------------------------------

void* default_fileop_c::open(const char* name) {
  plat::File file;
  std::uint32_t length = 0;
  if (!open_disk_file(name, file, length)) return nullptr;
  void* mem = mem_alloc_hook(sizeof(byte_buffer));
  if (!mem) return nullptr;
  auto* buf = new (mem) byte_buffer();
  // An empty file skips this block and still yields a non-null handle, which sets it apart from a
  // failed open.
  if (length) {
    buf->data = static_cast<std::uint8_t*>(mem_alloc_hook(length));
    buf->capacity = buf->data ? length : 0;
    // A file that changed size or failed while being read is not handed out as if it
    // had been read whole.
    if (!buf->data || !read_all(file, buf->data, length)) {
      close(buf);
      return nullptr;
    }
    buf->size = length;
  }
  return buf;
}

void default_fileop_c::close(void* handle) {
  if (!handle) return;
  auto* buf = static_cast<byte_buffer*>(handle);
  byte_buffer_free(*buf);
  mem_free_hook(buf);
}

int default_fileop_c::size(void* handle) {
  return handle ? int(static_cast<byte_buffer*>(handle)->size) : 0;
}

const std::uint8_t* default_fileop_c::buffer(void* handle) {
  if (!handle) return nullptr;
  auto* buf = static_cast<byte_buffer*>(handle);
  return buf->size ? buf->data : nullptr;
}

servfile_c* create_default_file_access() { return new default_fileop_c(); }

// The virtual destructor makes delete use the dynamic class's operator delete, which for
// default_fileop_c is the one that calls mem_free_hook.
void destroy_file_access(servfile_c* obj) { delete obj; }

// --- whole files -----------------------------------------------------------------------

bool load_file(const char* name, byte_buffer& out) {
  servfile_c* fa = file_access;
  if (!fa) return false;
  void* h = fa->open(name);
  if (!h) return false;
  const int n = fa->size(h);
  const std::uint32_t len = n > 0 ? std::uint32_t(n) : 0;
  if (!reserve(out, len, len)) {
    fa->close(h);
    return false;
  }
  // The copy has to happen before close, because the contents pointer is valid only while the
  // handle is open.
  const std::uint8_t* src = fa->buffer(h);
  if (len && src) std::memcpy(out.data, src, len);
  out.size = len;
  fa->close(h);
  return true;
}

bool read_disk_file(const char* name, byte_buffer& out) {
  plat::File file;
  std::uint32_t length = 0;
  if (!open_disk_file(name, file, length)) return false;
  if (!reserve(out, length + 2, length + 1026)) return false;
  // Set before the read, so a failed read returns false with out already resized and its old
  // contents overwritten or partly so.
  out.size = length + 2;
  const bool whole = read_all(file, out.data, length);
  out.data[length] = 0;
  out.data[length + 1] = 0;
  return whole;
}

// Sets bit n, lowest bit first within each byte, growing b as needed. For n = 17, need is 3 and
// the mask 0x02 goes into byte 2; an empty buffer would get a capacity of 7. Bytes between the old
// size and need are zeroed, since spare capacity may hold anything. If growing fails, b stays as
// it was and the bit is not set.
void byte_buffer::set_bit(byte_buffer& b, std::uint32_t n) {
  const std::uint32_t need = n / 8 + 1;
  if (b.size < need) {
    if (b.capacity < need) {
      void* p = mem_realloc_hook(b.data, need + 4);
      if (!p) return;
      b.data = static_cast<std::uint8_t*>(p);
      b.capacity = need + 4;
    }
    std::memset(b.data + b.size, 0, need - b.size);
    b.size = need;
  }
  b.data[n / 8] |= std::uint8_t(1u << (n % 8));
}

// --- streams ---------------------------------------------------------------------------

stream_input_file_c::stream_input_file_c(string_c name) {
  byte_buffer loaded;
  if (load_file(name, loaded)) {
    if (loaded.size > 4 && std::memcmp(loaded.data, "slcb", 4) == 0) {
      unpack_slcb(loaded.data, loaded.size, contents_);
      byte_buffer_free(loaded);
    } else {
      contents_ = loaded;  // the loaded bytes become the contents as they are
      // Drops the second reference to the block, so the final byte_buffer_free does not release
      // what contents_ now owns.
      loaded = byte_buffer();
    }
  }
  byte_buffer_free(loaded);
}

stream_input_file_c::stream_input_file_c(const wstring_c& name)
    : stream_input_file_c(string_c::from_wide(name.c_str())) {}

stream_input_file_c::~stream_input_file_c() { byte_buffer_free(contents_); }

int stream_input_file_c::read(void* buffer, unsigned n) {
  // The subtraction is unsigned, so position_ must not pass contents_.size. With 10 bytes held and
  // position_ at 8, asking for 5 copies 2, and the next call returns 0.
  const std::uint32_t left = contents_.size - std::uint32_t(position_);
  const std::uint32_t k = std::min<std::uint32_t>(n, left);
  if (k) std::memcpy(buffer, contents_.data + position_, k);
  position_ += int(k);
  return int(k);
}

int stream_input_memory_c::read(void* buffer, unsigned n) {
  const std::size_t k = std::min<std::size_t>(n, size_ - position_);
  if (k) std::memcpy(buffer, data_ + position_, k);
  position_ += k;
  return int(k);
}

// --- switches --------------------------------------------------------------------------

namespace {

template <class Ch>
bool parse_bool_units(const Ch* s, int n) {
  if (n == 1 && s[0] == Ch('1')) return true;
  // Lower-case ASCII copy; other units never match the words below.
  auto lower = [&](int i) -> char {
    const Ch c = s[i];
    if (c >= Ch('A') && c <= Ch('Z')) return char(c - Ch('A') + 'a');
    // Going through the unsigned type keeps a negative char from passing the test below 0x80. The
    // range check comes before narrowing, so a wide unit such as 0x0174, whose low byte is 't',
    // cannot match a letter.
    const auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Ch>>(c));
    return u < 0x80 ? char(u) : '\x01';
  };
  auto is = [&](const char* word, bool prefix) {
    const int len = int(std::strlen(word));
    // The length test comes first so that lower() never indexes past n. "Enabled" matches by
    // prefix, "one" fails against "on", and empty text matches nothing.
    if (n < len || (!prefix && n != len)) return false;
    for (int i = 0; i < len; ++i)
      if (lower(i) != word[i]) return false;
    return true;
  };
  return is("true", false) || is("on", false) || is("enable", true) || is("yes", true);
}

}  // namespace

bool parse_bool(const string_c& text) { return parse_bool_units(text.c_str(), text.length()); }
bool parse_bool(const wstring_c& text) { return parse_bool_units(text.c_str(), text.length()); }

}  // namespace servlib
