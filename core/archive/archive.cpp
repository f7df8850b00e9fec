#include "core/archive/archive.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <new>
#include <vector>

#include "core/strings/murmur.h"
#include "platform/fs.h"
#include "platform/opened_files.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kTocHeader = 36;
constexpr std::size_t kTocWords = 68;
constexpr std::size_t kPathEntry = 288;
constexpr std::size_t kIndexHeader = 96;
constexpr std::uint32_t kSkipLimit = 0x4000;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

struct Pack {
  plat::File file;
  std::uint64_t position = 0;
};

struct ArchiveSet {
  std::vector<std::uint8_t> toc;
  std::vector<Pack> packs;
  std::vector<std::uint8_t> index1, index2;
  std::uint32_t files = 0;
  std::uint32_t mask = 0;
  std::size_t sortedAt = 0;
  std::size_t hashAt = 0;
  std::unordered_map<const ArchiveRecord*, void*> slots;
  std::uint8_t skip[kSkipLimit];
  std::uint64_t skipped = 0;
  bool open = false;
  // Why the last open failed: the file and what is wrong with it. A fixed buffer: the set
  // lives past the allocator's leak check and holds nothing of the heap once closed.
  char error[320] = {};
};

ArchiveSet& set() {
  // Lives for the process in static storage (never destroyed, no heap block of its own);
  // emptied by ArchiveClose.
  alignas(ArchiveSet) static unsigned char storage[sizeof(ArchiveSet)];
  static ArchiveSet* s = new (storage) ArchiveSet();
  return *s;
}

// Records why the set cannot be opened; always false.
bool refuse(ArchiveSet& s, std::string_view file, const char* reason) {
  std::snprintf(s.error, sizeof s.error, "%.*s: %s", int(std::min<std::size_t>(file.size(), 200)), file.data(), reason);
  return false;
}

bool readAll(const plat::File& f, std::uint64_t at, void* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = f.readAt(at + done, static_cast<std::uint8_t*>(dst) + done, n - done);
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

std::string utf8Path(const std::uint8_t* entry) {
  std::u16string path;
  for (std::size_t i = 32; i + 1 < kPathEntry; i += 2) {
    const char16_t u = char16_t(entry[i] | entry[i + 1] << 8);
    if (!u) break;
    path.push_back(u);
  }
  return plat::utf16ToUtf8(path);
}

// The LZMA2 filter of a property byte, its dictionary no larger than the output needs
// (the byte alone may ask for up to 4 GB); false for a bad byte.
bool lzma2Filter(const std::uint8_t* props, std::size_t expected, lzma_filter (&filters)[2]) {
  filters[0] = {LZMA_FILTER_LZMA2, nullptr};
  filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
  if (lzma_properties_decode(&filters[0], nullptr, props, 1) != LZMA_OK) return false;
  auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
  const std::size_t need = std::max<std::size_t>(expected, LZMA_DICT_SIZE_MIN);
  if (opt->dict_size > need) opt->dict_size = std::uint32_t(need);
  return true;
}

// Unpacks into out, growing it with what the data really gives rather than allocating
// the size the header claims up front; exactly expected bytes or false.
bool unpackGrowing(std::uint32_t packing, const std::uint8_t* src, std::size_t n, std::size_t expected,
                   std::vector<std::uint8_t>& out) {
  if (packing == ARCHIVE_STORED) {
    if (n != expected) return false;
    out.assign(src, src + n);
    return true;
  }
  if (packing != ARCHIVE_ZLIB && packing != ARCHIVE_LZMA2) return false;
  if (expected > MostUnpackedSize(packing, n)) return false;
  out.clear();
  std::size_t cap = std::min<std::size_t>(expected, n * 4 + 65536);
  out.resize(cap + 1);  // one byte more than expected tells output beyond it
  std::size_t produced = 0;
  auto grow = [&] {
    if (produced < out.size()) return;
    cap = std::min<std::size_t>(expected, out.size() * 2);
    out.resize(cap + 1);
  };
  bool ok = false;
  if (packing == ARCHIVE_ZLIB) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(n);
    int rc = Z_OK;
    while (rc == Z_OK) {
      grow();
      z.next_out = out.data() + produced;
      z.avail_out = uInt(out.size() - produced);
      rc = inflate(&z, Z_NO_FLUSH);
      produced = out.size() - z.avail_out;
      if (rc == Z_OK && produced < out.size() && z.avail_in == 0) break;  // input ended early
      if (produced > expected) break;
    }
    ok = rc == Z_STREAM_END && produced == expected;
    inflateEnd(&z);
  } else {
    if (n < 1) return false;
    lzma_filter filters[2];
    if (!lzma2Filter(src, expected, filters)) return false;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK) {
      free(filters[0].options);
      return false;
    }
    z.next_in = src + 1;
    z.avail_in = n - 1;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
      grow();
      z.next_out = out.data() + produced;
      z.avail_out = out.size() - produced;
      rc = lzma_code(&z, LZMA_FINISH);
      produced = out.size() - z.avail_out;
      if (produced > expected) break;
    }
    ok = rc == LZMA_STREAM_END && produced == expected;
    lzma_end(&z);
    free(filters[0].options);
  }
  out.resize(produced <= expected ? produced : 0);
  return ok;
}

bool readToc(ArchiveSet& s) {
  std::vector<std::uint8_t> file;
  if (!plat::readWholeFile(".toc", file)) return refuse(s, ".toc", "missing or unreadable");
  if (file.size() < kTocHeader) return refuse(s, ".toc", "shorter than its header");
  const std::uint8_t* h = file.data();
  if (std::memcmp(h + 16, "OVCD", 4) != 0) return refuse(s, ".toc", "no OVCD tag");
  const std::uint32_t packing = le32(h + 24), total = le32(h + 28), unpacked = le32(h + 32);
  if (total < kTocHeader || total > file.size()) return refuse(s, ".toc", "record size beyond the file");
  const std::size_t payload = total - kTocHeader;
  if (!unpackGrowing(packing & 0xFF, h + kTocHeader, payload, unpacked, s.toc))
    return refuse(s, ".toc", "table of contents does not unpack to its size");
  if (packing & ARCHIVE_BCJ) X86BranchDecode(s.toc.data(), s.toc.size());
  return true;
}

bool readIndexFile(ArchiveSet& s, const std::string& path, std::vector<std::uint8_t>& body, std::uint32_t* reserve) {
  plat::File f;
  if (!f.open(path)) return refuse(s, path, "missing or cannot be opened");
  std::uint8_t h[kIndexHeader];
  if (f.size() < kIndexHeader || !readAll(f, 0, h, kIndexHeader)) return refuse(s, path, "shorter than its header");
  if (std::memcmp(h + 32, "OVAF", 4) != 0) return refuse(s, path, "no OVAF tag");
  if (f.size() < le32(h + 48)) return refuse(s, path, "shorter than its header says");
  if (reserve) *reserve = le32(h + 92);
  const std::uint32_t packing = le16(h + 52), packed = le32(h + 56), unpacked = le32(h + 60);
  if (packing != ARCHIVE_ZLIB && packing != ARCHIVE_LZMA2) return refuse(s, path, "unknown packing of its body");
  if (std::uint64_t(kIndexHeader) + packed > f.size()) return refuse(s, path, "body beyond the end of the file");
  std::vector<std::uint8_t> raw(packed);
  if (!readAll(f, kIndexHeader, raw.data(), packed)) return refuse(s, path, "body cannot be read");
  if (!unpackGrowing(packing, raw.data(), raw.size(), unpacked, body))
    return refuse(s, path, "body does not unpack to its size");
  return true;
}

// A record at this offset lies wholly inside the toc, its name ends with a zero, and the
// bytes it points at lie inside their index body (pack files are bounded when read).
bool validRecord(const ArchiveSet& s, std::uint32_t at) {
  if (std::uint64_t(at) + 24 > s.toc.size()) return false;
  const auto* r = reinterpret_cast<const ArchiveRecord*>(s.toc.data() + at);
  if (std::uint64_t(at) + 24 + r->nameLength() + 1 > s.toc.size()) return false;
  if (r->name()[r->nameLength()] != '\0') return false;
  const std::uint16_t p = r->pack();
  if (p == kArchiveIndexFile1 || p == kArchiveIndexFile2) {
    const auto& body = p == kArchiveIndexFile1 ? s.index1 : s.index2;
    return std::uint64_t(r->offset()) + r->storedSize() <= body.size();
  }
  return p < s.packs.size();
}

bool openSet(ArchiveSet& s, std::uint32_t& reserve) {
  if (!readToc(s)) return false;
  if (s.toc.size() < kTocWords) return refuse(s, ".toc", "table of contents shorter than its header");
  const std::uint8_t* t = s.toc.data();
  const std::uint32_t P = le32(t + 36), E = le32(t + 40), F = le32(t + 44), H = le32(t + 48);
  // Entry P and P+1 name the index files; the tables must fit the toc, and the hash
  // table must be a power of two with room for an empty entry.
  if (E < std::uint64_t(P) + 2) return refuse(s, ".toc", "fewer path entries than pack and index files");
  const std::uint64_t sortedAt = kTocWords + std::uint64_t(kPathEntry) * E;
  const std::uint64_t hashAt = sortedAt + 4ull * F;
  if (H == 0 || (H & (H - 1)) != 0 || H <= F) return refuse(s, ".toc", "hash table size not a power of two above the file count");
  if (hashAt + 8ull * H > s.toc.size()) return refuse(s, ".toc", "tables beyond the table of contents");

  s.packs.resize(P);
  for (std::uint32_t i = 0; i < P; ++i) {
    const std::string path = utf8Path(t + kTocWords + kPathEntry * i);
    if (!s.packs[i].file.open(path)) return refuse(s, path, "missing or cannot be opened");
  }
  if (!readIndexFile(s, utf8Path(t + kTocWords + kPathEntry * P), s.index1, nullptr)) return false;
  if (!readIndexFile(s, utf8Path(t + kTocWords + kPathEntry * (P + 1)), s.index2, &reserve)) return false;

  s.files = F;
  s.mask = H - 1;
  s.sortedAt = std::size_t(sortedAt);
  s.hashAt = std::size_t(hashAt);
  for (std::uint32_t i = 0; i < F; ++i) {
    const std::uint32_t at = le32(t + sortedAt + 4ull * i);
    if (!validRecord(s, at)) return refuse(s, ".toc", "a file record outside the table or its index body");
  }
  for (std::uint32_t i = 0; i < H; ++i) {
    const std::uint32_t at = le32(t + hashAt + 8ull * i + 4);
    if (at != kEmpty && !validRecord(s, at)) return refuse(s, ".toc", "a file record outside the table or its index body");
  }
  // A pack cut short, or overwritten, would lose its files one by one as they are asked
  // for: it is refused here, naming the pack. Each must hold the bytes its records place
  // in it, and one packed file of it must unpack: the smallest, so that the check reads
  // little at every start (a stored file's bytes would pass whatever they are).
  std::vector<const ArchiveRecord*> probe(P, nullptr);
  for (std::uint32_t i = 0; i < F; ++i) {
    const auto* r = reinterpret_cast<const ArchiveRecord*>(t + le32(t + sortedAt + 4ull * i));
    const std::uint16_t p = r->pack();
    if (p >= P) continue;
    if (std::uint64_t(r->offset()) + r->storedSize() > s.packs[p].file.size())
      return refuse(s, utf8Path(t + kTocWords + kPathEntry * p), "shorter than the files the index places in it");
    if (r->packing() != ARCHIVE_STORED && (!probe[p] || r->storedSize() < probe[p]->storedSize())) probe[p] = r;
  }
  for (std::uint32_t p = 0; p < P; ++p) {
    const ArchiveRecord* r = probe[p];
    if (!r || r->storedSize() > (64u << 20) || r->unpackedSize() > (64u << 20)) continue;
    std::vector<std::uint8_t> stored(r->storedSize()), unpacked(r->unpackedSize());
    if (!readAll(s.packs[p].file, r->offset(), stored.data(), stored.size()) ||
        !UnpackBuffer(r->packing(), stored.data(), stored.size(), unpacked.data(), unpacked.size()))
      return refuse(s, utf8Path(t + kTocWords + kPathEntry * p), "its files do not unpack (overwritten or damaged)");
  }
  // Run-time slots are kept beside the toc rather than in the records' first words:
  // records of a damaged toc may overlap, and writing one could change another after
  // it was checked.
  s.slots.reserve(F);
  for (std::uint32_t i = 0; i < F; ++i)
    s.slots.emplace(reinterpret_cast<const ArchiveRecord*>(t + le32(t + sortedAt + 4ull * i)), nullptr);
  return true;
}

int compareNames(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return int(*x) - int(*y);
}

}  // namespace

ArchiveReadFn archive_read_hook = ArchiveReadDefault;

std::int64_t ArchiveReadDefault(int pack, std::uint64_t offset, void* buffer, std::size_t n) {
  ArchiveSet& s = set();
  if (pack < 0 || std::size_t(pack) >= s.packs.size()) return -1;
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t got = s.packs[std::size_t(pack)].file.readAt(offset + done, static_cast<std::uint8_t*>(buffer) + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += std::size_t(got);
  }
  return std::int64_t(done);
}

bool ArchiveOpen(std::uint32_t& reserve) {
  ArchiveClose();
  ArchiveSet& s = set();
  reserve = 0;
  s.error[0] = 0;
  if (!openSet(s, reserve)) {
    ArchiveClose();
    return false;
  }
  s.open = true;
  return true;
}

void ArchiveClose() {
  ArchiveSet& s = set();
  // Every container gives its storage back: the set itself outlives the program's
  // allocator, whose leak check runs at exit.
  std::vector<std::uint8_t>().swap(s.toc);
  std::vector<Pack>().swap(s.packs);
  std::vector<std::uint8_t>().swap(s.index1);
  std::vector<std::uint8_t>().swap(s.index2);
  std::unordered_map<const ArchiveRecord*, void*>().swap(s.slots);
  s.files = s.mask = 0;
  s.skipped = 0;
  s.open = false;
}

bool ArchiveIsOpen() { return set().open; }

const char* ArchiveOpenError() { return set().error; }

const ArchiveRecord* ArchiveRecordAt(std::uint32_t i) {
  ArchiveSet& s = set();
  if (i >= s.files) return nullptr;
  return reinterpret_cast<const ArchiveRecord*>(s.toc.data() + le32(s.toc.data() + s.sortedAt + 4ull * i));
}

std::uint32_t ArchiveFileCount() { return set().files; }

const ArchiveRecord* ArchiveFind(const char* name, std::size_t length) {
  ArchiveSet& s = set();
  if (!s.open || length > 0xFFFF) return nullptr;
  const std::uint32_t h = MurmurHash2(name, int(length), 0);
  std::uint32_t i = h & s.mask;
  // The table always has an empty entry; the bound only guards the loop.
  for (std::uint32_t probes = 0; probes <= s.mask; ++probes, i = (i + 1) & s.mask) {
    const std::uint8_t* e = s.toc.data() + s.hashAt + 8ull * i;
    const std::uint32_t at = le32(e + 4);
    if (at == kEmpty) return nullptr;
    if (le32(e) != h) continue;
    const auto* r = reinterpret_cast<const ArchiveRecord*>(s.toc.data() + at);
    if (r->nameLength() == length && std::memcmp(r->name(), name, length) == 0) {
      plat::noteOpenedFile(std::string_view(name, length), "archive:");
      return r;
    }
  }
  return nullptr;
}

int ArchiveLowerBound(const char* name) {
  ArchiveSet& s = set();
  if (!s.open) return -1;
  std::int64_t lo = 0, hi = std::int64_t(s.files) - 1;
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const int c = compareNames(name, ArchiveRecordAt(std::uint32_t(mid))->name());
    if (c < 0)
      hi = mid - 1;
    else if (c > 0)
      lo = mid + 1;
    else
      return int(mid);
  }
  return lo < std::int64_t(s.files) ? int(lo) : -1;
}

void** ArchiveSlot(const ArchiveRecord* record) {
  ArchiveSet& s = set();
  const auto it = s.slots.find(record);
  return it == s.slots.end() ? nullptr : &it->second;
}

std::int64_t ReadPackBytes(const ArchiveRecord* record, void* destination, std::uint32_t offset, std::uint32_t count) {
  ArchiveSet& s = set();
  if (!record || record->pack() >= s.packs.size()) return -1;
  const int index = record->pack();
  Pack& pack = s.packs[std::size_t(index)];
  const std::uint64_t want = std::uint64_t(record->offset()) + offset;
  if (want != pack.position) {
    if (want > pack.position && want - pack.position <= kSkipLimit) {
      // A short gap is read through, keeping the pack's reads sequential.
      const std::size_t gap = std::size_t(want - pack.position);
      const std::int64_t got = archive_read_hook(index, pack.position, s.skip, gap);
      if (got != std::int64_t(gap)) {
        if (got > 0) pack.position += std::uint64_t(got);
        return -1;
      }
      s.skipped += gap;
    }
    pack.position = want;
  }
  if (offset > record->storedSize()) return -1;
  const std::uint32_t n = std::min(count, record->storedSize() - offset);
  const std::int64_t got = archive_read_hook(index, want, destination, n);
  if (got < 0) return -1;
  pack.position += std::uint64_t(got);
  return got;
}

std::uint64_t ArchivePackPosition(int pack) {
  ArchiveSet& s = set();
  return pack >= 0 && std::size_t(pack) < s.packs.size() ? s.packs[std::size_t(pack)].position : 0;
}

std::uint64_t ArchiveSkippedBytes() { return set().skipped; }

const std::uint8_t* IndexFileData(const ArchiveRecord* record) {
  ArchiveSet& s = set();
  if (!record) return nullptr;
  if (record->pack() == kArchiveIndexFile2) return s.index2.data() + record->offset();
  if (record->pack() == kArchiveIndexFile1) return s.index1.data() + record->offset();
  return nullptr;
}

// --- unpacking -------------------------------------------------------------------------

bool UnpackBuffer(std::uint32_t packing, const void* source, std::size_t sourceSize, void* destination,
                  std::size_t expected) {
  // An empty result is unpacked into a real one-byte buffer: a stream that gives a byte
  // must not pass as empty because there was nowhere to write it.
  std::uint8_t spare = 0;
  std::uint8_t* out = expected ? static_cast<std::uint8_t*>(destination) : &spare;
  const std::size_t room = expected ? expected : 1;
  if (expected > MostUnpackedSize(packing, sourceSize)) return false;
  switch (packing) {
    case ARCHIVE_STORED:
      if (sourceSize != expected) return false;
      if (expected) std::memcpy(destination, source, expected);
      return true;
    case ARCHIVE_ZLIB: {
      uLongf n = uLongf(room);
      return uncompress(out, &n, static_cast<const Bytef*>(source), uLong(sourceSize)) == Z_OK && n == expected;
    }
    case ARCHIVE_LZMA2: {
      if (sourceSize < 1) return false;
      lzma_filter filters[2];
      if (!lzma2Filter(static_cast<const std::uint8_t*>(source), expected, filters)) return false;
      std::size_t inPos = 0, outPos = 0;
      const lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, static_cast<const std::uint8_t*>(source) + 1, &inPos,
                                                sourceSize - 1, out, &outPos, room);
      free(filters[0].options);
      return r == LZMA_OK && outPos == expected;
    }
    default:
      return false;
  }
}

std::uint64_t MostUnpackedSize(std::uint32_t packing, std::uint64_t packedSize) {
  switch (packing) {
    case ARCHIVE_STORED:
      return packedSize;
    case ARCHIVE_ZLIB:
      // Deflate gives at most 1032 bytes per packed byte; the rest covers the headers.
      return packedSize * 1032 + 1024;
    case ARCHIVE_LZMA2:
      // Each LZMA2 chunk takes at least six bytes (control byte, two sizes, one byte of
      // data) and gives at most 2 MiB; a copied chunk gives fewer bytes than it takes.
      return (packedSize / 6 + 1) << 21;
    default:
      return 0;
  }
}

void X86BranchDecode(std::uint8_t* data, std::size_t size) {
  // The classic x86 branch converter (public domain): relative CALL/JMP targets that were
  // made absolute when packing are turned back into relative ones.
  static const std::uint8_t kAllowed[8] = {1, 1, 1, 0, 1, 0, 0, 0};
  static const std::uint8_t kBit[8] = {0, 1, 2, 2, 3, 3, 3, 3};
  auto msByte = [](std::uint8_t b) { return b == 0 || b == 0xFF; };
  if (size < 5) return;
  const std::uint32_t ip = 5;  // start address 0, plus the instruction length
  std::uint32_t prevMask = 0;
  std::size_t pos = 0;
  std::size_t prevPos = std::size_t(0) - 1;
  const std::size_t limit = size - 4;
  for (;;) {
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) ++pos;
    if (pos >= limit) break;
    std::uint8_t* p = data + pos;
    std::size_t dist = pos - prevPos;
    if (dist > 3) {
      prevMask = 0;
    } else {
      prevMask = (prevMask << (dist - 1)) & 7;
      if (prevMask != 0) {
        const std::uint8_t b = p[4 - kBit[prevMask]];
        if (!kAllowed[prevMask] || msByte(b)) {
          prevPos = pos;
          prevMask = ((prevMask << 1) & 7) | 1;
          ++pos;
          continue;
        }
      }
    }
    prevPos = pos;
    if (msByte(p[4])) {
      std::uint32_t src = std::uint32_t(p[4]) << 24 | std::uint32_t(p[3]) << 16 | std::uint32_t(p[2]) << 8 | p[1];
      std::uint32_t dest;
      for (;;) {
        dest = src - (ip + std::uint32_t(pos));
        if (prevMask == 0) break;
        const int index = kBit[prevMask] * 8;
        const std::uint8_t b = std::uint8_t(dest >> (24 - index));
        if (!msByte(b)) break;
        src = dest ^ ((1u << (32 - index)) - 1);
      }
      p[4] = std::uint8_t(~(((dest >> 24) & 1) - 1));
      p[3] = std::uint8_t(dest >> 16);
      p[2] = std::uint8_t(dest >> 8);
      p[1] = std::uint8_t(dest);
      pos += 5;
    } else {
      prevMask = ((prevMask << 1) & 7) | 1;
      ++pos;
    }
  }
}

// --- folder listing --------------------------------------------------------------------

DataDirIterator::DataDirIterator(const char* folder) : folder_(folder ? folder : "") {
  if (folder_.length() == 0 || folder_.c_str()[folder_.length() - 1] != '/') folder_ += '/';
  const int i = ArchiveLowerBound(folder_.c_str());
  if (i != -1 && std::strncmp(ArchiveRecordAt(std::uint32_t(i))->name(), folder_.c_str(), std::size_t(folder_.length())) == 0) {
    archiveIndex_ = i;
    setArchiveName();
    return;
  }
  std::string pattern = "data/";
  pattern += folder_.c_str();
  pattern += "*.*";
  for (const plat::DirEntry& e : plat::listDirectory(pattern))
    if (!e.isDirectory) loose_.push_back(e.name);
  looseIndex_ = 0;
  setLooseName();
}

void DataDirIterator::setArchiveName() {
  current_ = TString<char>(ArchiveRecordAt(std::uint32_t(archiveIndex_))->name() + folder_.length());
}

void DataDirIterator::setLooseName() {
  if (looseIndex_ >= int(loose_.size())) {
    looseIndex_ = -1;
    return;
  }
  current_ = TString<char>(loose_[std::size_t(looseIndex_)].c_str());
}

void DataDirIterator::next() {
  if (archiveIndex_ != -1) {
    const std::uint32_t i = std::uint32_t(archiveIndex_) + 1;
    if (i >= ArchiveFileCount() ||
        std::strncmp(ArchiveRecordAt(i)->name(), folder_.c_str(), std::size_t(folder_.length())) != 0) {
      archiveIndex_ = -1;
      return;
    }
    archiveIndex_ = int(i);
    setArchiveName();
  } else if (looseIndex_ >= 0) {
    ++looseIndex_;
    setLooseName();
  }
}
