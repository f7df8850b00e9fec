// Distinct values in every field of a shading-shaped record: the five colour triples e,
// m, a, s and c and the 3 x 4 colour matrix given.
#pragma once

namespace models_test {

template <class Record>
void FillShading(Record& record, float (&matrix)[3][4]) {
  for (int i = 0; i < 3; ++i) {
    record.e[i] = 0.1f * float(i + 1);
    record.m[i] = 2.0f + float(i);
    record.a[i] = -0.5f * float(i);
    record.s[i] = 0.25f + float(i);
    record.c[i] = 3.0f - float(i);
    for (int k = 0; k < 4; ++k) matrix[i][k] = float(10 * i + k);
  }
}

}  // namespace models_test
