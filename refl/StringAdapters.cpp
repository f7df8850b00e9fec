/*
 * Moves the engine's strings through an archive by way of standard strings, and gives picture
 * paths and restricted strings a special form in editors. The four string overloads share one
 * template that copies out, transfers and copies back. Picture paths depend on a process-wide
 * service pointer, which has to be installed before a file selector can appear; restricted strings
 * go through a temporary string list value.
 */
#include "refl/StringAdapters.h"

#include <algorithm>
#include <cstring>

namespace {

template <class Str, class Ch>
bool transferString(refl::Archive& ar, Str& value, const char* name, const char* label) {
  // The explicit length lets text beyond an embedded zero reach the archive on output.
  std::basic_string<Ch> tmp(value.c_str(), std::size_t(value.length()));
  bool r = ar(tmp, name, label);
  // Back through the terminator: text after an embedded zero is dropped.
  value = Str(tmp.c_str());
  return r;
}

// Returning a reference lets the setter and the reader share one slot, which starts out null.
refl::FileSelectorService*& installedService() {
  static refl::FileSelectorService* service = nullptr;
  return service;
}

}  // namespace

bool serialize(refl::Archive& ar, TString<char>& value, const char* name, const char* label) {
  return transferString<TString<char>, char>(ar, value, name, label);
}

bool serialize(refl::Archive& ar, TString<char16_t>& value, const char* name, const char* label) {
  return transferString<TString<char16_t>, char16_t>(ar, value, name, label);
}

namespace servlib {
bool serialize(refl::Archive& ar, string_c& value, const char* name, const char* label) {
  return transferString<string_c, char>(ar, value, name, label);
}
bool serialize(refl::Archive& ar, wstring_c& value, const char* name, const char* label) {
  return transferString<wstring_c, char16_t>(ar, value, name, label);
}
}  // namespace servlib

namespace refl {
// Only the pointer is stored and the old service is not deleted, so the caller keeps ownership and
// can reinstall the returned one later.
FileSelectorService* setFileSelectorService(FileSelectorService* service) {
  FileSelectorService* old = installedService();
  installedService() = service;
  return old;
}
}  // namespace refl

bool SerializePicturePath(refl::Archive& ar, std::string& path, const char* name,
                          const char* label) {
  refl::FileSelectorService* service = installedService();
  if (!ar.isEdit() || !service) return ar(path, name, label);
  // Built on first use and kept for the run.
  static const refl::FileSelectorOptions options{"*.png", service->dataRootPath("ui/")};
  bool r = service->serializeFileSelector(ar, path, options, name, label);
  // Runs whatever the selector returned, so "ui\a.png" is stored as "ui/a.png".
  std::replace(path.begin(), path.end(), '\\', '/');
  return r;
}

bool serialize(refl::Archive& ar, StringChoice& choice, const char* name, const char* label) {
  if (!choice.value) return false;
  // An empty list takes the plain string path below, because the fallback to the first choice
  // needs at least one entry.
  if (ar.isEdit() && !choice.choices.empty()) {
    refl::StringListValue value(choice.choices, choice.value->c_str());
    // With choices "a" and "b" and the text "c", the index is -1, so "a" is selected and replaces
    // "c" after the call.
    if (value.index() < 0) value = choice.choices.front().c_str();
    bool r = refl::serializeStringListValue(ar, value, name, label);
    *choice.value = TString<char>(value.c_str());
    return r;
  }
  return serialize(ar, *choice.value, name, label);
}
