// Random-value texts: the small language of the ambient one-shots' pauses and the
// models' animation actions.
//
//   ""         no value: the caller's default
//   "5"        the number
//   "2:8"      uniform between the two, both ends included
//   "1:2:9"    a value of the series from the first by the step, below the end (1, 3, 5, 7)
//   "3,10,20"  one of the parts, each evaluated as a text of its own with default 0
//
// A number is an optional "-" followed by digits and "." (a second "." is ignored, the
// digits after the first are decimals); any other character makes the text no number.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace RandomSpec {

// The value of `text`, drawn with RandomBelow on *random; `def` for an empty text and for
// a missing or malformed number.
float evaluate(uint32_t* random, std::string_view text, float def);

// Parts of `text` at every `separator`: each occurrence ends a part (empty parts
// included), the rest after the last one is the last part; an empty text has none.
std::vector<std::string_view> split(std::string_view text, char separator);

// The number in `text`; false (and `out` untouched) when it is not one.
bool parseNumber(std::string_view text, float& out);

}  // namespace RandomSpec
