/*
 * Gathers colour matrices and defers their product: clear and add just mark the result stale, and
 * combined() is usable again once rebuild has run.
 */
#include "world/location/colour_grading.h"

void ColourGrading::clear() {
  generators_.clear();
  combined_.fill(0.0f);
  combined_[15] = -1.0f;
}

void ColourGrading::add(const Matrix& generator) {
  generators_.push_back(generator);
  combined_[15] = -1.0f;
}

void ColourGrading::rebuild() {
  if (!stale()) return;
  if (generators_.empty()) {
    combined_.fill(0.0f);
    // Indices 0, 5, 10 and 15 are the diagonal; the 1 at 15 also replaces the stale mark.
    for (int i = 0; i < 4; ++i) combined_[i * 5] = 1.0f;
    return;
  }
  Matrix m = generators_.front();
  for (std::size_t g = 1; g < generators_.size(); ++g) {
    const Matrix& n = generators_[g];
    Matrix r{};
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += m[row * 4 + k] * n[k * 4 + col];
        r[row * 4 + col] = sum;
      }
    m = r;
  }
  combined_ = m;
}
