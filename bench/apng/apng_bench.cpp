// Every frame of a 64-frame 128 x 128 animated PNG decoded into a locked canvas, against
// libpng decoding the same frames stored as 64 still PNG files with the same transforms
// into the same canvas, in the same run. The animated path must stay within 1.15 times
// the still files' time: its frame data is streamed from the file bytes, neither copied
// nor CRC-checked a second time. items_per_second counts frames.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/skin/apng.h"

namespace {

// Builds one animated PNG and 64 still ones from the same compressed frames, then times two
// decoders writing into canvases of equal layout. chunk() and header() supply the framing for both
// forms, Files makes them together, and files() builds that pair once. The animated benchmark asks
// the decoder for a frame head and then its pixels until no frame is left. The yardstick runs
// libpng over each still, with StillJob tracking how far its memory has been read.
constexpr int kSize = 128, kFrames = 64;
using Bytes = std::vector<std::uint8_t>;

void be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}
void chunk(Bytes& out, const char* type, const Bytes& body) {
  be32(out, std::uint32_t(body.size()));
  // The checksum covers the type and the body but not the length, so its start is noted after the
  // length is written.
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  be32(out, std::uint32_t(crc32(0, out.data() + at, uInt(body.size() + 4))));
}
Bytes header() {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  be32(ihdr, kSize);
  be32(ihdr, kSize);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  return out;
}
// One frame's zlib stream: a moving gradient with varying alpha, rows of filter 1.
Bytes frameData(int n) {
  Bytes raw;
  for (int y = 0; y < kSize; ++y) {
    raw.push_back(1);
    for (int x = 0; x < kSize; ++x) {
      // These are already the filtered bytes: a decoder adds the pixel to the left, modulo 256. In
      // row 0 of frame 0 the first channel stores 0, 2, 4 and decodes to 0, 2, 6.
      const std::uint8_t px[4] = {std::uint8_t(x * 2 + n), std::uint8_t(y + n * 3), std::uint8_t((x ^ y) + n),
                                  std::uint8_t(x + y * 2)};
      raw.insert(raw.end(), px, px + 4);
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes z(size);
  compress2(z.data(), &size, raw.data(), uLong(raw.size()), 6);
  z.resize(size);
  return z;
}

struct Files {
  Bytes animation;
  std::vector<Bytes> stills;
  Files() {
    animation = header();
    Bytes actl;
    be32(actl, kFrames);
    be32(actl, 0);
    chunk(animation, "acTL", actl);
    // One counter runs through the fcTL and fdAT chunks alike, and IDAT takes no number: frame 0
    // uses 0, frame 1 uses 1 and 2, frame 63 uses 125 and 126.
    std::uint32_t seq = 0;
    for (int n = 0; n < kFrames; ++n) {
      const Bytes data = frameData(n);
      Bytes fctl;
      for (std::uint32_t v : {seq++, std::uint32_t(kSize), std::uint32_t(kSize), 0u, 0u}) be32(fctl, v);
      // A delay of 1/100 s, then dispose and blend modes of 0: the frame replaces the pixels, with
      // no compositing.
      fctl.insert(fctl.end(), {0, 1, 0, 100, 0, 0});
      chunk(animation, "fcTL", fctl);
      if (n == 0) {
        chunk(animation, "IDAT", data);
      } else {
        Bytes fdat;
        be32(fdat, seq++);
        fdat.insert(fdat.end(), data.begin(), data.end());
        chunk(animation, "fdAT", fdat);
      }
      Bytes still = header();
      chunk(still, "IDAT", data);
      chunk(still, "IEND", {});
      stills.push_back(std::move(still));
    }
    chunk(animation, "IEND", {});
  }
};
const Files& files() {
  static const Files f;
  return f;
}

// The locked texture: rows of 128 pixels at a pitch of 512 bytes.
struct Canvas {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(std::size_t(kSize) * kSize * 4);
  PixelSink sink() { return {bytes.data(), kSize * 4, kSize, kSize}; }
};

struct StillJob {
  const Bytes* file;
  std::size_t pos;
  png_bytep* rows;
};
void readStill(png_structp png, png_bytep out, std::size_t n) {
  auto* job = static_cast<StillJob*>(png_get_io_ptr(png));
  // pos never passes the file size, so the subtraction cannot wrap. png_error does not return but
  // jumps to the setjmp in decodeStill.
  if (n > job->file->size() - job->pos) png_error(png, "short");
  std::memcpy(out, job->file->data() + job->pos, n);
  job->pos += n;
}
bool decodeStill(png_structp png, png_infop info, StillJob& job) {
  // Must come before the libpng calls that can fail. No object with a destructor is created in
  // this function, so the jump back skips none; the caller frees the png structures on either
  // result.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &job, &readStill);
  png_read_info(png, info);
  // Transforms have to be requested before png_read_update_info, which works them into the row
  // layout.
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_read_image(png, job.rows);
  return true;
}

void BM_AnimatedFrames(benchmark::State& state) {
  const Bytes& file = files().animation;
  Canvas canvas;
  for (auto _ : state) {
    ApngDecoder d;
    if (!d.open(file.data(), file.size())) state.SkipWithError("open");
    ApngFrameHead head;
    int frames = 0;
    while (d.nextFrame(head) == ApngDecoder::Next::Frame && d.decodeFrame(canvas.sink())) ++frames;
    if (frames != kFrames) state.SkipWithError("frames");
    benchmark::DoNotOptimize(canvas.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AnimatedFrames)->Unit(benchmark::kMillisecond);

void BM_StillFilesYardstick(benchmark::State& state) {
  Canvas canvas;
  std::vector<png_bytep> rows(kSize);
  for (int y = 0; y < kSize; ++y) rows[std::size_t(y)] = canvas.bytes.data() + std::size_t(y) * kSize * 4;
  for (auto _ : state) {
    for (const Bytes& still : files().stills) {
      png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      StillJob job{&still, 0, rows.data()};
      if (!decodeStill(png, info, job)) state.SkipWithError("still");
      png_destroy_read_struct(&png, &info, nullptr);
    }
    benchmark::DoNotOptimize(canvas.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_StillFilesYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
