// Vectors and rectangles: operations and their unnormalised text form.
#include "widgets/geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

TEST(Geometry, VectorOperations) {
  ww::Vect2 v(3, -4);
  EXPECT_EQ(v + ww::Vect2(1, 1), ww::Vect2(4, -3));
  v += ww::Vect2(2, 2);
  EXPECT_EQ(v, ww::Vect2(5, -2));
  EXPECT_EQ(ww::Vect2(5, 7) * 2, ww::Vect2(10, 14));  // a border of b pixels on both sides
  v *= -1;
  EXPECT_EQ(v, ww::Vect2(-5, 2));
  EXPECT_TRUE(v != ww::Vect2(-5, 3));
  EXPECT_FALSE(v != ww::Vect2(-5, 2));
  v.clear();
  EXPECT_EQ(v, ww::Vect2(0, 0));
}

TEST(Geometry, RectangleOperations) {
  ww::Rect r(10, 20, 40, 25);
  EXPECT_EQ(r.width(), 30);
  EXPECT_EQ(r.height(), 5);
  r.setLeft(50);  // the other corner stays: the width goes negative, nothing is swapped
  EXPECT_EQ(r, ww::Rect(50, 20, 40, 25));
  EXPECT_EQ(r.width(), -10);
  r.setTop(0);
  r.setWidth(8);
  r.setHeight(6);
  EXPECT_EQ(r, ww::Rect(50, 0, 58, 6));
  EXPECT_EQ(r.minimum(), ww::Vect2(50, 0));
  EXPECT_EQ(r.translated(ww::Vect2(-50, 4)), ww::Rect(0, 4, 8, 10));
  r.set(1, 2, 3, 4);
  EXPECT_EQ(r, ww::Rect(1, 2, 3, 4));
}

TEST(Geometry, SerializedAsUnnamedNumbersAndReadBackAsStored) {
  struct Holder {
    ww::Rect rect{30, 5, 10, -5};  // minX above maxX stays so
    ww::Vect2 size{7, -8};
    void serialize(refl::Archive& ar) {
      ar(rect, "rect", "Rect");
      ar(size, "size", "Size");
    }
  } h;
  refl::TextOArchive out(80);
  h.serialize(out);
  const std::string text = out.str();
  EXPECT_EQ(text, "rect = { 30 5 10 -5 }\r\nsize = { 7 -8 }\r\n");
  Holder back;
  back.rect = {};
  back.size = {};
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  back.serialize(in);
  EXPECT_EQ(back.rect, ww::Rect(30, 5, 10, -5));
  EXPECT_EQ(back.size, ww::Vect2(7, -8));
}

}  // namespace
