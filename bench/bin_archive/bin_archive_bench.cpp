// Bin and Binary archives: encoding and decoding 100,000 small records with nested
// containers, written as one named container. Counters: bytes_per_second (MB/s of the
// encoded form) and records_per_second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"

namespace {

// Measures two archive formats with the same pair of templates. makeTable() fills a fixed table;
// encode() writes it into a new archive per pass, and decode() writes it once untimed, then reads
// those bytes back in each pass. The serialize methods serve both directions, so what they list is
// at once the written and the read layout.
constexpr int kRecords = 100000;

struct Point {
  short x = 0, y = 0;
  void serialize(refl::Archive& ar) {
    ar(x, "x", nullptr);
    ar(y, "y", nullptr);
  }
};

struct Record {
  int id = 0;
  float weight = 0;
  bool active = false;
  std::string name;
  std::vector<int> slots;
  std::vector<Point> path;
  // The reading side makes these same calls, so a change to the order or names alters both
  // directions and no longer matches bytes encoded earlier.
  void serialize(refl::Archive& ar) {
    ar(id, "id", nullptr);
    ar(weight, "weight", nullptr);
    ar(active, "active", nullptr);
    ar(name, "name", nullptr);
    ar(slots, "slots", nullptr);
    ar(path, "path", nullptr);
  }
};

struct Table {
  std::vector<Record> records;
  void serialize(refl::Archive& ar) { ar(records, "records", nullptr); }
};

Table makeTable() {
  Table t;
  t.records.resize(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    Record& r = t.records[std::size_t(i)];
    r.id = i;
    r.weight = float(i) * 0.5f;
    r.active = i % 3 == 0;
    // Names repeat after 977 records, so their lengths stay between 6 and 8 characters.
    r.name = "item_" + std::to_string(i % 977);
    r.slots = {i, i + 1, i + 2};
    // The casts wrap beyond the range of short: i = 40,000 is stored as -25,536.
    r.path = {{short(i), short(-i)}, {1, 2}};
  }
  return t;
}

template <class Out>
void encode(benchmark::State& state) {
  Table t = makeTable();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new archive per pass, so the growth of its buffer is part of the time. The table does not
    // change, so bytes is the same after each pass.
    Out ar;
    t.serialize(ar);
    bytes = ar.length();
    benchmark::DoNotOptimize(ar.buffer());
  }
  state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
  state.counters["records_per_second"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["encoded_bytes"] = double(bytes);
}

template <class Out, class In>
void decode(benchmark::State& state) {
  Table t = makeTable();
  Out out;
  t.serialize(out);
  // Held outside the loop because open() is given a bare pointer into it, which has to stay valid
  // while the archive reads.
  std::string bytes = out.bytes();
  for (auto _ : state) {
    Table back;
    In in;
    in.open(bytes.data(), bytes.size());
    back.serialize(in);
    // Catches a read that stops early by the record count; the field values are not compared.
    if (back.records.size() != std::size_t(kRecords)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(back.records.data());
  }
  state.SetBytesProcessed(std::int64_t(bytes.size()) * state.iterations());
  state.counters["records_per_second"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BinEncode(benchmark::State& s) { encode<refl::BinOArchive>(s); }
void BM_BinDecode(benchmark::State& s) { decode<refl::BinOArchive, refl::BinIArchive>(s); }
void BM_BinaryEncode(benchmark::State& s) { encode<refl::BinaryOArchive>(s); }
void BM_BinaryDecode(benchmark::State& s) { decode<refl::BinaryOArchive, refl::BinaryIArchive>(s); }

BENCHMARK(BM_BinEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
