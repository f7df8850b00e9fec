// A source of PCM samples in the RAW form ("RAW ", u16 channels, u16 bits, u32 rate, then
// the samples) for the channel tests and the tick benchmark, counting its starts and
// restarts.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/device.h"
#include "audio/source.h"

namespace s3::testing {

class PcmSource : public Source {
 public:
  PcmSource(int group, uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& samples)
      : Source(group) {
    bytes.resize(12 + samples.size());
    std::memcpy(&bytes[0], "RAW ", 4);
    std::memcpy(&bytes[4], &channels, 2);
    std::memcpy(&bytes[6], &bits, 2);
    std::memcpy(&bytes[8], &rate, 4);
    if (!samples.empty()) std::memcpy(&bytes[12], samples.data(), samples.size());
  }
  // 16-bit samples.
  static std::vector<uint8_t> words(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
  }
  ~PcmSource() override { stop(0); }

  int read(void* buffer, uint32_t n) override {
    const size_t k = std::min<size_t>(n, bytes.size() - at);
    if (k) std::memcpy(buffer, bytes.data() + at, k);
    at += k;
    return static_cast<int>(k);
  }
  void rewind(bool start) override {
    at = 0;
    ++(start ? starts : restarts);
  }

  std::vector<uint8_t> bytes;
  size_t at = 0;
  int starts = 0;
  int restarts = 0;
};

// The groups and values the client starts the sound system with.
inline constexpr GroupDesc kClientGroups[] = {{32, 1}, {2, 0}, {5, 0}, {3, 0}};

inline DeviceConfig clientConfig() {
  DeviceConfig c;
  c.swapYZ = 1;
  c.frequencyControl = 1;
  return c;
}

}  // namespace s3::testing
