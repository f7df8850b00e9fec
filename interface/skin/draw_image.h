// Drawing images in the interface: the textured rectangle with colour, alpha, rotation,
// a cell of a sprite sheet and the tone effect, and the plain-name lookup of the shared
// textures that pictures and buttons draw.
#pragma once
#include "core/archive/loader.h"
#include "core/strings/safe_ptr.h"
#include "platform/gfx/gfx.h"
#include "render/shaders/shader_table.h"

// The interface's pixel shader rows: the tone effect, and parts that repeat their
// texture beyond coordinate 1 while the samplers clamp.
inline constexpr int kToneShaderRow = 21;
inline constexpr int kRepeatShaderRow = 23;
// Binds no pixel shader (the empty variant of a pixel row).
inline void BindNoPixelShader() { BindShader(ShaderVariantRef{kToneShaderRow, -1}); }

// The texture of a plain file name, one reference added for the caller: the live one of
// the shared-texture cache, else a new one stored there whose load starts (waited for
// when wait is set).
SharedTexture* GetSharedTexture(const char* fileName, bool wait);
// texture := GetSharedTexture(name, wait); an empty name gives a new empty texture that
// is never loaded and draws nothing.
void SetTextureByName(const char* name, bool wait, SharedRef<SharedTexture>& texture);

// rect: left, top, right, bottom in pixels; cell: column, row, columns, rows; colour and
// alpha 0 to 1. A tone in [0, 1) draws through the tone shader; a negative tone fades
// the alpha by its magnitude. A non-zero angle (radians) rotates about the centre.
// colorMatrix: 3 rows of 4 applied to the texel's (r, g, b, 1) before the tone, set in
// pixel registers 1 to 3 for every draw; none is the identity.
inline constexpr int kColorMatrixRegister = 1;
void DrawImage(const float rect[4], plat::gfx::BaseTexture* texture, float tone, float angle, const short cell[4],
               float red, float green, float blue, float alpha, const float (*colorMatrix)[4] = nullptr);
