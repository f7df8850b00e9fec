/*
 * Builds small pieces of text for game windows: numbers, plural words, durations, currency tags
 * and location names. DecimalText is the base of durations and colour tags, PluralForm that of day
 * and hour words. Nothing is stored here; currency colours are read from prm() and location names
 * asked of formLogic() at each call.
 */
#include "interface/forms/text_helpers.h"

#include <string>

#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "interface/forms/form_links.h"

std::u16string DecimalText(std::int64_t value) { return std::u16string(Int64ToWString(value).view()); }

std::u16string UnsignedDecimalText(std::uint64_t value) {
  return std::u16string(wstringFromAscii(std::to_string(value)).view());
}

std::u16string PluralForm(std::int32_t n, std::u16string_view one, std::u16string_view few,
                          std::u16string_view many) {
  // The remainder keeps the sign of n, so negative numbers miss the 5..20 range: for -5 the last
  // digit is -5, which is below 5, and the result is few.
  const std::int32_t r100 = n % 100;
  if (r100 >= 5 && r100 <= 20) return std::u16string(many);
  const std::int32_t r10 = n % 10;
  if (r10 == 1) return std::u16string(one);
  if (r10 != 0 && r10 < 5) return std::u16string(few);
  return std::u16string(many);
}

std::u16string FormatDays(std::int32_t n) { return PluralForm(n, u"день", u"дня", u"дней"); }
std::u16string FormatHours(std::int32_t n) { return PluralForm(n, u"час", u"часа", u"часов"); }

std::u16string FormatDuration(std::int32_t seconds, bool withSeconds) {
  struct Unit {
    std::int32_t divisor;
    const char16_t* name;
  };
  // A divisor tells how many of that unit make the next larger one; days have no larger unit, so
  // they are not reduced.
  static constexpr Unit kUnits[] = {{60, u"сек."}, {60, u"мин."}, {24, u"час."}, {1, u"дн."}};
  std::u16string text;
  std::int32_t a = seconds;
  for (int i = 0; i < 4; ++i) {
    const Unit& unit = kUnits[i];
    if (withSeconds || i > 0 || a < 60) {
      const std::int32_t value = i < 3 ? a % unit.divisor : a;
      std::u16string piece;
      // The prefix separates this piece from a larger one still to come. For 3725 without seconds,
      // 62 minutes give " 02 мин."; the 1 hour left has nothing above it and goes in front as "1
      // час.".
      if (a / unit.divisor != 0) piece = value >= 10 || i == 3 ? u" " : u" 0";
      piece += DecimalText(value);
      piece += u' ';
      piece += unit.name;
      text = piece + text;
    }
    a /= unit.divisor;
    if (a == 0) break;
  }
  return text;
}

std::u16string CurrencyIconTag(std::int32_t kind) {
  switch (kind) {
    case 0: return u"<img=ui/icons/iface/gold1.png,3>";
    case 1: return u"<img=ui/icons/iface/real1.png,2>";
    case 2: return u"<img=ui/icons/iface/elenium1.png,3>";
    case 3: return u"<img=ui/icons/iface/kings_point1.png,3>";
    default: return {};
  }
}

std::u16string ColorTagFromColor4f(const Color4f& color) {
  const auto component = [](float v) { return DecimalText(FloatToIntTrunc(v * 255.0f)); };
  return u"<color=" + component(color.r) + u"," + component(color.g) + u"," + component(color.b) + u"," +
         component(color.a) + u">";
}

std::u16string ColorTagText(std::int32_t kind) {
  if (kind < 0 || kind > 3) return {};
  return ColorTagFromColor4f(prm().currencyColors[kind]);
}

std::u16string LocationName(std::uint32_t locationId) { return formLogic().locationName(locationId); }

std::u16string TrimSpaces(std::u16string_view text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  // A non-space exists here, so the last one is found too: " a b " has first 1 and last 3, length
  // 3.
  return std::u16string(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}
