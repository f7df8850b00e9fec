// Dispatch of received messages: 50,000 position updates of ten entities each, and a
// mixed in-game stream, through Client::receiveQuant with stand-in entities in one
// location; beside them the bare cutting of the same bytes into frames (the floor that
// the link alone costs). Messages per second for each; the cost per message above the
// floor is the difference of the two times per message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"

namespace {

constexpr int kFrames = 50000;
constexpr int kEntities = 10;
constexpr std::uint32_t kFirstId = 100;

// Owned by the benchmark: the session never destroys it.
class BenchEntity final : public session_stub::StubPlayer {
 public:
  explicit BenchEntity(std::uint32_t id) : StubPlayer(id, kTypeMob) {}
  void destroy() override {}
  float x() const override { return x_; }
  float y() const override { return y_; }

  void readPositionUpdate(PacketReader& r) override {
    x_ = r.getF32();
    y_ = r.getF32();
  }
  void applyAction(std::int32_t, PacketReader& r) override { x_ += static_cast<float>(r.getU32()); }
  void readWalkMode(PacketReader& r) override {
    r.getU8();
    y_ += r.getF32();
  }
  void setTarget(SessionEntity* e) override { targetEntity = e; }
  void setThreat(std::uint8_t v) override { x_ += v; }

 private:
  float x_ = 0;
  float y_ = 0;
};

class BenchHolder final : public LocationHolderPort {
 public:
  SessionLocation* current() override { return &location; }
  session_stub::StubLocation location;
};

// Frames appended to a byte stream.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<size_t> ends;  // the end of each frame, for cutting the stream in chunks
  template <class T>
  void put(T v) {
    std::uint8_t raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    bytes.insert(bytes.end(), raw, raw + sizeof v);
  }
  size_t begin(std::uint16_t id) {
    const size_t at = bytes.size();
    put<std::uint16_t>(0);
    put(id);
    return at;
  }
  void end(size_t at) {
    const auto length = static_cast<std::uint16_t>(bytes.size() - at);
    std::memcpy(bytes.data() + at, &length, 2);
    ends.push_back(bytes.size());
  }
};

Stream positions() {
  Stream s;
  for (int f = 0; f < kFrames; ++f) {
    const size_t at = s.begin(SA_UPDATE_INTER_PC_POS);
    for (int e = 0; e < kEntities; ++e) {
      s.put<std::uint32_t>(kFirstId + static_cast<std::uint32_t>(e));
      s.put<float>(static_cast<float>(f));
      s.put<float>(static_cast<float>(e));
    }
    s.end(at);
  }
  return s;
}

// Positions, entity actions, walk modes, targets, threat marks, chat lines and party
// updates in turn.
Stream mixed() {
  Stream s;
  for (int f = 0; f < kFrames; ++f) {
    const std::uint32_t id = kFirstId + static_cast<std::uint32_t>(f % kEntities);
    size_t at = 0;
    switch (f % 7) {
      case 0:
        at = s.begin(SA_UPDATE_INTER_PC_POS);
        for (int e = 0; e < 3; ++e) {
          s.put<std::uint32_t>(kFirstId + static_cast<std::uint32_t>(e));
          s.put<float>(1);
          s.put<float>(2);
        }
        break;
      case 1:
        at = s.begin(SQ_DAMAGE);
        s.put(id);
        s.put<std::uint32_t>(5);
        break;
      case 2:
        at = s.begin(SA_UPDATE_IPC_WM);
        s.put(id);
        s.put<std::uint8_t>(1);
        s.put<float>(1.5f);
        break;
      case 3:
        at = s.begin(SQ_SET_TARGET);
        s.put(id);
        s.put<std::uint32_t>(kFirstId);
        break;
      case 4:
        at = s.begin(SA_MOB_THREAT);
        s.put(id);
        s.put<std::uint8_t>(1);
        break;
      case 5: {
        at = s.begin(SA_MESSAGE);
        s.put<std::uint32_t>(0);
        static const char text[] = "hello there";
        s.put<std::uint16_t>(sizeof text);
        s.bytes.insert(s.bytes.end(), text, text + sizeof text);
        break;
      }
      default:
        at = s.begin(SA_PARTY_MEMBER_UPDATEHPSP);
        s.put(id);
        s.put<std::uint32_t>(10);
        s.put<std::uint32_t>(20);
        break;
    }
    s.end(at);
  }
  return s;
}

// Feeds the stream through the link in pieces that fit its receive buffer; consume
// takes everything that is buffered.
template <class Consume>
void feed(NetLink& link, const Stream& s, Consume&& consume) {
  size_t from = 0;
  size_t frame = 0;
  while (frame < s.ends.size()) {
    size_t to = from;
    while (frame < s.ends.size() && s.ends[frame] - from <= NetLink::kBufferSize / 2) to = s.ends[frame++];
    link.testAppendReceived(s.bytes.data() + from, to - from);
    consume();
    from = to;
  }
}

void cutFrames(benchmark::State& state, const Stream& s) {
  Client client(nullptr, session_stub::stubLinkKey());
  for (auto _ : state) {
    feed(client.link, s, [&] {
      PacketReader reader;
      while (client.link.takeFrame(reader) == FrameStatus::Frame) benchmark::DoNotOptimize(reader.id());
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void dispatchFrames(benchmark::State& state, const Stream& s) {
  BenchHolder holder;
  LocationHolderPort* previous = setLocationHolder(&holder);
  std::vector<BenchEntity> entities;
  entities.reserve(kEntities + 1);
  for (int e = 0; e < kEntities; ++e) entities.emplace_back(kFirstId + static_cast<std::uint32_t>(e));
  for (BenchEntity& e : entities) holder.location.addObject(&e);
  entities.emplace_back(1);
  {
    Client client(nullptr, session_stub::stubLinkKey());
    client.setPlayer(&entities.back());
    client.state = ClientState::InGame;
    for (auto _ : state) feed(client.link, s, [&] { client.receiveQuant(); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    client.setPlayer(nullptr);
  }
  setLocationHolder(previous);
}

void BM_CutPositionFrames(benchmark::State& state) {
  static const Stream s = positions();
  cutFrames(state, s);
}
BENCHMARK(BM_CutPositionFrames)->Unit(benchmark::kMillisecond);

void BM_DispatchPositionFrames(benchmark::State& state) {
  static const Stream s = positions();
  dispatchFrames(state, s);
}
BENCHMARK(BM_DispatchPositionFrames)->Unit(benchmark::kMillisecond);

void BM_CutMixedFrames(benchmark::State& state) {
  static const Stream s = mixed();
  cutFrames(state, s);
}
BENCHMARK(BM_CutMixedFrames)->Unit(benchmark::kMillisecond);

void BM_DispatchMixedFrames(benchmark::State& state) {
  static const Stream s = mixed();
  dispatchFrames(state, s);
}
BENCHMARK(BM_DispatchMixedFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
