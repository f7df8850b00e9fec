/*
 * Fills a cursor entry from a cursor file's bytes and draws the frame that its animation time
 * calls for. The platform's reader drives the store below: it sets the frame count, then for a
 * frame asks for a pixel sink, writes into it and ends it. DrawCursor later finds the step for the
 * entry's time and draws that step's frame as one quad. Textures and drawing both need g_device.
 */
#include "interface/skin/cursor_file.h"

#include "platform/gfx/gfx.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_table.h"

namespace gfx = plat::gfx;

namespace {

// The frames of a cursor entry as managed A8R8G8B8 textures.
class TextureStore final : public CursorImageStore {
 public:
  explicit TextureStore(CursorContainer& c) : cursor_(c) {}
  void resize(std::uint32_t count) override {
    cursor_.frames.clear();
    cursor_.frames.resize(count);
    for (auto& f : cursor_.frames) f = std::make_unique<CursorFrame>();
  }
  bool begin(std::uint32_t frame, int w, int h, short hx, short hy, PixelSink& sink) override {
    // The hotspot is stored before anything can fail, so a frame whose texture is not made still
    // has one; DrawCursor passes over such a frame.
    CursorFrame& f = *cursor_.frames[frame];
    f.hotspotX = hx;
    f.hotspotY = hy;
    ResetTexture(f.texture);
    if (!g_device || !f.texture.create(true, 1, std::uint16_t(w), std::uint16_t(h), gfx::fmt::A8R8G8B8)) return false;
    gfx::LockedRect locked{};
    if (!f.texture.lock(0, &locked)) return false;
    // The sink points into the locked texture, so its pointer holds only until end() unlocks it.
    sink = {static_cast<std::uint8_t*>(locked.bits), locked.pitch, w, h};
    return true;
  }
  void end(std::uint32_t frame) override { cursor_.frames[frame]->texture.unlock(); }

 private:
  CursorContainer& cursor_;
};

}  // namespace

bool ReadCursorFile(const std::uint8_t* bytes, std::size_t size, CursorContainer& cursor) {
  TextureStore store(cursor);
  return ReadCursorData(bytes, size, store, cursor.steps, cursor.totalDuration);
}

void DrawCursor(const CursorContainer& cursor, Tvec<short, 2> position, float scale) {
  const int step = CursorStepAt(cursor.steps, cursor.animTime);
  if (step < 0 || !g_device) return;
  const std::int32_t frame = cursor.steps[std::size_t(step)].frame;
  if (frame < 0 || std::size_t(frame) >= cursor.frames.size() || !cursor.frames[std::size_t(frame)]) return;
  const CursorFrame& f = *cursor.frames[std::size_t(frame)];
  if (!f.texture.texture) return;
  ResetRenderStates();
  ResetTextureStageStates();
  ResetSamplerStates();
  SetRenderState(gfx::rs::ZEnable, 0);
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetSamplerFilter(0, 1);
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
  ApplyAlphaToCoverage();
  g_device->SetPixelShader(nullptr);
  g_device->SetVertexShader(nullptr);
  ForgetBoundShaderVariants();
  g_device->SetTexture(0, f.texture.texture);
  // The hotspot, not the corner, lands on the position: at x 100 with hotspot 8 and scale 2, left
  // is 84.
  const float left = float(position.x) - float(f.hotspotX) * scale;
  const float top = float(position.y) - float(f.hotspotY) * scale;
  ImmediateMode& im = GetImmediateMode();
  im.colour = 0xFFFFFFFFu;
  im.drawQuad(left, top, left + float(f.texture.width) * scale, top + float(f.texture.height) * scale, 1, 1, 0, 0);
}
