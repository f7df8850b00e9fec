// Serialize adapters of the engine's string types, the picture-path field and the
// string choice.
//
// The string adapters copy the text into a standard string of the same width, hand it
// to the archive's string (or wide-string) operation and copy the result back; text
// after an embedded zero is dropped on the way back. Narrow TStrings hold Windows-1251
// bytes and travel unconverted.
#pragma once
#include <string>
#include <vector>

#include "core/strings/pooled_string.h"
#include "core/strings/tstring.h"
#include "refl/Archive.h"

bool serialize(refl::Archive& ar, TString<char>& value, const char* name, const char* label);
bool serialize(refl::Archive& ar, TString<char16_t>& value, const char* name, const char* label);

namespace servlib {
bool serialize(refl::Archive& ar, string_c& value, const char* name, const char* label);
bool serialize(refl::Archive& ar, wstring_c& value, const char* name, const char* label);
}  // namespace servlib

namespace refl {

// What an editor needs to offer a file: a filter and the folder to start in.
struct FileSelectorOptions {
  std::string filter;
  std::string rootDirectory;
};

// The editor's file selector. The widget toolkit installs one; without it the path is
// edited as a plain string.
class FileSelectorService {
 public:
  virtual ~FileSelectorService() = default;
  // The data root followed by name ("ui/" gives the interface folder).
  virtual std::string dataRootPath(const char* name) = 0;
  // Hands a selector bound to path to the editing archive.
  virtual bool serializeFileSelector(Archive& ar, std::string& path,
                                     const FileSelectorOptions& options, const char* name,
                                     const char* label) = 0;
};

// Installs the service (null removes it); returns the previous one.
FileSelectorService* setFileSelectorService(FileSelectorService* service);

}  // namespace refl

// A picture path: editors get a file selector over "*.png" under the interface folder
// (and every "\\" of the chosen path becomes "/"); other archives the string itself.
bool SerializePicturePath(refl::Archive& ar, std::string& path, const char* name,
                          const char* label);

// A string restricted to a list of choices: a drop-down in editors, a plain string
// elsewhere.
struct StringChoice {
  TString<char>* value;
  std::vector<std::string> choices;
};
bool serialize(refl::Archive& ar, StringChoice& choice, const char* name, const char* label);
