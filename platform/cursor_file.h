// Cursor files: a directory with one 32-bit image, and RIFF animated-cursor files (their
// frames and the steps that play them). Every length and count is checked against the
// file's bytes; a file that fails part-way keeps what was read before the fault. The
// interface's drawn cursor reads its textures through this reader, the display's cursor
// its pictures in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// A locked rectangle of 32-bit pixels.
struct PixelSink {
  std::uint8_t* bits = nullptr;
  int pitch = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
};

// One step of an animated cursor's playing order.
struct CursorStep {
  std::int32_t duration;  // sixtieths of a second
  std::int32_t frame;     // index into the frames
  friend bool operator==(const CursorStep&, const CursorStep&) = default;
};

// Where the reader puts frames.
class CursorImageStore {
 public:
  virtual ~CursorImageStore() = default;
  // Drops every frame and makes count empty ones.
  virtual void resize(std::uint32_t count) = 0;
  // Makes frame's image of w x h with its hotspot and locks it; false when refused.
  virtual bool begin(std::uint32_t frame, int w, int h, short hotspotX, short hotspotY, PixelSink& sink) = 0;
  virtual void end(std::uint32_t frame) = 0;
};

// The reader over a store: fills steps and duration (sixtieths of a second; 1 when the
// steps sum to 0).
bool ReadCursorData(const std::uint8_t* bytes, std::size_t size, CursorImageStore& store,
                    std::vector<CursorStep>& steps, float& duration);
// One cursor image (a directory of one entry, the bitmap header right behind it) into a
// frame of the store: only a 32-bit image whose rows lie inside the bytes.
bool ReadCursorImage(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame, CursorImageStore& store);
// The step the time falls in: the first whose running sum of durations is above time,
// else the last; -1 without steps.
int CursorStepAt(const std::vector<CursorStep>& steps, float time);

// A cursor file read into memory: each frame's size, hotspot and pixels (0xAARRGGBB,
// straight alpha, top row first; empty for a frame the file did not give), and the steps.
struct CursorPictures {
  struct Frame {
    int width = 0, height = 0;
    short hotspotX = 0, hotspotY = 0;
    std::vector<std::uint32_t> pixels;
  };
  std::vector<Frame> frames;
  std::vector<CursorStep> steps;
  float duration = 0;
  bool complete = false;  // the reader found no fault
};
CursorPictures readCursorPictures(const std::uint8_t* bytes, std::size_t size);

}  // namespace plat
