// The per-frame path of the shell with every event list and bus message id hooked:
// the frame list framed by lists 19 and 20 (the input module's stuck-key check runs on
// list 19), the drain of the input events and the bus pump with its timers.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/events/system_events.h"
#include "app/input/input_module.h"
#include "app/modules/messenger.h"
#include "core/memory/pools.h"

namespace {

class quiet_receiver : public system_event_receiver_c {
 public:
  explicit quiet_receiver(int list) : system_event_receiver_c(list) {}
  std::uint32_t handle(const void* record) override {
    benchmark::DoNotOptimize(record);
    return 0;
  }
  void removed() override {}
};

class quiet_bus_receiver : public gmessage_receiver_c {
 public:
  explicit quiet_bus_receiver(int id) : gmessage_receiver_c(id) {}
  std::uint32_t handle(gmessage_param_s& param) override {
    benchmark::DoNotOptimize(param.bytes[0]);
    return 0;
  }
};

// The receivers the running program hooks, plus one on every list and every id.
struct skeleton {
  skeleton() {
    sevt_enable_lists(true);
    const int lists[] = {0, 1, 2, 3, 9, 10, 16, 17, 18, 21,  // the application
                         2,                                  // location manager
                         9, 10,                              // game-interface module
                         13,                                 // look-at-player camera
                         16, 17, 16, 17};                    // ambient sounds, hexagon overlay
    for (int l : lists) list_receivers.push_back(std::make_unique<quiet_receiver>(l));
    for (int l = 0; l < sevt_count; ++l) list_receivers.push_back(std::make_unique<quiet_receiver>(l));
    const int ids[] = {3, 3, 3, 3, 3, 11, 0, 5, 8, 9};  // session, player, camera, ui, application ...
    for (int id : ids) bus_receivers.push_back(std::make_unique<quiet_bus_receiver>(id));
    for (int id = 0; id < gmsg_count; ++id) bus_receivers.push_back(std::make_unique<quiet_bus_receiver>(id));
  }
  ~skeleton() { sevt_enable_lists(false); }

  void frame() {
    DispatchSystemEvent(sevt_frame, &sevt_empty_record);
    input.drain_events();
    bus.pump(1.0 / 60);
  }

  basemodule_list_c modules;
  gmessenger_c bus;
  module_input_c input;
  std::vector<std::unique_ptr<quiet_receiver>> list_receivers;
  std::vector<std::unique_ptr<quiet_bus_receiver>> bus_receivers;
};

void BM_EmptyFrame(benchmark::State& state) {
  servlib::initialize();
  {
    skeleton s;
    for (auto _ : state) s.frame();
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  servlib::shutdown();
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kNanosecond);

// The same frame after one key press and release (two action events on the bus).
void BM_FrameWithAKeyPair(benchmark::State& state) {
  servlib::initialize();
  {
    skeleton s;
    const sevt_key_s down{nullptr, 30, 1}, up{nullptr, 30, 0};
    for (auto _ : state) {
      DispatchSystemEvent(sevt_key, &down);
      DispatchSystemEvent(sevt_key, &up);
      s.frame();
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  servlib::shutdown();
}
BENCHMARK(BM_FrameWithAKeyPair)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
