// The common file dialogs. The dialog goes to a replaceable handler that plays the user;
// without one, on a real display (desktop.h) the desktop's file dialog asks the user, and
// anywhere else the request is written to standard error and cancelled, so nothing blocks.
//
// The caller fills a request record as it would for the system dialog (owner, the filter
// list as display name and pattern pairs, each ended by a zero and the list by a second
// one, the file buffer holding the initial name, the initial folder, the title and the
// flags); the handler sees the request decoded and answers cancel, one full path, or a
// folder with several names. The answer comes back in the caller's buffer as the system
// dialog writes it: one path, or (multi-selection) "folder\0name\0name\0\0". The flags
// are the handler's to honour (it is the user; the desktop's dialog allows several files
// only with OFN_ALLOWMULTISELECT when opening, and with OFN_PATHMUSTEXIST answers no
// path whose folder, or when opening whose file, is missing, and gives its paths with
// backslashes, as the callers build them); the process's current folder never changes,
// whatever OFN_NOCHANGEDIR says.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace plat {

constexpr uint32_t OFN_NOCHANGEDIR = 0x00000008;
constexpr uint32_t OFN_ALLOWMULTISELECT = 0x00000200;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
constexpr uint32_t OFN_EXPLORER = 0x00080000;
// Extended errors.
constexpr uint32_t CDERR_STRUCTSIZE = 0x0001;
constexpr uint32_t FNERR_INVALIDFILENAME = 0x3002;
constexpr uint32_t FNERR_BUFFERTOOSMALL = 0x3003;

struct OpenFileName {
  uint32_t structSize = 0;
  WindowHandle owner = nullptr;
  uintptr_t instance = 0;
  const char16_t* filter = nullptr;  // pairs, each string ended by 0, the list by a second 0
  char16_t* customFilter = nullptr;
  uint32_t maxCustomFilter = 0;
  uint32_t filterIndex = 0;
  char16_t* file = nullptr;  // in: the initial name; out: the choice
  uint32_t maxFile = 0;      // characters in `file`
  const char16_t* initialDir = nullptr;
  const char16_t* title = nullptr;
  uint32_t flags = 0;
};
constexpr uint32_t kOpenFileNameSize = 88;  // the record's size as the callers state it

struct FileDialogRequest {
  bool save = false;
  WindowHandle owner = nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // display name, pattern
  uint32_t filterIndex = 0;
  std::u16string initialDir;
  std::u16string initialFile;
  std::u16string title;
  uint32_t flags = 0;
};

struct FileDialogAnswer {
  enum Kind { Cancel, OnePath, Several } kind = Cancel;
  std::u16string path;                // OnePath: the full path; Several: the folder
  std::vector<std::u16string> names;  // Several: the names in the folder
};

using FileDialogHandler = std::function<FileDialogAnswer(const FileDialogRequest&)>;

// Installs a handler; an empty one restores the default. Returns the previous handler.
FileDialogHandler setFileDialogHandler(FileDialogHandler handler);

// True when the handler chose and the choice fitted the buffer. False for a cancel,
// and for a failure: a wrong record size, no buffer, an answer that does not fit or
// several names where the flags do not allow them (commDlgExtendedError tells which).
bool getOpenFileName(OpenFileName* record);
bool getSaveFileName(OpenFileName* record);
// The reason of the calling thread's last failure; 0 after a cancel or a success.
uint32_t commDlgExtendedError();

}  // namespace plat
