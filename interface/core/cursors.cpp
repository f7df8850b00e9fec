/*
 * Fills a process-wide map of cursors from the files of one data folder. The bytes of each
 * readable file go to the platform for a system cursor and, once a reader is installed, to it for
 * the drawn frames; both results share one map entry. A file that fails is reported and the loop
 * goes on.
 */
#include "interface/core/cursors.h"

#include <string>
#include <string_view>

#include "core/archive/archive.h"
#include "core/archive/loader.h"
#include "core/strings/static_object.h"
#include "platform/window.h"
#include "refl/DamagedInput.h"

namespace {

bool g_cursorsLoaded = false;

struct CursorMapObject {
  HashMap<AString, CursorContainer> map;
};

// The file name without its folders and extension.
AString baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Searched after the folders are cut, so a dot in a folder name is not taken for the extension;
  // "x/a.b.cur" gives "a.b".
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return AString(path.data(), static_cast<int>(path.size()));
}

}  // namespace

CursorContainer::~CursorContainer() {
  if (systemCursor) plat::destroyCursor(systemCursor);
}

HashMap<AString, CursorContainer>& cursorMap() { return staticObject<CursorMapObject, CursorMapObject>().map; }

bool AddCursor(const AString& name, const std::uint8_t* bytes, std::size_t size) {
  CursorContainer& entry = cursorMap().findOrInsert(name)->value;
  const std::uintptr_t made = plat::createCursor(bytes, size);
  // Replaced even when creation failed: the entry then holds 0, which the destructor skips.
  if (entry.systemCursor) plat::destroyCursor(entry.systemCursor);
  entry.systemCursor = made;
  entry.frames.clear();
  entry.steps.clear();
  entry.animTime = 0;
  entry.totalDuration = 0;
  // Without a reader, success rests on the system cursor alone.
  const bool read = !g_readCursorFile || g_readCursorFile(bytes, size, entry);
  return made != 0 && read;
}

void LoadCursors() {
  g_cursorsLoaded = true;
  for (DataDirIterator it("ui/cursors"); it.valid(); it.next()) {
    const std::string file = "ui/cursors/" + std::string(it.name().view());
    const SharedFileBuffer bytes = OpenFileBuffer(it);
    if (!bytes) {
      refl::reportDamagedFileOnce(file, "not readable; the system's arrow is shown instead");
      continue;
    }
    // Files differing only in extension share a name, so the later one visited replaces the
    // earlier.
    if (!AddCursor(baseName(it.name().view()), bytes.data(), bytes.size()))
      refl::reportDamagedFileOnce(file, "not a cursor, or damaged; what of it could be read is shown");
  }
}

void ReportMissingCursor(const AString& name) {
  // Named only once the folder was read (a cursor asked for before is not missing yet).
  if (!g_cursorsLoaded) return;
  refl::reportDamagedFileOnce("ui/cursors/" + std::string(name.c_str()) + ".cur",
                              "missing; the system's arrow is shown instead");
}
