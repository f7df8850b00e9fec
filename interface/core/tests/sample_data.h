// A file of the sample data folder that `make run` starts with, for tests that load what
// the folder carries.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace ui_test {

// The file by its name below data/, as scripts/make-data-folder writes it (into a folder
// of its own, removed again); empty when it is missing.
inline std::vector<std::uint8_t> SampleDataFile(const std::string& name) {
  const std::string folder = "sample_data_folder";
  std::filesystem::remove_all(folder);
  std::vector<std::uint8_t> bytes;
  const std::string command = "python3 " ORV_SOURCE_DIR "/scripts/make-data-folder " + folder + " > /dev/null";
  if (std::system(command.c_str()) == 0) plat::readWholeFile(folder + "/data/" + name, bytes);
  std::filesystem::remove_all(folder);
  return bytes;
}

}  // namespace ui_test
