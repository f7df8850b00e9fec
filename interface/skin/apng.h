// Animated PNG on top of libpng. The chunk stream is walked here (lengths bounded by the
// file, every CRC checked once with zlib's crc32, frame sequence numbers in order); each
// frame is handed to libpng as a PNG stream of its own through a read callback: the
// signature, the file's header chunks with the frame's width and height, the frame's
// IDAT or fdAT payloads streamed as IDAT data straight from the file bytes, and IEND.
// Those chunks were checked by the walk, so libpng does not check their CRCs again.
//
// Only 8-bit RGB and RGBA images are accepted; RGB gains opaque alpha, and rows are
// written in BGRA order into a pixel sink. No device is needed. The decoder reads the
// caller's bytes and does not own them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cursor_file.h"

// A locked rectangle of 32-bit pixels (the platform's, which its cursor reader fills too).
using PixelSink = plat::PixelSink;

struct ApngFrameHead {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint16_t delayNum = 0, delayDen = 0;
  std::uint8_t dispose = 0, blend = 0;  // read, not applied
  // The delay in seconds; a denominator of 0 counts as 100.
  float delaySeconds() const { return float(delayNum) / float(delayDen ? delayDen : 100); }
};

class ApngDecoder {
 public:
  enum class Next { Frame, End, Error };

  // Reads the signature and the header chunks up to the first image data. False for
  // anything but an 8-bit RGB or RGBA image of a usable size, or damaged header chunks.
  bool open(const std::uint8_t* data, std::size_t size);
  void close();
  bool isOpen() const { return data_ != nullptr; }

  // Walks to the next frame: a frame control chunk and its image data. A default image
  // without a frame control chunk before it is passed over. Error on a damaged chunk, a
  // sequence number out of order, or a frame outside the canvas.
  Next nextFrame(ApngFrameHead& head);
  // Decodes the frame found by nextFrame into sink (the frame's rectangle: its width and
  // height). False when the data is damaged; the rows decoded so far stay written.
  bool decodeFrame(const PixelSink& sink);
  // A still image: the image data as one frame of the canvas.
  bool decodeStill(const PixelSink& sink);

  std::uint32_t width = 0, height = 0;  // the canvas
  bool animated = false;                // has an animation control chunk with frames
  std::uint32_t frameCount = 0;
  std::uint32_t playCount = 0;

  struct Span {
    const std::uint8_t* data;
    std::uint32_t length;
  };

 private:
  bool decodeSpans(const PixelSink& sink, std::uint32_t w, std::uint32_t h);

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;        // the next chunk of the walk
  std::size_t firstData_ = 0;  // the first chunk after the header chunks
  std::vector<Span> headerChunks_;  // whole chunks between IHDR and the image data
  std::vector<Span> frameData_;     // payloads of the current frame
  std::uint8_t ihdr_[13] = {};
  std::uint32_t nextSequence_ = 0;
};

// Reads the next 32-bit big-endian value.
inline std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
