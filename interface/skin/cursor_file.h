// The drawn (software) mouse cursor: its images read from cursor files (a directory with
// one 32-bit image) and RIFF animated-cursor files, and the draw of the step that the
// animation time falls in. Every length and count is checked against the file's bytes;
// a file that fails part-way keeps what was read before the fault.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/math/vec.h"
#include "interface/core/cursors.h"
#include "interface/skin/apng.h"

// Where the reader puts frames: the textures of a cursor entry, or memory.
class CursorImageStore {
 public:
  virtual ~CursorImageStore() = default;
  // Drops every frame and makes count empty ones.
  virtual void resize(std::uint32_t count) = 0;
  // Makes frame's image of w x h with its hotspot and locks it; false when refused.
  virtual bool begin(std::uint32_t frame, int w, int h, short hotspotX, short hotspotY, PixelSink& sink) = 0;
  virtual void end(std::uint32_t frame) = 0;
};

// The reader over a store: fills steps and duration (sixtieths of a second).
bool ReadCursorData(const std::uint8_t* bytes, std::size_t size, CursorImageStore& store,
                    std::vector<CursorStep>& steps, float& duration);
// One cursor image (a directory of one entry, the bitmap header right behind it) into a
// frame of the store: only a 32-bit image whose rows lie inside the bytes.
bool ReadCursorImage(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame, CursorImageStore& store);

// The reader into a cursor entry's textures.
bool ReadCursorFile(const std::uint8_t* bytes, std::size_t size, CursorContainer& cursor);
// Draws the frame of the step at the cursor's time at a client position, scaled about
// the hotspot. Nothing without steps, or for a step whose frame is missing or has no
// texture.
void DrawCursor(const CursorContainer& cursor, Tvec<short, 2> position, float scale);
// The step the time falls in: the first whose running sum of durations is above time,
// else the last; -1 without steps.
int CursorStepAt(const std::vector<CursorStep>& steps, float time);
