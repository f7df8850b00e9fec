// Key-framed curves and colour gradients kept in blob leaves of the settings tree
// (models, effects, locations), and the "/"-separated text form of a point list.
#pragma once
#include <cstdint>

#include "core/storage/storage.h"
#include "core/strings/array.h"

namespace servlib {

// A curve point: value first, then its key.
struct curve_point_s {
  float y;
  float x;
};

// A colour key: red, green, blue, key.
struct gradient_key_s {
  float r, g, b, t;
};

using curve_points_c = Array<curve_point_s>;
using gradient_keys_c = Array<gradient_key_s>;

struct curve_s {
  curve_points_c points;
  float range_start = 0.0f;
  float range_end = 1.0f;
};

// Blob: range start, range end, then whole 8-byte points (two equal points and one
// byte 1 behind them are one point: see curve_to_blob). A blob of 23 bytes or fewer,
// another kind or no item gives the range (0, 1) and the points {0, 0} and {1, 1}.
void curve_from_blob(curve_s& curve, const storage_item_base_c* item);
// As curve_from_blob; without a usable blob the range is (0, 1) and the points come
// from the default text.
void curve_from_text(curve_s& curve, const storage_item_base_c* item, const char16_t* defaultText);
// A new blob item of that name holding range start, range end and the points; null when
// the pool is out. One point alone is written twice and followed by one byte 1 (25
// bytes): what the readers here take for that one point, and any reader of whole points
// for two equal ones.
storage_file_c* curve_to_blob(const curve_s& curve, const char* name);

// Blob of whole points only (the one-point form of points_to_blob read as its point),
// used when longer than 15 bytes; else the points of "0/0.5/1/0.5".
void points_from_blob(curve_points_c& points, const storage_item_base_c* item);
// As points_from_blob; else the points {1, 0} and {1, 1}.
void flat_points_from_blob(curve_points_c& points, const storage_item_base_c* item);
// Points only; one point alone in the same form as in curve_to_blob (17 bytes).
storage_file_c* points_to_blob(const curve_points_c& points, const char* name);

// Blob of whole 16-byte keys, used when longer than 23 bytes; else the keys (0, 0, 0, 0)
// and (1, 1, 1, 1).
void gradient_from_blob(gradient_keys_c& keys, const storage_item_base_c* item);
// A new blob named "col" holding the keys; a single key is followed by 8 zero bytes, so
// that the blob reads back as that key.
storage_file_c* gradient_to_blob(const gradient_keys_c& keys);

// Pieces of a text split at every "/" (the text after the last "/" is a piece too).
wstring_c::array split_slash_list(const wstring_c& text);
// Numbers taken in pairs, key then value, each pair giving one point; an odd last number
// is dropped; an empty piece reads as 0. Numbers read as a wide text leaf's float.
void read_curve(curve_points_c& points, const wstring_c& text);
// The curve of "0/0.5/1/0.5" (a constant 0.5) over the range (0, 1).
void default_curve(curve_s& curve);

}  // namespace servlib
