/*
 * Each generator turns a few numbers into a 4 x 4 matrix, and the chain at the end multiplies
 * those matrices into one. Data comes from a storage folder: create picks the class by the first
 * letter of the folder's name and then lets the object read its keys, while write puts the same
 * keys back. The chain keeps its state in the combined matrix itself, where a negative last
 * element means stale. Reading, clearing and adding set that mark, so rebuild must run before the
 * combined matrix is used.
 */
#include "world/grading/colour_grading.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "app/config/prm_records.h"
#include "core/storage/storage.h"
#include "render/draw/post_effects.h"
#include "render/geometry/helpers.h"

using servlib::storage_cursor_s;
using servlib::storage_file_c;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// The smallest distance setParam leaves between a black and a white level, and the width matrix
// gives to an empty input range.
constexpr float kGap = 0.01f;

ColourMatrix Identity() {
  ColourMatrix m{};
  for (int i = 0; i < 4; ++i) m[std::size_t(i * 5)] = 1.0f;
  return m;
}

// The generator's folder: its children replaced and its name set to the class letter.
void Restart(storage_folder_c& folder, const char* letter) {
  folder.clear();
  folder.name = servlib::string_c(letter);
}

// An unsigned key of the cursor's folder; numbers only, else the default.
std::uint32_t ReadUint(storage_cursor_s& c, const char* name, std::uint32_t def) {
  // The search starts from the cursor's hint, which moves past a hit and stays put on a miss. A
  // key of a non-numeric type also gives the default, though the hint has then already moved. The
  // type test relies on the numeric types lying together from STORAGE_INT to STORAGE_DOUBLE.
  const int at = c.folder->find_from(name, c.hint);
  if (at < 0) return def;
  c.hint = at + 1;
  const storage_item_base_c* item = c.folder->child(std::uint32_t(at));
  const int t = item->type();
  return t >= servlib::STORAGE_INT && t <= servlib::STORAGE_DOUBLE ? item->get_uint() : def;
}

// A missing "c" yields def in all three channels, so each caller picks its own neutral or black
// colour.
void ReadColour(const storage_folder_c& folder, float colour[3], float def) {
  storage_cursor_s c{&folder};
  const float d[3] = {def, def, def};
  storage_folder_c::read_vec3(c, "c", colour, d);
}

void WriteColour(storage_folder_c& folder, const float colour[3]) { storage_file_c::createColor(colour, folder); }

void CopyColorMatrix(const ColorMatrix4& from, ColourMatrix& to) { std::memcpy(to.data(), from.m, sizeof from.m); }

// A parameter of a three-float colour by index 0..2.
bool ColourIndex(int index) { return index >= 0 && index < 3; }

}  // namespace

void InitChannel3(ColourMatrix& out, const float vector[3], float scale) {
  out.fill(0.0f);
  // Steps of 5 walk the diagonal (0, 5, 10), and i * 4 + 3 walks the fourth column (3, 7, 11).
  for (int i = 0; i < 3; ++i) {
    out[std::size_t(i * 5)] = scale;
    out[std::size_t(i * 4 + 3)] = vector[i];
  }
  // Keeps the constant 1 of the colour column intact, and keeps the matrix from looking stale when
  // it becomes the combined one.
  out[15] = 1.0f;
}

std::unique_ptr<cmgen_c> cmgen_c::create(const storage_item_base_c& item) {
  // This must come before the cast to storage_folder_c below, which checks nothing itself.
  if (item.type() != servlib::STORAGE_FOLDER) return nullptr;
  const char* name = item.name.c_str();
  std::unique_ptr<cmgen_c> g;
  // Only the first character counts, and its case matters: "levels" and "l" both make a levels
  // generator, "Levels" makes none.
  switch (name ? name[0] : '\0') {
    case 'a': g = std::make_unique<cmgen_addcolor_c>(); break;
    case 'b': g = std::make_unique<cmgen_colorbalance_c>(); break;
    case 'h': g = std::make_unique<cmgen_hue_c>(); break;
    case 'l': g = std::make_unique<cmgen_levels_c>(); break;
    case 's': g = std::make_unique<cmgen_saturation_c>(); break;
    case 't': g = std::make_unique<cmgen_tint_c>(); break;
    default: return nullptr;
  }
  // Reading replaces the member initialisers, so a key left out ends with the default of read. A
  // tint without "c" gets colour 0, not the 1 it was constructed with.
  g->read(static_cast<const storage_folder_c&>(item));
  return g;
}

// ---- Levels ----------------------------------------------------------------------------

void cmgen_levels_c::matrix(ColourMatrix& out) const {
  // Equal input bounds would divide by zero and tint the whole screen with NaNs: they
  // are taken 0.01 apart, as setting the values keeps them.
  const float white = inWhite == inBlack ? inBlack + kGap : inWhite;
  // One scale and one offset describe the whole mapping. Input 0.1 to 0.8 and output 0.2 to 0.9
  // give scale 0.7 / 0.7 = 1 and offset 0.2 - 1 * 0.1 = 0.1.
  const Mat4f levels = MakeLevelsMatrix(outBlack, outWhite, inBlack, white);
  const float e = levels.m[0][0], f = levels.m[0][3];
  // The mask gates the offset alone; the scale reaches all three channels whatever the mask is.
  const float offsets[3] = {channelMask == 7 || (channelMask & 1) ? f : 0.0f,
                            channelMask == 7 || (channelMask & 2) ? f : 0.0f,
                            channelMask == 7 || (channelMask & 4) ? f : 0.0f};
  InitChannel3(out, offsets, e);
}

// Each bound is limited against the current value of its partner, so the order of calls matters.
// Going from (0, 1) to (2, 3), black first would stop at 0.99; setting white to 3 first lets black
// reach 2.
void cmgen_levels_c::setParam(int index, float value) {
  switch (index) {
    case 0: inBlack = std::min(value, inWhite - kGap); break;
    case 1: inWhite = std::max(value, inBlack + kGap); break;
    case 2: outBlack = std::min(value, outWhite - kGap); break;
    case 3: outWhite = std::max(value, outBlack + kGap); break;
    default: break;
  }
}

float cmgen_levels_c::getParam(int index) const {
  switch (index) {
    case 0: return inBlack;
    case 1: return inWhite;
    case 2: return outBlack;
    case 3: return outWhite;
    default: return FLT_MAX;
  }
}

void cmgen_levels_c::write(storage_folder_c& folder) const {
  Restart(folder, "l");
  folder.add_float("0", inBlack);
  folder.add_float("1", inWhite);
  folder.add_float("2", outBlack);
  folder.add_float("3", outWhite);
  folder.add_uint("m", channelMask);
}

// Values are stored as found, without the limits of setParam, which is why matrix has to cope with
// equal input bounds.
void cmgen_levels_c::read(const storage_folder_c& folder) {
  storage_cursor_s c{&folder};
  inBlack = storage_folder_c::read_float(c, "0", 0.0f);
  inWhite = storage_folder_c::read_float(c, "1", 1.0f);
  outBlack = storage_folder_c::read_float(c, "2", 0.0f);
  outWhite = storage_folder_c::read_float(c, "3", 1.0f);
  // A folder without "m" applies the offset to all three channels.
  channelMask = ReadUint(c, "m", 7);
}

// ---- Saturation ------------------------------------------------------------------------

void cmgen_saturation_c::matrix(ColourMatrix& out) const {
  // The interface's saturation matrix, shared with the game parameters' colour records.
  const ColorMatrixFunctions& f = colorMatrixFunctions();
  // The function is looked up on each call, so it must be installed before the chain is rebuilt.
  // While none is installed, a value-initialised matrix takes its place.
  CopyColorMatrix(f.saturation ? f.saturation(saturation) : ColorMatrix4{}, out);
}

void cmgen_saturation_c::setParam(int index, float value) {
  if (index == 0) saturation = value;
}

float cmgen_saturation_c::getParam(int index) const { return index == 0 ? saturation : FLT_MAX; }

void cmgen_saturation_c::write(storage_folder_c& folder) const {
  Restart(folder, "s");
  folder.add_float("s", saturation);
}

void cmgen_saturation_c::read(const storage_folder_c& folder) {
  storage_cursor_s c{&folder};
  saturation = storage_folder_c::read_float(c, "s", 1.0f);
}

// ---- Hue -------------------------------------------------------------------------------

void cmgen_hue_c::matrix(ColourMatrix& out) const {
  float m[4][4];
  MakeHueRotationMatrix(m, hue);
  // Both sides are 16 floats in row order, so the copy needs no transposing.
  std::memcpy(out.data(), m, sizeof m);
}

void cmgen_hue_c::setParam(int index, float value) {
  if (index == 0) hue = value;
}

float cmgen_hue_c::getParam(int index) const { return index == 0 ? hue : FLT_MAX; }

void cmgen_hue_c::write(storage_folder_c& folder) const {
  Restart(folder, "h");
  folder.add_float("h", hue);
}

void cmgen_hue_c::read(const storage_folder_c& folder) {
  storage_cursor_s c{&folder};
  hue = storage_folder_c::read_float(c, "h", 0.0f);
}

// ---- Colour balance --------------------------------------------------------------------

void cmgen_colorbalance_c::matrix(ColourMatrix& out) const {
  out = Identity();
  // Each channel is only multiplied by its own factor: no offset and no mixing, and (1, 1, 1)
  // leaves the picture unchanged.
  for (int i = 0; i < 3; ++i) out[std::size_t(i * 5)] = colour[i];
}

void cmgen_colorbalance_c::setParam(int index, float value) {
  if (ColourIndex(index)) colour[index] = value;
}

float cmgen_colorbalance_c::getParam(int index) const { return ColourIndex(index) ? colour[index] : FLT_MAX; }

void cmgen_colorbalance_c::write(storage_folder_c& folder) const {
  Restart(folder, "b");
  WriteColour(folder, colour);
}

void cmgen_colorbalance_c::read(const storage_folder_c& folder) { ReadColour(folder, colour, 1.0f); }

// ---- Tint ------------------------------------------------------------------------------

void cmgen_tint_c::matrix(ColourMatrix& out) const {
  // A blend: the result is (1 - amount) * input + amount * colour. With amount 0.25 and colour (1,
  // 0.5, 0) the scale is 0.75 and the offsets are 0.25, 0.125 and 0. Amount 0 is the identity, and
  // amount 1 gives the flat colour.
  const float toward[3] = {amount * colour[0], amount * colour[1], amount * colour[2]};
  InitChannel3(out, toward, 1.0f - amount);
}

void cmgen_tint_c::setParam(int index, float value) {
  // Indices 0 to 2 are the colour and 3 is the amount, which is stored without a range limit.
  if (ColourIndex(index))
    colour[index] = value;
  else if (index == 3)
    amount = value;
}

float cmgen_tint_c::getParam(int index) const {
  if (ColourIndex(index)) return colour[index];
  return index == 3 ? amount : FLT_MAX;
}

void cmgen_tint_c::write(storage_folder_c& folder) const {
  Restart(folder, "t");
  WriteColour(folder, colour);
  folder.add_float("k", amount);
}

void cmgen_tint_c::read(const storage_folder_c& folder) {
  ReadColour(folder, colour, 0.0f);
  // ReadColour used a cursor of its own, so the search for "k" starts afresh.
  storage_cursor_s c{&folder};
  amount = storage_folder_c::read_float(c, "k", 0.0f);
}

// ---- Added colour ----------------------------------------------------------------------

void cmgen_addcolor_c::matrix(ColourMatrix& out) const { InitChannel3(out, colour, 1.0f); }

void cmgen_addcolor_c::setParam(int index, float value) {
  if (ColourIndex(index)) colour[index] = value;
}

float cmgen_addcolor_c::getParam(int index) const { return ColourIndex(index) ? colour[index] : FLT_MAX; }

void cmgen_addcolor_c::write(storage_folder_c& folder) const {
  Restart(folder, "a");
  WriteColour(folder, colour);
}

void cmgen_addcolor_c::read(const storage_folder_c& folder) { ReadColour(folder, colour, 0.0f); }

// ---- The chain -------------------------------------------------------------------------

ColourGrading::ColourGrading() {
  combined_ = Identity();
  // Marks the fresh identity as stale, so the first rebuild does not return early.
  combined_[15] = -1.0f;
}

void ColourGrading::read(const storage_folder_c& pef) {
  const storage_folder_c* g = pef.get_folder("g");
  // The pointer is null when there is no "g"; readGenerators then still empties the chain.
  readGenerators(g);
}

void ColourGrading::readGenerators(const storage_folder_c* folder) {
  // Clearing comes before the null test so that generators of an earlier read never survive.
  clear();
  if (!folder) return;
  for (std::uint32_t i = 0; i < folder->count(); ++i)
    if (std::unique_ptr<cmgen_c> g = cmgen_c::create(*folder->child(i))) add(std::move(g));
}

void ColourGrading::clear() {
  generators_.clear();
  // Only the mark changes here. The other 15 elements keep their old values until rebuild.
  combined_[15] = -1.0f;
}

void ColourGrading::add(std::unique_ptr<cmgen_c> generator) {
  // A null generator is dropped without marking the matrix stale, so rebuild can call each stored
  // pointer unchecked.
  if (!generator) return;
  generators_.push_back(std::move(generator));
  combined_[15] = -1.0f;
}

void ColourGrading::rebuild() {
  // The mark is set by the constructor, clear and add alone. Changing a parameter of a generator
  // already in the chain does not set it.
  if (!stale()) return;
  if (generators_.empty()) {
    // The identity has 1 in its last element, so this also removes the stale mark.
    combined_ = Identity();
    return;
  }
  ColorMatrix4 m;
  // The first matrix is the starting product, and combined_ serves as the buffer for it. With a
  // single generator the loop below does not run and this matrix is the result.
  generators_.front()->matrix(combined_);
  std::memcpy(m.m, combined_.data(), sizeof m.m);
  for (std::size_t g = 1; g < generators_.size(); ++g) {
    ColorMatrix4 n;
    ColourMatrix next;
    generators_[g]->matrix(next);
    std::memcpy(n.m, next.data(), sizeof n.m);
    // New factors go on the right. As the product is applied to a column, the last generator acts
    // on the colour first: for saturation, hue, added colour, the added offset is itself rotated
    // and then desaturated.
    m = ColorMatrix4::multiply(m, n);
  }
  // Factors whose last row is (0, 0, 0, 1) keep 1 in the product's last element, so storing it
  // also ends the stale state.
  CopyColorMatrix(m, combined_);
}
