// The tooltip box size with the game parameters' "hintSizes" list, tried in file order.
#pragma once
#include <string_view>

#include "interface/text/markup.h"

Tvec<short, 2> MeasureHintText(std::u16string_view text, SizedFont* font);
