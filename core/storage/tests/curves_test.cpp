#include "core/storage/curves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace servlib;

std::vector<float> flat(const curve_points_c& p) {
  std::vector<float> out;
  for (const curve_point_s& q : p) {
    out.push_back(q.y);
    out.push_back(q.x);
  }
  return out;
}

storage_file_c* blob_of_floats(std::vector<float> v, std::uint32_t extraBytes = 0) {
  auto* b = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
  std::vector<std::uint8_t> bytes(v.size() * 4 + extraBytes, 0xEE);
  std::memcpy(bytes.data(), v.data(), v.size() * 4);
  b->set(bytes.data(), std::uint32_t(bytes.size()));
  return b;
}

TEST(StorageCurves, CurveBlobRoundTripAndFallbacks) {
  curve_s c;
  c.range_start = -1.0f;
  c.range_end = 2.0f;
  c.points.push({0.25f, 0.0f});
  c.points.push({0.75f, 1.0f});
  storage_file_c* blob = curve_to_blob(c, "curve");
  ASSERT_NE(blob, nullptr);
  EXPECT_STREQ(blob->name.c_str(), "curve");
  EXPECT_EQ(blob->size, 24u);

  curve_s back;
  curve_from_blob(back, blob);
  EXPECT_EQ(back.range_start, -1.0f);
  EXPECT_EQ(back.range_end, 2.0f);
  EXPECT_EQ(flat(back.points), flat(c.points));

  // 23 bytes or another kind: the unit curve.
  storage_file_c* shortBlob = blob_of_floats({5, 6, 7, 8, 9}, 3);
  for (const storage_item_base_c* item : {static_cast<const storage_item_base_c*>(shortBlob),
                                          static_cast<const storage_item_base_c*>(nullptr)}) {
    curve_s d;
    curve_from_blob(d, item);
    EXPECT_EQ(d.range_start, 0.0f);
    EXPECT_EQ(d.range_end, 1.0f);
    EXPECT_EQ(flat(d.points), (std::vector<float>{0, 0, 1, 1}));
  }
  // A partial last point is ignored.
  storage_file_c* partial = blob_of_floats({0, 1, 0.5f, 0.0f, 0.5f, 1.0f}, 7);
  curve_s p;
  curve_from_blob(p, partial);
  EXPECT_EQ(flat(p.points), (std::vector<float>{0.5f, 0.0f, 0.5f, 1.0f}));

  curve_s t;
  curve_from_text(t, nullptr, u"0/1/1/0/7");
  EXPECT_EQ(flat(t.points), (std::vector<float>{1, 0, 0, 1}));  // odd last number dropped
  curve_s d;
  default_curve(d);
  EXPECT_EQ(flat(d.points), (std::vector<float>{0.5f, 0, 0.5f, 1}));
  for (storage_item_base_c* item : {static_cast<storage_item_base_c*>(blob), static_cast<storage_item_base_c*>(shortBlob),
                                    static_cast<storage_item_base_c*>(partial)})
    delete item;
}

TEST(StorageCurves, PointListsAndGradients) {
  curve_points_c pts;
  read_curve(pts, wstring_c(u"-1//2.5/x"));  // empty piece reads 0, unparsable reads 0
  EXPECT_EQ(flat(pts), (std::vector<float>{0, -1, 0, 2.5f}));

  storage_file_c* sixteen = blob_of_floats({1, 2, 3, 4});
  points_from_blob(pts, sixteen);
  EXPECT_EQ(flat(pts), (std::vector<float>{1, 2, 3, 4}));
  storage_file_c* fifteen = blob_of_floats({1, 2, 3}, 3);
  points_from_blob(pts, fifteen);
  EXPECT_EQ(flat(pts), (std::vector<float>{0.5f, 0, 0.5f, 1}));
  flat_points_from_blob(pts, fifteen);
  EXPECT_EQ(flat(pts), (std::vector<float>{1, 0, 1, 1}));
  storage_file_c* again = points_to_blob(pts, "p");
  EXPECT_EQ(again->size, 16u);
  points_from_blob(pts, again);
  EXPECT_EQ(flat(pts), (std::vector<float>{1, 0, 1, 1}));

  gradient_keys_c keys;
  gradient_from_blob(keys, nullptr);
  ASSERT_EQ(keys.count(), 2);
  EXPECT_EQ(keys[1].r, 1.0f);
  EXPECT_EQ(keys[1].t, 1.0f);
  keys.push({0.5f, 0.25f, 0.125f, 0.5f});
  storage_file_c* col = gradient_to_blob(keys);
  EXPECT_STREQ(col->name.c_str(), "col");
  EXPECT_EQ(col->size, 48u);
  gradient_keys_c back;
  gradient_from_blob(back, col);
  ASSERT_EQ(back.count(), 3);
  EXPECT_EQ(back[2].g, 0.25f);
  for (storage_item_base_c* item : {sixteen, fifteen, again, col}) delete item;
}

// A gradient of one key: a stored blob of 24 to 31 bytes reads as one key, and what is
// written from it reads back as the same key and writes the same bytes again.
TEST(StorageCurves, OneKeyGradientSurvivesItsOwnSave) {
  for (std::uint32_t extra : {8u, 11u, 15u}) {
    SCOPED_TRACE(extra);
    storage_file_c* stored = blob_of_floats({0.5f, 0.25f, 0.125f, 0.75f}, extra);
    gradient_keys_c keys;
    gradient_from_blob(keys, stored);
    ASSERT_EQ(keys.count(), 1);
    storage_file_c* saved = gradient_to_blob(keys);
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved->name.c_str(), "col");
    gradient_keys_c back;
    gradient_from_blob(back, saved);
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(std::memcmp(&back[0], &keys[0], sizeof(gradient_key_s)), 0);
    EXPECT_EQ(back[0].t, 0.75f);
    storage_file_c* again = gradient_to_blob(back);
    ASSERT_EQ(again->size, saved->size);
    EXPECT_EQ(std::memcmp(again->data, saved->data, saved->size), 0);
    for (storage_item_base_c* item : {stored, saved, again}) delete item;
  }
}

// A curve, point list or flat point list of one point reads back as that point, and
// saves again to the same bytes; what stored files hold (whole points, two equal ones
// among them) reads as before.
TEST(StorageCurves, OnePointListsReadBackAsThemselves) {
  enum Kind { Curve, Points, FlatPoints };
  struct Case {
    Kind kind;
    curve_point_s point;
    std::uint32_t size;  // of the written blob
  } cases[] = {
      {Curve, {0.25f, 0.5f}, 25},   {Curve, {0.0f, 0.0f}, 25},      {Curve, {-3.0f, 1e30f}, 25},
      {Points, {0.75f, 2.0f}, 17},  {Points, {0.0f, 0.0f}, 17},     {Points, {-0.0f, 1.0f}, 17},
      {FlatPoints, {1.0f, 0.0f}, 17}, {FlatPoints, {0.5f, 0.25f}, 17},
  };
  const auto save = [](Kind kind, const curve_points_c& pts) {
    if (kind != Curve) return points_to_blob(pts, "p");
    curve_s c;
    c.range_start = -2.0f;
    c.range_end = 4.0f;
    for (const curve_point_s& q : pts) c.points.push(q);
    return curve_to_blob(c, "c");
  };
  const auto load = [](Kind kind, const storage_file_c* blob, curve_points_c& pts) {
    if (kind == Curve) {
      curve_s c;
      curve_from_blob(c, blob);
      EXPECT_EQ(c.range_start, -2.0f);
      EXPECT_EQ(c.range_end, 4.0f);
      pts.clear();
      for (const curve_point_s& q : c.points) pts.push(q);
    } else if (kind == Points) {
      points_from_blob(pts, blob);
    } else {
      flat_points_from_blob(pts, blob);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " point " << c.point.y << "/" << c.point.x);
    curve_points_c one;
    one.push(c.point);
    storage_file_c* saved = save(c.kind, one);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->size, c.size);
    curve_points_c back;
    load(c.kind, saved, back);
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(std::memcmp(&back[0], &c.point, sizeof(curve_point_s)), 0);
    storage_file_c* again = save(c.kind, back);
    ASSERT_EQ(again->size, saved->size);
    EXPECT_EQ(std::memcmp(again->data, saved->data, saved->size), 0);
    for (storage_item_base_c* item : {saved, again}) delete item;
  }

  // Stored lists of two equal points, whole or with a partial point after them that is
  // not the one-point mark, stay two points.
  for (std::uint32_t extra : {0u, 1u, 2u}) {
    SCOPED_TRACE(extra);
    storage_file_c* stored = blob_of_floats({0.5f, 0.25f, 0.5f, 0.25f}, extra);  // partial bytes 0xEE
    curve_points_c pts;
    points_from_blob(pts, stored);
    EXPECT_EQ(flat(pts), (std::vector<float>{0.5f, 0.25f, 0.5f, 0.25f}));
    flat_points_from_blob(pts, stored);
    EXPECT_EQ(pts.count(), 2);
    delete stored;
  }
  // Two equal points and the mark, but unequal points before it: both stay.
  storage_file_c* unequal = blob_of_floats({0.5f, 0.25f, 0.5f, 0.75f}, 1);
  unequal->data[16] = 1;
  curve_points_c pts;
  points_from_blob(pts, unequal);
  EXPECT_EQ(pts.count(), 2);
  delete unequal;
}

}  // namespace
