// The account's character list as the server sends it.
#include "app/config/prm.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

// Little-endian message payload builder.
struct ListPayload {
  // Each append method returns the payload itself, so a message is written as one chain in wire
  // order.
  std::vector<std::uint8_t> b;
  ListPayload& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Low byte first: u16(500), which is 0x01F4, appends F4 01, and u32(500) appends F4 01 00 00.
  ListPayload& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
  ListPayload& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
  ListPayload& str(const std::string& ascii) {  // the count includes the 0 byte
    u16(std::uint16_t(ascii.size() + 1));
    for (char c : ascii) u8(std::uint8_t(c));
    return u8(0);
  }
  // A whole character: id, class 4, sex 1, level 30, 12 unused bytes, location 9, the
  // appearance, the name and the worn items.
  ListPayload& character(std::uint32_t id, std::uint32_t hair, std::uint32_t skin, const std::string& name,
                   std::vector<std::pair<std::uint32_t, std::uint32_t>> worn) {
    u32(id).u16(4).u8(1).u16(30).u32(0).u32(0).u32(0).u32(9);
    u32(hair).u32(skin).u32(2).u32(3).str(name).u16(std::uint16_t(worn.size()));
    for (auto [slot, item] : worn) u32(slot).u32(item);
    return *this;
  }
  // Puts a four-byte header before the payload. Bytes 0 and 1 hold the size of the whole frame,
  // header included, so an empty payload gives 4.
  PacketReader reader() {
    std::vector<std::uint8_t> frame{0, 0, 1, 0};
    frame.insert(frame.end(), b.begin(), b.end());
    frame[0] = std::uint8_t(frame.size());
    frame[1] = std::uint8_t(frame.size() >> 8);
    // The reader is given a pointer into this member, because the local vector is gone on return.
    // Calling reader() again replaces these bytes, so finish with one reader before asking for the
    // next.
    framed = frame;
    return PacketReader(framed.data(), framed.size());
  }
  std::vector<std::uint8_t> framed;
};

TEST_F(SessionTest, CharacterListRecordsAndClamps) {
  // The palette sizes set the clamp limits: 3 hair colours allow indices 0 to 2, 2 skin colours
  // allow 0 and 1.
  prm().hairColors.assign(3, {});
  prm().skinColors.assign(2, {});
  struct Case {
    const char* what;
    ListPayload bytes;
    bool complete;
    // Expected ids even when reading fails: complete records before the break stay in the list,
    // the broken one is not added.
    std::vector<std::uint32_t> ids;
  };
  ListPayload twoWithEmpty;
  // The count of 3 includes the empty slot, which is just a zero id of four bytes; the next record
  // follows at once.
  twoWithEmpty.u16(3).u32(0).character(11, 1, 1, "Ann", {{1, 500}, {4, 501}}).character(12, 3, 9, "Bob", {});
  ListPayload truncated;
  truncated.u16(2).character(11, 0, 0, "Ann", {{1, 500}});
  truncated.u32(12).u16(4);  // the second record stops inside
  ListPayload hugeWorn;
  // Claims 65535 worn items but carries the eight bytes of a single pair.
  hugeWorn.u16(1).u32(13).u16(4).u8(1).u16(30).u32(0).u32(0).u32(0).u32(9).u32(0).u32(0).u32(0).u32(0)
      .str("Cy").u16(0xffff).u32(1).u32(2);
  ListPayload empty;
  empty.u16(0);
  Case cases[] = {
      {"empty slots and two records", twoWithEmpty, true, {0, 11, 12}},
      {"truncated", truncated, false, {11}},
      {"equipment count beyond the message", hugeWorn, false, {}},
      {"no characters", empty, true, {}},
      {"nothing at all", ListPayload{}, false, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Five stale records show that the list is cleared even when the count itself cannot be read.
    std::vector<CharacterRecord> list(5);  // emptied first
    PacketReader r = c.bytes.reader();
    EXPECT_EQ(client->readCharacterList(r, list), c.complete);
    std::vector<std::uint32_t> got;
    for (const CharacterRecord& rec : list) got.push_back(rec.id);
    EXPECT_EQ(got, c.ids);
  }
  std::vector<CharacterRecord> list;
  PacketReader r = twoWithEmpty.reader();
  ASSERT_TRUE(client->readCharacterList(r, list));
  // The empty slot keeps index 0, so Ann is at 1 and Bob at 2.
  const CharacterRecord& ann = list[1];
  EXPECT_EQ(ann.classId, 4);
  EXPECT_EQ(ann.sex, 1);
  EXPECT_EQ(ann.level, 30);
  EXPECT_EQ(ann.locationId, 9u);
  EXPECT_EQ(ann.name, u"Ann");
  ASSERT_EQ(ann.equipment.size(), 2u);
  EXPECT_EQ(ann.equipment[1].slot, 4u);
  EXPECT_EQ(ann.equipment[1].item, 501u);
  EXPECT_EQ(std::vector<std::uint32_t>(ann.appearance, ann.appearance + 4), (std::vector<std::uint32_t>{1, 1, 2, 3}));
  // Hair 3 of three colours and skin 9 of two: the last index, never one past it.
  EXPECT_EQ(list[2].appearance[0], 2u);
  EXPECT_EQ(list[2].appearance[1], 1u);
  EXPECT_TRUE(list[2].equipment.empty());
  EXPECT_TRUE(list[0].name.empty());  // an empty slot reads nothing else
  prm().hairColors.clear();
  prm().skinColors.clear();
}

TEST(CharacterAppearance, PaletteClampTable) {
  struct Case {
    std::uint32_t value;
    std::size_t size;
    std::uint32_t expected;
  } cases[] = {
      {0, 4, 0}, {3, 4, 3}, {4, 4, 3}, {0xffffffffu, 4, 3}, {0, 0, 0}, {7, 0, 0}, {5, 1, 0},
  };
  // Size 0 must give 0, since size - 1 would wrap around.
  for (const Case& c : cases) EXPECT_EQ(clampToPalette(c.value, c.size), c.expected) << c.value << "/" << c.size;
}

}  // namespace
