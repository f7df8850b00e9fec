/*
 * Passes the configured size list to the three-argument MeasureHintText overload.
 */
#include "interface/core/hint_text.h"

#include "app/config/prm.h"

Tvec<short, 2> MeasureHintText(std::u16string_view text, SizedFont* font) {
  return MeasureHintText(text, font, prm().hintSizes);
}
