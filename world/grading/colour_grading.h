// The colour grading of a location: a chain of colour operations (levels, saturation,
// hue, colour balance, tint, added colour), each a generator of a 4 x 4 colour matrix,
// and the combined matrix the screen's colour-matrix pass applies to every frame.
// Matrices are row-major and applied to the column (r, g, b, 1); the fourth column holds
// the offsets. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}  // namespace servlib

using ColourMatrix = std::array<float, 16>;

// (scale, scale, scale, 1) on the diagonal and the vector as the fourth column of the
// first three rows.
void InitChannel3(ColourMatrix& out, const float vector[3], float scale);

// A generator of one colour matrix, kept in a folder named by its class letter.
class cmgen_c {
 public:
  virtual ~cmgen_c() = default;
  virtual void matrix(ColourMatrix& out) const = 0;
  // Parameters by index; an index out of range writes nothing and reads as the largest
  // float.
  virtual void setParam(int index, float value) = 0;
  virtual float getParam(int index) const = 0;
  // Replaces the folder's children by the generator's keys and names the folder after
  // the class letter.
  virtual void write(servlib::storage_folder_c& folder) const = 0;
  // Reads the keys of the folder; a missing key takes its reading default.
  virtual void read(const servlib::storage_folder_c& folder) = 0;

  // The generator of a folder by the first letter of its name ("a", "b", "h", "l", "s",
  // "t"), with its creation defaults and then the folder's keys; null for any other
  // letter, an empty name or an item that is not a folder.
  static std::unique_ptr<cmgen_c> create(const servlib::storage_item_base_c& item);
};

class cmgen_levels_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  // Keeps each pair (in black, in white) and (out black, out white) 0.01 apart.
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float inBlack = 0, inWhite = 1, outBlack = 0, outWhite = 1;
  // Bit 0 red, bit 1 green, bit 2 blue: the channels that take the offset.
  std::uint32_t channelMask = 7;
};

class cmgen_saturation_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float saturation = 1;
};

class cmgen_hue_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float hue = 0;  // half turns about the grey axis
};

class cmgen_colorbalance_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float colour[3] = {1, 1, 1};
};

class cmgen_tint_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float colour[3] = {1, 1, 1};
  float amount = 0;
};

class cmgen_addcolor_c final : public cmgen_c {
 public:
  void matrix(ColourMatrix& out) const override;
  void setParam(int index, float value) override;
  float getParam(int index) const override;
  void write(servlib::storage_folder_c& folder) const override;
  void read(const servlib::storage_folder_c& folder) override;

  float colour[3] = {0, 0, 0};
};

class ColourGrading {
 public:
  using Matrix = ColourMatrix;

  // The identity, marked stale; no generators.
  ColourGrading();
  // From folder "pef": the generators of its "g" (none when "g" is missing).
  void read(const servlib::storage_folder_c& pef);
  // Deletes every generator, then, with a folder, appends the generator of each child
  // that makes one, in order. The combined matrix becomes stale.
  void readGenerators(const servlib::storage_folder_c* folder);
  // Deletes every generator; the combined matrix becomes stale.
  void clear();
  // Appends a generator; the combined matrix becomes stale.
  void add(std::unique_ptr<cmgen_c> generator);
  // When stale (its last element negative): the identity for an empty chain, else the
  // first generator's matrix multiplied in order by the following ones.
  void rebuild();

  const std::vector<std::unique_ptr<cmgen_c>>& generators() const { return generators_; }
  const Matrix& combined() const { return combined_; }
  bool stale() const { return combined_[15] < 0.0f; }

 private:
  std::vector<std::unique_ptr<cmgen_c>> generators_;
  Matrix combined_{};
};
