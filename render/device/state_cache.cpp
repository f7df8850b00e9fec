/*
 * Keeps tables of render, texture-stage and sampler states so that the device is sent only values
 * that changed. Requested states are linked into a list per table; flush walks it, sends what
 * differs from the device and unlists what is back at its default. Reset turns listed requests
 * back to their defaults, while push and pop shift those defaults for a nested pass. A pass
 * therefore resets, sets its states, flushes and then draws. Alpha-to-coverage in its direct mode
 * runs beside the tables, with its own wanted and applied flags.
 */
#include "render/device/state_cache.h"

#include "app/config/applied_settings.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"

using namespace plat::gfx;

namespace {

// The initial contents of a table: default and device value the value each state starts
// from, nothing listed, and the re-send flag of every kind that names real states.
template <class Table, class Initial, class IsKind>
constexpr Table initialTable(Initial initial, IsKind isKind) {
  Table table{};
  for (uint32_t i = 0; i < Table::kEntries; ++i) {
    const uint32_t v = initial(i);
    table.states[i] = CachedState{v, v, 0, kStateNotListed};
  }
  table.dirtyHead = kStateListEnd;
  for (uint32_t k = 0; k < Table::kKinds; ++k) table.resend[k] = isKind(k);
  return table;
}

constexpr RenderStateTable kInitialRenderStates = initialTable<RenderStateTable>(
    [](uint32_t i) { return renderStateCacheInitial(i); },
    [](uint32_t k) { return isRenderState(k); });
constexpr TextureStageStateTable kInitialTextureStageStates = initialTable<TextureStageStateTable>(
    [](uint32_t i) {
      // One index packs both numbers as stage * kTextureStageStateTypes + type, so division gives
      // the stage and the remainder the type; the senders below unpack it the same way.
      return textureStageStateDefault(i / kTextureStageStateTypes, i % kTextureStageStateTypes);
    },
    [](uint32_t k) { return isTextureStageStateType(k); });
constexpr SamplerStateTable kInitialSamplerStates = initialTable<SamplerStateTable>(
    [](uint32_t i) { return samplerStateDefault(i % kSamplerStateTypes); },
    [](uint32_t k) { return isSamplerStateType(k); });

}  // namespace

// The tables hold their initial contents from process start, before any code runs.
constinit RenderStateTable g_renderStates = kInitialRenderStates;
constinit TextureStageStateTable g_textureStageStates = kInitialTextureStageStates;
constinit SamplerStateTable g_samplerStates = kInitialSamplerStates;

int32_t alphaToCoverageMode = kAlphaToCoverageNone;
bool alphaToCoverageWanted = false;
bool alphaToCoverageApplied = false;

namespace {

// How each table reaches the device.
struct RenderStateSender {
  static void send(uint32_t index, uint32_t value) { g_device->SetRenderState(index, value); }
};
struct TextureStageStateSender {
  static void send(uint32_t index, uint32_t value) {
    g_device->SetTextureStageState(index / kTextureStageStateTypes,
                                   index % kTextureStageStateTypes, value);
  }
};
struct SamplerStateSender {
  static void send(uint32_t index, uint32_t value) {
    g_device->SetSamplerState(index / kSamplerStateTypes, index % kSamplerStateTypes, value);
  }
};

template <class Table>
void resetRequests(Table& table) {
  for (int32_t i = table.dirtyHead; i >= 0;) {
    CachedState& s = table.states[i];
    // Only the request changes here. The entry stays listed because the device may still hold the
    // other value: with default 0 and device 1, reset makes the request 0 and the next flush sends
    // 0. If 1 is requested again before that flush, nothing is sent.
    s.requestedValue = s.defaultValue;
    i = s.nextDirty;
  }
}

template <class Sender, class Table>
void flush(Table& table) {
  int32_t previous = kStateListEnd;
  for (int32_t i = table.dirtyHead; i >= 0;) {
    CachedState& s = table.states[i];
    const int32_t next = s.nextDirty;
    if (s.requestedValue != s.deviceValue) {
      Sender::send(static_cast<uint32_t>(i), s.requestedValue);
      s.deviceValue = s.requestedValue;
    }
    // An entry away from its default stays listed even when nothing was sent, because the next
    // reset finds it only through the list.
    if (s.requestedValue == s.defaultValue) {
      if (previous >= 0) {
        table.states[previous].nextDirty = next;
      } else {
        table.dirtyHead = next;
      }
      s.nextDirty = kStateNotListed;
    } else {
      previous = i;
    }
    i = next;
  }
}

// Render states in number order; the unit tables kind by kind, units upward.
template <class Sender, class Table>
void resend(Table& table) {
  constexpr uint32_t kinds = Table::kKinds;
  constexpr uint32_t units = Table::kEntries / kinds;
  for (uint32_t k = 0; k < kinds; ++k) {
    if (!table.resend[k]) continue;
    for (uint32_t u = 0; u < units; ++u) {
      const uint32_t index = u * kinds + k;
      // Sends the value the device is believed to hold, not the request, so a device that lost its
      // states matches the table again. Pending requests still wait for the next flush.
      Sender::send(index, table.states[index].deviceValue);
    }
  }
}

template <class Table>
void pushDefaults(Table& table, StateSaveRecord& record) {
  for (int32_t i = table.dirtyHead; i >= 0;) {
    CachedState& s = table.states[i];
    // The current request becomes the new default, so a reset inside the nested pass returns to
    // it. With default 0 and request 1, the record gets 0 and the default becomes 1; the next
    // flush sends 1 if needed and unlists the entry.
    if (s.requestedValue != s.defaultValue) {
      record.append(i, s.defaultValue);
      s.defaultValue = s.requestedValue;
    }
    i = s.nextDirty;
  }
}

template <class Table>
int32_t popDefaults(Table& table, const StateSaveRecord& record, int32_t position) {
  const int32_t count = record.count();
  while (position < count) {
    const StateSavePair& p = record.pair(position++);
    // Stops at the separator, already stepped over, so the returned position is where the next
    // table's part begins. The last part has no separator and ends with the record.
    if (p.index == StateSaveRecord::kSeparator) break;
    CachedState& s = table.states[p.index];
    s.defaultValue = p.savedDefault;
    // A flush may have unlisted the entry while its request equalled the pushed default. Listing
    // it again lets the next reset find it: with the default restored to 0 and 1 still requested,
    // reset requests 0 and flush sends it.
    if (s.nextDirty == kStateNotListed) {
      s.nextDirty = table.dirtyHead;
      table.dirtyHead = p.index;
    }
  }
  return position;
}

// Writes a value as default and device value, and sends it.
template <class Sender, class Table>
void setInitial(Table& table, uint32_t index, uint32_t value) {
  CachedState& s = table.states[index];
  s.defaultValue = value;
  s.deviceValue = value;
  Sender::send(index, value);
}

}  // namespace

void InitStateCaches() {
  g_renderStates = kInitialRenderStates;
  g_textureStageStates = kInitialTextureStageStates;
  g_samplerStates = kInitialSamplerStates;
}

void SetSamplerFilter(uint32_t sampler, int32_t preset) {
  if (preset < 0) {
    SetSamplerState(sampler, samp::MaxAnisotropy, 1);
    return;
  }
  uint32_t minFilter = filter::Anisotropic, magFilter = filter::Linear, mipFilter = filter::Linear;
  if (preset == 0) {
    minFilter = magFilter = filter::Point;
    mipFilter = filter::None;
  } else if (preset <= 2) {
    minFilter = magFilter = filter::Linear;
    mipFilter = preset == 1 ? filter::None : filter::Linear;
  }
  SetSamplerState(sampler, samp::MinFilter, minFilter);
  SetSamplerState(sampler, samp::MagFilter, magFilter);
  SetSamplerState(sampler, samp::MipFilter, mipFilter);
  if (preset <= 2) {
    SetSamplerState(sampler, samp::MaxAnisotropy, 1);
  } else if (preset <= 6) {
    // Presets 3 to 6 give 2, 4, 8 and 16, from 2 << 0 up to 2 << 3. A preset above 6 sets the
    // filters but leaves the anisotropy as it was.
    SetSamplerState(sampler, samp::MaxAnisotropy, 2u << (preset - 3));
  }
}

void ResetRenderStates() { resetRequests(g_renderStates); }
void ResetTextureStageStates() { resetRequests(g_textureStageStates); }
void ResetSamplerStates() { resetRequests(g_samplerStates); }

void FlushRenderStates() { flush<RenderStateSender>(g_renderStates); }
void FlushTextureStageStates() { flush<TextureStageStateSender>(g_textureStageStates); }
void FlushSamplerStates() { flush<SamplerStateSender>(g_samplerStates); }

void ResetStateRequests() {
  ResetRenderStates();
  ResetTextureStageStates();
  ResetSamplerStates();
}

void FlushStateRequests() {
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
  ApplyAlphaToCoverage();
}

void ResendRenderStates() { resend<RenderStateSender>(g_renderStates); }
void ResendTextureStageStates() { resend<TextureStageStateSender>(g_textureStageStates); }
void ResendSamplerStates() { resend<SamplerStateSender>(g_samplerStates); }

void StateSaveRecord::append(int32_t index, uint32_t savedDefault) {
  if (count_ < kInlinePairs) {
    inline_[count_] = StateSavePair{index, savedDefault};
  } else {
    overflow_.push_back(StateSavePair{index, savedDefault});
  }
  ++count_;
}

void StateSaveRecord::clear() {
  count_ = 0;
  overflow_.clear();
}

void PushRenderStateDefaults(StateSaveRecord& record) { pushDefaults(g_renderStates, record); }
void PushTextureStageStateDefaults(StateSaveRecord& record) {
  pushDefaults(g_textureStageStates, record);
}
void PushSamplerStateDefaults(StateSaveRecord& record) { pushDefaults(g_samplerStates, record); }

int32_t PopRenderStateDefaults(const StateSaveRecord& record, int32_t position) {
  return popDefaults(g_renderStates, record, position);
}
int32_t PopTextureStageStateDefaults(const StateSaveRecord& record, int32_t position) {
  return popDefaults(g_textureStageStates, record, position);
}
int32_t PopSamplerStateDefaults(const StateSaveRecord& record, int32_t position) {
  return popDefaults(g_samplerStates, record, position);
}

void PushStateDefaults(StateSaveRecord& record) {
  // A record holds one push, so nested passes need a record each; reusing one before its pop would
  // lose the saved defaults.
  record.clear();
  PushRenderStateDefaults(record);
  // Pairs carry an index but no table, so the separator marks the change of table and pop must go
  // through the tables in this same order.
  record.append(StateSaveRecord::kSeparator, 0);
  PushTextureStageStateDefaults(record);
  record.append(StateSaveRecord::kSeparator, 0);
  PushSamplerStateDefaults(record);
}

void PopStateDefaults(StateSaveRecord& record) {
  int32_t position = PopRenderStateDefaults(record, 0);
  position = PopTextureStageStateDefaults(record, position);
  PopSamplerStateDefaults(record, position);
  record.clear();
}

void ApplyInitialDeviceStates() {
  auto render = [](uint32_t state, uint32_t value) {
    setInitial<RenderStateSender>(g_renderStates, state, value);
  };
  auto stage = [](uint32_t stageIndex, uint32_t type, uint32_t value) {
    setInitial<TextureStageStateSender>(g_textureStageStates,
                                        stageIndex * kTextureStageStateTypes + type, value);
  };
  auto sampler = [](uint32_t samplerIndex, uint32_t type, uint32_t value) {
    setInitial<SamplerStateSender>(g_samplerStates, samplerIndex * kSamplerStateTypes + type,
                                   value);
  };
  render(rs::CullMode, val::CullCw);
  render(rs::Lighting, 0);
  render(rs::SrcBlend, val::BlendSrcAlpha);
  render(rs::DestBlend, val::BlendInvSrcAlpha);
  render(rs::AlphaFunc, val::CmpGreaterEqual);
  // With the greater-or-equal test, alpha 200 passes and 199 is rejected once alpha testing is
  // enabled.
  render(rs::AlphaRef, 200);
  stage(0, tss::AlphaOp, val::TopModulate);
  for (uint32_t s = 0; s < kSamplers - 1; ++s) {
    sampler(s, samp::AddressU, val::AddressClamp);
    sampler(s, samp::AddressV, val::AddressClamp);
    sampler(s, samp::AddressW, val::AddressClamp);
  }
  const uint32_t last = kSamplers - 1;
  // Outside its texture the last sampler returns the border colour, here all ones, instead of
  // repeating the edge texels as the others do.
  sampler(last, samp::AddressU, val::AddressBorder);
  sampler(last, samp::AddressV, val::AddressBorder);
  sampler(last, samp::AddressW, val::AddressBorder);
  sampler(last, samp::BorderColor, 0xFFFFFFFFu);
  sampler(last, samp::MinFilter, filter::Linear);
  sampler(last, samp::MagFilter, filter::Linear);
}

void ResetDeviceFor2D(bool noCulling) {
  g_device->SetPixelShader(nullptr);
  g_device->SetVertexShader(nullptr);
  // The shaders were cleared directly on the device; without this call the shader table could take
  // the next bind for unchanged and skip it.
  if (g_renderHooks.forgetBoundShaderVariants) g_renderHooks.forgetBoundShaderVariants();
  ResetStateRequests();
  // ResetStateRequests does not touch this flag, so it is cleared separately, before the flush
  // that switches the direct mode off.
  alphaToCoverageWanted = false;
  SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
  SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
  if (noCulling) SetRenderState(rs::CullMode, val::CullNone);
  FlushStateRequests();
}

void DetectAlphaToCoverageMode() {
  alphaToCoverageMode = kAlphaToCoverageNone;
  AdapterIdentifier id;
  if (failed(g_d3d->GetAdapterIdentifier(g_renderDevice.adapter, 0, &id))) return;
  if (id.vendorId == 0x1002) {
    alphaToCoverageMode = kAlphaToCoverageDirect;
  } else if (id.vendorId == 0x10DE || id.vendorId == 0x10B4 || id.vendorId == 0x12D2) {
    // These vendor ids also need a successful format query; the one above is accepted by its id
    // alone.
    if (succeeded(g_d3d->CheckDeviceFormat(g_renderDevice.adapter, devtype::Hal, fmt::X8R8G8B8, 0,
                                           rtype::Surface, kFourCCAtoc))) {
      alphaToCoverageMode = kAlphaToCoverageCachedState;
    }
  }
}

bool IsAlphaToCoverageUsable() {
  return appliedSettings().ptransparencyQuality == 2 && alphaToCoverageMode != kAlphaToCoverageNone &&
         g_renderDevice.presentParameters.multiSampleType != 0;
}

void EnableAlphaToCoverage() {
  switch (alphaToCoverageMode) {
    case kAlphaToCoverageCachedState:
      // Requested through the render-state table, so it goes out with the next flush and a reset
      // takes it back. The direct mode's flag instead stays set until it is cleared explicitly.
      SetRenderState(rs::AdaptiveTessY, kFourCCAtoc);
      SetRenderState(rs::AlphaTestEnable, 1);
      break;
    case kAlphaToCoverageDirect:
      SetRenderState(rs::AlphaTestEnable, 1);
      alphaToCoverageWanted = true;
      break;
    default: break;
  }
}

void ApplyAlphaToCoverage() {
  if (alphaToCoverageMode != kAlphaToCoverageDirect) return;
  if (alphaToCoverageWanted == alphaToCoverageApplied) return;
  // Sent straight to the device: PointSize carries a code here, not a size, and the render-state
  // table does not learn of it.
  g_device->SetRenderState(rs::PointSize, alphaToCoverageWanted ? kFourCCA2M1 : kFourCCA2M0);
  alphaToCoverageApplied = alphaToCoverageWanted;
}

namespace {
void flushShaderConstants() {
  if (g_renderHooks.flushShaderConstants) g_renderHooks.flushShaderConstants();
}
}  // namespace

HResult DrawPrimitiveFlushed(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
  // Only shader constants are flushed; pending state requests must have been flushed by the
  // caller.
  flushShaderConstants();
  return g_device->DrawPrimitive(type, startVertex, primitiveCount);
}

HResult DrawIndexedTrianglesFlushed(int32_t baseVertexIndex, uint32_t vertexCount,
                                    uint32_t triangleCount) {
  flushShaderConstants();
  // The two zeros are the lowest vertex index and the first index, so indices are read from the
  // start of the bound index buffer and baseVertexIndex is added to each.
  return g_device->DrawIndexedPrimitive(prim::TriangleList, baseVertexIndex, 0, vertexCount, 0,
                                        triangleCount);
}
