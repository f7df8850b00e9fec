// The text and path utilities on arbitrary input: placeholder formatting (templates come
// from the localization tables), URL and UTF-8 encoding, ANSI conversions, case mapping
// and the path functions. The first byte chooses the placeholder arguments; the rest is
// taken as UTF-16 for the wide functions and as bytes for the narrow ones.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory/pools.h"
#include "core/util/format.h"
#include "core/util/path.h"
#include "core/util/text_convert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  servlib::error_hook = [](const char*) {};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
  const std::string narrow(reinterpret_cast<const char*>(data), size);

  // The template ends at its first NUL, as a C string does.
  const std::u16string tmpl(wide.c_str());
  WideString out;
  switch (choice % 3) {
    case 0:
      FormatString(out, tmpl.c_str(), int(choice), narrow.c_str(), tmpl.c_str());
      break;
    case 1:
      FormatString(out, tmpl.c_str(), tmpl.c_str());
      break;
    default:
      FormatString(out, tmpl.c_str());
      break;
  }
  if (out.length() > kFormatStringMaxUnits) __builtin_trap();

  UrlEncode(AString(narrow.data(), int(narrow.size())));
  ToUtf8(WideString(wide.data(), int(wide.size())));

  std::u16string buffer(narrow.size() + 1, u'\0');
  servlib::to_wide(buffer.data(), int(buffer.size()), narrow.data(), int(narrow.size()));
  servlib::wstring_c ws(wide.data(), int(wide.size()));
  servlib::string_c ns(narrow.data(), int(narrow.size()));
  servlib::to_narrow(ws);
  servlib::make_lower(ws);
  servlib::make_upper(ns);
  servlib::path_base_name(ns);

  // Rooted, so the result does not depend on the current folder.
  servlib::wstring_c rooted(u"\\");
  rooted.append(tmpl.data(), int(tmpl.size()));
  const servlib::wstring_c canon = servlib::canonical_path(rooted);
  if (canon.length() == 0 || canon[0] != u'\\') __builtin_trap();
  return 0;
}
