// The six shader-constant caches, one per register file (vertex and pixel float, int
// and bool). A write goes into the pending copy and widens the dirty range; the flush
// before each draw uploads only the registers whose pending value differs from what the
// device holds, merging changes that lie within 20 registers of one another into one
// call. A device reset zeroes the device's constants, and onReset zeroes both copies to
// match. Main thread only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/gfx/gfx.h"
#include "platform/gfx/states.h"
#include "render/device/device_lost.h"
#include "render/device/render_device.h"

// The dirty range when nothing is dirty.
inline constexpr int32_t kConstRangeEmptyBegin = 0x7FFFFFFF;
inline constexpr int32_t kConstRangeEmptyEnd = static_cast<int32_t>(0x80000001u);
// A stretch of unchanged registers longer than this ends an upload run.
inline constexpr int32_t kConstUploadGap = 20;

template <class Scalar, int32_t Registers, int32_t Width,
          plat::gfx::HResult (plat::gfx::Device::*Setter)(uint32_t, const Scalar*, uint32_t)>
class SetShaderConstManager final : public DeviceLostNotifier {
 public:
  static constexpr int32_t kRegisters = Registers;
  static constexpr int32_t kWidth = Width;  // scalars per register

  SetShaderConstManager() noexcept = default;

  // Copies count registers into the pending copy from the register on and widens the
  // dirty range. Registers outside the file are dropped.
  void set(int32_t reg, int32_t count, const Scalar* values) {
    if (count <= 0 || reg >= Registers || int64_t{reg} + count <= 0) return;
    int32_t first = reg;  // [first, last)
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{reg} + count, Registers));
    if (first < 0) {
      values += static_cast<int64_t>(-first) * Width;
      first = 0;
    }
    std::memcpy(pending[first], values, sizeof(Scalar) * Width * (last - first));
    if (first < dirtyBegin) dirtyBegin = first;
    if (last > dirtyEnd) dirtyEnd = last;
  }

  // Uploads the changed registers of the dirty range and empties it.
  void flush() {
    if (dirtyBegin >= dirtyEnd) return;
    const int32_t begin = dirtyBegin, end = dirtyEnd;
    dirtyBegin = kConstRangeEmptyBegin;
    dirtyEnd = kConstRangeEmptyEnd;
    int32_t runStart = -1;  // first register of the open run
    int32_t lastChanged = -1;
    for (int32_t r = begin; r < end; ++r) {
      if (std::memcmp(pending[r], deviceCopy[r], sizeof pending[r]) == 0) continue;
      if (runStart < 0) {
        runStart = r;
      } else if (r - lastChanged - 1 > kConstUploadGap) {
        upload(runStart, lastChanged + 1);
        runStart = r;
      }
      lastChanged = r;
    }
    if (runStart >= 0) upload(runStart, lastChanged + 1);
  }

  void onLost() override {}
  // The device's constants are zero after a reset.
  void onReset() override {
    dirtyBegin = kConstRangeEmptyBegin;
    dirtyEnd = kConstRangeEmptyEnd;
    std::memset(deviceCopy, 0, sizeof deviceCopy);
    std::memset(pending, 0, sizeof pending);
  }

  int32_t dirtyBegin = kConstRangeEmptyBegin;
  int32_t dirtyEnd = kConstRangeEmptyEnd;  // exclusive
  Scalar deviceCopy[Registers][Width] = {};
  Scalar pending[Registers][Width] = {};

 private:
  void upload(int32_t first, int32_t last) {
    (g_device->*Setter)(static_cast<uint32_t>(first), pending[first],
                        static_cast<uint32_t>(last - first));
    std::memcpy(deviceCopy[first], pending[first], sizeof(Scalar) * Width * (last - first));
  }
};

using VSConstantsF = SetShaderConstManager<float, plat::gfx::kVertexFloatConsts, 4,
                                           &plat::gfx::Device::SetVertexShaderConstantF>;
using VSConstantsI = SetShaderConstManager<int32_t, plat::gfx::kIntConsts, 4,
                                           &plat::gfx::Device::SetVertexShaderConstantI>;
using VSConstantsB = SetShaderConstManager<int32_t, plat::gfx::kBoolConsts, 1,
                                           &plat::gfx::Device::SetVertexShaderConstantB>;
using PSConstantsF = SetShaderConstManager<float, plat::gfx::kPixelFloatConsts, 4,
                                           &plat::gfx::Device::SetPixelShaderConstantF>;
using PSConstantsI = SetShaderConstManager<int32_t, plat::gfx::kIntConsts, 4,
                                           &plat::gfx::Device::SetPixelShaderConstantI>;
using PSConstantsB = SetShaderConstManager<int32_t, plat::gfx::kBoolConsts, 1,
                                           &plat::gfx::Device::SetPixelShaderConstantB>;

// The six caches: static objects, built by the render core's start-up step (or on
// first use) and linked into the notifier list.
VSConstantsF& VSConstF();
VSConstantsI& VSConstI();
VSConstantsB& VSConstB();
PSConstantsF& PSConstF();
PSConstantsI& PSConstI();
PSConstantsB& PSConstB();

// One float4 by constant number, at the register the bound variant gives it; dropped
// when the variant does not use the constant.
void SetVSFloat4(int32_t constant, const float* value);
void SetPSFloat4(int32_t constant, const float* value);
// count consecutive float4 registers from the constant's register on.
void SetVSFloat4ArrayById(int32_t constant, const float* values, int32_t count);
void SetPSFloat4ArrayById(int32_t constant, const float* values, int32_t count);
// One float4 at a known register.
void SetVSFloat4Register(int32_t reg, const float* value);
void SetPSFloat4Register(int32_t reg, const float* value);
// The float4 (x, x, x, x) at a known pixel register.
void SetPSFloat4RegisterScalar(int32_t reg, float x);

void FlushVSConstantsF();
void FlushVSConstantsI();
void FlushVSConstantsB();
void FlushPSConstantsF();
void FlushPSConstantsI();
void FlushPSConstantsB();
// The six flushes in the order the draw wrappers run them: vertex float, pixel float,
// vertex int, pixel int, vertex bool, pixel bool.
void FlushShaderConstants();
