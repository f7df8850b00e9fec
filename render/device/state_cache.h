// The render-state cache. Every renderer changes render, texture-stage and sampler
// states through it instead of calling the device. For every state it keeps a default,
// the value last sent to the device and the value requested for the next draw, and it
// links the states touched since they were last at their default into a dirty list.
//
// Drawing follows one pattern: reset the requests (dirty states go back to their
// defaults), request what the draw needs, flush (only values that differ from the
// device's reach it). A pass that wants other defaults for everything it draws pushes
// the current requests as defaults into a StateSaveRecord and pops them afterwards.
//
// Main thread only. Indices are not range-checked: callers pass valid state numbers.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/states.h"

inline constexpr int32_t kStateNotListed = -2;
inline constexpr int32_t kStateListEnd = -1;

struct CachedState {
  uint32_t defaultValue;
  uint32_t deviceValue;
  uint32_t requestedValue;  // meaningful only while the entry is listed
  int32_t nextDirty;        // kStateNotListed, kStateListEnd or the next listed index
};

// One table: its entries (index = state number, stage * 33 + type or sampler * 14 +
// type), the head of its dirty list and, per state kind, whether a device reset re-sends
// the states of that kind.
template <uint32_t Entries, uint32_t Kinds>
struct CachedStateTable {
  static constexpr uint32_t kEntries = Entries;
  static constexpr uint32_t kKinds = Kinds;
  CachedState states[Entries];
  int32_t dirtyHead;
  bool resend[Kinds];
};

using RenderStateTable =
    CachedStateTable<plat::gfx::kRenderStateCount, plat::gfx::kRenderStateCount>;
using TextureStageStateTable =
    CachedStateTable<plat::gfx::kTextureStages * plat::gfx::kTextureStageStateTypes,
                     plat::gfx::kTextureStageStateTypes>;
using SamplerStateTable = CachedStateTable<plat::gfx::kSamplers * plat::gfx::kSamplerStateTypes,
                                           plat::gfx::kSamplerStateTypes>;

extern RenderStateTable g_renderStates;
extern TextureStageStateTable g_textureStageStates;
extern SamplerStateTable g_samplerStates;

// The three tables hold their initial contents from process start (constant
// initialisation): default and device value the documented default of each state
// (render state 165 holds the no-state marker and 166 holds 8192.0), nothing listed.
// This puts them back to those contents, for a process that starts over with a new
// device (tests, benchmarks).
void InitStateCaches();

// ---- Requests (no device call) -------------------------------------------------------

template <class Table>
inline void RequestCachedState(Table& table, uint32_t index, uint32_t value) {
  CachedState& s = table.states[index];
  s.requestedValue = value;
  if (s.nextDirty == kStateNotListed) {
    s.nextDirty = table.dirtyHead;
    table.dirtyHead = static_cast<int32_t>(index);
  }
}

inline void SetRenderState(uint32_t state, uint32_t value) {
  RequestCachedState(g_renderStates, state, value);
}
inline void SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  RequestCachedState(g_textureStageStates, stage * plat::gfx::kTextureStageStateTypes + type,
                     value);
}
inline void SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
  RequestCachedState(g_samplerStates, sampler * plat::gfx::kSamplerStateTypes + type, value);
}

// Requests the filter states of one sampler by preset: 0 point, 1 linear, 2 linear with
// linear mip maps, 3 to 6 anisotropic 2, 4, 8, 16. Above 6 the anisotropic filters
// without touching the anisotropy; below 0 only an anisotropy of 1.
void SetSamplerFilter(uint32_t sampler, int32_t preset);

// ---- Whole tables ----------------------------------------------------------------------

// Every listed entry's request goes back to its default.
void ResetRenderStates();
void ResetTextureStageStates();
void ResetSamplerStates();

// The three tables' requests at once.
void ResetStateRequests();

// Sends the listed requests that differ from the device values, and unlinks the entries
// whose request equals their default.
void FlushRenderStates();
void FlushTextureStageStates();
void FlushSamplerStates();
// The three tables flushed, then the alpha-to-coverage state applied: what every pass
// does before it draws.
void FlushStateRequests();

// Sends the device value of every state of every kind marked for re-sending: after a
// device reset, so that the cache and the new device agree.
void ResendRenderStates();
void ResendTextureStageStates();
void ResendSamplerStates();

// The saved defaults of one push: pairs {index, old default}, with index -1 separating
// the render-state part from the texture-stage part and that from the sampler part.
// It holds 33 pairs in place and grows beyond that, so no push is ever cut short.
struct StateSavePair {
  int32_t index;
  uint32_t savedDefault;
};

class StateSaveRecord {
 public:
  static constexpr int32_t kInlinePairs = 33;
  static constexpr int32_t kSeparator = -1;

  int32_t count() const { return count_; }
  const StateSavePair& pair(int32_t i) const {
    return i < kInlinePairs ? inline_[i] : overflow_[static_cast<size_t>(i - kInlinePairs)];
  }
  void append(int32_t index, uint32_t savedDefault);
  void clear();

 private:
  int32_t count_ = 0;
  StateSavePair inline_[kInlinePairs];
  std::vector<StateSavePair> overflow_;
};

// For every listed entry whose request differs from its default: save {index, default}
// and make the request the default. The entries stay listed.
void PushRenderStateDefaults(StateSaveRecord& record);
void PushTextureStageStateDefaults(StateSaveRecord& record);
void PushSamplerStateDefaults(StateSaveRecord& record);

// Restores the saved defaults from position up to the next separator (or the end) and
// relinks those entries without touching their requests, so the pass's values stay on
// the device until the next reset-and-flush. Returns the position after the separator.
int32_t PopRenderStateDefaults(const StateSaveRecord& record, int32_t position);
int32_t PopTextureStageStateDefaults(const StateSaveRecord& record, int32_t position);
int32_t PopSamplerStateDefaults(const StateSaveRecord& record, int32_t position);

// All three tables: the record is emptied first; separators between the parts.
void PushStateDefaults(StateSaveRecord& record);
// Pops the three parts in order, then empties the record.
void PopStateDefaults(StateSaveRecord& record);

// ---- Device set-up -------------------------------------------------------------------

// Right after the device is created: the program's own defaults (culling clockwise, no
// lighting, alpha blending factors, alpha test, clamped samplers, a bordered linear
// sampler 15), written as default and device value and sent.
void ApplyInitialDeviceStates();

// For untextured 2D drawing with the vertex colour: no shaders, all requests reset,
// stage 0 selects the vertex colour and alpha, no culling when asked; flushed at once.
void ResetDeviceFor2D(bool noCulling);

// ---- Alpha to coverage ---------------------------------------------------------------

enum AlphaToCoverageMode : int32_t {
  kAlphaToCoverageNone = 0,
  kAlphaToCoverageCachedState = 1,  // a cached render-state switch
  kAlphaToCoverageDirect = 2,       // a point-size code sent straight to the device
};

extern int32_t alphaToCoverageMode;
extern bool alphaToCoverageWanted;
extern bool alphaToCoverageApplied;

inline constexpr uint32_t kFourCCAtoc = plat::gfx::makeFourCC('A', 'T', 'O', 'C');
inline constexpr uint32_t kFourCCA2M1 = plat::gfx::makeFourCC('A', '2', 'M', '1');
inline constexpr uint32_t kFourCCA2M0 = plat::gfx::makeFourCC('A', '2', 'M', '0');

// At device creation, from the adapter's vendor and (for mode 1) its support of the
// "ATOC" format.
void DetectAlphaToCoverageMode();
// Transparency quality 2, a detected mode and a multisampled back buffer.
bool IsAlphaToCoverageUsable();
void EnableAlphaToCoverage();
// Mode 2 only: sends the switch when the wanted state differs from the applied one.
void ApplyAlphaToCoverage();

// ---- Draw wrappers -------------------------------------------------------------------

// Upload the pending shader constants, then draw.
plat::gfx::HResult DrawPrimitiveFlushed(plat::gfx::PrimitiveType type, uint32_t startVertex,
                                        uint32_t primitiveCount);
plat::gfx::HResult DrawIndexedTrianglesFlushed(int32_t baseVertexIndex, uint32_t vertexCount,
                                               uint32_t triangleCount);
