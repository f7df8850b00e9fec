/*
 * Looks up shared textures by file name and draws one cell of a texture as a tinted, optionally
 * rotated rectangle. GetSharedTexture hands its caller a counted reference, which SetTextureByName
 * turns into the one its SharedRef holds. DrawImage sets its states, shader and colour first and
 * then sends the corners through the immediate mode.
 */
#include "interface/skin/draw_image.h"

#include <cmath>

#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_constants.h"
#include "render/textures/shared_textures.h"

namespace gfx = plat::gfx;

SharedTexture* GetSharedTexture(const char* fileName, bool wait) {
  auto* node = GetSharedTextureCache().findOrInsert(TString<char>(fileName));
  if (SharedTexture* live = node->value.get()) {
    live->addRef();
    if (wait) live->finish();
    return live;
  }
  auto* texture = new FileSharedTexture();
  texture->addRef();
  // Stored in the cache before the load starts, so that a second request for the name finds this
  // object instead of loading the file again.
  node->value = texture;
  texture->load(AsyncLoadable::Delegate(), fileName);
  if (wait) texture->finish();
  return texture;
}

void SetTextureByName(const char* name, bool wait, SharedRef<SharedTexture>& texture) {
  if (!name || !*name) {
    texture = SharedTexture::create();
    return;
  }
  SharedTexture* found = GetSharedTexture(name, wait);
  texture = found;
  found->release();  // the reference now held by texture stays
}

void DrawImage(const float rect[4], gfx::BaseTexture* texture, float tone, float angle, const short cell[4],
               float red, float green, float blue, float alpha, const float (*colorMatrix)[4]) {
  if (!g_device) return;
  static constexpr float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const float(*matrix)[4] = colorMatrix ? colorMatrix : kIdentity;
  for (int row = 0; row < 3; ++row) SetPSFloat4Register(kColorMatrixRegister + row, matrix[row]);
  // Blended by the texels' own alpha: a text drawn before leaves the premultiplied blend
  // (ONE) requested, which would show a picture's translucent parts as opaque.
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendSrcAlpha);
  SetRenderState(gfx::rs::DestBlend, gfx::val::BlendInvSrcAlpha);
  SetSamplerFilter(0, 1);
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
  if (tone >= 0 && tone < 1) {
    BindShader(GetShaderVariant(kToneShaderRow));
    const float constant[4] = {tone, tone > 0 ? 0.4f : 1.0f, 0, 0};
    SetPSFloat4Register(0, constant);
  } else {
    BindNoPixelShader();
  }
  // A negative tone draws without the tone shader and only fades: tone -0.25 with alpha 1 draws at
  // alpha 0.25.
  if (tone < 0) alpha *= std::fabs(tone);
  g_device->SetTexture(0, texture);
  ImmediateMode& im = GetImmediateMode();
  SetArgbColor(im, red, green, blue, alpha);
  const float columns = cell[2], rows = cell[3];
  // Cell {1, 0, 4, 2} spans u 0.25 to 0.5 and v 0 to 0.5. Columns and rows are divisors and must
  // not be 0.
  const float uL = cell[0] / columns, uR = (cell[0] + 1) / columns;
  const float vT = cell[1] / rows, vB = (cell[1] + 1) / rows;
  if (angle == 0) {
    im.drawQuad(rect[0], rect[1], rect[2], rect[3], uR, vB, uL, vT);
    return;
  }
  // The rotated corners bypass drawQuad, so the half-pixel shift is applied here: edges 0 and 64
  // give a centre of 31.5.
  const float cx = (rect[0] + rect[2]) * 0.5f - 0.5f, cy = (rect[1] + rect[3]) * 0.5f - 0.5f;
  const float hw = (rect[2] - rect[0]) * 0.5f, hh = (rect[3] - rect[1]) * 0.5f;
  const float c = std::cos(angle), s = std::sin(angle);
  // With y growing downwards a positive angle turns clockwise: at a quarter turn the width vector
  // points down the screen.
  const float ax = hw * c, ay = hw * s;    // along the width
  const float bx = -hh * s, by = hh * c;   // along the height
  // Strip order, left pair then right pair, so that the two triangles share a diagonal and fill
  // the rectangle.
  const float corners[4][4] = {{cx - ax - bx, cy - ay - by, uL, vT},
                               {cx - ax + bx, cy - ay + by, uL, vB},
                               {cx + ax - bx, cy + ay - by, uR, vT},
                               {cx + ax + bx, cy + ay + by, uR, vB}};
  im.begin(gfx::prim::TriangleStrip, true);
  for (const auto& k : corners) {
    im.u = k[2];
    im.v = k[3];
    im.addVertices(k[0], k[1], 0.0f, 1.0f);
  }
  if (im.count > im.batchStart) im.flush();
  im.primitive = 0;
}
