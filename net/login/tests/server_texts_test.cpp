/*
 * Checks the table of server error texts and the lookup by code. Codes 1 to 108 have a text each,
 * some of them shared, and a code outside the table gives an empty string.
 */
#include "net/login/server_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the characters out, because the view must not outlive the local string it points into.
std::u16string text(std::int32_t code) {
  const WideString t = serverErrorText(code);
  return std::u16string(t.view());
}

// Codes 3 and 73 are known and give the literal "<NONE>", unlike unknown codes, which give
// nothing. Values on both sides of the table, 0 and 109, mark its edges.
TEST(ServerTexts, TextsByCode) {
  struct Case {
    std::int32_t code;
    std::u16string text;
  } cases[] = {
      {20, u"Ошибка авторизации: неверный логин или пароль."},
      {8, u"Версия клиента и сервера не совпадают (Server: <i>, Client: <i>)."},
      {3, u"<NONE>"},
      {73, u"<NONE>"},
      {1, u"Ошибка протокола. Возможно версия клиента и сервера не совпадают."},
      {108, u"Версия вашей хакерской утилиты больше не поддерживается."},
      {0, u""},
      {109, u""},
      {-1, u""},
      {INT32_MIN, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.code), c.text) << c.code;
    EXPECT_EQ(text(c.code), c.text) << c.code << " asked again";
  }
  // Texts kept byte for byte, typos included.
  EXPECT_NE(text(4).find(u"свободнных"), std::u16string::npos);
  EXPECT_NE(text(4).find(u"Попробуйде"), std::u16string::npos);
}

TEST(ServerTexts, TableShapeAndSharedTexts) {
  // The entry at index i must hold code i + 1.
  for (std::int32_t i = 0; i < 108; ++i) {
    EXPECT_EQ(kServerTexts[i].code, i + 1);
    EXPECT_FALSE(kServerTexts[i].text.empty()) << i + 1;
  }
  for (auto [a, b] : {std::pair{9, 22}, std::pair{17, 35}, std::pair{23, 38}, std::pair{59, 61}})
    EXPECT_EQ(text(a), text(b)) << a << " " << b;
  // Unknown codes are only looked up.
  for (std::int32_t code = 1000; code < 101000; ++code) ASSERT_TRUE(serverErrorText(code).view().empty());
  // A known code still finds its text after 100,000 failed lookups.
  EXPECT_EQ(text(108), u"Версия вашей хакерской утилиты больше не поддерживается.");
}

}  // namespace
