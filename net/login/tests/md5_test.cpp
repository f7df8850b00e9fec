/*
 * Checks the MD5 code against known digests in three ways: whole inputs hashed in one call, one
 * input fed to a context in pieces, and passwords hashed as single-byte text.
 */
#include "net/login/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Md5, PublishedVectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(80, ' '), nullptr},  // filled below: "1234567890" eight times
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    const char* hex = c.hex;
    // A null digest marks the row whose input is built here: its 80 spaces are dropped and never
    // hashed, and the failure message then prints the digits.
    if (!hex) {
      input.clear();
      for (int i = 0; i < 8; ++i) input += "1234567890";
      hex = "57edf4a22be3c955ac49da2e2107b67a";
    }
    EXPECT_EQ(md5ToHex(md5Hex(input.data(), input.size())), hex) << input;
  }
}

TEST(Md5, UpdatesInPiecesAcrossBlocks) {
  std::string input;
  for (int i = 0; i < 8; ++i) input += "1234567890";
  Md5Context context;
  md5Init(context);
  // Pieces that straddle the 64-byte block and the padding boundary.
  md5Update(context, input.data(), 3);
  // 3 + 60 bytes leave the first block one byte short. Of the last 17, one completes it and 16
  // stay buffered for md5Final to pad.
  md5Update(context, input.data() + 3, 60);
  md5Update(context, input.data() + 63, input.size() - 63);
  EXPECT_EQ(md5ToHex(md5Final(context)), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PasswordDigestOverWindows1251Bytes) {
  // Reference values: hashlib.md5(text.encode("cp1251", errors="replace")).
  const struct {
    std::u16string password;
    const char* hex;
  } cases[] = {
      {u"Пароль123", "aa710476e0054592eefcae6ca2d9136e"},
      {u"ёжик€", "1bdf56d4ffe4d13d804b1218b8eedf54"},
      {u"pass日本", "9c3cbfcc18f5486af88aaf8c65c47dcf"},  // both unmappable: '?'
      {u"", "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const auto& c : cases) EXPECT_EQ(passwordDigest(c.password), c.hex);
}

}  // namespace
