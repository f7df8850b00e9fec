/*
 * Collects the dialog's inputs as narrow strings, then show() converts them to UTF-16 buffers,
 * runs the common open or save dialog and turns its answer back into narrow paths. The record
 * given to the dialog only points into show()'s local buffers, so these must live until the call
 * returns. Every failure returns before the result members are touched.
 */
#include "widgets/file_dialog.h"

#include <algorithm>

#include "platform/filedialog.h"
#include "platform/window.h"
#include "widgets/values/file_helpers.h"
#include "widgets/widget.h"

namespace ww {

FileDialog::FileDialog(Widget* parent, bool save, const char** filters, const char* initialDirectory,
                       const char* initialFileName, bool multiselect)
    : initialDirectory_(initialDirectory ? initialDirectory : ""),
      initialFileName_(toBackslashes(initialFileName ? initialFileName : "")),
      save_(save),
      multiselect_(multiselect) {
  if (filters)
    for (const char** f = filters; *f; ++f) filters_.emplace_back(*f);
  if (parent) {
    owner_ = findWindow(parent)->handle();
    while (Win32::HWND up = plat::getParent(owner_)) owner_ = up;
  }
}

bool FileDialog::show() {
  std::vector<char16_t> file(kFileBufferSize, u'\0');
  if (!initialFileName_.empty()) {
    const std::u16string wide = toWideString(initialFileName_.c_str());
    // One element stays free for the closing zero, so at most 8451 characters fit.
    if (wide.size() > kFileBufferSize - 1) return false;
    std::copy(wide.begin(), wide.end(), file.begin());
  }
  // The filter strings, each with its zero, within the first 510 characters, so that the
  // list always ends with two zeros.
  std::vector<char16_t> filter(kFilterBufferSize, u'\0');
  size_t used = 0;
  for (const std::string& f : filters_) {
    const std::u16string wide = toWideString(f.c_str());
    // "Text" and "*.txt" take 5 and 6 characters with their zeros, so used goes from 0 to 5 to 11.
    if (used + wide.size() + 1 > kFilterBufferSize - 2) return false;
    std::copy(wide.begin(), wide.end(), filter.begin() + static_cast<std::ptrdiff_t>(used));
    used += wide.size() + 1;
  }
  const std::u16string directory = toWideString(initialDirectory_.c_str());

  plat::OpenFileName record;
  record.structSize = plat::kOpenFileNameSize;
  record.owner = owner_;
  record.instance = Win32::moduleInstance();
  record.filter = filter.data();
  record.maxCustomFilter = 511;
  record.filterIndex = 1;
  record.file = file.data();
  record.maxFile = static_cast<uint32_t>(kFileBufferSize - 1);
  record.initialDir = directory.c_str();
  record.title = save_ ? u"Save File" : u"Open File";
  // Keeps the process's current directory as it was, whatever folder the user browses to.
  record.flags = plat::OFN_NOCHANGEDIR;
  if (!save_) {
    record.flags |= plat::OFN_PATHMUSTEXIST;
    if (multiselect_) record.flags |= plat::OFN_ALLOWMULTISELECT | plat::OFN_EXPLORER;
  }
  if (!(save_ ? plat::getSaveFileName(&record) : plat::getOpenFileName(&record))) {
    if (!save_) plat::commDlgExtendedError();
    return false;
  }

  const std::u16string first(file.data());
  // A single choice is one full path followed by zeros. A character right after the first zero
  // means several files, with the first string being their folder.
  if (!save_ && multiselect_ && file[first.size() + 1] != u'\0') {
    // The folder, then each name, each ended by a zero; an empty string ends the list.
    std::vector<std::string> chosen;
    for (size_t at = first.size() + 1; at < file.size() && file[at] != u'\0';) {
      const std::u16string name(file.data() + at);
      const std::u16string joined = first + u'\\' + name;
      // Names are gathered in chosen first, so one path that is too long leaves fileNames_
      // unchanged.
      if (joined.size() > kPathBufferSize - 1) return false;
      chosen.push_back(fromWideString(joined.c_str()));
      at += name.size() + 1;
    }
    fileNames_.insert(fileNames_.end(), chosen.begin(), chosen.end());
    return true;
  }
  // Only a single choice sets fileName_; several files go to fileNames_ alone.
  fileNames_.push_back(fromWideString(first.c_str()));
  fileName_ = fileNames_.back();
  return true;
}

}  // namespace ww
