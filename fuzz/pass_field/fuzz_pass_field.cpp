// The pass-field, surface and camera-zone loaders on arbitrary bytes, then random
// queries, cell changes, link switches, line tests and one path request on what was
// loaded. Input: u16 pass-field length, u16 surface length, u32 seed of the queries,
// then the three blobs (the camera zones take the rest). Each blob is copied to a buffer
// of its exact length so that any read past its end is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "world/navigation/cell_grid.h"
#include "world/navigation/pass_field.h"
#include "world/navigation/path_finder.h"

namespace {

struct Blob {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

Blob Take(const std::uint8_t*& data, std::size_t& left, std::size_t want) {
  Blob b;
  b.size = want < left ? want : left;
  b.bytes.reset(new std::uint8_t[b.size ? b.size : 1]);
  if (b.size) std::memcpy(b.bytes.get(), data, b.size);
  data += b.size;
  left -= b.size;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t pfdLength = data[0] | data[1] << 8;
  const std::size_t sfdLength = data[2] | data[3] << 8;
  std::uint32_t seed;
  std::memcpy(&seed, data + 4, 4);
  data += 8;
  size -= 8;
  const Blob pfd = Take(data, size, pfdLength);
  const Blob sfd = Take(data, size, sfdLength);
  const Blob zonesBlob = Take(data, size, size);

  static PassField field;
  static CellGrid surfaces(4);
  static CellGrid zones(1);
  field.load(pfd.bytes.get(), pfd.size);
  surfaces.loadWordPages(sfd.bytes.get(), sfd.size);
  zones.loadBytePages(zonesBlob.bytes.get(), zonesBlob.size);

  std::mt19937 rng(seed);
  auto cell = [&] { return rng() % 4 ? int(rng() % 160) - 80 : int(rng() % 4400) - 2200; };
  auto coord = [&] { return float(cell()) * 0.5f + float(rng() % 64) / 128.0f; };
  auto layer = [&] { return int(rng() % 5) - 1; };
  volatile float sink = 0;
  for (int i = 0; i < 64; ++i) {
    const int cx = cell(), cy = cell(), l = layer();
    sink = sink + field.heightAt(coord(), coord(), l);
    sink = sink + field.cellByte(cx, cy, l) + field.passValueAt(cx, cy, l) + field.cellState(cx, cy, l, int(rng() % 16));
    if (auto w = field.passWordAt(cx, cy, l)) sink = sink + *w;
    sink = sink + surfaces.cellAtPoint(rng() % 2, coord(), coord()) + zones.cellAt(cx, cy, false);
  }
  for (int i = 0; i < 8; ++i) field.setCellFlags(rng() % 2, int(rng() % 4), cell(), cell(), layer(), int(rng() % 12));
  if (field.links().count() > 0) {
    const int n = field.links().count();
    field.updateCellLinks(field.links()[int(rng() % unsigned(n))].id, rng() % 2);
    const std::uint32_t ids[2] = {field.links()[int(rng() % unsigned(n))].id, std::uint32_t(rng())};
    field.setActiveCellLinks(ids, int(rng() % 3));
  }
  field.flushDirtyCells(rng() % 2 ? kClearanceRadiusLink : kClearanceRadiusFootprint);
  float weights[256];
  sink = sink + CameraZoneWeights(zones, coord(), coord(), weights);

  // Segments of up to 20 units: long ones only cost time in the samples.
  const PathPoint a{coord(), coord(), layer()};
  const PathPoint b{a.x + float(int(rng() % 81) - 40) * 0.5f, a.y + float(int(rng() % 81) - 40) * 0.5f, layer()};
  PathPoint out;
  sink = sink + PathFinder::testLine(a, field, b, int(rng() % 4), &out) + PathFinder::testSightLine(a, field, b);
  Array<PathPoint> path;
  ThePathFinder().setSearchSize(rng() % 2 ? 100 : 300);
  FindPath(field, a.x, a.y, a.layer, b, int(rng() % 4), path);
  (void)sink;
  return 0;
}
