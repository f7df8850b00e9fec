// Decoding a 3-minute stereo sound at 44.1 kHz, as Ogg Vorbis and as FLAC, through the
// channel decoder in requests of a quarter of a second (what a channel buffer holds),
// beside a plain ov_read loop and a plain libFLAC decode loop over the same files. Each
// iteration decodes the whole file; the counter "x_realtime" is how many times faster
// than playing it is, and the decoder's overhead is its time above the plain loop's.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/decoder.h"
#include "audio/source.h"
#include "audio/tests/sound_files.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 180;
constexpr uint32_t kRequestBytes = kRate / 4 * 4;  // 0.25 s of 16-bit stereo

const std::vector<int16_t>& music() {
  static const std::vector<int16_t> samples = s3::testing::chord(kRate, 2, kRate * kSeconds);
  return samples;
}
const std::vector<uint8_t>& flacData() {
  static const std::vector<uint8_t> file = s3::testing::flacFile(music(), 2, kRate);
  return file;
}
const std::vector<uint8_t>& vorbisData() {
  static const std::vector<uint8_t> file = s3::testing::vorbisFile(music(), 2, kRate);
  return file;
}

// A file in memory for the plain loops.
struct Memory {
  const std::vector<uint8_t>* file;
  size_t at = 0;
  size_t read(void* buffer, size_t bytes) {
    const size_t n = std::min(bytes, file->size() - at);
    std::memcpy(buffer, file->data() + at, n);
    at += n;
    return n;
  }
};

void setCounters(benchmark::State& state, size_t bytes) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["pcm_bytes"] = static_cast<double>(bytes);
}

void decodeThroughDecoder(benchmark::State& state, const std::vector<uint8_t>& file) {
  s3::MSource source(0);
  source.init(file.data(), static_cast<uint32_t>(file.size()));
  s3::Decoder decoder;
  std::vector<uint8_t> out(kRequestBytes);
  size_t total = 0;
  for (auto _ : state) {
    source.rewind(true);
    if (!decoder.open([](void* u, void* b, uint32_t n) { return static_cast<s3::MSource*>(u)->read(b, n); }, &source)) {
      state.SkipWithError("refused");
      return;
    }
    total = 0;
    int n;
    while ((n = decoder.read(out.data(), kRequestBytes)) > 0) total += static_cast<size_t>(n);
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, total);
}

void BM_DecoderVorbis(benchmark::State& state) { decodeThroughDecoder(state, vorbisData()); }
void BM_DecoderFlac(benchmark::State& state) { decodeThroughDecoder(state, flacData()); }

void BM_PlainVorbis(benchmark::State& state) {
  std::vector<char> out(4096);
  size_t total = 0;
  for (auto _ : state) {
    Memory m{&vorbisData()};
    OggVorbis_File vf;
    const ov_callbacks cb{[](void* p, size_t s, size_t n, void* u) { return static_cast<Memory*>(u)->read(p, s * n); },
                          nullptr, nullptr, nullptr};
    if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) {
      state.SkipWithError("refused");
      return;
    }
    total = 0;
    int stream = 0;
    long n;
    while ((n = ov_read(&vf, out.data(), static_cast<int>(out.size()), 0, 2, 1, &stream)) > 0)
      total += static_cast<size_t>(n);
    ov_clear(&vf);
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, total);
}

// The plain libFLAC loop: the whole stream decoded, each block interleaved to 16 bits.
struct PlainFlac {
  Memory memory;
  std::vector<int16_t> out;
  size_t total = 0;
};

void BM_PlainFlac(benchmark::State& state) {
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  PlainFlac p{{&flacData()}, std::vector<int16_t>(2 * 65536), 0};
  size_t total = 0;
  for (auto _ : state) {
    p.memory.at = 0;
    p.total = 0;
    FLAC__stream_decoder_init_stream(
        d,
        [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* u) {
          *n = static_cast<PlainFlac*>(u)->memory.read(b, *n);
          return *n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        },
        nullptr, nullptr, nullptr, nullptr,
        [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const ch[], void* u) {
          auto* q = static_cast<PlainFlac*>(u);
          for (uint32_t i = 0; i < f->header.blocksize; ++i) {
            q->out[2 * i] = static_cast<int16_t>(ch[0][i]);
            q->out[2 * i + 1] = static_cast<int16_t>(ch[1][i]);
          }
          q->total += size_t(f->header.blocksize) * 4;
          return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        },
        nullptr, [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &p);
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_finish(d);
    total = p.total;
    benchmark::DoNotOptimize(p.out.data());
  }
  FLAC__stream_decoder_delete(d);
  setCounters(state, total);
}

BENCHMARK(BM_DecoderVorbis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainVorbis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFlac)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
