// Animated pictures: an animated PNG decoded frame by frame into a texture of its canvas
// size, at most one advance per frame, shared by name through the animated-picture
// cache (skins and picture boxes), and the effect control that plays one once over
// another control and removes itself. A still PNG decodes once.
#pragma once
#include <cstdint>
#include <vector>

#include "core/archive/loader.h"
#include "core/math/vec.h"
#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"
#include "interface/core/control.h"
#include "interface/skin/apng.h"
#include "render/device/resources.h"

// Where a player writes its canvas: locked whole for one frame, unlocked after.
class CanvasTarget {
 public:
  virtual ~CanvasTarget() = default;
  // Makes the canvas of w x h (replacing an earlier one); false when it cannot be had.
  virtual bool create(std::uint32_t w, std::uint32_t h) = 0;
  virtual bool lock(PixelSink& canvas) = 0;
  virtual void unlock() = 0;
};

// The playing state of one animated PNG, without a device: the decoding start and the
// advance of each frame, and the hit mask.
class ApngPlayer {
 public:
  // The decoding start over the file bytes (kept by the caller while the player lives).
  // False when the file is not an acceptable PNG: the picture stays empty.
  bool start(const std::uint8_t* data, std::size_t size, CanvasTarget& target, std::uint32_t frameStamp);
  // At most once per frame stamp while plays are left: decodes the frames that are due.
  // True when the animation ended in this call.
  bool advance(CanvasTarget& target, std::uint32_t frameStamp, float frameDt);
  // Opens the file again and resets the plays as after the decoding start.
  void restart(std::uint32_t frameStamp);
  // Inside the canvas and, when the mask is built, its bit set.
  bool hitTest(int x, int y) const;

  ApngDecoder decoder;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> hitMask;  // one bit per canvas pixel, rows bit after bit, LSB first
  std::uint32_t lastFrameStamp = 0;
  std::int32_t framesLeft = 0;
  std::int32_t playsLeft = 0;  // 0 still, -1 endless
  std::int32_t playsOverride = 0;
  float nextFrameIn = 0;

 private:
  // The mask from a decoded rectangle's alpha at its offset in the canvas.
  void buildMask(const PixelSink& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  void resetPlays(std::uint32_t frameStamp);
};

class AnimPicture : public SharedObject, public SafeObject, private CanvasTarget {
 public:
  explicit AnimPicture(std::int32_t playsOverride = 0);
  ~AnimPicture() override;

  // Requests the file from the shared file loader (waited for when wait is set); its
  // bytes start the decoding.
  void request(const char* fileName, bool wait = false);
  // The decoding start over bytes (the loader's completion, or a test).
  void onFileBytes(const std::uint8_t* bytes, std::size_t size);
  // Advances, then draws the current frame over the rectangle (left, top, right,
  // bottom). True when the animation ended during this call.
  bool draw(const float rect[4]);
  bool advance();
  void restart();
  // A point in picture pixels.
  bool hitTest(int x, int y) const { return player.hitTest(x, y); }
  Tvec<short, 2> size() const { return {short(texture.width), short(texture.height)}; }
  // The texture of the current frame, or null.
  plat::gfx::Texture* currentTexture() const { return texture.texture; }

  Texture texture;
  ApngPlayer player;
  SharedFileUser file;
  SharedFileBuffer bytes;  // what the player reads

 private:
  bool create(std::uint32_t w, std::uint32_t h) override;
  bool lock(PixelSink& canvas) override;
  void unlock() override;
};

// The process-wide cache from file names to shared animated pictures (weak).
HashMap<AString, SafePtr<AnimPicture>>& AnimPictureCache();
// The live picture of the cache under key, else a new one (playsOverride 0) stored
// there that requests fileName.
AnimPicture* SharedAnimPicture(const AString& key, const char* fileName, bool wait = false);

// A control that plays an animated picture once over another control, then removes
// itself.
class AnimPictureEffect : public Control {
 public:
  AnimPictureEffect(Tvec<short, 2> position, const char* fileName, float scale);
  void renderSelf(Tvec<short, 2> screenPos) override;
  void quant() override;
  void updatePosition(int previousScale) override;

  SharedRef<AnimPicture> picture;
  float scale = 1.0f;
  bool finished = false;
};
