// The global paths: the program folder becomes the current folder, so every relative
// path of the program (parameter files, localization, the archive set) is found however
// the program was started; the data folder and the second (source-data) root are built
// on it. A process singleton, read-only after construction.
#pragma once
#include "core/strings/pooled_string.h"
#include "core/util/singleton.h"

class global_c : public servlib::singleton_c {
 public:
  // Makes the program folder the current folder and builds the paths.
  global_c();
  ~global_c() override;
  global_c(const global_c&) = delete;
  global_c& operator=(const global_c&) = delete;

  static global_c* instance();

  // Program folder + "\\data\\".
  const servlib::wstring_c& data_folder() const { return data_folder_; }
  // Canonical program folder + "\\..\\sourcedata", ending with "\\".
  const servlib::wstring_c& second_root() const { return second_root_; }

 private:
  servlib::wstring_c data_folder_;
  servlib::wstring_c second_root_;
};
