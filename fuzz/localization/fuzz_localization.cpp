// Localization files come from the data folder: parse arbitrary bytes as one, then
// look up every key it defined and the markup of a missing one.
#include <cstddef>
#include <cstdint>

#include "app/localization/localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  localization_table().clear();
  ParseLocalizationFile(data, size);
  for (auto it = localization_table().begin(); it != localization_table().end(); ++it) {
    const WideString* text = LookupLocalization(it->key);
    if (!text) __builtin_trap();
  }
  (void)LocalizeKey(AString("missing key"));
  return 0;
}
