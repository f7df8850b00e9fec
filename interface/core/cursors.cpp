#include "interface/core/cursors.h"

#include <string_view>

#include "core/archive/archive.h"
#include "core/archive/loader.h"
#include "core/strings/static_object.h"
#include "platform/window.h"

namespace {

struct CursorMapObject {
  HashMap<AString, CursorContainer> map;
};

// The file name without its folders and extension.
AString baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return AString(path.data(), static_cast<int>(path.size()));
}

}  // namespace

CursorContainer::~CursorContainer() {
  if (systemCursor) plat::destroyCursor(systemCursor);
}

HashMap<AString, CursorContainer>& cursorMap() { return staticObject<CursorMapObject, CursorMapObject>().map; }

void AddCursor(const AString& name, const std::uint8_t* bytes, std::size_t size) {
  CursorContainer& entry = cursorMap().findOrInsert(name)->value;
  const std::uintptr_t made = plat::createCursor(bytes, size);
  if (entry.systemCursor) plat::destroyCursor(entry.systemCursor);
  entry.systemCursor = made;
  entry.frames.clear();
  entry.steps.clear();
  entry.animTime = 0;
  entry.totalDuration = 0;
  if (g_readCursorFile) g_readCursorFile(bytes, size, entry);
}

void LoadCursors() {
  for (DataDirIterator it("ui/cursors"); it.valid(); it.next()) {
    const SharedFileBuffer file = OpenFileBuffer(it);
    if (!file) continue;
    AddCursor(baseName(it.name().view()), file.data(), file.size());
  }
}
