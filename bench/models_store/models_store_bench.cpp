// Loading a models.strg of 5,000 records (uid, parameters, a two-block hierarchy,
// shading defaults and a core of four sub-meshes), raw and slcb-packed, into the model
// store, and building 500 descriptions from it. The plain settings-tree read of the same
// bytes runs in the same program: the floor the store's load is measured against.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "effects/bones/capsule.h"
#include "models/store/models_container.h"
#include "models/store/tests/store_fixture.h"

namespace {

using namespace models_test;

// All the benchmarks draw on one fixture, built on first use and kept in memory, so no file
// reading is timed. The tree read and the store load both go through withBytes, which differs only
// in the reader passed to it, so their times can be compared directly. The description benchmark
// loads its store once, untimed, and measures only building and releasing models.
constexpr uint32_t kRecords = 5000;
constexpr uint32_t kBuilds = 500;

struct Fixture {
  Bytes raw, packed;
};

Fixture& fixture() {
  // Built once by the first benchmark that asks and never freed. The library set-up and
  // registrations sit inside the initialiser because every benchmark here calls fixture() before
  // it touches a store or a tree.
  static Fixture* f = [] {
    servlib::initialize();
    RegisterCapsuleAxes();
    RegisterModelEnums();
    auto* fx = new Fixture();
    servlib::storage_folder_c root("models");
    ModelParams params;
    params.scale = 1.25f;
    params.orientationType = OT_SPIDER;
    params.capsules.resize(2);
    const Bytes paramsBlob = ParamsBlob(params);
    const Bytes core = CoreBlob({"body.mesh", "head.mesh", "arm.mesh", "arm.mesh"});
    const Bytes shading = render_test::floats({1, 0.5f, 0.25f, 1});
    char name[64];
    for (uint32_t i = 0; i < kRecords; ++i) {
      std::snprintf(name, sizeof name, "model%u", i);
      servlib::storage_folder_c* r = AddRecord(root, name, 1000 + i);
      AddBlob(*r, "params", paramsBlob);
      servlib::storage_folder_c* hie = AddFolder(*r, "hie");
      // Fifty different block names spread over the records, each shared by 100 of them: record
      // 123 refers to b23. The second block is the same for all.
      std::snprintf(name, sizeof name, "animblocks/b%u.ab", i % 50);
      hie->add_uint(name, 0);
      hie->add_uint("animblocks/equipment/male/male.ab", 0);
      AddFolder(*r, "attchs");
      AddBlob(*r, "alphas", shading);
      AddBlob(*r, "dk", shading);
      AddBlob(*r, "dks", shading);
      AddBlob(*r, "core", core);
    }
    fx->raw = RecordBytes(root);
    servlib::byte_buffer pk{};
    servlib::pack_slcb(fx->raw.data(), static_cast<uint32_t>(fx->raw.size()), pk);
    // The packed bytes are copied into the fixture before the packer's own buffer is freed.
    fx->packed.assign(pk.data, pk.data + pk.size);
    servlib::byte_buffer_free(pk);
    std::printf("models.strg: %u records, %.2f MB raw, %.2f MB packed\n", kRecords, fx->raw.size() / 1e6,
                fx->packed.size() / 1e6);
    return fx;
  }();
  return *f;
}

void rates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["records/s"] =
      benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The bytes to read: the raw record, or the packed one unpacked as the file stream does.
template <class Read>
void withBytes(benchmark::State& state, bool packed, Read read) {
  const Fixture& fx = fixture();
  for (auto _ : state) {
    servlib::byte_buffer out{};
    const uint8_t* data = fx.raw.data();
    size_t size = fx.raw.size();
    if (packed) {
      // Unpacking is inside the timed loop, so the packed rows include its cost.
      servlib::unpack_slcb(fx.packed.data(), static_cast<uint32_t>(fx.packed.size()), out);
      data = out.data;
      size = out.size;
    }
    servlib::stream_input_memory_c in(data, size);
    if (!read(in)) state.SkipWithError("refused");
    // Must follow the read, since in the packed case the stream reads straight out of this buffer.
    // In the raw case it is still the empty buffer from the top of the loop.
    servlib::byte_buffer_free(out);
  }
  // The raw size is used for the packed rows too, so bytes per second mean the same amount of
  // content in both.
  rates(state, fx.raw.size());
}

void BM_TreeRead(benchmark::State& state) {
  withBytes(state, state.range(0) != 0, [](servlib::stream_input_c& in) {
    // Local to the reader, so each iteration starts with an empty tree, and its destruction is
    // part of the time. The store in BM_StoreLoad is handled the same way.
    servlib::storage_folder_c root;
    const bool ok = root.read(in, 0);
    benchmark::DoNotOptimize(root.count());
    return ok;
  });
}

void BM_StoreLoad(benchmark::State& state) {
  withBytes(state, state.range(0) != 0, [](servlib::stream_input_c& in) {
    models_container_c store;
    const bool ok = store.load(in);
    benchmark::DoNotOptimize(store.count());
    return ok;
  });
}

// 500 descriptions built from the loaded store and released again (each get_model
// builds anew).
void BM_DescriptionBuilds(benchmark::State& state) {
  const Fixture& fx = fixture();
  models_container_c store;
  servlib::stream_input_memory_c in(fx.raw.data(), fx.raw.size());
  store.load(in);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBuilds; ++i) {
      // Uids start at 1000 and the step is 5000 / 500 = 10, so the builds spread over the whole
      // store, from 1000 to 5990. kBuilds must not exceed kRecords, or the step becomes 0 and one
      // record is built over and over.
      model_c* m = store.get_model(1000 + i * (kRecords / kBuilds));
      benchmark::DoNotOptimize(m->alphas.data());
      // Gives back the reference from get_model inside the timed loop, so the release is measured
      // with the build and models do not pile up between iterations.
      m->release();
    }
  }
  state.counters["builds/s"] =
      benchmark::Counter(double(kBuilds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TreeRead)->Arg(0)->Arg(1)->ArgName("packed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Arg(0)->Arg(1)->ArgName("packed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescriptionBuilds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
