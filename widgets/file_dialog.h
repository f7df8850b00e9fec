// Asks the user for a file to open or a name to save under through the common file
// dialogs, and gives the choice as narrow strings in the ANSI code page. Built on the
// caller's stack and run once.
#pragma once
#include <string>
#include <vector>

#include "widgets/native_window.h"

namespace ww {

class Widget;

class FileDialog {
 public:
  // The filter table is display name, pattern, display name, pattern..., ended by a
  // null pointer; a null folder or file name counts as empty. Slashes of the file name
  // become backslashes. The owner is the top-level window above the parent's window.
  FileDialog(Widget* parent, bool save, const char** filters, const char* initialDirectory,
             const char* initialFileName, bool multiselect);

  // True when the user confirmed a choice. False when the user cancelled, the dialog
  // failed, or an input or a chosen path does not fit the dialog's buffers (the initial
  // name, the filter table within 510 characters, a folder and name joined within 259).
  bool show();

  const std::string& fileName() const { return fileName_; }
  const std::vector<std::string>& fileNames() const { return fileNames_; }
  Win32::HWND owner() const { return owner_; }
  const std::string& initialFileName() const { return initialFileName_; }

  static constexpr size_t kFileBufferSize = 8452;
  static constexpr size_t kFilterBufferSize = 512;
  static constexpr size_t kPathBufferSize = 260;

 private:
  Win32::HWND owner_ = nullptr;
  std::string initialDirectory_;
  std::string initialFileName_;
  std::string fileName_;
  std::vector<std::string> fileNames_;
  std::vector<std::string> filters_;
  bool save_;
  bool multiselect_;
};

}  // namespace ww
