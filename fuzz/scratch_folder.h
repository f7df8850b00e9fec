// A folder of the fuzzing process's own under the temporary folder ($TMPDIR, else /tmp),
// removed when the process exits: targets that read or write files work there, so runs
// side by side (other checkouts, other users) never share a file and nothing is left.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline std::string ScratchFolder(const char* stem) {
  static std::string folder;
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / (std::string(stem) + ".XXXXXX")).string();
  if (error || !mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

}  // namespace fuzz_scratch
