// Arbitrary bytes as a sound file in memory, opened by the channel decoder and read in
// requests of varying sizes (whole frames and not), twice over with the same decoder so
// that its reused library state is exercised too. Each request's buffer has exactly the
// requested size, and the input is copied to a buffer of its exact length, so that any
// write past a request or read past the file is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "audio/source.h"

namespace {

int readSource(void* user, void* buffer, uint32_t bytes) { return static_cast<s3::MSource*>(user)->read(buffer, bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  s3::MSource source(0);
  source.init(copy.get(), static_cast<uint32_t>(size));
  s3::Decoder decoder;
  static const uint32_t kFrames[] = {1, 333, 4096, 17, 2, 1024};
  for (int pass = 0; pass < 2; ++pass) {
    source.rewind(true);
    if (!decoder.open(&readSource, &source)) continue;
    const uint32_t frame = decoder.frameSize;
    if (frame == 0) std::abort();
    int emptyReads = 0;
    for (uint32_t i = 0; i < 4096 && emptyReads < 2; ++i) {
      // Every fifth request is one byte over whole frames and must give nothing.
      const bool whole = i % 5 != 4;
      const uint32_t bytes = kFrames[i % 6] * frame + (whole ? 0 : 1);
      std::vector<uint8_t> out(bytes);
      const int n = decoder.read(out.data(), bytes);
      if (n < 0 || static_cast<uint32_t>(n) > bytes || (!whole && n != 0)) std::abort();
      if (whole && n == 0) ++emptyReads;
    }
  }
  return 0;
}
