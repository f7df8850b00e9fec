// Reading a 50 MB settings tree of many small folders, raw and slcb-packed, and walking
// it with cursor lookups in stored and in reverse order. The same bytes are copied and
// inflated in the same run: those are the floors the reader is measured against.
// A second tree holds what a location's file holds: few folders of blobs of a few hundred
// kilobytes to a few megabytes, about 80 MB, read again and again against a copy of its
// bytes (the ratio is printed after the run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "bench/ratio_table.h"

namespace {

using namespace servlib;

// Listed in the order fixture() adds them to each record. walk() depends on this: going up the
// array is stored order, going down is reverse order. A field added there needs its name here and
// a new kFieldCount.
const char* const kFields[] = {"id", "kind", "speed", "title", "pos", "weight", "label", "mask"};
constexpr int kFieldCount = 8;

// The same tree as plain bytes and as packed bytes. folders counts the records without the root,
// while items counts the root, the records and their fields.
struct Fixture {
  std::vector<std::uint8_t> raw, packed;
  std::uint64_t items = 0;
  std::uint32_t folders = 0;
};

// Built on the first call and then shared, and never deleted, so references to it hold until the
// process ends. The benchmarks call it before their timed loops, which keeps the building out of
// the measurements.
Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture();
    storage_folder_c root("records");
    const float pos[3] = {1.0f, 2.0f, 3.0f};
    char name[32];
    // About 190 bytes per folder: 265,000 folders make about 50 MB.
    for (std::uint32_t i = 0; i < 265000; ++i) {
      std::snprintf(name, sizeof name, "rec%u", i);
      auto* rec = new storage_folder_c(name);
      auto* id = static_cast<storage_int_c*>(create_storage_item(STORAGE_INT));
      id->name = string_c("id");
      id->value = std::int32_t(i);
      rec->add(id);
      rec->add_uint("kind", i % 17);
      rec->add_float("speed", float(i) * 0.5f);
      rec->add_str("title", string_c("record title"));
      auto* p = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
      p->name = string_c("pos");
      // Three 4-byte floats, stored as a blob.
      p->set(pos, 12);
      rec->add(p);
      auto* d = static_cast<storage_double_c*>(create_storage_item(STORAGE_DOUBLE));
      d->name = string_c("weight");
      d->value = i * 0.25;
      rec->add(d);
      auto* w = static_cast<storage_wstr_c*>(create_storage_item(STORAGE_WSTR));
      w->name = string_c("label");
      w->value = wstring_c(u"label");
      rec->add(w);
      rec->add_uint("mask", 0xF0F0u);
      root.add(rec);
    }
    fx->folders = root.count();
    // One for the root, then nine per record: the folder itself and its eight fields. 265,000
    // records give 2,385,001 items.
    fx->items = 1 + std::uint64_t(root.count()) * (1 + kFieldCount);
    stream_output_memory_c out;
    root.write(out, 0);
    // The bytes are copied out because the stream is local to this lambda, while the fixture
    // outlives it.
    fx->raw.assign(out.data(), out.data() + out.size());
    byte_buffer pk;
    pack_slcb(fx->raw.data(), std::uint32_t(fx->raw.size()), pk);
    fx->packed.assign(pk.data, pk.data + pk.size);
    byte_buffer_free(pk);
    std::printf("tree: %.1f MB raw, %.1f MB packed, %llu items in %u folders\n", fx->raw.size() / 1e6,
                fx->packed.size() / 1e6, static_cast<unsigned long long>(fx->items), fx->folders);
    return fx;
  }();
  return *f;
}

// Call after the timed loop, when the iteration count is final. Callers pass the raw size even for
// packed input, so all rows share one scale. Despite its label, records/s counts every item,
// fields included.
void rates(benchmark::State& state, std::size_t bytes, std::uint64_t items) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
  state.counters["records/s"] =
      benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FloorCopy(benchmark::State& state) {
  const Fixture& fx = fixture();
  // Allocated outside the loop, so the floor is the copy alone.
  std::vector<std::uint8_t> dst(fx.raw.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), fx.raw.data(), fx.raw.size());
    benchmark::ClobberMemory();
  }
  rates(state, fx.raw.size(), fx.items);
}

void BM_FloorInflate(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) {
    // A new buffer is filled and freed within each pass, just as in BM_ReadPacked, so the
    // difference between the two rows is the cost of reading the tree.
    byte_buffer out;
    unpack_slcb(fx.packed.data(), std::uint32_t(fx.packed.size()), out);
    benchmark::DoNotOptimize(out.data);
    byte_buffer_free(out);
  }
  rates(state, fx.raw.size(), fx.items);
}

void BM_ReadRaw(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) {
    stream_input_memory_c in(fx.raw.data(), fx.raw.size());
    // The root lives inside the loop body, so destroying the tree is timed along with reading it.
    storage_folder_c root;
    if (!root.read(in, 0)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(root.count());
  }
  rates(state, fx.raw.size(), fx.items);
}

void BM_ReadPacked(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) {
    byte_buffer out;
    unpack_slcb(fx.packed.data(), std::uint32_t(fx.packed.size()), out);
    // The stream is set over the unpacked buffer, which therefore has to stay allocated until
    // root.read returns.
    stream_input_memory_c in(out.data, out.size);
    storage_folder_c root;
    if (!root.read(in, 0)) state.SkipWithError("refused");
    byte_buffer_free(out);
  }
  rates(state, fx.raw.size(), fx.items);
}

// Walks every folder reading its fields through a cursor, in stored or reverse order.
void walk(benchmark::State& state, bool reverse) {
  const Fixture& fx = fixture();
  stream_input_memory_c in(fx.raw.data(), fx.raw.size());
  storage_folder_c root;
  // The tree is read once before timing starts, so the loop measures name formatting and lookups,
  // not parsing.
  root.read(in, 0);
  for (auto _ : state) {
    double sum = 0;
    // The cursor is new in each pass, so every walk starts again from the first record.
    storage_cursor_s top{&root};
    char name[32];
    for (std::uint32_t i = 0; i < root.count(); ++i) {
      std::snprintf(name, sizeof name, "rec%u", i);
      const int at = root.find_from(name, top.hint);
      if (at < 0) continue;
      // The next search starts just after the record found: with rec0 at index 0, the search for
      // rec1 starts at index 1. Without this, each search would start from the same place and the
      // records before it would be compared again.
      top.hint = at + 1;
      // The cast relies on the root holding nothing but folders, which is all that fixture() adds
      // to it. Each record gets a cursor of its own, so no position carries over from the previous
      // one.
      storage_cursor_s c{static_cast<storage_folder_c*>(root.child(std::uint32_t(at)))};
      // In reverse, k = 0 reads "mask" and k = 7 reads "id". Every field is asked for as a float
      // whatever its stored type; the sum is there to keep the lookups from being optimised away.
      for (int k = 0; k < kFieldCount; ++k)
        sum += storage_folder_c::read_float(c, kFields[reverse ? kFieldCount - 1 - k : k]);
    }
    benchmark::DoNotOptimize(sum);
  }
  // The byte rate here is the size of the whole tree over the time of a walk, not bytes the walk
  // touched.
  rates(state, fx.raw.size(), fx.items);
}

void BM_WalkStoredOrder(benchmark::State& state) { walk(state, false); }
void BM_WalkReverseOrder(benchmark::State& state) { walk(state, true); }

// Blobs above the reader's small-blob size and above the pool's largest bin, with small
// fields beside them, as a location's pages and height fields come.
const std::vector<std::uint8_t>& LargeBlobTree() {
  // Built on first use and kept for the life of the process, as in fixture(), so the copy and the
  // read work on identical bytes.
  static const std::vector<std::uint8_t>* bytes = [] {
    storage_folder_c root("location");
    // Base sizes in bytes: 700u << 10 is 716,800, for example. They add up to 6,308,840 per
    // folder, about 75.7 MB over the 12 folders.
    const std::uint32_t sizes[] = {4u << 20, 1u << 20, 700u << 10, 300u << 10, 40u << 10, 1000};
    std::vector<std::uint8_t> fill(4u << 20);
    // The product is shifted first and then cut to its low byte: i = 100 gives 13100 >> 3 = 1637,
    // stored as 101.
    for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = std::uint8_t(i * 131u >> 3);
    char name[32];
    for (std::uint32_t i = 0; i < 12; ++i) {
      std::snprintf(name, sizeof name, "page%u", i);
      auto* rec = new storage_folder_c(name);
      rec->add_uint("id", i);
      for (std::uint32_t k = 0; k < 6; ++k) {
        auto* b = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
        std::snprintf(name, sizeof name, "b%u", k);
        b->name = string_c(name);
        b->set(fill.data(), sizes[k] + i * 64);
        rec->add(b);
      }
      root.add(rec);
    }
    stream_output_memory_c out;
    root.write(out, 0);
    auto* v = new std::vector<std::uint8_t>(out.data(), out.data() + out.size());
    std::printf("large-blob tree: %.1f MB\n", v->size() / 1e6);
    return v;
  }();
  return *bytes;
}

void BM_LargeBlobsCopy(benchmark::State& state) {
  const auto& bytes = LargeBlobTree();
  std::vector<std::uint8_t> dst(bytes.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  // Uses the same byte count per pass as BM_LargeBlobsRead, so the two rates compare directly.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_LargeBlobsRead(benchmark::State& state) {
  const auto& bytes = LargeBlobTree();
  for (auto _ : state) {
    stream_input_memory_c in(bytes.data(), bytes.size());
    // As in BM_ReadRaw, releasing the tree at the end of the body is part of the measured time.
    storage_folder_c root;
    if (!root.read(in, 0)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(root.count());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

// Benchmarks run in the order registered here, so the first selected one of each group builds the
// tree for the rest.
BENCHMARK(BM_LargeBlobsCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeBlobsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkStoredOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkReverseOrder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The pools once, before any benchmark builds its tree.
  servlib::initialize();
  // The ratios are looked up by name, so these strings must match the functions registered above;
  // renaming a benchmark means changing both places.
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_LargeBlobsRead", "BM_LargeBlobsCopy");
    benchratio::PrintRatio(r, "BM_ReadRaw", "BM_FloorCopy");
  });
}
