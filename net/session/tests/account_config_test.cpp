// The ignore list kept on the server: received, looked up, changed and sent back.
#include "net/link/message_ids.h"
#include "net/session/account_config.h"
#include "refl/BinArchive.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

using Enemies = std::vector<std::pair<WideString, bool>>;

// The archive bytes of a list as given (the writer's own copy is sorted afterwards).
std::string archiveOf(Enemies list) {
  AccountConfig config;
  config.enemies = std::move(list);
  refl::BinOArchive out;
  config.serialize(out);
  return out.bytes();
}

// SQ_ACCONF's payload: u16 size, then the bytes.
std::vector<std::uint8_t> payload(const std::string& bytes, std::uint16_t size) {
  // The size is passed apart from the bytes so that a case can state a wrong one. It goes low byte
  // first: 300 becomes 0x2C, 0x01.
  std::vector<std::uint8_t> p{std::uint8_t(size), std::uint8_t(size >> 8)};
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}

// accountConfig() is shared between tests, so TearDown empties it to keep one test's names out of
// the next.
class AccountConfigTest : public SessionTest {
 protected:
  void TearDown() override {
    accountConfig().clear();
    SessionTest::TearDown();
  }
  // Builds a whole frame, a u16 length and a u16 id before the body, and records how many body
  // bytes the client read.
  void read(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> frame{0, 0, std::uint8_t(SQ_ACCONF), std::uint8_t(SQ_ACCONF >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    // The length covers the four header bytes too, so it is filled in once the body is appended.
    frame[0] = std::uint8_t(frame.size());
    frame[1] = std::uint8_t(frame.size() >> 8);
    PacketReader r(frame.data(), frame.size());
    client->readAccountConfig(r);
    consumed = r.size() - r.remaining() - 4;
  }
  size_t consumed = 0;
};

TEST_F(AccountConfigTest, ReceivedListsAreSortedAndBadOnesChangeNothing) {
  accountConfig().enemyFlag(u"Keep") = true;
  const Enemies kept = accountConfig().enemies;
  // Out of order on purpose, with "Ann" twice under different flags, to show that reading sorts
  // the list and keeps both entries.
  const std::string unsorted = archiveOf({{u"zed", false}, {u"Ann", true}, {u"bob", false}, {u"Ann", false}});
  // A size of 0 consumes just the size field. A size past the end consumes what is there, and the
  // eight garbage bytes are consumed with their size, 10 in total.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
    size_t consumed;
  } cases[] = {
      {"size 0", payload(unsorted, 0), 2},
      {"size past the end", payload(unsorted, std::uint16_t(unsorted.size() + 1)), unsorted.size() + 2},
      {"not an archive", payload("garbage!", 8), 10},
  };
  for (const Case& c : cases) {
    read(c.body);
    EXPECT_EQ(accountConfig().enemies, kept) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
  }
  read(payload(unsorted, std::uint16_t(unsorted.size())));
  EXPECT_EQ(consumed, unsorted.size() + 2);
  // Upper case sorts before lower case, and for equal names false comes before true.
  EXPECT_EQ(accountConfig().enemies,
            (Enemies{{u"Ann", false}, {u"Ann", true}, {u"bob", false}, {u"zed", false}}));
  // Being in the list is what counts: "bob" is ignored although his flag is false. The lookup is
  // case-sensitive, so "Bob" is not.
  EXPECT_TRUE(accountConfig().isIgnored(u"bob"));
  EXPECT_TRUE(accountConfig().isIgnored(u"Ann"));
  EXPECT_FALSE(accountConfig().isIgnored(u"Bob"));
  EXPECT_FALSE(accountConfig().isIgnored(u"Keep"));  // replaced
  EXPECT_FALSE(accountConfig().isIgnored(u""));
}

TEST_F(AccountConfigTest, AddedNamesKeepTheirPlaceOnce) {
  // "mike" is asked for twice but gets one entry, inserted at its sorted place with the flag
  // false.
  for (const char16_t* name : {u"mike", u"anna", u"mike", u"zoe"}) accountConfig().enemyFlag(name);
  accountConfig().enemyFlag(u"anna") = true;
  EXPECT_EQ(accountConfig().enemies, (Enemies{{u"anna", true}, {u"mike", false}, {u"zoe", false}}));
  // Written and read back through the binary form: the same list.
  const std::string bytes = archiveOf(accountConfig().enemies);
  AccountConfig back;
  refl::BinIArchive in;
  ASSERT_TRUE(in.open(bytes.data(), bytes.size()));
  back.serialize(in);
  EXPECT_EQ(back.enemies, accountConfig().enemies);
}

TEST_F(AccountConfigTest, SentAsOneMessageOrNotAtAll) {
  accountConfig().enemyFlag(u"anna");
  // Takes the frames recorded so far, so that the next call returns those of sendAccountConfig
  // alone.
  sent();
  ASSERT_TRUE(client->sendAccountConfig());
  std::vector<Frame> frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, CQ_ACCCONF_CHANGE);
  const std::string bytes = archiveOf(accountConfig().enemies);
  ASSERT_EQ(frames[0].payload.size(), 2 + bytes.size());  // the frame is 6 + size
  // The size field is little-endian and counts the archive bytes without itself.
  EXPECT_EQ(frames[0].payload[0] | (frames[0].payload[1] << 8), int(bytes.size()));
  EXPECT_EQ(std::string(frames[0].payload.begin() + 2, frames[0].payload.end()), bytes);
  // A list whose archive does not fit one message is not sent.
  for (int i = 0; i < 5000; ++i) {
    // Each name must differ, since a repeated one would add no entry. A name has at least 14
    // characters, so 5000 of them need over 70000 bytes, more than a u16 size can state.
    std::u16string name = u"enemy number ";
    for (char c : std::to_string(i)) name += char16_t(c);
    accountConfig().enemyFlag(WideString(std::u16string_view(name)));
  }
  EXPECT_FALSE(client->sendAccountConfig());
  EXPECT_TRUE(sent().empty());
}

}  // namespace

namespace {

TEST(ServerTextFill, MarkersFilledInOrderOnce) {
  // An integer takes four bytes, low byte first, so fe ff ff ff is -2. A string starts with a u16
  // length that includes its closing zero: 3 for "ok".
  struct Case {
    std::u16string text;
    std::vector<std::uint8_t> payload;
    std::u16string filled;
  } cases[] = {
      {u"A <i> then <s>.", {0xfe, 0xff, 0xff, 0xff, 3, 0, 'o', 'k', 0}, u"A -2 then ok."},
      {u"<s> first <i>", {4, 0, '<', 'i', '>', 0, 7, 0, 0, 0}, u"<i> first 7"},  // a value is not refilled
      {u"(Server: <i>, Client: <i>)", {110, 0, 0, 0, 109, 0, 0, 0}, u"(Server: 110, Client: 109)"},
      {u"no markers", {1, 2}, u"no markers"},
      {u"<s><s>", {4, 0, '<', 's', '>', 0}, u"<s>"},  // the second value is missing: empty
  };
  for (const Case& c : cases) {
    // A four-byte header goes before the payload. The length's high byte can stay 0 because these
    // frames are far shorter than 256 bytes.
    std::vector<std::uint8_t> frame{std::uint8_t(4 + c.payload.size()), 0, 4, 0};
    frame.insert(frame.end(), c.payload.begin(), c.payload.end());
    PacketReader r(frame.data(), frame.size());
    EXPECT_EQ(Client::formatServerText(c.text, r), c.filled);
  }
}

}  // namespace
