/*
 * Compares the text helpers with exact strings, mostly through tables of inputs and results, and
 * adds checks of wstringFromAscii and the Mat4f sums. The currency and location tests change
 * shared state, a colour in prm() and the logic port, and reset it before they end so that it does
 * not leak into later tests.
 */
#include "interface/forms/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/config/prm.h"
#include "core/math/matrix.h"
#include "core/strings/tstring.h"
#include "interface/forms/form_links.h"

namespace {

TEST(TextHelpers, PluralForms) {
  struct Case {
    int n;
    const char16_t* word;
  };
  // 111 takes the third word although it ends in 1, because 111 % 100 = 11 is decided first; -21
  // misses both the 5..20 range and the test for 1 (its last digit is -1) and takes the second.
  const Case cases[] = {
      {1, u"день"},   {21, u"день"},  {101, u"день"}, {2, u"дня"},    {3, u"дня"},    {4, u"дня"},
      {22, u"дня"},   {0, u"дней"},   {5, u"дней"},   {11, u"дней"},  {12, u"дней"},  {14, u"дней"},
      {20, u"дней"},  {25, u"дней"},  {111, u"дней"}, {-1, u"дня"},   {-5, u"дня"},   {-21, u"дня"},  // remainders keep the sign of n
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDays(c.n), c.word) << c.n;
  EXPECT_EQ(FormatHours(1), u"час");
  EXPECT_EQ(FormatHours(3), u"часа");
  EXPECT_EQ(FormatHours(7), u"часов");
}

TEST(TextHelpers, Durations) {
  struct Case {
    int seconds;
    bool withSeconds;
    const char16_t* text;
  };
  // 90000 s is 1 day and 1 hour; its zero minutes are still written because larger units stand
  // before them.
  const Case cases[] = {
      {42, false, u"42 сек."},
      {0, false, u"0 сек."},
      {3725, true, u"1 час. 02 мин. 05 сек."},
      {3725, false, u"1 час. 02 мин."},
      {90000, false, u" 1 дн. 01 час. 00 мин."},
      {600, false, u"10 мин."},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds, c.withSeconds), c.text) << c.seconds;
}

TEST(TextHelpers, TrimSpaces) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"", u""},           {u"   ", u""},      {u"a", u"a"},  {u"  Имя  ", u"Имя"},
      {u"Два слова", u"Два слова"}, {u" a b ", u"a b"}, {u"\ta ", u"\ta"},  // only spaces go
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpaces(c.in), c.out);
}

TEST(TextHelpers, DecimalTexts) {
  const struct {
    std::int64_t value;
    const char16_t* text;
  } cases[] = {
      {0, u"0"}, {7, u"7"}, {-7, u"-7"}, {1000000, u"1000000"},
      {INT64_MAX, u"9223372036854775807"}, {INT64_MIN, u"-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
  // The unsigned form shows the whole range, past the signed maximum.
  EXPECT_EQ(UnsignedDecimalText(0), u"0");
  EXPECT_EQ(UnsignedDecimalText(UINT64_MAX), u"18446744073709551615");
}

TEST(TextHelpers, CurrencyTags) {
  EXPECT_EQ(CurrencyIconTag(0), u"<img=ui/icons/iface/gold1.png,3>");
  EXPECT_EQ(CurrencyIconTag(1), u"<img=ui/icons/iface/real1.png,2>");
  EXPECT_EQ(CurrencyIconTag(2), u"<img=ui/icons/iface/elenium1.png,3>");
  EXPECT_EQ(CurrencyIconTag(3), u"<img=ui/icons/iface/kings_point1.png,3>");
  EXPECT_EQ(CurrencyIconTag(4), u"");

  const Prm::Color saved = prm().currencyColors[2];
  // The components are picked to show truncation: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 =
  // 254.745 gives 254, where rounding would give 128 and 255.
  prm().currencyColors[2] = Prm::Color(1.0f, 0.5f, 0.999f, 0.2f);
  EXPECT_EQ(ColorTagText(2), u"<color=255,127,254,51>");
  EXPECT_EQ(ColorTagText(-1), u"");
  prm().currencyColors[2] = saved;
}

TEST(TextHelpers, LocationNamesThroughTheLogic) {
  struct Logic : FormLogicPort {
    std::u16string locationName(std::uint32_t id) override { return id == 7 ? u"Порт" : u"Первая"; }
  } logic;
  // The port is a local object, so the link to it has to be cleared before the test returns; after
  // that a lookup gives an empty name.
  setFormLogic(&logic);
  EXPECT_EQ(LocationName(7), u"Порт");
  EXPECT_EQ(LocationName(99), u"Первая");
  setFormLogic(nullptr);
  EXPECT_EQ(LocationName(7), u"");
}

TEST(TextHelpers, NarrowToWideAndMatrixSums) {
  // The array has no terminating zero, so its length is passed; the two bytes above 0x7F each
  // become a question mark.
  const char bytes[] = {'a', static_cast<char>(0xE9), 'Z', static_cast<char>(0x80)};
  EXPECT_EQ(wstringFromAscii(bytes, 4).view(), u"a?Z?");

  Mat4f a, b;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a.m[i][j] = static_cast<float>(i * 4 + j);
      b.m[i][j] = 0.5f;
    }
  const Mat4f sum = a + b;
  const Mat4f diff = a - b;
  EXPECT_FLOAT_EQ(sum.m[3][2], 14.5f);
  EXPECT_FLOAT_EQ(diff.m[0][1], 0.5f);
  // Exact comparison holds because small whole numbers and halves have exact float values, so
  // nothing is rounded.
  EXPECT_EQ(diff + b, a);
}

}  // namespace
