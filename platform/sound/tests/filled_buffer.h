// A secondary buffer made on a test's device and filled with 16-bit samples, as the
// sound tests make the buffers they play.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sound/sound.h"

namespace plat::sound {

// `samples` at `rate` with `channels`, volume control and the precise play cursor, and
// `flags` besides; null (with a failure) when the device refuses it.
inline Buffer* filledBuffer16(Device& device, const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                              uint32_t flags = 0) {
  const WaveFormat f = pcmFormat(channels, rate, 16);
  BufferDesc desc;
  desc.flags = caps::CtrlVolume | caps::GetCurrentPosition2 | flags;
  desc.bufferBytes = static_cast<uint32_t>(samples.size() * 2);
  desc.format = &f;
  Buffer* b = nullptr;
  EXPECT_EQ(device.CreateSoundBuffer(desc, &b), kOk);
  if (!b) return nullptr;
  void* p1;
  void* p2;
  uint32_t n1, n2;
  EXPECT_EQ(b->Lock(0, desc.bufferBytes, &p1, &n1, &p2, &n2, 0), kOk);
  std::memcpy(p1, samples.data(), n1);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
  return b;
}

}  // namespace plat::sound
