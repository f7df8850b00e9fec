// A pass grid that records every change and answers its bytes from a table, for the
// tests of the footprints marked on a location's cells.
#pragma once
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "entities/helpers/helpers.h"

// A pass grid that records every change and answers its bytes from a table.
class RecordingGrid : public CellGridAccess {
 public:
  std::uint8_t cellByte(int cx, int cy, int layer) const override {
    reads.push_back({cx, cy, layer});
    auto it = bytes.find({cx, cy});
    return it == bytes.end() ? 0 : it->second;
  }
  void setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) override {
    marks.push_back({on, kind, cx, cy, layer, markRadius});
  }
  void flushDirtyCells(int radius) override { flushes.push_back(radius); }

  std::map<std::pair<int, int>, std::uint8_t> bytes;
  mutable std::vector<std::tuple<int, int, int>> reads;
  std::vector<std::tuple<bool, int, int, int, int, int>> marks;
  std::vector<int> flushes;
};
