// The location map picture: the file chosen for a location and the picture's square
// placed so that the drawn part of the map is centred in the target rectangle.
#include "windows/inventory/location_map.h"

#include "interface/skin/picture_box.h"
#include "interface/skin/tests/picture_fixture.h"
#include "logic/records/locations.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::location_map_test {
namespace {

// A transparent image with one opaque block covering columns l..r and rows t..b.
picture_test::Bytes MapPng(int w, int h, int l, int t, int r, int b) {
  std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h), 0x00FFFFFFu);
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 0xFF336699u;
  return picture_test::EncodePng(w, h, pixels);
}

class LocationMapTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    for (const char* folder : {"data/ui/map", "data/ui/minimap"}) plat::createDirectories(folder);
  }
  void TearDown() override {
    for (const char* folder : {"data/ui/map", "data/ui/minimap"}) std::filesystem::remove_all(folder);
    InventoryTest::TearDown();
  }
  static void put(const std::string& name, const picture_test::Bytes& bytes) {
    ui_test::LooseFiles::write(name, bytes.data(), bytes.size());
  }
  // Where the picture lands for the location in the rectangle.
  static std::array<int, 4> place(const logic_location& location, PictureBox& picture, int x0, int y0, int x1, int y1) {
    loadLocationMapImage(location, picture, x0, y0, x1, y1);
    EXPECT_EQ(picture.designPos.x, picture.pos.x);
    EXPECT_EQ(picture.designSize.y, picture.size.y);
    return {picture.pos.x, picture.pos.y, picture.size.x, picture.size.y};
  }
};

// The expected places are worked out by hand from the box, the image and the rectangle:
// the box's centre (its inclusive ends halved) scaled by side / image width lands on the
// rectangle's centre.
TEST_F(LocationMapTest, TheDrawnPartIsCentredAndFitted) {
  struct Case {
    const char* what;
    int w, h;              // image
    int l, t, r, b;        // opaque block
    int x0, y0, x1, y1;    // rectangle
    std::array<int, 4> expected;  // x, y, side, side
  };
  const Case cases[] = {
      // 19 x 19 inside 200 x 200: natural size; centre (19.5, 29.5) at (200, 150).
      {"smaller box", 64, 64, 10, 20, 29, 39, 100, 50, 300, 250, {181, 121, 64, 64}},
      // 63 x 15 into 32 x 64: the width limits, side 32 / 63 * 64 = 32.5 -> 32, k = 0.5.
      {"wider box", 64, 64, 0, 24, 63, 39, 0, 0, 32, 64, {16 - 15, 32 - 15, 32, 32}},
      // 15 x 63 into 100 x 32: the height limits, side 32 / 63 * 64 -> 32 over an image 32
      // wide, k = 1.
      {"taller box", 32, 64, 8, 0, 23, 63, 10, 10, 110, 42, {60 - 15, 26 - 31, 32, 32}},
  };
  logic_location location;
  location.id = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("ui/map/7.png", MapPng(c.w, c.h, c.l, c.t, c.r, c.b));
    PictureBox picture;
    EXPECT_EQ(place(location, picture, c.x0, c.y0, c.x1, c.y1), c.expected);
    EXPECT_EQ(std::string(picture.image.c_str()), "ui/map/7.png");
  }
}

TEST_F(LocationMapTest, TheFileChainAndAPictureThatDoesNotLoad) {
  logic_location location;
  location.id = 12;
  PictureBox picture;
  // Nothing at all: the default's name, the rectangle itself.
  EXPECT_EQ(place(location, picture, 5, 6, 105, 56), (std::array<int, 4>{5, 6, 100, 50}));
  EXPECT_EQ(std::string(picture.image.c_str()), "ui/map/default.png");
  put("ui/map/default.png", MapPng(16, 16, 0, 0, 15, 15));
  place(location, picture, 0, 0, 100, 100);
  EXPECT_EQ(std::string(picture.image.c_str()), "ui/map/default.png");
  EXPECT_EQ(picture.size.x, 16);
  put("ui/minimap/12.png", MapPng(20, 20, 0, 0, 19, 19));
  place(location, picture, 0, 0, 100, 100);
  EXPECT_EQ(std::string(picture.image.c_str()), "ui/minimap/12.png");
  EXPECT_EQ(picture.size.x, 20);
  // A file that is no picture is still the one shown; it takes the rectangle.
  ui_test::LooseFiles::write("ui/map/12.png", "not a picture", 13);
  EXPECT_EQ(place(location, picture, 1, 2, 41, 22), (std::array<int, 4>{1, 2, 40, 20}));
  EXPECT_EQ(std::string(picture.image.c_str()), "ui/map/12.png");
}

// A rectangle without area is refused; a picture wider than a control can be is cut to
// the largest size.
TEST(LocationMapFit, DegenerateRectanglesAndBoxes) {
  MapPicturePlace place;
  EXPECT_FALSE(FitLocationMap(64, 64, {0, 0, 63, 63}, 10, 10, 10, 50, place));
  EXPECT_FALSE(FitLocationMap(64, 64, {0, 0, 63, 63}, 10, 10, 50, 5, place));
  ASSERT_TRUE(FitLocationMap(40000, 16, {0, 0, 0, 0}, 0, 0, 100, 100, place));
  EXPECT_EQ(place.side, 0x7FFF);
  // No opaque pixel: the box runs backwards and the image keeps its size.
  ASSERT_TRUE(FitLocationMap(64, 32, {63, 31, 0, 0}, 0, 0, 100, 100, place));
  EXPECT_EQ(place.side, 64);
}

}  // namespace
}  // namespace inventory_test::location_map_test
