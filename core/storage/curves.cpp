#include "core/storage/curves.h"

#include <cstring>

#include "core/storage/parse.h"

namespace servlib {

namespace {

const storage_file_c* blob_longer_than(const storage_item_base_c* item, std::uint32_t n) {
  if (!item || item->type() != STORAGE_FILE) return nullptr;
  const auto* blob = static_cast<const storage_file_c*>(item);
  return blob->size > n ? blob : nullptr;
}

template <class T, class A>
void copy_entries(A& out, const std::uint8_t* bytes, std::uint32_t n) {
  out.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    T e;
    std::memcpy(&e, bytes + i * sizeof(T), sizeof(T));
    out.push(e);
  }
}

template <class A>
storage_file_c* blob_of(const char* name, const void* head, std::uint32_t headSize, const A& entries,
                        std::uint32_t entrySize) {
  auto* blob = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
  if (!blob) return nullptr;
  if (name && *name) blob->name = string_c(name);
  const std::uint32_t total = headSize + std::uint32_t(entries.count()) * entrySize;
  if (total) {
    blob->data = static_cast<std::uint8_t*>(item_pool->alloc(total));
    if (!blob->data) {
      delete blob;
      return nullptr;
    }
    blob->size = total;
    if (headSize) std::memcpy(blob->data, head, headSize);
    if (entries.count()) std::memcpy(blob->data + headSize, entries.begin(), total - headSize);
  }
  return blob;
}

// A list of one point is too short for its reader, which takes a blob that short for no
// list at all and gives its default. It is written as the point twice and one byte more,
// this mark: whole points are all a reader of the format copies, so any reader sees a
// list of two equal points, the same curve; the reader here knows the form (the writer
// never leaves a partial point otherwise) and gives the one point back.
constexpr std::uint8_t kOnePointMark = 1;

// The whole points of a blob's point bytes, the one-point form read as its one point.
void copy_points(curve_points_c& points, const std::uint8_t* bytes, std::uint32_t size) {
  copy_entries<curve_point_s>(points, bytes, size / 8);
  if (size == 2 * sizeof(curve_point_s) + 1 && bytes[size - 1] == kOnePointMark &&
      std::memcmp(bytes, bytes + sizeof(curve_point_s), sizeof(curve_point_s)) == 0)
    points.pop();
}

// A blob of the head, then the points; a single point in the one-point form.
storage_file_c* points_blob_of(const char* name, const void* head, std::uint32_t headSize,
                               const curve_points_c& points) {
  if (points.count() != 1) return blob_of(name, head, headSize, points, 8);
  std::uint8_t bytes[8 + 2 * sizeof(curve_point_s) + 1] = {};
  if (headSize) std::memcpy(bytes, head, headSize);
  std::memcpy(bytes + headSize, points.begin(), sizeof(curve_point_s));
  std::memcpy(bytes + headSize + sizeof(curve_point_s), points.begin(), sizeof(curve_point_s));
  bytes[headSize + 2 * sizeof(curve_point_s)] = kOnePointMark;
  return blob_of(name, bytes, headSize + 2 * sizeof(curve_point_s) + 1, curve_points_c(), 8);
}

void unit_points(curve_points_c& points) {
  points.clear();
  points.push({0.0f, 0.0f});
  points.push({1.0f, 1.0f});
}

}  // namespace

void curve_from_blob(curve_s& curve, const storage_item_base_c* item) {
  if (const storage_file_c* blob = blob_longer_than(item, 23)) {
    std::memcpy(&curve.range_start, blob->data, 4);
    std::memcpy(&curve.range_end, blob->data + 4, 4);
    copy_points(curve.points, blob->data + 8, blob->size - 8);
    return;
  }
  curve.range_start = 0.0f;
  curve.range_end = 1.0f;
  unit_points(curve.points);
}

void curve_from_text(curve_s& curve, const storage_item_base_c* item, const char16_t* defaultText) {
  if (blob_longer_than(item, 23)) {
    curve_from_blob(curve, item);
    return;
  }
  curve.range_start = 0.0f;
  curve.range_end = 1.0f;
  read_curve(curve.points, wstring_c(defaultText));
}

storage_file_c* curve_to_blob(const curve_s& curve, const char* name) {
  const float range[2] = {curve.range_start, curve.range_end};
  return points_blob_of(name, range, 8, curve.points);
}

void points_from_blob(curve_points_c& points, const storage_item_base_c* item) {
  if (const storage_file_c* blob = blob_longer_than(item, 15)) {
    copy_points(points, blob->data, blob->size);
    return;
  }
  read_curve(points, wstring_c(u"0/0.5/1/0.5"));
}

void flat_points_from_blob(curve_points_c& points, const storage_item_base_c* item) {
  if (const storage_file_c* blob = blob_longer_than(item, 15)) {
    copy_points(points, blob->data, blob->size);
    return;
  }
  points.clear();
  points.push({1.0f, 0.0f});
  points.push({1.0f, 1.0f});
}

storage_file_c* points_to_blob(const curve_points_c& points, const char* name) {
  return points_blob_of(name, nullptr, 0, points);
}

void gradient_from_blob(gradient_keys_c& keys, const storage_item_base_c* item) {
  if (const storage_file_c* blob = blob_longer_than(item, 23)) {
    copy_entries<gradient_key_s>(keys, blob->data, blob->size / 16);
    return;
  }
  keys.clear();
  keys.push({0.0f, 0.0f, 0.0f, 0.0f});
  keys.push({1.0f, 1.0f, 1.0f, 1.0f});
}

storage_file_c* gradient_to_blob(const gradient_keys_c& keys) {
  if (keys.count() != 1) return blob_of("col", nullptr, 0, keys, 16);
  // One key alone would be 16 bytes, which the reader takes for no gradient at all (it
  // wants more than 23): the key goes out followed by 8 zero bytes, a blob that reads as
  // that one key.
  std::uint8_t bytes[24] = {};
  std::memcpy(bytes, keys.begin(), sizeof(gradient_key_s));
  return blob_of("col", bytes, sizeof bytes, gradient_keys_c(), 16);
}

wstring_c::array split_slash_list(const wstring_c& text) { return wstring_c::split(text, u'/'); }

void read_curve(curve_points_c& points, const wstring_c& text) {
  points.clear();
  const wstring_c::array pieces = split_slash_list(text);
  for (std::uint32_t i = 0; i + 1 < pieces.count(); i += 2) {
    const float x = text_to_float(pieces[i].view());
    const float y = text_to_float(pieces[i + 1].view());
    points.push({y, x});
  }
}

void default_curve(curve_s& curve) {
  curve.range_start = 0.0f;
  curve.range_end = 1.0f;
  read_curve(curve.points, wstring_c(u"0/0.5/1/0.5"));
}

}  // namespace servlib
