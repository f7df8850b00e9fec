// The serialization library's file-selector seam over ww::FileSelector: picture paths
// reach editing archives as a file-selector structure. app_shell installs the one
// instance at start-up (refl::setFileSelectorService) and removes it at shut-down.
#pragma once
#include <map>
#include <string>
#include <utility>

#include "refl/StringAdapters.h"
#include "widgets/values/decorators.h"

namespace ww {

class FileSelectorService final : public refl::FileSelectorService {
 public:
  // DataRootPath of name.
  std::string dataRootPath(const char* name) override;
  // A ww::FileSelector over path with the caller's filter and root, through
  // ww::serializeFileSelector; the path gets the selector's value when it ends.
  bool serializeFileSelector(refl::Archive& ar, std::string& path,
                             const refl::FileSelectorOptions& options, const char* name,
                             const char* label) override;

 private:
  // A selector points to its options, which editors may keep looking at: one record per
  // distinct filter and root, kept for the service's life.
  std::map<std::pair<std::string, std::string>, FileSelector::Options> options_;
};

// The process's instance (built on first use).
FileSelectorService& fileSelectorService();

}  // namespace ww
