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
#include "platform/cursor_file.h"

// The file reader is the platform's (the display's cursor reads the same files).
using plat::CursorImageStore;
using plat::CursorStepAt;
using plat::ReadCursorData;
using plat::ReadCursorImage;

// The reader into a cursor entry's textures.
bool ReadCursorFile(const std::uint8_t* bytes, std::size_t size, CursorContainer& cursor);
// Draws the frame of the step at the cursor's time at a client position, scaled about
// the hotspot. Nothing without steps, or for a step whose frame is missing or has no
// texture.
void DrawCursor(const CursorContainer& cursor, Tvec<short, 2> position, float scale);
