/*
 * Plays animated PNGs into a texture and draws that texture. File bytes reach ApngPlayer::start,
 * which opens the decoder and makes the canvas; a still picture is decoded there, while an
 * animated one waits for advance, called by draw, to decode the frames that are due straight into
 * the locked texture. The player keeps only a pointer to the bytes, so AnimPicture holds their
 * buffer beside it. playsLeft steers it all: at 0 advance does nothing, and a negative count never
 * runs out.
 */
#include "interface/skin/anim_picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/strings/static_object.h"
#include "interface/core/ui.h"
#include "interface/skin/draw_image.h"
#include "platform/gfx/gfx.h"
#include "render/device/render_device.h"
#include "refl/DamagedInput.h"

namespace {

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct AnimPictureCacheObject {
  HashMap<AString, SafePtr<AnimPicture>> map;
};

// A frame's rectangle inside a locked canvas.
PixelSink subSink(const PixelSink& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // The pitch stays that of the whole canvas, so stepping one row down in the part also steps one
  // canvas row. With pitch 400, x 10 and y 2 the part starts at byte 2 * 400 + 10 * 4 = 840.
  // Bounds are not checked here: nextFrame has already refused frames that leave the canvas.
  PixelSink s;
  s.bits = canvas.bits + std::size_t(y) * std::size_t(canvas.pitch) + std::size_t(x) * 4;
  s.pitch = canvas.pitch;
  s.width = int(w);
  s.height = int(h);
  return s;
}

}  // namespace

// ---- player ------------------------------------------------------------------------------

void ApngPlayer::resetPlays(std::uint32_t frameStamp) {
  // Clamped, since a larger count would turn negative in the signed field.
  framesLeft = std::int32_t(std::min<std::uint32_t>(decoder.frameCount, INT32_MAX));
  const std::int32_t filePlays = std::int32_t(std::min<std::uint32_t>(decoder.playCount, INT32_MAX));
  // A nonzero override beats the file, and a file count of 0 becomes -1, endless. Override 1 with
  // file count 0 gives one play; override 0 with file count 3 gives three.
  playsLeft = playsOverride != 0 ? playsOverride : (filePlays == 0 ? -1 : filePlays);
  // Any stamp but the current one will do: advance may then run in this very frame, and the zero
  // wait makes the first frame due at once.
  lastFrameStamp = frameStamp - 1;
  nextFrameIn = 0;
}

bool ApngPlayer::start(const std::uint8_t* bytes, std::size_t length, CanvasTarget& target, std::uint32_t frameStamp) {
  if (!bytes || length <= 7 || std::memcmp(bytes, kPngSignature, 8) != 0) return false;
  // playsLeft stays 0 on both failure exits below, so advance does nothing after a failed start.
  decoder.close();
  playsLeft = 0;
  if (!decoder.open(bytes, length)) return false;
  if (!target.create(decoder.width, decoder.height)) {
    decoder.close();
    return false;
  }
  data = bytes;
  size = length;
  width = decoder.width;
  height = decoder.height;
  // An empty mask tells advance to build one from the first frame; until then hitTest accepts
  // every point of the canvas.
  hitMask.clear();
  if (decoder.animated) {
    resetPlays(frameStamp);
    return true;
  }
  playsLeft = 0;
  PixelSink canvas;
  if (target.lock(canvas)) {
    decoder.decodeStill(canvas);
    buildMask(canvas, 0, 0, width, height);
    target.unlock();
  }
  decoder.close();
  return true;
}

void ApngPlayer::restart(std::uint32_t frameStamp) {
  if (!data) return;
  decoder.close();
  if (!decoder.open(data, size) || !decoder.animated) {
    decoder.close();
    return;
  }
  // resetPlays clears the timing, so it is saved and put back: the shown frame keeps its remaining
  // delay, and a frame stamp that has already advanced does not advance again.
  const float pending = nextFrameIn;
  const std::uint32_t stamp = lastFrameStamp;
  resetPlays(frameStamp);
  nextFrameIn = pending;
  lastFrameStamp = stamp;
}

bool ApngPlayer::advance(CanvasTarget& target, std::uint32_t frameStamp, float frameDt) {
  // Several controls may draw one shared picture in the same frame; only the first call moves it
  // on.
  if (playsLeft == 0 || frameStamp == lastFrameStamp) return false;
  bool ended = false;
  auto endAnimation = [&] {
    playsLeft = 0;
    decoder.close();
    ended = true;
  };
  // With every delay 0 the loop would never end: one play's worth of frames at most.
  std::uint32_t steps = 0;
  while (nextFrameIn <= 0 && steps++ < std::max<std::uint32_t>(decoder.frameCount, 1)) {
    if (!decoder.isOpen()) {
      endAnimation();
      break;
    }
    ApngFrameHead head;
    const ApngDecoder::Next next = decoder.nextFrame(head);
    if (next == ApngDecoder::Next::Error) {
      endAnimation();
      break;
    }
    // Stays 0 when the file ends without another frame, so the next play's first frame follows
    // without a wait.
    float delay = 0;
    if (next == ApngDecoder::Next::Frame) {
      PixelSink canvas;
      bool ok = false;
      if (target.lock(canvas)) {
        ok = decoder.decodeFrame(subSink(canvas, head.x, head.y, head.width, head.height));
        if (hitMask.empty()) buildMask(canvas, head.x, head.y, head.width, head.height);
        target.unlock();
      }
      // Also reached when the canvas could not be locked.
      if (!ok) {
        endAnimation();
        break;
      }
      delay = head.delaySeconds();
    }
    // The play ends after its frame count, or when the file holds fewer frames. The last
    // play stops here, before its last frame's delay: the time past the end stays pending.
    if (next == ApngDecoder::Next::End || --framesLeft <= 0) {
      // Reading starts over only through a new open. With two plays left, the first pass leaves 1
      // and reopens the file; the second leaves 0 and ends with the last frame still on the
      // canvas. -1 is never counted down.
      framesLeft = std::int32_t(std::min<std::uint32_t>(decoder.frameCount, INT32_MAX));
      decoder.close();
      if (playsLeft > 0) --playsLeft;
      if (playsLeft == 0) {
        ended = true;
        break;
      }
      if (!decoder.open(data, size)) {
        endAnimation();
        break;
      }
    }
    // Added, not assigned, so lateness carries over: at -0.02 s, a delay of 0.1 s leaves 0.08 s to
    // wait.
    nextFrameIn += delay;
  }
  nextFrameIn -= frameDt;
  lastFrameStamp = frameStamp;
  return ended;
}

void ApngPlayer::buildMask(const PixelSink& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                           std::uint32_t h) {
  // Rounded up to whole bytes: 10 x 3 pixels are 30 bits, so 4 bytes. Pixels outside the given
  // rectangle stay 0 and are not hit.
  hitMask.assign((std::size_t(width) * height + 7) / 8, 0);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* pixel = canvas.bits + std::size_t(y + row) * std::size_t(canvas.pitch) + std::size_t(x) * 4;
    for (std::uint32_t col = 0; col < w; ++col, pixel += 4) {
      if (pixel[3] == 0) continue;
      // Rows follow each other without padding: at width 10, pixel (3, 2) is bit 23, which is bit
      // 7 of byte 2.
      const std::size_t bit = std::size_t(y + row) * width + x + col;
      hitMask[bit >> 3] |= std::uint8_t(1u << (bit & 7));
    }
  }
}

bool ApngPlayer::hitTest(int x, int y) const {
  // Compared as signed 64-bit values, so a width of 0 gives the limit -1 and refuses every point
  // instead of wrapping round.
  if (x < 0 || y < 0 || std::int64_t(x) > std::int64_t(width) - 1 || std::int64_t(y) > std::int64_t(height) - 1)
    return false;
  if (hitMask.empty()) return true;
  const std::size_t bit = std::size_t(y) * width + std::size_t(x);
  return (hitMask[bit >> 3] >> (bit & 7)) & 1;
}

// ---- picture -----------------------------------------------------------------------------

AnimPicture::AnimPicture(std::int32_t playsOverride)
    : file([this] {
        if (SharedFile* f = file.file()) {
          // Held before the player starts, because the player reads from this buffer on every
          // later frame.
          bytes = f->file;
          // (Without a device nothing can be shown, damaged or not.)
          if (!player.start(bytes.data(), bytes.size(), *this, g_renderDevice.frameCounter) && g_device)
            refl::reportDamagedFileOnce(f->name().c_str(), "not a picture, or damaged; it is not shown");
        }
      }) {
  player.playsOverride = playsOverride;
}

AnimPicture::~AnimPicture() {
  // The decoder points into the file's bytes, so it lets go of them before the file is released.
  player.decoder.close();
  file.release();
}

void AnimPicture::request(const char* fileName, bool wait) {
  file.release();
  SharedFile::request(file, fileName, wait);
  // A file waited for and not found never calls back.
  if (wait && (!file.file() || !file.file()->file)) refl::reportDamagedFileOnce(fileName, "missing; it is not shown");
}

void AnimPicture::onFileBytes(const std::uint8_t* data, std::size_t length) {
  player.start(data, length, *this, g_renderDevice.frameCounter);
}

bool AnimPicture::create(std::uint32_t w, std::uint32_t h) {
  ResetTexture(texture);
  // The texture takes 16-bit sizes: a width of 70000 would be cut to 4464.
  if (w > 0xFFFF || h > 0xFFFF || !g_device) return false;
  return texture.create(true, 1, std::uint16_t(w), std::uint16_t(h), plat::gfx::fmt::A8R8G8B8);
}

bool AnimPicture::lock(PixelSink& canvas) {
  plat::gfx::LockedRect locked{};
  if (!texture.texture || !texture.lock(0, &locked)) return false;
  canvas.bits = static_cast<std::uint8_t*>(locked.bits);
  canvas.pitch = locked.pitch;
  canvas.width = texture.width;
  canvas.height = texture.height;
  return true;
}

void AnimPicture::unlock() { texture.unlock(); }

bool AnimPicture::advance() { return player.advance(*this, g_renderDevice.frameCounter, g_renderDevice.frameDt); }

void AnimPicture::restart() { player.restart(g_renderDevice.frameCounter); }

bool AnimPicture::draw(const float rect[4]) {
  // Advancing first shows a frame in the same call in which it falls due.
  const bool ended = advance();
  if (texture.texture) {
    static constexpr short kWhole[4] = {0, 0, 1, 1};
    DrawImage(rect, texture.texture, 1.0f, 0.0f, kWhole, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  return ended;
}

HashMap<AString, SafePtr<AnimPicture>>& AnimPictureCache() {
  return staticObject<AnimPictureCacheObject, AnimPictureCacheObject>().map;
}

AnimPicture* SharedAnimPicture(const AString& key, const char* fileName, bool wait) {
  // The key alone decides: a live picture is returned whatever fileName says. The cache does not
  // keep pictures alive, so the caller must take its own reference.
  auto* node = AnimPictureCache().findOrInsert(key);
  if (AnimPicture* live = node->value.get()) return live;
  auto* picture = new AnimPicture(0);
  node->value = picture;
  picture->request(fileName, wait);
  return picture;
}

// ---- effect ------------------------------------------------------------------------------

AnimPictureEffect::AnimPictureEffect(Tvec<short, 2> position, const char* fileName, float effectScale)
    : picture(new AnimPicture(1)), scale(effectScale) {
  pos = designPos = position;
  size = designSize = {1000, 1000};
  picture->request(fileName);
}

void AnimPictureEffect::renderSelf(Tvec<short, 2> p) {
  const Tvec<short, 2> own = picture->size();
  // The interface scale is a percentage: at 150 with an effect scale of 2 the factor is 3, and a
  // picture 64 wide is drawn 192 wide.
  const float k = float(ui().scale) * 0.01f * scale;
  const float w = std::nearbyint(float(own.x) * k), h = std::nearbyint(float(own.y) * k);
  float left = p.x, top = p.y;
  // With this flag the position is the centre of the picture, otherwise its top left corner.
  if (flags & 0x100) {
    left -= w * 0.5f;
    top -= h * 0.5f;
  }
  const float rect[4] = {left, top, left + w, top + h};
  // Only marked here; quant does the removal, so the parent's children do not change during
  // drawing.
  if (picture->draw(rect)) finished = true;
}

void AnimPictureEffect::quant() {
  if (finished && parent()) parent()->removeChild(this);
}

void AnimPictureEffect::updatePosition(int) {
  // A change of scale ends the effect instead of moving it. It is hidden at once because the
  // removal waits for the next quant.
  setVisible(false);
  finished = true;
}
