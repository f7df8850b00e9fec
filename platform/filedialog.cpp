// The common file dialogs through a replaceable handler; by default the desktop's dialog
// on a real display, and elsewhere a log line and a cancel.
#include "platform/filedialog.h"

#include <cstdio>
#include <mutex>

#include "platform/desktop.h"
#include "platform/text.h"

namespace plat {
namespace {

std::mutex g_handlerMutex;
FileDialogHandler g_handler;
thread_local uint32_t t_lastError = 0;

FileDialogAnswer defaultHandler(const FileDialogRequest& r) {
  std::fprintf(stderr, "[file dialog] %s \"%s\" in \"%s\", file \"%s\" -> Cancel\n", r.save ? "save" : "open",
               utf16ToUtf8(r.title).c_str(), utf16ToUtf8(r.initialDir).c_str(), utf16ToUtf8(r.initialFile).c_str());
  std::fflush(stderr);
  return FileDialogAnswer{};
}

// The strings of a list ended by an empty one.
std::vector<std::u16string> zeroList(const char16_t* list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  while (*list) {
    out.emplace_back(list);
    list += out.back().size() + 1;
  }
  return out;
}

bool fail(uint32_t error) {
  t_lastError = error;
  return false;
}

bool run(OpenFileName* record, bool save) {
  t_lastError = 0;
  if (!record || record->structSize != kOpenFileNameSize) return fail(CDERR_STRUCTSIZE);
  if (!record->file || record->maxFile == 0) return fail(FNERR_BUFFERTOOSMALL);
  FileDialogRequest request;
  request.save = save;
  request.owner = record->owner;
  const std::vector<std::u16string> filters = zeroList(record->filter);
  for (size_t i = 0; i + 1 < filters.size(); i += 2) request.filters.emplace_back(filters[i], filters[i + 1]);
  request.filterIndex = record->filterIndex;
  if (record->initialDir) request.initialDir = record->initialDir;
  size_t initial = 0;
  while (initial < record->maxFile && record->file[initial]) ++initial;
  request.initialFile.assign(record->file, initial);
  if (record->title) request.title = record->title;
  request.flags = record->flags;

  FileDialogHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_handler;
  }
  FileDialogAnswer answer;
  if (handler) {
    answer = handler(request);
  } else if (std::optional<FileDialogAnswer> onDesktop = desktopFileDialog(request)) {
    answer = std::move(*onDesktop);
  } else {
    answer = defaultHandler(request);
  }

  std::u16string out;
  switch (answer.kind) {
    case FileDialogAnswer::Cancel:
      return false;
    case FileDialogAnswer::OnePath:
      out = answer.path;
      out.push_back(0);
      break;
    case FileDialogAnswer::Several:
      if (save || !(record->flags & OFN_ALLOWMULTISELECT) || answer.names.empty()) return fail(FNERR_INVALIDFILENAME);
      out = answer.path;
      out.push_back(0);
      for (const std::u16string& name : answer.names) {
        out += name;
        out.push_back(0);
      }
      out.push_back(0);  // the list's end
      break;
  }
  if (out.size() > record->maxFile) return fail(FNERR_BUFFERTOOSMALL);
  std::copy(out.begin(), out.end(), record->file);
  // One path also ends an empty name list when there is room, so that a reader of a
  // multi-selection finds no names after it (the initial name may still be there).
  if (answer.kind == FileDialogAnswer::OnePath && out.size() < record->maxFile) record->file[out.size()] = 0;
  return true;
}

}  // namespace

FileDialogHandler setFileDialogHandler(FileDialogHandler handler) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  FileDialogHandler previous = std::move(g_handler);
  g_handler = std::move(handler);
  return previous;
}

bool getOpenFileName(OpenFileName* record) { return run(record, false); }
bool getSaveFileName(OpenFileName* record) { return run(record, true); }
uint32_t commDlgExtendedError() { return t_lastError; }

}  // namespace plat
