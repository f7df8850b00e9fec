/*
 * Builds small archive sets in the working directory, opens them through ArchiveOpen and compares
 * what comes back with bytes the tests can compute for themselves. A JSON spec goes to
 * archive_fixture::build, ArchiveOpen reads the result, ArchiveFind gives a record, and
 * IndexFileData or ReadPackBytes with UnpackBuffer turns it into the file. The refusal tests
 * rebuild a good set, change chosen bytes on disk and expect the next open to fail with an error
 * naming the file. The open set and the read hook are global state, so the fixture puts both back
 * after each of its tests.
 */
#include "core/archive/archive.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "core/strings/murmur.h"
#include "platform/fs.h"

namespace {

using archive_fixture::pattern;
using Bytes = std::vector<std::uint8_t>;
// Counts calls of the failing read hook. It has static storage because that hook is a lambda
// without captures and could not reach a local counter.
int archive_fixture_failures = 0;

struct ArchiveTest : ::testing::Test {
  // Runs after a test that stopped at a failed ASSERT as well, so neither an open set nor a
  // replaced read hook reaches the next test.
  void TearDown() override {
    ArchiveClose();
    archive_read_hook = ArchiveReadDefault;
  }
  static const ArchiveRecord* find(const char* name) { return ArchiveFind(name, std::strlen(name)); }
  // The whole file through its pack or index body, unpacked.
  static Bytes load(const char* name) {
    // A missing record, a short read and a failed unpack each give an empty vector, so a
    // comparison with non-empty contents fails on each of them.
    const ArchiveRecord* r = find(name);
    if (!r) return {};
    Bytes stored(r->storedSize());
    // Null for a record that lies in a pack, which sends the load on to ReadPackBytes; otherwise
    // the stored bytes are already in memory and are copied.
    if (const std::uint8_t* d = IndexFileData(r)) {
      stored.assign(d, d + r->storedSize());
    } else if (ReadPackBytes(r, stored.data(), 0, r->storedSize()) != r->storedSize()) {
      return {};
    }
    // Bytes from index file 1 are the file itself whatever packing the record names, because the
    // body was unpacked as a whole when the set was opened. Files in index file 2 and in the packs
    // still carry their own packing and go through UnpackBuffer.
    if (r->pack() == kArchiveIndexFile1 || r->packing() == ARCHIVE_STORED) return stored;
    Bytes out(r->unpackedSize());
    if (!UnpackBuffer(r->packing(), stored.data(), stored.size(), out.data(), out.size())) return {};
    return out;
  }
};

// A template with three placeholders that spec() fills in. The files cover stored, zlib and LZMA
// data, an empty file and both index files. EveryPackingOfTocIndexFilesAndFiles checks the seven
// files and the reserve of 5, so a change here needs the same change there.
const char* kEveryPacking = R"({"packs": ["p0.dat", "sub/p1.dat"], "index1": "i1.dat", "index2": "i2.dat",
  "index2_reserve": 5, "index_packing": %IP%, "toc_packing": %TP%, "toc_bcj": %BCJ%,
  "files": [
    {"name": "ui/stored.bin", "size": 5000},
    {"name": "ui/zlib.bin", "where": 1, "packing": 2, "size": 70000},
    {"name": "ui/lzma.bin", "where": 1, "packing": 3, "size": 90000},
    {"name": "ui/empty.bin", "where": 0, "packing": 2, "size": 0},
    {"name": "small/one.txt", "where": "index1", "packing": 2, "text": "index one"},
    {"name": "small/two.bin", "where": "index2", "packing": 3, "size": 3000},
    {"name": "small/three.bin", "where": "index2", "packing": 2, "size": 40}
  ]})";

std::string spec(int tocPacking, bool bcj, int indexPacking) {
  std::string s = kEveryPacking;
  // The counts 4, 4 and 5 are the lengths of the placeholders themselves. Each placeholder stands
  // once in the template, so replacing the first match is enough.
  s.replace(s.find("%IP%"), 4, std::to_string(indexPacking));
  s.replace(s.find("%TP%"), 4, std::to_string(tocPacking));
  s.replace(s.find("%BCJ%"), 5, bcj ? "true" : "false");
  return s;
}

TEST_F(ArchiveTest, EveryPackingOfTocIndexFilesAndFiles) {
  plat::createDirectories("sub");
  // Twelve sets: three toc packings, filter off and on, two index packings. Packing 0 is tried for
  // the toc alone, since an index file with a stored body is refused (see DamagedSetsAreRefused).
  for (int tp : {0, 2, 3})
    for (bool bcj : {false, true})
      for (int ip : {2, 3}) {
        SCOPED_TRACE(spec(tp, bcj, ip));
        ASSERT_TRUE(archive_fixture::build(spec(tp, bcj, ip)));
        std::uint32_t reserve = 0;
        ASSERT_TRUE(ArchiveOpen(reserve));
        EXPECT_EQ(reserve, 5u);
        EXPECT_EQ(ArchiveFileCount(), 7u);
        EXPECT_EQ(load("ui/stored.bin"), pattern(5000));
        EXPECT_EQ(load("ui/zlib.bin"), pattern(70000));
        EXPECT_EQ(load("ui/lzma.bin"), pattern(90000));
        EXPECT_EQ(load("ui/empty.bin"), Bytes());
        const std::string one = "index one";
        EXPECT_EQ(load("small/one.txt"), Bytes(one.begin(), one.end()));
        EXPECT_EQ(load("small/two.bin"), pattern(3000));
        EXPECT_EQ(load("small/three.bin"), pattern(40));
        EXPECT_EQ(find("ui/missing"), nullptr);
        EXPECT_EQ(find("UI/stored.bin"), nullptr);  // names match exactly
        EXPECT_EQ(find("ui/stored.bi"), nullptr);
        // The next round builds its files under the same names, so this set is closed before they
        // are overwritten.
        ArchiveClose();
      }
}

TEST_F(ArchiveTest, IndexFileDataPointsIntoTheRightBody) {
  ASSERT_TRUE(archive_fixture::build(spec(0, false, 2)));
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  const ArchiveRecord* one = find("small/one.txt");
  const ArchiveRecord* two = find("small/two.bin");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->pack(), kArchiveIndexFile1);
  EXPECT_EQ(two->pack(), kArchiveIndexFile2);
  EXPECT_EQ(std::memcmp(IndexFileData(one), "index one", 9), 0);
  EXPECT_NE(IndexFileData(one), IndexFileData(two));
  EXPECT_EQ(IndexFileData(find("ui/stored.bin")), nullptr);
  // The null destination is allowed here because the call has to refuse the record before it
  // writes.
  EXPECT_EQ(ReadPackBytes(one, nullptr, 0, 1), -1);  // not in a pack
}

// The converter undoes what liblzma's x86 filter did in front of LZMA2.
TEST(ArchiveBranchConverter, UndoesLiblzmasFilter) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes code(200000);
  for (auto& b : code) {
    const unsigned r = rng() % 16;
    // Out of 16 draws, on average two give the call and jump opcodes E8 and E9, three give 00 and
    // two give FF. The x86 filter converts an operand only when its top byte is 00 or FF, which
    // evenly random bytes would rarely offer.
    b = r == 0 ? 0xE8 : r == 1 ? 0xE9 : r < 5 ? 0x00 : r < 7 ? 0xFF : std::uint8_t(rng());
  }
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 0);
  lzma_filter chain[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(code.size() * 2 + 1000);
  std::size_t packedSize = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(chain, nullptr, code.data(), code.size(), packed.data(), &packedSize, packed.size()),
            LZMA_OK);
  // Decoding with LZMA2 alone leaves the x86 filter's output in place; that is the input
  // X86BranchDecode has to turn back into the original code.
  lzma_filter lz[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes converted(code.size());
  std::size_t inPos = 0, outPos = 0;
  ASSERT_EQ(lzma_raw_buffer_decode(lz, nullptr, packed.data(), &inPos, packedSize, converted.data(), &outPos,
                                   converted.size()),
            LZMA_OK);
  ASSERT_EQ(outPos, code.size());
  // Without this the test would also pass for a converter that does nothing, if the filter had
  // found nothing to convert.
  ASSERT_NE(converted, code);  // the filter changed something
  X86BranchDecode(converted.data(), converted.size());
  EXPECT_EQ(converted, code);

  Bytes tiny{0xE8, 1, 2, 3};
  X86BranchDecode(tiny.data(), tiny.size());  // under five bytes: nothing to convert
  EXPECT_EQ(tiny, (Bytes{0xE8, 1, 2, 3}));
}

TEST(ArchiveUnpack, RefusesWrongSizesAndPackings) {
  const Bytes raw = pattern(1000);
  // compressBound gives the worst case for the buffer; compress then lowers zn to the real length,
  // and the resize below cuts the vector to it, so that z.size() is the exact stream length.
  uLongf zn = compressBound(uLong(raw.size()));
  Bytes z(zn);
  ASSERT_EQ(compress(z.data(), &zn, raw.data(), uLong(raw.size())), Z_OK);
  z.resize(zn);
  // One byte more than the data, so the call that asks for 1001 bytes has room for them and fails
  // on the short stream alone.
  Bytes out(1001);
  EXPECT_TRUE(UnpackBuffer(ARCHIVE_ZLIB, z.data(), z.size(), out.data(), 1000));
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_ZLIB, z.data(), z.size(), out.data(), 1001));  // inflates short
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_ZLIB, z.data(), z.size(), out.data(), 999));
  // A zlib stream ends with a four-byte checksum. Cutting three bytes leaves it incomplete, so the
  // call must fail although the data in front of it is whole.
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_ZLIB, z.data(), z.size() - 3, out.data(), 1000));
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_STORED, raw.data(), 1000, out.data(), 999));
  EXPECT_FALSE(UnpackBuffer(1, raw.data(), 1000, out.data(), 1000));
  EXPECT_FALSE(UnpackBuffer(4, raw.data(), 1000, out.data(), 1000));
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_LZMA2, raw.data(), 0, out.data(), 0));
  EXPECT_FALSE(UnpackBuffer(ARCHIVE_LZMA2, raw.data(), 1000, out.data(), 1000));  // no LZMA2 stream
}

// Patches the unpacked, stored toc: word w of the toc data.
void patch_toc_word(std::size_t dataOffset, std::uint32_t v) {
  Bytes toc = archive_fixture::read(".toc");
  // dataOffset counts bytes, not words, from the end of the 36-byte toc header: offset 48 patches
  // bytes 84 to 87 of the file. This works only while the set is built with a stored toc.
  std::memcpy(toc.data() + 36 + dataOffset, &v, 4);
  archive_fixture::write(".toc", toc);
}

TEST_F(ArchiveTest, DamagedSetsAreRefused) {
  const std::string base = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
      {"name": "a", "size": 10}, {"name": "b", "where": "index2", "size": 10}]})";
  // Each case damages a freshly built set in one respect. The base set has two files and one pack,
  // which gives the patched numbers their meaning: a hash table of 2 is not above the file count,
  // 6 is but is no power of two, and 2 path entries are fewer than the three needed for the pack
  // and the two index files.
  struct Case {
    const char* what;
    const char* error;  // the start of ArchiveOpenError: the file and what is wrong
    void (*damage)();
  } cases[] = {
      {"no toc", ".toc: missing", [] { plat::removeFile(".toc"); }},
      {"bad tag", ".toc: no OVCD tag", [] {
         Bytes t = archive_fixture::read(".toc");
         t[16] = 'X';
         archive_fixture::write(".toc", t);
       }},
      {"total beyond the file", ".toc: record size beyond the file", [] {
         Bytes t = archive_fixture::read(".toc");
         // Offset 28 holds the size of header and data together, so one more claims a byte that
         // the file does not have.
         t[28] += 1;
         archive_fixture::write(".toc", t);
       }},
      {"stored size differs from unpacked size", ".toc: table of contents does not unpack", [] {
         Bytes t = archive_fixture::read(".toc");
         // Offset 32 holds the unpacked size. For a stored toc it has to equal the number of bytes
         // present, so one less is already an error.
         t[32] -= 1;
         archive_fixture::write(".toc", t);
       }},
      {"hash table not above the file count", ".toc: hash table size", [] { patch_toc_word(48, 2); }},
      {"hash table not a power of two", ".toc: hash table size", [] { patch_toc_word(48, 6); }},
      {"tables beyond the toc", ".toc: hash table size", [] { patch_toc_word(44, 100000); }},
      {"entry count below packs + 2", ".toc: fewer path entries", [] { patch_toc_word(40, 2); }},
      {"record offset beyond the toc", ".toc: a file record outside", [] { patch_toc_word(68 + 288 * 3, 0x7FFFFFF0); }},
      {"missing pack", "p0.dat: missing", [] { plat::removeFile("p0.dat"); }},
      {"missing index file", "i2.dat: missing", [] { plat::removeFile("i2.dat"); }},
      {"index tag", "i1.dat: no OVAF tag", [] {
         Bytes t = archive_fixture::read("i1.dat");
         t[33] = 'x';
         archive_fixture::write("i1.dat", t);
       }},
      {"index shorter than its minimum size", "i1.dat: shorter than its header says", [] {
         Bytes t = archive_fixture::read("i1.dat");
         t[48] += 1;
         archive_fixture::write("i1.dat", t);
       }},
      {"stored index body", "i1.dat: unknown packing", [] {
         Bytes t = archive_fixture::read("i1.dat");
         t[52] = 0;
         archive_fixture::write("i1.dat", t);
       }},
      {"index body cut short", "i2.dat: body beyond the end", [] {
         Bytes t = archive_fixture::read("i2.dat");
         t.resize(t.size() - 2);
         // Clearing the low byte of the total size lets the shortened file pass the minimum-size
         // check, so that the check of the body's own length is the one that refuses it.
         t[48] = 0;
         archive_fixture::write("i2.dat", t);
       }},
  };
  std::uint32_t reserve;
  // The undamaged set has to open first; otherwise a broken builder would make each refusal below
  // look right. It is still open when the first case runs, so that case also shows that a failed
  // open leaves no earlier set in use.
  ASSERT_TRUE(archive_fixture::build(base));
  ASSERT_TRUE(ArchiveOpen(reserve));
  EXPECT_STREQ(ArchiveOpenError(), "");
  for (const Case& c : cases) {
    ASSERT_TRUE(archive_fixture::build(base));
    c.damage();
    EXPECT_FALSE(ArchiveOpen(reserve)) << c.what;
    // rfind with position 0 can match only at the start, so this asks whether the error begins
    // with the expected text.
    EXPECT_EQ(std::string(ArchiveOpenError()).rfind(c.error, 0), 0u) << c.what << ": " << ArchiveOpenError();
    EXPECT_FALSE(ArchiveIsOpen());
    EXPECT_EQ(find("a"), nullptr);
  }
}

// A pack overwritten with other bytes of its size, or cut short, is refused at the open,
// naming the pack, whichever of its files (stored or packed, large or small) come first.
TEST_F(ArchiveTest, APackOverwrittenOrCutIsRefusedByName) {
  const std::string base = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
      {"name": "big", "size": 200000, "packing": 2}, {"name": "plain", "size": 300},
      {"name": "small", "size": 40, "packing": 3}, {"name": "mid", "size": 5000, "packing": 2}]})";
  const struct {
    const char* what;
    const char* error;
    void (*damage)();
  } cases[] = {
      {"overwritten", "p0.dat: its files do not unpack", [] {
         Bytes t = archive_fixture::read("p0.dat");
         // The size stays the same, so the length check passes and the pack can be refused only by
         // trying to unpack its files.
         for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::uint8_t(i * 131 + 17);
         archive_fixture::write("p0.dat", t);
       }},
      {"cut in half", "p0.dat: shorter than the files", [] {
         Bytes t = archive_fixture::read("p0.dat");
         // Here the length check is the one that refuses: the records reach beyond the end of the
         // shortened pack.
         t.resize(t.size() / 2);
         archive_fixture::write("p0.dat", t);
       }},
  };
  std::uint32_t reserve;
  ASSERT_TRUE(archive_fixture::build(base));
  ASSERT_TRUE(ArchiveOpen(reserve)) << ArchiveOpenError();
  for (const auto& c : cases) {
    ASSERT_TRUE(archive_fixture::build(base));
    c.damage();
    EXPECT_FALSE(ArchiveOpen(reserve)) << c.what;
    EXPECT_EQ(std::string(ArchiveOpenError()).rfind(c.error, 0), 0u) << c.what << ": " << ArchiveOpenError();
  }
}

#if defined(ORV_SANITIZE)
// The sanitizer runtime's allocation hooks (its header is not installed with the compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));

// The largest single allocation since it was last cleared, seen through the sanitizer's
// allocation hook (liblzma's and zlib's own allocations included).
std::atomic<std::size_t> g_largestAllocation{0};
// Keeps a running maximum without a lock: a failed exchange reloads seen, and the loop ends once
// size is no longer larger. It must not allocate, because that would call the hook again.
void noteAllocation(const volatile void*, std::size_t size) {
  std::size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

// A header that claims gigabytes for a body of a few bytes is refused without reserving
// what it claims: neither the output nor the decoder's dictionary is sized by the claim.
TEST_F(ArchiveTest, ClaimedSizesReserveNothingThePackedBytesCannotGive) {
  // Static, so the hooks are installed once even when the test is repeated in one process; a
  // result of 0 means they could not be installed.
  static const bool hooked =
      __sanitizer_install_malloc_and_free_hooks(noteAllocation, [](const volatile void*) {}) != 0;
  ASSERT_TRUE(hooked);
  const std::string base = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
      {"name": "a", "size": 10}, {"name": "b", "where": "index2", "size": 10}]})";
  static constexpr std::uint32_t kClaim = 2785017856u;
  // An index file whose header says `packing`, the body's size and kClaim unpacked bytes.
  const auto index = [](const char* path, std::uint16_t packing, const Bytes& body) {
    Bytes f = archive_fixture::read(path);
    // Keeps the 96-byte header and drops the real body. The fields patched below agree with the
    // new body except for the unpacked size: a 2-byte body gives a total of 98 and a packed size
    // of 2, so the claim is what has to be refused.
    f.resize(96);
    const std::uint32_t total = std::uint32_t(f.size() + body.size()), packed = std::uint32_t(body.size());
    std::memcpy(f.data() + 48, &total, 4);
    std::memcpy(f.data() + 52, &packing, 2);
    std::memcpy(f.data() + 56, &packed, 4);
    std::memcpy(f.data() + 60, &kClaim, 4);
    f.insert(f.end(), body.begin(), body.end());
    archive_fixture::write(path, f);
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"index file 1: a 2-byte LZMA2 body asking for a 4 GB dictionary",
       [&] { index("i1.dat", ARCHIVE_LZMA2, {0x28, 0x00}); }},
      {"index file 2: the same", [&] { index("i2.dat", ARCHIVE_LZMA2, {0x28, 0x00}); }},
      {"index file 1: an LZMA2 body of one uncompressed chunk",
       [&] { index("i1.dat", ARCHIVE_LZMA2, {0x28, 0x01, 0x00, 0x01, 'a', 'b', 0x00}); }},
      {"index file 2: a 2-byte zlib body", [&] { index("i2.dat", ARCHIVE_ZLIB, {0x78, 0x9c}); }},
      {"the toc: a 2-byte LZMA2 payload",
       [] {
         Bytes t = archive_fixture::read(".toc");
         t.resize(36);
         // The total of 38 is the 36-byte header plus the two payload bytes pushed below, so the
         // size check passes and the claimed size is reached.
         const std::uint32_t packing = ARCHIVE_LZMA2, total = 38;
         std::memcpy(t.data() + 24, &packing, 4);
         std::memcpy(t.data() + 28, &total, 4);
         std::memcpy(t.data() + 32, &kClaim, 4);
         t.push_back(0x28);
         t.push_back(0x00);
         archive_fixture::write(".toc", t);
       }},
  };
  std::uint32_t reserve;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(archive_fixture::build(base));
    c.damage();
    // Cleared after the set is built and damaged, so the large buffers of the test itself do not
    // count against the 16 MiB limit.
    g_largestAllocation = 0;
    EXPECT_FALSE(ArchiveOpen(reserve));
    EXPECT_LT(g_largestAllocation.load(), std::size_t(16) << 20);
  }
  // Unpacking a record: a claim beyond what its bytes can give fails at once.
  const Bytes body = {0x28, 0x00};
  for (std::uint32_t packing : {ARCHIVE_LZMA2, ARCHIVE_ZLIB}) {
    g_largestAllocation = 0;
    // One byte is enough because the call has to refuse before it writes, although it is told the
    // output has kClaim bytes.
    Bytes out(1);
    EXPECT_FALSE(UnpackBuffer(packing, body.data(), body.size(), out.data(), kClaim)) << packing;
    EXPECT_LT(g_largestAllocation.load(), std::size_t(16) << 20) << packing;
  }
  EXPECT_EQ(MostUnpackedSize(ARCHIVE_STORED, 7), 7u);
  // The bound grows with the packed size: 1 MiB for each LZMA2 byte, and for zlib deflate's best
  // ratio of 1032 to 1 plus 1024, so two bytes allow 2 MiB or 3088 bytes. Both lie far below
  // kClaim. An unknown packing allows nothing.
  EXPECT_EQ(MostUnpackedSize(ARCHIVE_LZMA2, 2), 2u << 20);
  EXPECT_EQ(MostUnpackedSize(ARCHIVE_ZLIB, 2), 2u * 1032 + 1024);
  EXPECT_EQ(MostUnpackedSize(4, 1000), 0u);
}
#endif

TEST_F(ArchiveTest, HashCollisionsProbeAndWrapRound) {
  // Three names whose probes all start at the last entry of an 8-entry table. A decoy
  // record stored under the first name's full hash takes that entry, so the names wrap
  // round to entries 0, 1 and 2, and the first is found only by comparing names.
  std::vector<std::string> names;
  // Tries f0, f1, f2 and so on until three names hash to entry 7; the low three bits of the hash
  // choose the entry in a table of eight.
  for (int i = 0; names.size() < 3; ++i) {
    const std::string n = "f" + std::to_string(i);
    if ((MurmurHash2(n.data(), int(n.size()), 0) & 7) == 7) names.push_back(n);
  }
  const std::uint32_t h0 = MurmurHash2(names[0].data(), int(names[0].size()), 0);
  const std::string json = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "hash_size": 8,
      "force_hash": {"decoy": )" + std::to_string(h0) + R"(},
      "files": [{"name": "decoy", "text": "decoy"}, {"name": ")" + names[0] + R"(", "text": "zero"},
                {"name": ")" + names[1] + R"(", "text": "one"}, {"name": ")" + names[2] + R"(", "text": "two"}]})";
  ASSERT_TRUE(archive_fixture::build(json));
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  EXPECT_EQ(load(names[0].c_str()), (Bytes{'z', 'e', 'r', 'o'}));
  EXPECT_EQ(load(names[1].c_str()), (Bytes{'o', 'n', 'e'}));
  EXPECT_EQ(load(names[2].c_str()), (Bytes{'t', 'w', 'o'}));
  // A missing name whose probe starts in the full run walks it to the empty entry.
  for (int i = 0; i < 200; ++i) {
    const std::string n = "m" + std::to_string(i);
    // Such a name is compared with the entries 7, 0, 1 and 2 and ends at entry 3. A probe that did
    // not wrap round, or did not stop at an empty entry, would fail here.
    if ((MurmurHash2(n.data(), int(n.size()), 0) & 7) == 7) {
      EXPECT_EQ(find(n.c_str()), nullptr);
      break;
    }
  }
}

// The gaps sit around the limit for reading through: 100 is well below it, 16384 is exactly on it
// and 16385 is one byte above. The files are stored, so ReadPackBytes returns their plain
// contents.
const char* kGaps = R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
    {"name": "a", "size": 1000},
    {"name": "b", "size": 1000, "gap": 100},
    {"name": "c", "size": 1000, "gap": 16384},
    {"name": "d", "size": 1000, "gap": 16385},
    {"name": "e", "size": 50000}]})";

TEST_F(ArchiveTest, ShortForwardGapsAreReadThrough) {
  ASSERT_TRUE(archive_fixture::build(kGaps));
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  Bytes buf(50000);
  // The running total of bytes read through. Moving to b adds 100 and to c 16384; the gap before d
  // is one byte too long, so the total stays. Going back to a adds nothing, and from a's end to c
  // is 100 + 1000 + 16384 = 17484 bytes, again above the limit.
  struct Step {
    const char* name;
    std::uint64_t skippedAfter;
  } steps[] = {{"a", 0}, {"b", 100}, {"c", 100 + 16384}, {"d", 100 + 16384}, {"a", 100 + 16384}, {"c", 100 + 16384}};
  for (const Step& st : steps) {
    const ArchiveRecord* r = find(st.name);
    ASSERT_EQ(ReadPackBytes(r, buf.data(), 0, r->storedSize()), 1000) << st.name;
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1000), pattern(1000)) << st.name;
    EXPECT_EQ(ArchiveSkippedBytes(), st.skippedAfter) << st.name;
    // Whether the gap was read through or jumped over, the pack stands at the end of the file just
    // read, and the next step's gap is measured from there.
    EXPECT_EQ(ArchivePackPosition(0), std::uint64_t(r->offset()) + 1000);
  }
}

TEST_F(ArchiveTest, PartialReadsAreCutToTheFile) {
  ASSERT_TRUE(archive_fixture::build(kGaps));
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  const ArchiveRecord* e = find("e");
  Bytes buf(60000);
  // Only 1000 bytes are left after offset 49000, so the count is cut to them. An offset exactly at
  // the end reads 0 bytes, and one beyond it is an error.
  EXPECT_EQ(ReadPackBytes(e, buf.data(), 49000, 60000), 1000);
  const Bytes whole = pattern(50000);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 1000), Bytes(whole.begin() + 49000, whole.end()));
  EXPECT_EQ(ReadPackBytes(e, buf.data(), 50000, 10), 0);
  EXPECT_EQ(ReadPackBytes(e, buf.data(), 50001, 10), -1);
}

TEST_F(ArchiveTest, FailedAndShortReadsAreReported) {
  ASSERT_TRUE(archive_fixture::build(kGaps));
  // The pack ends 10 bytes into file e: cut while the set is open (opening refuses a pack
  // cut before).
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  Bytes pack = archive_fixture::read("p0.dat");
  // File e is the last in the pack and has 50000 stored bytes, so taking 49990 off the end leaves
  // its first 10.
  pack.resize(pack.size() - 49990);
  archive_fixture::write("p0.dat", pack);
  Bytes buf(50000, 0xAB);
  EXPECT_EQ(ReadPackBytes(find("e"), buf.data(), 0, 50000), 10);  // short, and says so

  archive_fixture_failures = 0;
  archive_read_hook = [](int, std::uint64_t, void*, std::size_t) -> std::int64_t {
    ++archive_fixture_failures;
    return -1;
  };
  EXPECT_EQ(ReadPackBytes(find("a"), buf.data(), 0, 1000), -1);
  EXPECT_EQ(ReadPackBytes(find("b"), buf.data(), 0, 1000), -1);  // the read-through fails first
  // At least one call for each of the two reads; how often a single read calls the hook is left
  // open.
  EXPECT_GE(archive_fixture_failures, 2);
}

TEST_F(ArchiveTest, LowerBoundAndFolderListing) {
  ASSERT_TRUE(archive_fixture::build(R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
      {"name": "ui/forms/x", "text": "x"}, {"name": "ui/a", "text": "a"}, {"name": "uz", "text": "z"},
      {"name": "a\u00e9", "text": "high byte"}]})"));
  std::uint32_t reserve;
  ASSERT_TRUE(ArchiveOpen(reserve));
  // Sorted: "a\xC3\xA9", "ui/a", "ui/forms/x", "uz".
  EXPECT_EQ(ArchiveLowerBound("a"), 0);
  EXPECT_EQ(ArchiveLowerBound("b"), 1);  // 0xC3 sorts after "b": bytes are unsigned
  EXPECT_EQ(ArchiveLowerBound("ui/"), 1);
  EXPECT_EQ(ArchiveLowerBound("ui/forms/x"), 2);
  EXPECT_EQ(ArchiveLowerBound("uz"), 3);
  // No name sorts at or after "zz", so there is no index to return.
  EXPECT_EQ(ArchiveLowerBound("zz"), -1);

  std::vector<std::string> listed;
  // Archived names are listed relative to the folder and include those in subfolders, hence
  // "forms/x"; "uz" shares only the first letter and stays out.
  for (DataDirIterator it("ui"); it.valid(); it.next()) listed.emplace_back(it.name().c_str());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "forms/x"}));

  plat::createDirectories("data/cfg/sub");
  plat::writeWholeFile("data/cfg/one.txt", "1", 1);
  plat::writeWholeFile("data/cfg/two.txt", "2", 1);
  plat::writeWholeFile("data/cfg/sub/three.txt", "3", 1);
  listed.clear();
  // For a loose folder the listing stays on one level, so sub/three.txt is not expected. The slash
  // at the end of the folder name makes no difference: "ui" above was given without one.
  for (DataDirIterator it("cfg/"); it.valid(); it.next()) listed.emplace_back(it.name().c_str());
  EXPECT_EQ(listed, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_FALSE(DataDirIterator("nothing").valid());
}

}  // namespace
