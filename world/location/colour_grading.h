// The colour-grading chain of a location: a list of generators, each a 4 x 4 colour
// matrix (row-major, applied to the column (r, g, b, 1)), and their combined matrix,
// rebuilt when it is stale.
#pragma once
#include <array>
#include <vector>

class ColourGrading {
 public:
  using Matrix = std::array<float, 16>;

  ColourGrading() { clear(); }
  // Empties the chain; the combined matrix becomes stale.
  void clear();
  // Appends a generator's matrix; the combined matrix becomes stale.
  void add(const Matrix& generator);
  // When stale (its last element negative): the identity for an empty chain, else the
  // first generator's matrix multiplied in order by the following ones.
  void rebuild();

  const std::vector<Matrix>& generators() const { return generators_; }
  const Matrix& combined() const { return combined_; }
  bool stale() const { return combined_[15] < 0.0f; }

 private:
  std::vector<Matrix> generators_;
  Matrix combined_{};
};
