// Loading 2,000 archived files of 4 KB to 2 MB (stored, zlib and LZMA2 packs) through the
// loader, synchronously and in asynchronous bursts, against the floor of the same work
// done directly: a positioned read of the stored bytes plus the same unpacking call.
// "vs_floor" is the loader's throughput as a share of the floor measured in this run;
// "vs_floor_kept" the same against the floor that also keeps the bytes as the file cache
// does (the asynchronous loads keep them: each file lands in memory not touched lately).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "core/memory/pools.h"
#include "core/strings/murmur.h"
#include "platform/fs.h"

namespace {

// Generates a set of archived files on disk, then times several ways of reading it back. build()
// makes contents, packs, the table of contents and index files; fixture() runs it once in a
// temporary directory and starts the archive system on the result. The benchmarks taking a Kind
// walk the files of that kind, time each pass themselves and hand the mean to report(). The floor
// benchmarks leave their means in globals that the loader benchmarks divide by, so the floors have
// to run first. The latency benchmark stands apart and uses the smallest stored file.
enum Kind { kStoredSmall, kStoredLarge, kZlib, kLzma, kKinds };
const char* const kKindNames[kKinds] = {"stored<2MB", "stored>=2MB", "zlib", "lzma2"};

// offset is the file's byte position inside its pack. stored and unpacked are equal for the two
// stored kinds, where the bytes go in as they are.
struct FileInfo {
  std::string name;
  Kind kind;
  int pack;
  std::uint32_t offset, stored, unpacked;
};

// byKind points into files, so files must not grow once byKind is filled. Moving a Set keeps the
// vector's buffer and with it the pointers; a copy would still point into the original.
struct Set {
  std::vector<FileInfo> files;
  std::vector<std::vector<const FileInfo*>> byKind = std::vector<std::vector<const FileInfo*>>(kKinds);
  std::uint64_t unpackedBytes[kKinds] = {};
};

// Writes in the machine's own byte order; at + 4 must lie within v, as nothing here grows it.
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

// Text-like content that packs about 3:1.
std::vector<std::uint8_t> content(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {"model", "texture", " ", "frame", "0.25", "\n", "bone", "mesh",
                                      "{", "}", "1024", "attach", "effect", "=", "sound", "light"};
  std::vector<std::uint8_t> v;
  // The longest word has 7 characters and is added only while size is below n, so the size peaks
  // at n + 6 and the reserve is never outgrown.
  v.reserve(n + 16);
  std::uint32_t s = seed * 2654435761u + 1;
  while (v.size() < n) {
    s = s * 1664525u + 1013904223u;
    // The top four bits decide: about one draw in 16 adds a single arbitrary byte instead of a
    // word, which keeps the text from being purely repetitive.
    if ((s >> 28) == 0) {
      v.push_back(std::uint8_t(s >> 8));
      continue;
    }
    const char* w = words[(s >> 16) & 15];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  // Cuts off the part of the last word that ran past n, so the size is exact.
  v.resize(n);
  return v;
}

std::vector<std::uint8_t> packZlib(const std::vector<std::uint8_t>& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

std::vector<std::uint8_t> packLzma(const std::vector<std::uint8_t>& raw) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  // A 2 MiB dictionary spans any file packed this way, as add() is given sizes below 2 MiB for
  // this kind.
  opt.dict_size = 1 << 21;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(raw.size() + raw.size() / 2 + 4096);
  std::uint32_t propSize = 0;
  lzma_properties_size(&propSize, &f[0]);
  lzma_properties_encode(&f[0], out.data());
  // Byte 0 holds the encoded LZMA2 property, and the raw stream follows with no container around
  // it. The encoder advances pos, so out is then cut to property plus stream.
  std::size_t pos = 1;
  lzma_raw_buffer_encode(f, nullptr, raw.data(), raw.size(), out.data(), &pos, out.size());
  out.resize(pos);
  return out;
}

// Writes the set into the working directory and returns its description.
Set build() {
  Set set;
  std::vector<std::uint8_t> packs[3];
  std::uint32_t seed = 1;
  // Appends one file to the pack of its kind and records where it landed. The offset has to be
  // taken before the insert. The running number in the name keeps names unique, and each file gets
  // its own seed.
  auto add = [&](Kind kind, std::uint32_t size) {
    FileInfo f;
    f.name = "bench/" + std::string(kKindNames[kind]) + "/" + std::to_string(set.files.size());
    f.kind = kind;
    // Both stored kinds share pack 0.
    f.pack = kind == kZlib ? 1 : kind == kLzma ? 2 : 0;
    const std::vector<std::uint8_t> raw = content(size, seed++);
    const std::vector<std::uint8_t> stored = kind == kZlib ? packZlib(raw) : kind == kLzma ? packLzma(raw) : raw;
    f.offset = std::uint32_t(packs[f.pack].size());
    f.stored = std::uint32_t(stored.size());
    f.unpacked = size;
    packs[f.pack].insert(packs[f.pack].end(), stored.begin(), stored.end());
    set.files.push_back(f);
  };
  // 2,000 files: mostly small, some medium, a few large, across the three packings.
  std::uint32_t s = 12345;
  for (int i = 0; i < 1950; ++i) {
    s = s * 1664525u + 1013904223u;
    const unsigned r = s >> 24;
    // r is 0 to 255: about 70% of the files start from 4 to 64 KB, 25% from 64 to 512 KB and the
    // rest from 512 KB or 1 MB. With r = 200 and a shift of 3, the base is 65,536 * 8 = 524,288.
    std::uint32_t size = r < 180 ? 4096u << ((s >> 8) % 5) : r < 245 ? 65536u << ((s >> 8) % 4) : 524288u << ((s >> 8) % 2);
    size += (s >> 4) % 1024;
    const Kind kind = Kind(std::array<Kind, 3>{kStoredSmall, kZlib, kLzma}[i % 3]);
    // The largest size drawn above is 1,048,576 + 1,023, well under the cap. The cap holds the
    // "<2MB" label true if the ranges are raised.
    add(kind, std::min<std::uint32_t>(size, 2 * 1024 * 1024 - 1));
  }
  for (int i = 0; i < 50; ++i) add(kStoredLarge, 2 * 1024 * 1024 + std::uint32_t(i) * 4096);

  const std::uint32_t P = 3, E = P + 2, F = std::uint32_t(set.files.size());
  // The smallest power of two above 2F: 2,000 files give 4,096 slots. The table stays less than
  // half full, so probing always meets an empty slot, and a mask can replace the modulo.
  std::uint32_t H = 1;
  while (H <= F * 2) H *= 2;
  std::vector<std::uint8_t> toc(68 + 288 * E, 0);
  put32(toc, 36, P);
  put32(toc, 40, E);
  put32(toc, 44, F);
  put32(toc, 48, H);
  const char* const paths[] = {"pack0.dat", "pack1.dat", "pack2.dat", "index1.dat", "index2.dat"};
  // Path records are 288 bytes each and start after the 68-byte head. Characters take two bytes,
  // the high one left at zero by the fill.
  for (std::uint32_t e = 0; e < E; ++e)
    for (std::size_t k = 0; paths[e][k]; ++k) toc[68 + 288 * e + 32 + 2 * k] = std::uint8_t(paths[e][k]);
  // After the paths come the sorted table (4 bytes per file), the hash table (8 per slot) and the
  // file records: 1,508, 9,508 and 42,276 for this set.
  const std::size_t sortedAt = toc.size(), hashAt = sortedAt + 4 * F, recAt = hashAt + 8 * std::size_t(H);
  toc.resize(recAt, 0);
  std::vector<std::uint32_t> offsets;
  for (const FileInfo& f : set.files) {
    const std::size_t at = toc.size();
    // Records vary in length with their names, so both lookup tables refer to them by this offset
    // from the start of toc.
    offsets.push_back(std::uint32_t(at));
    toc.resize(at + 24 + f.name.size() + 1, 0);
    // The same packing codes, 2 and 3, that the floor benchmarks pass to UnpackBuffer.
    put32(toc, at + 4, f.kind == kZlib ? 2 : f.kind == kLzma ? 3 : 0);
    put32(toc, at + 8, f.offset);
    put32(toc, at + 12, f.stored);
    put32(toc, at + 16, f.unpacked);
    toc[at + 20] = std::uint8_t(f.pack);
    // The length has a single byte, so a name may not exceed 255 characters; the longest here has
    // 22.
    toc[at + 22] = std::uint8_t(f.name.size());
    std::memcpy(toc.data() + at + 24, f.name.data(), f.name.size());
  }
  std::vector<std::uint32_t> order(F);
  for (std::uint32_t i = 0; i < F; ++i) order[i] = i;
  // Sorts file indices by name and leaves set.files in place, since offsets runs parallel to it.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return set.files[a].name < set.files[b].name; });
  for (std::uint32_t i = 0; i < F; ++i) put32(toc, sortedAt + 4 * i, offsets[order[i]]);
  // An offset of 0xFFFFFFFF marks a free slot. Zero-filled slots would look taken to the probe
  // below, which would then never end.
  for (std::uint32_t i = 0; i < H; ++i) put32(toc, hashAt + 8 * i + 4, 0xFFFFFFFFu);
  for (std::uint32_t i = 0; i < F; ++i) {
    const std::string& n = set.files[i].name;
    const std::uint32_t h = MurmurHash2(n.data(), int(n.size()), 0);
    // Linear probing: the low bits of the hash pick the first slot, and a taken one sends the
    // search to the next, wrapping from H - 1 to 0. The full hash is stored beside the offset.
    std::uint32_t slot = h & (H - 1);
    std::uint32_t at;
    while (std::memcpy(&at, toc.data() + hashAt + 8 * slot + 4, 4), at != 0xFFFFFFFFu) slot = (slot + 1) & (H - 1);
    put32(toc, hashAt + 8 * slot, h);
    put32(toc, hashAt + 8 * slot + 4, offsets[i]);
  }
  std::vector<std::uint8_t> record(36, 0);
  std::memcpy(record.data() + 16, "OVCD", 4);
  put32(record, 24, 0);
  // The length of head and table together, followed by that of the table alone.
  put32(record, 28, std::uint32_t(36 + toc.size()));
  put32(record, 32, std::uint32_t(toc.size()));
  record.insert(record.end(), toc.begin(), toc.end());
  plat::writeWholeFile(".toc", record.data(), record.size());
  for (int p = 0; p < 3; ++p) plat::writeWholeFile(paths[p], packs[p].data(), packs[p].size());
  for (int i = 0; i < 2; ++i) {
    // Both index files carry an empty body, still a valid zlib stream with a length of its own,
    // behind a 96-byte head.
    const std::vector<std::uint8_t> body = packZlib({});
    std::vector<std::uint8_t> idx(96, 0);
    std::memcpy(idx.data() + 32, "OVAF", 4);
    idx[52] = 2;
    put32(idx, 56, std::uint32_t(body.size()));
    idx.insert(idx.end(), body.begin(), body.end());
    plat::writeWholeFile(paths[3 + i], idx.data(), idx.size());
  }
  // Done last, when files has stopped growing and its elements keep their addresses.
  for (const FileInfo& f : set.files) {
    set.byKind[f.kind].push_back(&f);
    set.unpackedBytes[f.kind] += f.unpacked;
  }
  return set;
}

// A writable array, because mkdtemp replaces the X characters in place. removeSet() reads the
// finished path from here at exit.
char g_dir[] = "/tmp/orv_archive_bench_XXXXXX";

// The set is some hundred megabytes: it goes when the program ends.
void removeSet() {
  // Must name each file that build() writes, since rmdir refuses a directory that is not empty.
  // The absolute path makes this independent of the working directory.
  for (const char* f : {".toc", "pack0.dat", "pack1.dat", "pack2.dat", "index1.dat", "index2.dat"})
    std::remove((std::string(g_dir) + "/" + f).c_str());
  rmdir(g_dir);
}

Set& fixture() {
  static Set* s = [] {
    servlib::initialize();
    char* dir = g_dir;
    // build() writes relative names, so the directory change has to come first. The archive system
    // is started after build(), when the set is on disk.
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    std::atexit(removeSet);
    auto* set = new Set(build());
    if (!StartArchiveFS()) std::abort();
    std::printf("archive set in %s:", dir);
    for (int k = 0; k < kKinds; ++k)
      std::printf(" %s %zu files %.0f MB;", kKindNames[k], set->byKind[k].size(), set->unpackedBytes[k] / 1e6);
    std::printf("\n");
    return set;
  }();
  return *s;
}

// Seconds per pass, from the floor benchmarks.
double g_floor[kKinds];
double g_floorKept[kKinds];

enum Measured { kLoader, kFloor, kFloorKept };

void report(benchmark::State& state, Kind kind, double secondsPerPass, Measured what) {
  const Set& set = fixture();
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(set.unpackedBytes[kind]));
  state.counters["files/s"] =
      benchmark::Counter(double(set.byKind[kind].size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  if (what == kFloor) g_floor[kind] = secondsPerPass;
  if (what == kFloorKept) g_floorKept[kind] = secondsPerPass;
  if (what != kLoader) return;
  // Both sides handle the same bytes, so the share of throughput is the inverse ratio of times: a
  // floor of 0.20 s against a loader pass of 0.25 s gives 0.8.
  if (g_floor[kind] > 0) state.counters["vs_floor"] = g_floor[kind] / secondsPerPass;
  if (g_floorKept[kind] > 0) state.counters["vs_floor_kept"] = g_floorKept[kind] / secondsPerPass;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// pread of the stored bytes and the same unpacking call, file by file.
void BM_Floor(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const Set& set = fixture();
  plat::File packs[3];
  for (int p = 0; p < 3; ++p) packs[p].open("pack" + std::to_string(p) + ".dat");
  // One pair of buffers serves all files, so the floor works in memory already in use. 4 MiB holds
  // the largest file, 2,297,856 bytes.
  std::vector<std::uint8_t> stored(4 << 20), out(4 << 20);
  double total = 0;
  for (auto _ : state) {
    const double t0 = now();
    for (const FileInfo* f : set.byKind[kind]) {
      packs[f->pack].readAt(f->offset, stored.data(), f->stored);
      if (kind == kZlib || kind == kLzma)
        UnpackBuffer(kind == kZlib ? 2 : 3, stored.data(), f->stored, out.data(), f->unpacked);
      benchmark::DoNotOptimize(out.data());
      benchmark::DoNotOptimize(stored.data());
    }
    total += now() - t0;
  }
  report(state, kind, total / double(state.iterations()), kFloor);
}

// The floor's reads into blocks of their own, kept in a file cache of the loader's
// budgets as an asynchronous load keeps them (the unpacking as in the floor).
void BM_FloorKept(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const Set& set = fixture();
  plat::File packs[3];
  for (int p = 0; p < 3; ++p) packs[p].open("pack" + std::to_string(p) + ".dat");
  std::vector<void*> slots(set.byKind[kind].size(), nullptr);
  FilesCache kept;
  double total = 0;
  for (auto _ : state) {
    // Dropping the previous pass's blocks happens before t0. It stays out of the mean given to
    // report(), though the library's own time for the pass includes it.
    kept.clear();
    const double t0 = now();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const FileInfo* f = set.byKind[kind][i];
      SharedFileBuffer b = SharedFileBuffer::allocate(f->stored);
      packs[f->pack].readAt(f->offset, b.core()->data, f->stored);
      if (kind == kZlib || kind == kLzma) {
        // A packed file needs a second block of the unpacked size. Moving it into b lets the
        // stored bytes go, so the cache is given the unpacked ones.
        SharedFileBuffer out = SharedFileBuffer::allocate(f->unpacked);
        UnpackBuffer(kind == kZlib ? 2 : 3, b.data(), f->stored, out.core()->data, f->unpacked);
        b = std::move(out);
      }
      kept.store(b, &slots[i]);
    }
    total += now() - t0;
  }
  report(state, kind, total / double(state.iterations()), kFloorKept);
}

void BM_LoadFileSync(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const Set& set = fixture();
  double total = 0;
  for (auto _ : state) {
    const double t0 = now();
    for (const FileInfo* f : set.byKind[kind]) {
      const SharedFileBuffer b = LoadFileSync(f->name.c_str(), false);
      // Compares the size alone; the contents are not checked.
      if (b.size() != f->unpacked) state.SkipWithError("short load");
    }
    total += now() - t0;
  }
  report(state, kind, total / double(state.iterations()), kLoader);
}

// Adds up delivered sizes in a counter shared by the whole burst. The counter has to outlive the
// sinks, which BM_AsyncBurst ensures by declaring it before them.
struct Sink : AsyncLoadable {
  std::uint64_t* bytes;
  explicit Sink(std::uint64_t* b) : bytes(b) {}
  void onLoaded(const std::uint8_t*, std::uint32_t size) override { *bytes += size; }
};

void BM_AsyncBurst(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  const Set& set = fixture();
  double total = 0;
  for (auto _ : state) {
    LoaderFilesCache()->clear();  // every pass reads from the packs
    std::uint64_t got = 0;
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.reserve(set.byKind[kind].size());
    const double t0 = now();
    for (const FileInfo* f : set.byKind[kind]) {
      sinks.push_back(std::make_unique<Sink>(&got));
      sinks.back()->load({}, f->name.c_str());
    }
    // Repeats until WaitForLoader reports nothing more to wait for. ProcessLoaded comes next and
    // inside the timed part, and the byte total is compared after both.
    while (WaitForLoader()) {
    }
    ProcessLoaded();
    total += now() - t0;
    if (got != set.unpackedBytes[kind]) state.SkipWithError("burst short");
  }
  // Drops what the last pass left in the cache before the next benchmark runs.
  LoaderFilesCache()->clear();
  report(state, kind, total / double(state.iterations()), kLoader);
}

// One small stored file loaded synchronously: two hand-offs between the threads.
void BM_SmallSyncLatency(benchmark::State& state) {
  const Set& set = fixture();
  const FileInfo* small = nullptr;
  // Picks the smallest file before timing starts; among equals the first wins.
  for (const FileInfo* f : set.byKind[kStoredSmall])
    if (!small || f->unpacked < small->unpacked) small = f;
  for (auto _ : state) benchmark::DoNotOptimize(LoadFileSync(small->name.c_str(), false));
  state.counters["bytes"] = small->unpacked;
}

void kinds(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < kKinds; ++k) b->Arg(k);
}

// Registration order is run order: the loader benchmarks find their floors already measured. If a
// filter leaves the floors out, the vs_floor counters are simply missing.
BENCHMARK(BM_Floor)->Apply(kinds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FloorKept)->Apply(kinds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_LoadFileSync)->Apply(kinds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_AsyncBurst)->Apply(kinds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SmallSyncLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
