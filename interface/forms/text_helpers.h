// Texts that game windows of several subsystems build alike: durations, Russian plural
// words, numbers, localized texts, currency icons and colours, location names. Their
// output goes into texts with markup, so every character matters.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/localization/localization.h"
#include "core/math/color.h"

// The Russian plural form for n: "many" when n mod 100 (sign of n) is 5..20; else by
// n mod 10: 1 gives "one", 2..4 "few", the rest "many".
std::u16string PluralForm(std::int32_t n, std::u16string_view one, std::u16string_view few,
                          std::u16string_view many);
// The word for n days or hours, without the number.
std::u16string FormatDays(std::int32_t n);
std::u16string FormatHours(std::int32_t n);
// "1 час. 02 мин." and the like, larger units first. Seconds only withSeconds or under a
// minute; inner units below 10 with a leading zero; with days the text starts with a space.
std::u16string FormatDuration(std::int32_t seconds, bool withSeconds);
// The image tag of a currency kind 0..3 (gold, real, elenium, king's points); empty for
// any other kind.
std::u16string CurrencyIconTag(std::int32_t kind);
// "<color=R,G,B,A>" of a colour, each component times 255 truncated.
std::u16string ColorTagFromColor4f(const Color4f& color);
// The colour tag of a currency kind 0..3 from the game parameters; empty for any other.
std::u16string ColorTagText(std::int32_t kind);
// The display name of a logic location; the table's first location for a missing id.
std::u16string LocationName(std::uint32_t locationId);
// The text without the spaces at either end (a typed name as it is checked and sent).
std::u16string TrimSpaces(std::u16string_view text);
// The decimal digits of a number, '-' first when it is negative.
std::u16string DecimalText(std::int64_t value);
// The decimal digits of an unsigned number (a negative signed argument wraps, as the
// conversion does).
std::u16string UnsignedDecimalText(std::uint64_t value);
// A source text looked up in the localization table, as a standard string.
inline std::u16string LocalizedText(std::u16string_view text) { return std::u16string(Localize(text).view()); }
