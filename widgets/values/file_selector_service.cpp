/*
 * Presents a plain path string to an archive as a ww::FileSelector, taking the selector's options
 * from a cache shared through one process-wide instance.
 */
#include "widgets/values/file_selector_service.h"

#include "core/util/roots.h"

namespace ww {

std::string FileSelectorService::dataRootPath(const char* name) {
  std::string out;
  DataRootPath(out, name);
  return out;
}

bool FileSelectorService::serializeFileSelector(refl::Archive& ar, std::string& path,
                                                const refl::FileSelectorOptions& options,
                                                const char* name, const char* label) {
  auto key = std::make_pair(options.filter, options.rootDirectory);
  auto it = options_.find(key);
  if (it == options_.end())
    it = options_
             .emplace(std::move(key),
                      FileSelector::Options(options.filter.c_str(), options.rootDirectory.c_str()))
             .first;
  // Map entries keep their address when others are inserted, so the pointer handed out here stays
  // valid as later calls add filters and roots.
  FileSelector selector(path, &it->second);
  return ww::serializeFileSelector(ar, selector, name, label);
}

FileSelectorService& fileSelectorService() {
  static FileSelectorService service;
  return service;
}

}  // namespace ww
