#include "core/storage/storage.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <cstring>
#include <string>

#include "core/memory/pools.h"
#include "core/storage/parse.h"
#include "platform/text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ORV_ASAN 1
#endif
#ifdef ORV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace servlib {

storage_extension_fn storage_extension_hook = nullptr;

namespace {

// Nesting depth of the folder being read on this thread.
thread_local int t_read_depth = 0;

// Names met while a tree is read. The folders of a tree repeat a few field names over
// and over, so a short name is looked up here by its bytes and shares the body of the
// equal name read before instead of taking a body of its own. Lives on the heap for the
// outermost folder read; its references go with it.
struct name_cache_s {
  static constexpr int kSlots = 256;
  static constexpr std::uint32_t kLongest = 48;
  string_c slot[kSlots];

  // The body of the name of n bytes (0 < n <= kLongest), shared when it was met before.
  // The eight bytes at bytes[0] must be readable whatever n is.
  const string_c& share(const char* bytes, std::uint32_t n) {
    std::uint64_t head;
    std::memcpy(&head, bytes, 8);
    if (n < 8) head &= (std::uint64_t{1} << (8 * n)) - 1;
    std::uint64_t h = head ^ n;
    if (n > 8) {
      std::uint64_t tail;
      std::memcpy(&tail, bytes + n - 8, 8);
      h ^= tail * 0xC2B2AE3D27D4EB4Full;
    }
    string_c& known = slot[(h * 0x9E3779B97F4A7C15ull) >> 56];
    if (!same(known, bytes, n, head)) known = string_c(bytes, int(n));
    return known;
  }

 private:
  // Whether the slot holds the name; head is the name's first eight bytes, zero-filled
  // past a shorter name. A body of length n >= 1 holds at least 16 bytes.
  static bool same(const string_c& known, const char* bytes, std::uint32_t n, std::uint64_t head) {
    if (known.length() != int(n)) return false;
    if (n > 8) return std::memcmp(known.c_str(), bytes, n) == 0;
    std::uint64_t k;
    std::memcpy(&k, known.c_str(), 8);
    if (n < 8) k &= (std::uint64_t{1} << (8 * n)) - 1;
    return k == head;
  }
};
thread_local name_cache_s* t_names = nullptr;

// Makes the cache for the outermost folder read on this thread, and drops it after.
class name_scope_s {
 public:
  name_scope_s() {
    if (!t_names) {
      own_ = std::make_unique<name_cache_s>();
      t_names = own_.get();
    }
  }
  ~name_scope_s() {
    if (own_) t_names = nullptr;
  }
  name_scope_s(const name_scope_s&) = delete;
  name_scope_s& operator=(const name_scope_s&) = delete;

 private:
  std::unique_ptr<name_cache_s> own_;
};

bool read_exact(stream_input_c& in, void* dst, std::uint32_t n) {
  return n == 0 || in.read(dst, n) == int(n);
}

bool read_u32(stream_input_c& in, std::uint32_t& v) {
  std::uint8_t b[4];
  if (in.read(b, 4) != 4) return false;
  std::memcpy(&v, b, 4);  // the format is little-endian, as is the host
  return true;
}

void write_u32(stream_output_c& out, std::uint32_t v) { out.write(&v, 4); }

// Whether n more bytes can still come from the stream.
bool available(stream_input_c& in, std::uint64_t n) {
  const std::int64_t left = in.remaining();
  return left >= 0 && n <= std::uint64_t(left);
}

template <class T>
T* new_item() {
  return new (std::nothrow) T();
}

template <class Ch>
std::uint32_t text_memory(const basic_pooled_string<Ch>& s) {
  return s.is_null() ? 0 : 12 + std::uint32_t(s.capacity()) * sizeof(Ch);
}

string_c decimal_text(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return string_c(buf, int(r.ptr - buf));
}

wstring_c widen_ascii(const string_c& s) {
  const int n = s.length();
  std::u16string w(std::size_t(n), u'\0');
  for (int i = 0; i < n; ++i) w[std::size_t(i)] = char16_t(static_cast<unsigned char>(s[i]));
  return wstring_c(w.data(), n);
}

string_c fixed_text(double v) {
  string_c s;
  s.append_double(v);
  return s;
}

std::string_view view_of(const string_c& s) { return s.view(); }
std::u16string_view view_of(const wstring_c& s) { return s.view(); }

// Reads a text value of n units after its u32 count.
template <class Ch>
bool read_text(stream_input_c& in, basic_pooled_string<Ch>& value) {
  std::uint32_t n = 0;
  if (!read_u32(in, n)) return false;
  value.release();
  if (n == 0) return true;
  if (!available(in, std::uint64_t(n) * sizeof(Ch)) || n > 0x7FFFFFFFu / sizeof(Ch)) return false;
  value.resize(n);
  Ch* p = value.make_writable();
  if (!p || !read_exact(in, p, n * std::uint32_t(sizeof(Ch)))) {
    value.release();
    return false;
  }
  return true;
}

template <class Ch>
void write_text(stream_output_c& out, const basic_pooled_string<Ch>& value) {
  const std::uint32_t n = std::uint32_t(value.length());
  write_u32(out, n);
  if (n) out.write(value.c_str(), n * std::uint32_t(sizeof(Ch)));
}

template <class S>
bool same_text(const S& a, const S& b) {
  return a.get_body() == b.get_body() || a.equals_chars(b.length(), b.c_str());
}

// Name of a child as bytes (null name = empty).
inline std::string_view name_view(const storage_item_base_c* item) { return item->name.view(); }

}  // namespace

// --- base ------------------------------------------------------------------------------

void* storage_item_base_c::operator new(std::size_t n) {
  void* p = item_pool ? item_pool->alloc(n) : nullptr;
  if (!p) throw std::bad_alloc();
  return p;
}

void* storage_item_base_c::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return item_pool ? item_pool->alloc(n) : nullptr;
}

namespace {

// Items and small blobs made by a tree read are cut in order from slabs: blocks of
// kSlabBytes from item_pool. Like a pool block, each piece has a 4-byte word in front of
// it; a piece's word holds kSlabPiece | the piece's offset in its slab (a pool block's
// word is at most 18, so the two never meet). A slab's first word counts the pieces in
// use, plus one while a read still cuts from it; the slab goes back to item_pool with its
// last piece. Counts change under item_pool's lock, so pieces of one slab may end up in
// trees on different threads.
constexpr std::uint32_t kSlabPiece = 0x80000000u;
constexpr std::size_t kSlabBytes = 16384;
// Blobs up to this size are cut from the slab; larger ones take a block of their own.
constexpr std::size_t kSlabBlob = 256;

inline std::uint32_t& word_before(void* p) { return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(p) - 4); }
inline std::uint32_t& slab_live(char* slab) { return *reinterpret_cast<std::uint32_t*>(slab); }

// Drops one count of the slab; the last goes back to item_pool. item_pool's lock held.
inline void drop_slab(char* slab) {
  if (--slab_live(slab) == 0) item_pool->free(slab);
}

// Blobs larger than item_pool's biggest bin would take a block of the process heap each,
// given back on free: the next tree read of the same file would fault every page of its
// blobs in again. They take kept blocks instead: a large item_pool block whose first 8
// bytes hold its capacity, with the blob's bytes at kKeptData behind a word of kKeptBlock
// (neither a pool word nor a slab piece's). A freed kept block waits in kept_blocks_s for
// a blob of its size class, up to kKeptLimit bytes in all; beyond that it goes back.
constexpr std::uint32_t kKeptBlock = 0x40000000u;
constexpr std::size_t kKeptData = 16;
constexpr std::size_t kKeptLimit = std::size_t{256} << 20;

// Capacity of a kept block for n bytes: n rounded up to an eighth of its highest power of
// two, so blobs of about one size share blocks and at most an eighth more is taken.
inline std::size_t kept_capacity(std::size_t n) {
  const int top = 63 - __builtin_clzll(std::uint64_t(n));
  const std::size_t step = std::size_t{1} << (top - 3);
  return (n + step - 1) & ~(step - 1);
}

// A waiting block is poisoned for AddressSanitizer past its capacity word, so a blob
// used after its free is still reported although its block was not given back.
inline void kept_waiting(char* b, std::size_t capacity, bool waiting) {
#ifdef ORV_ASAN
  if (waiting)
    ASAN_POISON_MEMORY_REGION(b + 8, capacity + kKeptData - 8);
  else
    ASAN_UNPOISON_MEMORY_REGION(b + 8, capacity + kKeptData - 8);
#else
  static_cast<void>(b), static_cast<void>(capacity), static_cast<void>(waiting);
#endif
}

// Freed kept blocks. Plain data (no destructor): blocks still here at exit stay reachable.
struct kept_blocks_s {
  static constexpr int kSlots = 256;
  std::mutex lock;
  char* block[kSlots] = {};
  int count = 0;
  std::size_t bytes = 0;

  // A waiting block of this capacity, or null.
  char* take(std::size_t capacity) {
    const std::lock_guard<std::mutex> held(lock);
    for (int i = count - 1; i >= 0; --i) {
      if (kept_size(block[i]) != capacity) continue;
      char* b = block[i];
      block[i] = block[--count];
      bytes -= capacity;
      kept_waiting(b, capacity, false);
      return b;
    }
    return nullptr;
  }
  // Whether the block now waits here; false when the limit would be passed.
  bool keep(char* b) {
    const std::size_t capacity = kept_size(b);
    const std::lock_guard<std::mutex> held(lock);
    if (count == kSlots || bytes + capacity > kKeptLimit) return false;
    block[count++] = b;
    bytes += capacity;
    kept_waiting(b, capacity, true);
    return true;
  }
  // Takes every waiting block out: count of them into out (room for kSlots).
  int take_all(char** out) {
    const std::lock_guard<std::mutex> held(lock);
    const int n = count;
    std::memcpy(out, block, sizeof(char*) * std::size_t(n));
    for (int i = 0; i < n; ++i) kept_waiting(out[i], kept_size(out[i]), false);
    count = 0;
    bytes = 0;
    return n;
  }
  static std::size_t kept_size(const char* b) {
    std::uint64_t c;
    std::memcpy(&c, b, 8);
    return std::size_t(c);
  }
};
constinit kept_blocks_s g_kept;

// n bytes for a blob: a kept block when n is above item_pool's bins, else a pool block.
// Null when item_pool is out.
void* blob_memory(std::size_t n) {
  if (mem_pool_c::bin_of(n) >= 0) return item_pool->alloc(n);
  const std::size_t capacity = kept_capacity(n);
  char* b = g_kept.take(capacity);
  if (!b) {
    b = static_cast<char*>(item_pool->alloc(capacity + kKeptData));
    if (!b) return nullptr;
    const std::uint64_t c = capacity;
    std::memcpy(b, &c, 8);
  }
  word_before(b + kKeptData) = kKeptBlock;
  return b + kKeptData;
}

// Gives back item memory: a slab piece, a kept block or a block of item_pool.
void free_item_memory(void* p) {
  const std::uint32_t word = word_before(p);
  if (word == kKeptBlock) {
    char* b = static_cast<char*>(p) - kKeptData;
    if (!g_kept.keep(b)) item_pool->free(b);
    return;
  }
  if (!(word & kSlabPiece)) {
    item_pool->free(p);
    return;
  }
  const mem_pool_c::hold_s held(item_pool);
  drop_slab(static_cast<char*>(p) - (word & ~kSlabPiece));
}

}  // namespace

void release_kept_blobs() {
  char* blocks[kept_blocks_s::kSlots];
  const int n = g_kept.take_all(blocks);
  for (int i = 0; i < n; ++i) item_pool->free(blocks[i]);
}

void storage_item_base_c::operator delete(void* p) noexcept {
  if (p) free_item_memory(p);
}

std::uint32_t storage_item_base_c::name_hash(bool with_name) const {
  return with_name ? storage_crc(name.c_str(), std::size_t(name.length())) : 0;
}

std::uint32_t storage_item_base_c::leaf_hash(bool with_name, const void* value, std::size_t n) const {
  const std::uint32_t words[2] = {name_hash(with_name), storage_crc(value, n)};
  return storage_crc(words, sizeof words);
}

std::uint32_t storage_item_base_c::memory_size() const { return 8 + name_memory(); }

std::uint32_t storage_item_base_c::name_memory() const { return text_memory(name); }

bool storage_item_base_c::write_name(stream_output_c& out, std::uint32_t flags) const {
  if (!(flags & STORAGE_RECORD_UNNAMED)) write_string(out, name);
  return true;
}

bool storage_item_base_c::read_name(stream_input_c& in, std::uint32_t flags) {
  if (flags & STORAGE_RECORD_UNNAMED) return true;
  return read_string(in, name);
}

void write_string(stream_output_c& out, const string_c& s) { write_text(out, s); }

namespace {

// A name field after its length word; the checks and results of read_string.
bool read_string_body(stream_input_c& in, string_c& s, std::uint32_t n) {
  s.release();
  if (n == 0) return true;
  // A name longer than any real one, or longer than the input, is damage: refused.
  if (n > kStorageMaxName || !available(in, n)) return false;
  name_cache_s* cache = t_names;
  if (cache && n <= name_cache_s::kLongest) {
    char bytes[name_cache_s::kLongest] = {};
    if (!read_exact(in, bytes, n)) return false;
    s = cache->share(bytes, n);
    return true;
  }
  s.resize(n);
  char* p = s.make_writable();
  if (!p || !read_exact(in, p, n)) {
    s.release();
    return false;
  }
  return true;
}

}  // namespace

bool read_string(stream_input_c& in, string_c& s) {
  std::uint32_t n = 0;
  if (!read_u32(in, n)) return false;
  return read_string_body(in, s, n & 0x7FFFFFFFu);
}

// --- scalar leaves ---------------------------------------------------------------------

template <class T>
bool storage_value_c<T>::write(stream_output_c& out, std::uint32_t flags) const {
  write_name(out, flags);
  out.write(&value, sizeof(T));
  return true;
}

template <class T>
bool storage_value_c<T>::read(stream_input_c& in, std::uint32_t flags) {
  if (!read_name(in, flags)) return false;
  T v{};
  if (!read_exact(in, &v, sizeof(T))) return false;
  value = v;
  return true;
}

template class storage_value_c<std::int32_t>;
template class storage_value_c<std::uint32_t>;
template class storage_value_c<float>;
template class storage_value_c<double>;

template <class T>
static storage_item_base_c* clone_value(const T& src) {
  T* c = new_item<T>();
  if (!c) return nullptr;
  c->name = src.name;
  c->value = src.value;
  return c;
}

storage_item_base_c* storage_int_c::clone() const { return clone_value(*this); }
storage_item_base_c* storage_uint_c::clone() const { return clone_value(*this); }
storage_item_base_c* storage_float_c::clone() const { return clone_value(*this); }
storage_item_base_c* storage_double_c::clone() const { return clone_value(*this); }

string_c storage_int_c::get_str() const { return decimal_text(value); }
wstring_c storage_int_c::get_wstr() const { return widen_ascii(get_str()); }
string_c storage_uint_c::get_str() const { return decimal_text(value); }
wstring_c storage_uint_c::get_wstr() const { return widen_ascii(get_str()); }
string_c storage_float_c::get_str() const { return fixed_text(value); }
wstring_c storage_float_c::get_wstr() const { return widen_ascii(get_str()); }
string_c storage_double_c::get_str() const { return fixed_text(value); }
wstring_c storage_double_c::get_wstr() const { return widen_ascii(get_str()); }

std::int32_t storage_float_c::get_int(std::int32_t) const { return round_to_int32(value); }
std::int32_t storage_double_c::get_int(std::int32_t) const { return round_to_int32(value); }
std::int64_t storage_double_c::get_int64(std::int64_t) const { return trunc_to_int64(value); }

// --- text leaves -----------------------------------------------------------------------

#define ORV_TEXT_LEAF(CLS)                                                                     \
  bool CLS::write(stream_output_c& out, std::uint32_t flags) const {                          \
    write_name(out, flags);                                                                   \
    write_text(out, value);                                                                   \
    return true;                                                                              \
  }                                                                                           \
  bool CLS::read(stream_input_c& in, std::uint32_t flags) {                                   \
    return read_name(in, flags) && read_text(in, value);                                      \
  }                                                                                           \
  storage_item_base_c* CLS::clone() const {                                                   \
    CLS* c = new_item<CLS>();                                                                 \
    if (!c) return nullptr;                                                                   \
    c->name = name;                                                                           \
    c->value = value;                                                                         \
    return c;                                                                                 \
  }                                                                                           \
  std::uint32_t CLS::hash(bool with_name) const {                                             \
    return leaf_hash(with_name, value.c_str(), std::size_t(value.length()) * sizeof(value[0])); \
  }                                                                                           \
  void CLS::assign(const storage_item_base_c& other) { value = static_cast<const CLS&>(other).value; } \
  std::uint32_t CLS::memory_size() const { return 12 + name_memory() + text_memory(value); }  \
  std::int32_t CLS::get_int(std::int32_t def) const {                                         \
    std::int32_t v = def;                                                                     \
    return parse_int(view_of(value), v) ? v : def;                                            \
  }                                                                                           \
  std::uint32_t CLS::get_uint() const {                                                       \
    std::uint32_t v = 0;                                                                      \
    return parse_uint(view_of(value), v) ? v : 0;                                             \
  }                                                                                           \
  std::int64_t CLS::get_int64(std::int64_t def) const {                                       \
    std::int64_t v = def;                                                                     \
    return parse_int64(view_of(value), v) ? v : def;                                          \
  }                                                                                           \
  std::uint64_t CLS::get_uint64(std::uint64_t def) const {                                    \
    std::uint64_t v = def;                                                                    \
    return parse_uint64(view_of(value), v) ? v : def;                                         \
  }                                                                                           \
  float CLS::get_float() const { return text_to_float(view_of(value)); }                      \
  double CLS::get_double() const { return text_to_double(view_of(value)); }                   \
  bool CLS::equals(const storage_item_base_c& other) const {                                  \
    return other.type() == type() && same_text(value, static_cast<const CLS&>(other).value);  \
  }

ORV_TEXT_LEAF(storage_str_c)
ORV_TEXT_LEAF(storage_wstr_c)
#undef ORV_TEXT_LEAF

wstring_c storage_str_c::get_wstr() const {
  return value.is_null() ? wstring_c() : value.toWide();
}

string_c storage_wstr_c::get_str() const {
  if (value.is_null()) return string_c();
  std::string out;
  plat::utf16ToCp1251(value.view(), out, '?');
  return string_c(out.data(), int(out.size()));
}

// --- blob ------------------------------------------------------------------------------

void storage_file_c::reset() {
  if (data) free_item_memory(data);
  data = nullptr;
  size = 0;
}

bool storage_file_c::set(const void* bytes, std::uint32_t n) {
  // The new bytes are copied before the old block goes: they may lie inside it.
  std::uint8_t* fresh = n ? static_cast<std::uint8_t*>(blob_memory(n)) : nullptr;
  if (fresh) std::memcpy(fresh, bytes, n);
  reset();
  if (n == 0) return true;
  if (!fresh) return false;
  data = fresh;
  size = n;
  return true;
}

bool storage_file_c::write(stream_output_c& out, std::uint32_t flags) const {
  write_name(out, flags);
  write_u32(out, size);
  if (size) out.write(data, size);
  return true;
}

bool storage_file_c::read(stream_input_c& in, std::uint32_t flags) {
  if (!read_name(in, flags)) return false;
  std::uint32_t n = 0;
  if (!read_u32(in, n)) return false;
  reset();
  if (n == 0) return true;
  if (n >= kStorageMaxBlob || !available(in, n)) return false;
  data = static_cast<std::uint8_t*>(blob_memory(n));
  if (!data) return false;
  size = n;
  if (!read_exact(in, data, n)) {
    reset();
    return false;
  }
  return true;
}

storage_item_base_c* storage_file_c::clone() const {
  storage_file_c* c = new_item<storage_file_c>();
  if (!c) return nullptr;
  c->name = name;
  if (!c->set(data, size)) {
    delete c;
    return nullptr;
  }
  return c;
}

std::uint32_t storage_file_c::hash(bool with_name) const { return leaf_hash(with_name, data, size); }

void storage_file_c::assign(const storage_item_base_c& other) {
  const auto& o = static_cast<const storage_file_c&>(other);
  if (&o != this) set(o.data, o.size);
}

std::uint32_t storage_file_c::memory_size() const { return 16 + name_memory() + size; }

std::int64_t storage_file_c::get_int64(std::int64_t def) const {
  if (size != 8) return def;
  std::int64_t v;
  std::memcpy(&v, data, 8);
  return v;
}

std::uint64_t storage_file_c::get_uint64(std::uint64_t def) const {
  return size == 8 ? std::uint64_t(get_int64(0)) : def;
}

float storage_file_c::get_float() const {
  if (size != 4) return 0.0f;
  float v;
  std::memcpy(&v, data, 4);
  return v;
}

bool storage_file_c::equals(const storage_item_base_c& other) const {
  if (other.type() != STORAGE_FILE) return false;
  const auto& o = static_cast<const storage_file_c&>(other);
  return o.size == size && (size == 0 || std::memcmp(o.data, data, size) == 0);
}

storage_file_c* storage_file_c::createColor(const float rgb[3], storage_folder_c& folder) {
  storage_file_c* c = new_item<storage_file_c>();
  if (!c) return nullptr;
  c->name = string_c("c");
  if (!c->set(rgb, 12)) {
    delete c;
    return nullptr;
  }
  folder.add(c);
  return c;
}

// --- folder ----------------------------------------------------------------------------

storage_folder_c::storage_folder_c() : children(2) {}

storage_folder_c::storage_folder_c(child_room_s room) : children(room.n) {}

storage_folder_c::storage_folder_c(const char* folderName) : children(2) {
  if (folderName && *folderName) name = string_c(folderName);
}

namespace {

// Destroys the children last first, as clearOwnedPointers does, holding the pools they
// go back to for runs of them (bounded, so other threads are not kept waiting by a large
// folder), in the holders' order.
void destroy_children(ptr_array_c<storage_item_base_c, ptr_growth::pow2>& children) {
  for (std::uint32_t i = children.count(); i > 0;) {
    const mem_pool_c::hold_s items(item_pool);
    const mem_pool_c::hold_s arrays(array_pool);
    const mem_pool_c::hold_s strings(string_pool);
    for (std::uint32_t run = 0; run < 256 && i > 0; ++run) {
      storage_item_base_c* p = children[--i];
      children[i] = nullptr;
      if (!p) continue;
      // A slab piece is a built-in kind a read made in place: destroyed, and its count
      // dropped under the item_pool lock held here.
      const std::uint32_t word = word_before(p);
      if (word & kSlabPiece) {
        p->~storage_item_base_c();
        drop_slab(reinterpret_cast<char*>(p) - (word & ~kSlabPiece));
      } else {
        delete p;
      }
    }
  }
  children.reset_count();
}

}  // namespace

storage_folder_c::~storage_folder_c() { destroy_children(children); }

void storage_folder_c::clear() { destroy_children(children); }

bool storage_folder_c::write(stream_output_c& out, std::uint32_t recordFlags) const {
  const std::uint32_t n = children.count();
  bool unnamed = true;
  for (std::uint32_t i = 0; i < n && unnamed; ++i) unnamed = children[i]->name.empty();
  std::uint32_t f = (flags | STORAGE_HAS_CHILDREN) & ~STORAGE_UNNAMED_CHILDREN;
  if (unnamed) f |= STORAGE_UNNAMED_CHILDREN;
  write_u32(out, f);
  write_name(out, recordFlags);
  write_u32(out, n);
  for (std::uint32_t i = 0; i < n; ++i) write_u32(out, std::uint32_t(children[i]->type()));
  const std::uint32_t childFlags = unnamed ? STORAGE_RECORD_UNNAMED : 0;
  for (std::uint32_t i = 0; i < n; ++i) children[i]->write(out, childFlags);
  return true;
}

namespace {

// The three pools a tree read takes from, held by the outermost read in the holders'
// order (item, array, string) and let go every kRun items, so that other threads wait at
// most one run.
class read_run_s {
 public:
  static constexpr int kRun = 256;
  read_run_s() : items_(item_pool), arrays_(array_pool), strings_(string_pool) {}
  read_run_s(const read_run_s&) = delete;
  read_run_s& operator=(const read_run_s&) = delete;

  // Counts n items read; the pools are let go for a moment after every kRun or so.
  void step(int n = 1) {
    count_ += n;
    if (count_ < kRun) return;
    count_ = 0;
    suspend();
    resume();
  }
  void suspend() {
    strings_.suspend();
    arrays_.suspend();
    items_.suspend();
  }
  void resume() {
    items_.resume();
    arrays_.resume();
    strings_.resume();
  }
  ~read_run_s() {
    if (slab_) drop_slab(slab_);
  }

  // A piece of n bytes (0 < n <= kSlabBlob) on a 16-byte boundary, cut from the run's
  // slab; null when item_pool is out. The pools must be held (not suspended).
  void* cut(std::size_t n) {
    std::size_t at = (used_ + 4 + 15) & ~std::size_t{15};
    if (at + n > kSlabBytes) {
      if (!fresh_slab()) return nullptr;
      at = 16;
    }
    used_ = at + n;
    ++slab_live(slab_);
    char* piece = slab_ + at;
    word_before(piece) = kSlabPiece | std::uint32_t(at);
    return piece;
  }

  // Where the items of one folder are made: base is the slab (or block) whose first word
  // counts them, at the next item's place.
  struct room_s {
    char* base = nullptr;
    char* at = nullptr;
  };

  // Room for count items of bytes in all (piece_bytes of each), in the run's slab, or in
  // a block of their own when they would fill more than a slab; the live count is raised
  // by count at once. False when item_pool is out.
  bool room(std::size_t bytes, std::uint32_t count, room_s& r) {
    if (count == 0) return true;
    used_ = (used_ + 7) & ~std::size_t{7};
    if (used_ + bytes > kSlabBytes) {
      if (bytes > kSlabBytes - 8) {
        if (bytes > 0x7FFFFFF0u) return false;
        char* own = static_cast<char*>(item_pool->alloc(bytes + 8));
        if (!own) return false;
        slab_live(own) = count;
        r = {own, own + 8};
        return true;
      }
      if (!fresh_slab()) return false;
    }
    r = {slab_, slab_ + used_};
    used_ += bytes;
    slab_live(slab_) += count;
    return true;
  }

  // Bytes an item of a built-in kind takes in a room: its word, aligned to 8, then itself.
  static std::size_t piece_bytes(std::uint32_t code) {
    switch (code) {
      case STORAGE_FILE: return 8 + sizeof(storage_file_c);
      case STORAGE_FOLDER: return 8 + sizeof(storage_folder_c);
      case STORAGE_WSTR: return 8 + sizeof(storage_wstr_c);
      case STORAGE_STR: return 8 + sizeof(storage_str_c);
      case STORAGE_INT: return 8 + sizeof(storage_int_c);
      case STORAGE_UINT: return 8 + sizeof(storage_uint_c);
      case STORAGE_FLOAT: return 8 + sizeof(storage_float_c);
      default: return 8 + sizeof(storage_double_c);
    }
  }

  // An empty item of a built-in kind (code <= STORAGE_DOUBLE) made at the room's cursor,
  // as create_storage_item makes it; the cursor moves past it. A folder gets a child list
  // of folderRoom (0: its read sizes the list).
  static storage_item_base_c* make(std::uint32_t code, room_s& at, std::uint32_t folderRoom) {
    switch (code) {
      case STORAGE_FILE: return place<storage_file_c>(at);
      case STORAGE_FOLDER: return place<storage_folder_c>(at, storage_folder_c::child_room_s{folderRoom});
      case STORAGE_WSTR: return place<storage_wstr_c>(at);
      case STORAGE_STR: return place<storage_str_c>(at);
      case STORAGE_INT: return place<storage_int_c>(at);
      case STORAGE_UINT: return place<storage_uint_c>(at);
      case STORAGE_FLOAT: return place<storage_float_c>(at);
      default: return place<storage_double_c>(at);
    }
  }

  // An item of kind T made at the room's cursor; the cursor moves past it.
  template <class T, class... A>
  static T* place(room_s& r, A... args) {
    static_assert(alignof(T) <= 8 && sizeof(T) % 8 == 0);
    char* const item = r.at + 8;
    word_before(item) = kSlabPiece | std::uint32_t(item - r.base);
    r.at = item + sizeof(T);
    return ::new (item) T(args...);
  }

  // The names the fields at the first kGuesses places of the last folder read at a depth
  // (modulo kDepths) had: the guesses for the next folder's fields.
  static constexpr std::uint32_t kGuesses = 16;
  static constexpr int kDepths = 8;
  string_c* guesses(int depth) { return guesses_[depth & (kDepths - 1)]; }

 private:
  bool fresh_slab() {
    char* fresh = static_cast<char*>(item_pool->alloc(kSlabBytes));
    if (!fresh) return false;
    if (slab_) drop_slab(slab_);
    slab_ = fresh;
    slab_live(slab_) = 1;  // the run's own count
    used_ = 8;
    return true;
  }

  mem_pool_c::hold_s items_, arrays_, strings_;
  string_c guesses_[kDepths][kGuesses];  // released while the pools are still held
  int count_ = 0;
  char* slab_ = nullptr;
  std::size_t used_ = kSlabBytes;
};

// Reads records straight from the bytes a stream holds in memory, with the checks,
// refusals and results of the items' own read functions: a short input is used up (as
// a stream's short read uses it up) and refused; a count the input cannot hold is
// refused before anything is taken.
class span_reader_s {
 public:
  span_reader_s(stream_input_c& in, read_run_s& run) : in_(in), run_(run) { fetch(); }
  span_reader_s(const span_reader_s&) = delete;
  span_reader_s& operator=(const span_reader_s&) = delete;
  ~span_reader_s() { commit(); }

  // Reads a folder record into f; a folder this read made has a guess for its name.
  bool folder(storage_folder_c& f, std::uint32_t recordFlags, string_c* guess = nullptr);

 private:
  static constexpr std::size_t kForeign = ~std::size_t{0};
  // The children of a folder (from its n codes on) that has kinds made elsewhere, or when
  // item_pool is out: every child made first, then each read.
  bool made_first(storage_folder_c& f, const std::uint8_t* codes, std::uint32_t n);
  std::size_t left() const { return std::size_t(end_ - p_); }
  void commit() {
    in_.skip(std::size_t(p_ - base_));
    base_ = p_;
  }
  void fetch() {
    std::size_t n = 0;
    base_ = p_ = in_.unread(n);
    end_ = p_ + n;
  }
  bool take(void* dst, std::size_t n) {
    if (n > left()) {
      p_ = end_;
      return false;
    }
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }
  bool u32(std::uint32_t& v) { return take(&v, 4); }

  // A name field; a short one is shared through the name cache unless cached is false.
  bool name(string_c& s, bool cached = true) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    n &= 0x7FFFFFFFu;
    s.release();
    if (n == 0) return true;
    if (n > kStorageMaxName || n > left()) return false;
    const char* bytes = reinterpret_cast<const char*>(p_);
    if (cached && t_names && n <= name_cache_s::kLongest) {
      if (left() >= 8) {
        s = t_names->share(bytes, n);
      } else {
        char padded[name_cache_s::kLongest] = {};
        std::memcpy(padded, bytes, n);
        s = t_names->share(padded, n);
      }
    } else {
      s = string_c(bytes, int(n));
    }
    p_ += n;
    return true;
  }
  bool named(storage_item_base_c& item, std::uint32_t flags) {
    return (flags & STORAGE_RECORD_UNNAMED) || name(item.name);
  }

  template <class T>
  bool scalar(storage_value_c<T>& item, std::uint32_t flags) {
    return named(item, flags) && take(&item.value, sizeof(T));
  }

  template <class Ch>
  bool text(basic_pooled_string<Ch>& value) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    value.release();
    if (n == 0) return true;
    if (std::uint64_t(n) * sizeof(Ch) > left() || n > 0x7FFFFFFFu / sizeof(Ch)) return false;
    value = basic_pooled_string<Ch>(reinterpret_cast<const Ch*>(p_), int(n));  // copied by bytes
    p_ += std::size_t(n) * sizeof(Ch);
    return true;
  }

  bool blob(storage_file_c& item, std::uint32_t flags) { return named(item, flags) && blob_bytes(item); }
  bool blob_bytes(storage_file_c& item) {
    std::uint32_t n = 0;
    if (!u32(n)) return false;
    item.reset();
    if (n == 0) return true;
    if (n >= kStorageMaxBlob || n > left()) return false;
    item.data = static_cast<std::uint8_t*>(n <= kSlabBlob ? run_.cut(n) : blob_memory(n));
    if (!item.data) return false;
    item.size = n;
    std::memcpy(item.data, p_, n);
    p_ += n;
    return true;
  }

  // The name of an item just made (its name is null). Where the fields of a folder repeat
  // those of the folder read before it, guess holds the name its field at this place had:
  // equal bytes share its body, as the name cache would, without a look-up. Else as
  // name(), and guess keeps the result.
  [[gnu::always_inline]] bool fresh_name(string_c& s, string_c& guess) {
    if (guessed(s, guess)) return true;
    if (!name(s)) return false;
    if (shareable(s)) guess = s;
    return true;
  }
  // Whether a name read is one the name cache shares.
  static bool shareable(const string_c& s) {
    return s.length() > 0 && std::uint32_t(s.length()) <= name_cache_s::kLongest && t_names;
  }
  // Whether the name field at the cursor has guess's bytes: then s shares guess's body and
  // the cursor moves past the field.
  bool guessed(string_c& s, const string_c& guess) {
    const string_body_s* g = guess.get_body();
    if (!g || left() < 12) return false;
    std::uint32_t n;
    std::memcpy(&n, p_, 4);
    n &= 0x7FFFFFFFu;
    if (std::uint32_t(g->length) != n) return false;
    // Names in guess are 1 to name_cache_s::kLongest bytes, in a body of 16 or more.
    const char* bytes = reinterpret_cast<const char*>(p_ + 4);
    const char* known = guess.c_str();
    if (n <= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, bytes, 8);
      std::memcpy(&b, known, 8);
      if (((a ^ b) << (64 - 8 * n)) != 0) return false;
    } else if (n > left() - 4 || std::memcmp(bytes, known, n) != 0) {
      return false;
    }
    s = guess;
    p_ += 4 + n;
    return true;
  }
  [[gnu::always_inline]] bool named_fresh(storage_item_base_c& item, std::uint32_t flags, string_c& guess) {
    return (flags & STORAGE_RECORD_UNNAMED) || fresh_name(item.name, guess);
  }

  // An item of a built-in kind made in the room and read; ok tells whether it was refused.
  [[gnu::always_inline]] storage_item_base_c* made_child(std::uint32_t code, read_run_s::room_s& room, std::uint32_t flags, string_c& guess,
                                  bool& ok) {
    switch (code) {
      case STORAGE_FILE: {
        auto* item = read_run_s::place<storage_file_c>(room);
        ok = named_fresh(*item, flags, guess) && blob_bytes(*item);
        return item;
      }
      case STORAGE_FOLDER: {
        // Made with no child list: its read gives it room for its children, and at least
        // the two of a new folder whatever the read gives.
        auto* item = read_run_s::place<storage_folder_c>(room, storage_folder_c::child_room_s{0});
        ok = folder(*item, flags, &guess);
        item->children.reserve(2);
        return item;
      }
      case STORAGE_WSTR: {
        auto* item = read_run_s::place<storage_wstr_c>(room);
        ok = named_fresh(*item, flags, guess) && text(item->value);
        return item;
      }
      case STORAGE_STR: {
        auto* item = read_run_s::place<storage_str_c>(room);
        ok = named_fresh(*item, flags, guess) && text(item->value);
        return item;
      }
      case STORAGE_INT: return made_scalar<storage_int_c>(room, flags, guess, ok);
      case STORAGE_UINT: return made_scalar<storage_uint_c>(room, flags, guess, ok);
      case STORAGE_FLOAT: return made_scalar<storage_float_c>(room, flags, guess, ok);
      default: return made_scalar<storage_double_c>(room, flags, guess, ok);
    }
  }
  template <class T>
  [[gnu::always_inline]] T* made_scalar(read_run_s::room_s& room, std::uint32_t flags, string_c& guess, bool& ok) {
    T* item = read_run_s::place<T>(room);
    ok = named_fresh(*item, flags, guess) && take(&item->value, sizeof(item->value));
    return item;
  }

  // An item of a kind made elsewhere reads itself from the stream, with the pools let go
  // and no run of this reader in force (its own reads make their own).
  bool foreign(storage_item_base_c& item, std::uint32_t flags);

  bool child(storage_item_base_c& item, std::uint32_t code, std::uint32_t flags) {
    run_.step();
    switch (code) {
      case STORAGE_FILE: return blob(static_cast<storage_file_c&>(item), flags);
      case STORAGE_FOLDER: return folder(static_cast<storage_folder_c&>(item), flags);
      case STORAGE_WSTR: return named(item, flags) && text(static_cast<storage_wstr_c&>(item).value);
      case STORAGE_STR: return named(item, flags) && text(static_cast<storage_str_c&>(item).value);
      case STORAGE_INT: return scalar(static_cast<storage_int_c&>(item), flags);
      case STORAGE_UINT: return scalar(static_cast<storage_uint_c&>(item), flags);
      case STORAGE_FLOAT: return scalar(static_cast<storage_float_c&>(item), flags);
      case STORAGE_DOUBLE: return scalar(static_cast<storage_double_c&>(item), flags);
      default: return foreign(item, flags);
    }
  }

  stream_input_c& in_;
  read_run_s& run_;
  const std::uint8_t* base_ = nullptr;  // the stream's position, as of the last commit
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

thread_local read_run_s* t_run = nullptr;

bool span_reader_s::foreign(storage_item_base_c& item, std::uint32_t flags) {
  commit();
  read_run_s* const run = t_run;
  t_run = nullptr;
  run_.suspend();
  const bool ok = item.read(in_, flags);
  run_.resume();
  t_run = run;
  fetch();
  return ok;
}

bool span_reader_s::folder(storage_folder_c& f, std::uint32_t recordFlags, string_c* guess) {
  f.clear();
  if (!u32(f.flags)) {
    f.flags = 0xFFFFFFFFu;
    return false;
  }
  std::uint32_t n = 0;
  // The name of a folder this read made is shared with its guess, or else takes a body of
  // its own: folder names are often unique (a record's key), and a unique name in the
  // name cache would only push out the field names shared there. The guess takes a
  // folder's name only where it held none, so unique names do not churn it either.
  bool named = true;
  if (recordFlags & STORAGE_RECORD_UNNAMED) {
  } else if (!guess) {
    named = name(f.name);
  } else if (!guessed(f.name, *guess)) {
    named = name(f.name, false);
    if (named && guess->is_null() && shareable(f.name)) *guess = f.name;
  }
  if (!named || !u32(n)) return false;
  if (!(f.flags & STORAGE_HAS_CHILDREN)) return false;
  if (std::uint64_t(n) * 8 > left()) return false;
  if (t_read_depth >= kStorageMaxDepth) return false;
  f.children.reserve(std::max<std::uint32_t>(n, 2));
  const std::uint8_t* const codes = p_;
  p_ += std::size_t(n) * 4;
  // Children of built-in kinds only: made one by one as they are read, in room taken for
  // all of them first, so making one cannot fail. A refusal makes the rest unread, as
  // when every child is made before the first is read.
  std::size_t bytes = 0;
  for (std::uint32_t i = 0; i < n && bytes != kForeign; ++i) {
    std::uint32_t code;
    std::memcpy(&code, codes + std::size_t(i) * 4, 4);
    bytes = code <= STORAGE_DOUBLE ? bytes + read_run_s::piece_bytes(code) : kForeign;
  }
  read_run_s::room_s room;
  if (bytes == kForeign || !run_.room(bytes, n, room)) return made_first(f, codes, n);
  const std::uint32_t childFlags = (f.flags & STORAGE_UNNAMED_CHILDREN) ? STORAGE_RECORD_UNNAMED : 0;
  const name_scope_s names;
  string_c* const guesses = run_.guesses(t_read_depth);
  ++t_read_depth;
  bool ok = true;
  std::uint32_t i = 0;
  // A folder of up to a run's items counts them at once.
  const bool eachStep = n > std::uint32_t(read_run_s::kRun);
  if (!eachStep) run_.step(int(n));
  for (; i < n && ok; ++i) {
    std::uint32_t code;
    std::memcpy(&code, codes + std::size_t(i) * 4, 4);
    if (eachStep) run_.step();
    f.children.push(made_child(code, room, childFlags, guesses[i & (read_run_s::kGuesses - 1)], ok));
  }
  for (; i < n; ++i) {
    std::uint32_t code;
    std::memcpy(&code, codes + std::size_t(i) * 4, 4);
    f.children.push(read_run_s::make(code, room, 2));
  }
  --t_read_depth;
  return ok;
}

bool span_reader_s::made_first(storage_folder_c& f, const std::uint8_t* codes, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t code;
    std::memcpy(&code, codes + std::size_t(i) * 4, 4);
    storage_item_base_c* item;
    if (code <= STORAGE_DOUBLE) {
      item = create_storage_item(int(code));
    } else {
      run_.suspend();
      item = create_storage_item(int(code));
      run_.resume();
    }
    if (!item) {
      p_ = codes + std::min<std::size_t>(n, (std::size_t(i) / 256 + 1) * 256) * 4;
      return false;
    }
    f.children.push(item);
  }
  const std::uint32_t childFlags = (f.flags & STORAGE_UNNAMED_CHILDREN) ? STORAGE_RECORD_UNNAMED : 0;
  const name_scope_s names;
  ++t_read_depth;
  bool ok = true;
  for (std::uint32_t i = 0; i < n && ok; ++i) {
    std::uint32_t code;
    std::memcpy(&code, codes + std::size_t(i) * 4, 4);
    ok = child(*f.children[i], code, childFlags);
  }
  --t_read_depth;
  return ok;
}

}  // namespace

bool storage_folder_c::read(stream_input_c& in, std::uint32_t recordFlags) {
  std::size_t inMemory = 0;
  if (in.unread(inMemory)) {
    std::optional<read_run_s> own;
    if (!t_run) t_run = &own.emplace();
    bool ok;
    {
      span_reader_s reader(in, *t_run);
      ok = reader.folder(*this, recordFlags);
    }
    if (own) t_run = nullptr;
    return ok;
  }
  clear();
  if (!read_u32(in, flags)) {
    flags = 0xFFFFFFFFu;
    return false;
  }
  if (!read_name(in, recordFlags)) return false;
  std::uint32_t n = 0;
  if (!read_u32(in, n)) return false;
  if (!(flags & STORAGE_HAS_CHILDREN)) return false;
  // Every child needs its 4-byte type code and a record of at least 4 bytes: a count
  // the remaining input cannot hold is damage, refused before anything is allocated.
  if (!available(in, std::uint64_t(n) * 8)) return false;
  if (t_read_depth >= kStorageMaxDepth) return false;
  children.reserve(n);
  std::uint32_t codes[256];
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t k = std::min<std::uint32_t>(n - done, 256);
    if (!read_exact(in, codes, k * 4)) return false;
    mem_pool_c::hold_s items(item_pool);
    mem_pool_c::hold_s arrays(array_pool);  // a folder's first child list
    for (std::uint32_t i = 0; i < k; ++i) {
      storage_item_base_c* item = create_storage_item(int(codes[i]));
      if (!item) return false;
      children.push(item);
    }
    done += k;
  }
  const std::uint32_t childFlags = (flags & STORAGE_UNNAMED_CHILDREN) ? STORAGE_RECORD_UNNAMED : 0;
  const name_scope_s names;
  ++t_read_depth;
  bool ok = true;
  for (std::uint32_t i = 0; i < n && ok; ++i) ok = children[i]->read(in, childFlags);
  --t_read_depth;
  return ok;
}

storage_item_base_c* storage_folder_c::clone() const {
  storage_folder_c* c = new_item<storage_folder_c>();
  if (!c) return nullptr;
  c->name = name;
  c->flags = flags;
  c->children.reserve(children.count());
  for (std::uint32_t i = 0; i < children.count(); ++i) {
    storage_item_base_c* k = children[i]->clone();
    if (!k) {
      delete c;
      return nullptr;
    }
    c->children.push(k);
  }
  return c;
}

std::uint32_t storage_folder_c::hash(bool with_name) const {
  const std::uint32_t n = children.count();
  // flags, H_name, then each child's hash with its name, as little-endian words.
  std::vector<std::uint32_t> words(std::size_t(n) + 2);
  words[0] = flags;
  words[1] = name_hash(with_name);
  for (std::uint32_t i = 0; i < n; ++i) words[i + 2] = children[i]->hash(true);
  const std::uint32_t h = storage_crc(words.data(), words.size() * 4);
  return h;
}

void storage_folder_c::assign(const storage_item_base_c&) {
  if (error_hook) error_hook("storage_folder_c::unsupported");
}

std::uint32_t storage_folder_c::memory_size() const {
  std::uint32_t total = 24 + name_memory() + 4 * children.capacity();
  for (std::uint32_t i = 0; i < children.count(); ++i) total += children[i]->memory_size();
  return total;
}

bool storage_folder_c::equals(const storage_item_base_c& other) const {
  if (other.type() != STORAGE_FOLDER) return false;
  const auto& o = static_cast<const storage_folder_c&>(other);
  if (o.children.count() != children.count()) return false;
  for (std::uint32_t i = 0; i < children.count(); ++i)
    if (!children[i]->equals(*o.children[i])) return false;
  return true;
}

int storage_name_compare(const char* a, int aLen, const char* b, int bLen) {
  const int n = aLen < bLen ? aLen : bLen;
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return aLen == bLen ? 0 : (aLen < bLen ? -1 : 1);
}

int storage_folder_c::find(const char* childName) const {
  const std::string_view key = childName ? std::string_view(childName) : std::string_view();
  const int n = int(children.count());
  constexpr int kMissing = int(0x80000000u);
  if (!(flags & STORAGE_SORTED)) {
    for (int i = 0; i < n; ++i)
      if (std::strcmp(children[i]->name.c_str(), key.data() ? key.data() : "") == 0) return i;
    return n | kMissing;
  }
  auto cmp = [&](int i) {
    const std::string_view c = name_view(children[i]);
    return storage_name_compare(key.data(), int(key.size()), c.data(), int(c.size()));
  };
  if (n == 0) return kMissing;
  if (n == 1) {
    const int r = cmp(0);
    return r == 0 ? 0 : ((r > 0 ? 1 : 0) | kMissing);
  }
  int lo = 0, hi = n;
  do {
    const int mid = (lo + hi) / 2;
    const int r = cmp(mid);
    if (r == 0) return mid;
    if (r < 0)
      hi = mid;
    else
      lo = mid + 1;
  } while (lo < hi - 1);
  if (lo >= n) return lo | kMissing;
  const int r = cmp(lo);
  if (r == 0) return lo;
  return (r > 0 ? lo + 1 : lo) | kMissing;
}

int storage_folder_c::find_from(const char* childName, int hint) const {
  if (flags & STORAGE_SORTED) return find(childName);
  const char* key = childName ? childName : "";
  const int n = int(children.count());
  if (hint < 0 || hint > n) hint = 0;
  for (int i = hint; i < n; ++i)
    if (std::strcmp(children[i]->name.c_str(), key) == 0) return i;
  for (int i = 0; i < hint; ++i)
    if (std::strcmp(children[i]->name.c_str(), key) == 0) return i;
  return n | int(0x80000000u);
}

int storage_folder_c::add(storage_item_base_c* item) {
  const std::uint32_t n = children.count();
  if (!(flags & STORAGE_SORTED)) {
    children.push(item);
    return int(n);
  }
  const std::uint32_t at = std::uint32_t(find(item->name.c_str())) & 0x7FFFFFFFu;
  children.push(nullptr);
  std::memmove(static_cast<void*>(children.data() + at + 1), children.data() + at,
               sizeof(storage_item_base_c*) * (n - at));
  children[at] = item;
  return int(at);
}

storage_folder_c* storage_folder_c::get_folder(const char* childName) const {
  const int i = find(childName);
  if (i < 0 || children[std::uint32_t(i)]->type() != STORAGE_FOLDER) return nullptr;
  return static_cast<storage_folder_c*>(children[std::uint32_t(i)]);
}

void storage_folder_c::swap_contents(storage_folder_c& other) {
  std::swap(flags, other.flags);
  std::swap(children, other.children);
}

storage_item_base_c* storage_folder_c::add_float(const char* childName, float v) {
  storage_float_c* item = new_item<storage_float_c>();
  if (!item) return nullptr;
  item->name = string_c(childName);
  item->value = v;
  add(item);
  return item;
}

storage_item_base_c* storage_folder_c::add_str(const char* childName, const string_c& text) {
  storage_str_c* item = new_item<storage_str_c>();
  if (!item) return nullptr;
  item->name = string_c(childName);
  item->value = text;
  add(item);
  return item;
}

storage_item_base_c* storage_folder_c::add_uint(const char* childName, std::uint32_t v) {
  storage_uint_c* item = new_item<storage_uint_c>();
  if (!item) return nullptr;
  item->name = string_c(childName);
  item->value = v;
  add(item);
  return item;
}

const storage_item_base_c* storage_folder_c::find_child_from(storage_cursor_s& c, const char* childName) const {
  const int i = find_from(childName, c.hint);
  if (i < 0) return nullptr;
  c.hint = i + 1;
  return children[std::uint32_t(i)];
}

float storage_folder_c::read_float(storage_cursor_s& c, const char* childName, float def) {
  const storage_item_base_c* item = c.folder->find_child_from(c, childName);
  return item ? item->get_float() : def;
}

void storage_folder_c::read_float(storage_cursor_s& c, const char* childName, float& out, float def) {
  out = read_float(c, childName, def);
}

string_c storage_folder_c::read_str(storage_cursor_s& c, const char* childName) {
  const storage_item_base_c* item = c.folder->find_child_from(c, childName);
  return item ? item->get_str() : string_c();
}

void storage_folder_c::read_str_into(storage_cursor_s& c, const char* childName, string_c& out) {
  out = read_str(c, childName);
}

namespace {
void read_words(const storage_item_base_c* item, float* out, const float* def, std::uint32_t count) {
  if (item && item->type() == STORAGE_FILE && static_cast<const storage_file_c*>(item)->size == count * 4)
    std::memcpy(out, static_cast<const storage_file_c*>(item)->data, count * 4);
  else
    std::memcpy(out, def, count * 4);
}
}  // namespace

void storage_folder_c::read_vec3(storage_cursor_s& c, const char* childName, float out[3], const float def[3]) {
  read_words(c.folder->find_child_from(c, childName), out, def, 3);
}

void storage_folder_c::read_vec2(storage_cursor_s& c, const char* childName, float out[2], const float def[2]) {
  read_words(c.folder->find_child_from(c, childName), out, def, 2);
}

// --- creation and packing --------------------------------------------------------------

storage_item_base_c* create_storage_item(int type) {
  switch (type) {
    case STORAGE_FILE: return new_item<storage_file_c>();
    case STORAGE_FOLDER: return new_item<storage_folder_c>();
    case STORAGE_WSTR: return new_item<storage_wstr_c>();
    case STORAGE_STR: return new_item<storage_str_c>();
    case STORAGE_INT: return new_item<storage_int_c>();
    case STORAGE_UINT: return new_item<storage_uint_c>();
    case STORAGE_FLOAT: return new_item<storage_float_c>();
    case STORAGE_DOUBLE: return new_item<storage_double_c>();
    default: return storage_extension_hook ? storage_extension_hook(type) : nullptr;
  }
}

bool pack_slcb(const void* data, std::uint32_t size, byte_buffer& out) {
  uLongf bound = compressBound(size);
  const std::uint64_t total = std::uint64_t(kSlcbHeaderSize) + bound;
  if (total > 0xFFFFFFFFu) return false;
  if (out.capacity < total) {
    void* p = mem_realloc_hook(out.data, std::size_t(total));
    if (!p) return false;
    out.data = static_cast<std::uint8_t*>(p);
    out.capacity = std::uint32_t(total);
  }
  if (compress(out.data + kSlcbHeaderSize, &bound, static_cast<const Bytef*>(data), size) != Z_OK) {
    out.size = 0;
    return false;
  }
  const std::uint32_t packed = std::uint32_t(bound);
  std::memcpy(out.data, "slcb", 4);
  std::memcpy(out.data + 4, &size, 4);
  std::memcpy(out.data + 8, &packed, 4);
  out.size = kSlcbHeaderSize + packed;
  return true;
}

}  // namespace servlib
