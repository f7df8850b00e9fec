// The picture control ("picturebox"): a shared texture or an animated picture, aligned
// in the control's rectangle, tinted, rotated, one cell of a sprite sheet.
#pragma once
#include <cfloat>
#include <cstdint>
#include <string_view>

#include "core/archive/loader.h"
#include "interface/core/control.h"
#include "interface/skin/anim_picture.h"

class TBlockPar;

// The key's "R,G,B" value as opaque ARGB (each number truncated to a byte); an absent
// key or value gives the default's red, green and blue.
std::uint32_t ReadColorKey(const TBlockPar& block, std::string_view key, std::uint32_t def);

class PictureBox : public Control {
 public:
  static constexpr int kTypeId = 5;
  static constexpr std::uint32_t keepSize = 0x100;
  static constexpr std::uint32_t alignLeft = 0x200;
  static constexpr std::uint32_t alignRight = 0x400;
  static constexpr std::uint32_t alignTop = 0x800;
  static constexpr std::uint32_t alignBottom = 0x1000;
  static constexpr std::uint32_t noHit = 0x2000;
  static constexpr std::uint32_t animated = 0x4000;
  static constexpr std::uint32_t toned = 0x8000;
  static constexpr std::uint32_t hideWhenFinished = 0x10000;
  static constexpr std::uint32_t privateAnimation = 0x20000;

  void renderSelf(Tvec<short, 2> screenPos) override;
  // The box's own alpha only; children keep theirs.
  void setAlpha(float value) override { alpha = value; }
  const char* typeName() const override { return "picturebox"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // Never with noHit; otherwise the skin's hit test (the picture is not tested).
  bool hitTest(Tvec<short, 2> point) override;

  void setImage(const char* name, bool wait, bool keepDesignSize);
  // One cell of the image at 100 %: 0 without an image.
  Tvec<short, 2> cellSize() const;
  // The rectangle the picture takes at a position (alignment and scaled cell size).
  void pictureRect(Tvec<short, 2> screenPos, float out[4]) const;
  // Plays the box's animation once over it, in its parent just before it.
  void spawnEffect();

  short cell[4] = {0, 0, 1, 1};  // column, row, columns, rows
  SharedRef<SharedTexture> texture;
  SharedRef<AnimPicture> animation;
  float angle = 0;  // radians
  AString image;
  std::uint32_t colour = 0xFFFFFFFFu;
  float drawRect[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
};
