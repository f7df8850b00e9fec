// The interface's cursors: one entry per file of "ui/cursors", named by the file's base
// name, holding a system cursor made from the file's bytes and the frames of the drawn
// (software) cursor. "ui" is the interface's default cursor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"
#include "platform/cursor_file.h"
#include "render/device/resources.h"

// One image of the drawn cursor, and one step of its playing order (sixtieths of a
// second, an index into frames).
struct CursorFrame {
  Texture texture;
  short hotspotX = 0, hotspotY = 0;
};
using CursorStep = plat::CursorStep;

struct CursorContainer {
  CursorContainer() = default;
  CursorContainer(const CursorContainer&) = delete;
  CursorContainer& operator=(const CursorContainer&) = delete;
  // Destroys the system cursor.
  ~CursorContainer();

  std::uintptr_t systemCursor = 0;
  std::vector<std::unique_ptr<CursorFrame>> frames;  // of the drawn cursor
  std::vector<CursorStep> steps;
  float animTime = 0;       // in sixtieths of a second, within [0, totalDuration)
  float totalDuration = 0;  // the sum of the step durations, 1 when that is 0
};

// The process-wide map; emptied (its system cursors destroyed) by the static-object reset.
HashMap<AString, CursorContainer>& cursorMap();

// Makes the entry of every file of "ui/cursors" (after the render device is created); a
// file that cannot be read or is no cursor is named as damaged.
void LoadCursors();
// Names the file of a cursor asked for by name that the folder did not hold (once the
// folder was read).
void ReportMissingCursor(const AString& name);
// One entry from a cursor file's bytes: a new system cursor replacing (and destroying)
// the previous one of that name, and the drawn frames read from the bytes.
bool AddCursor(const AString& name, const std::uint8_t* bytes, std::size_t size);

// Reads the drawn frames of a cursor or animated-cursor file into the entry; until the
// picture readers install it, entries have no drawn frames.
inline bool (*g_readCursorFile)(const std::uint8_t* bytes, std::size_t size, CursorContainer& into) = nullptr;
// Draws a cursor's frame at its animation time at a client position, scaled; nothing
// until the picture readers install it.
inline void (*g_drawCursor)(const CursorContainer& cursor, Tvec<short, 2> position, float scale) = nullptr;
