/*
 * Makes the program folder the working directory, derives two backslash-terminated roots from it
 * and publishes the first live instance through g_global. Other code reads the paths through
 * instance(), which answers null outside that object's lifetime.
 */
#include "app/modules/global.h"

#include <string>

#include "core/util/path.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {
global_c* g_global = nullptr;
}

global_c::global_c() {
  const std::string program = plat::programDirectory();
  plat::setCurrentDirectory(program);
  const std::u16string wide = plat::utf8ToUtf16(program);
  // The library's path form: "\\" separators, no trailing one.
  servlib::wstring_c folder = servlib::full_path(servlib::wstring_c(wide.c_str(), int(wide.size())), false);
  while (folder.length() > 1 && folder[folder.length() - 1] == u'\\') folder.erase(folder.length() - 1, 1);

  // With the program in C:\game this becomes C:\game\..\sourcedata, which canonical_path folds to
  // C:\sourcedata; the closing separator is then added if missing.
  servlib::wstring_c source = folder;
  const char16_t up[] = u"\\..\\sourcedata";
  // sizeof counts the terminating zero, hence the -1.
  source.append(up, int(sizeof(up) / sizeof(char16_t)) - 1);
  second_root_ = servlib::canonical_path(source);
  if (second_root_.empty() || second_root_[second_root_.length() - 1] != u'\\') second_root_.append(u'\\');

  data_folder_ = folder;
  const char16_t data[] = u"\\data\\";
  data_folder_.append(data, int(sizeof(data) / sizeof(char16_t)) - 1);

  if (!g_global) g_global = this;
}

global_c::~global_c() {
  if (g_global == this) g_global = nullptr;
}

global_c* global_c::instance() { return g_global; }
