/*
 * Holds the two root texts and builds paths from them, or from a plain path, into a caller's
 * string, replacing what it held.
 */
#include "core/util/roots.h"

#include <algorithm>

#include "core/strings/static_object.h"
#include "platform/text.h"

namespace servlib {
namespace {
// The tags are never defined; they only give two objects of the same string type separate keys in
// staticObject.
struct data_root_tag;
struct source_root_tag;
}  // namespace

TString<char16_t>& data_root() { return staticObject<data_root_tag, TString<char16_t>>(); }
TString<char16_t>& source_root() { return staticObject<source_root_tag, TString<char16_t>>(); }

}  // namespace servlib

void DataRootPath(std::string& out, const char* name) {
  plat::utf16ToCp1251(servlib::data_root().view(), out, '?');
  if (name) out += name;
}

void SourceRootPath(std::string& out, const char* name) {
  const TString<char> ascii = TString<char>::fromWide(servlib::source_root());
  out.assign(ascii.c_str(), static_cast<size_t>(ascii.length()));
  if (name) out += name;
}

void SlashPath(std::string& out, const char* path) {
  out = path ? path : "";
  std::replace(out.begin(), out.end(), '\\', '/');
}
