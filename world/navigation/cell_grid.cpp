/*
 * Keeps per-cell data in a fixed table of pages allocated on demand, and measures how much of a
 * disc around a point each zone value covers. Loading frees the old pages and fills new ones from
 * a blob through BlobReader; reading a cell of an absent page gives 0. The zone weighing indexes
 * pages by cell, so it needs a grid with one-byte cells.
 */
#include "world/navigation/cell_grid.h"

#include <cmath>
#include <cstring>

#include "core/math/float_math.h"
#include "core/storage/storage.h"
#include "world/navigation/blob_reader.h"

// Flooring before truncation sends negative coordinates down: -0.3 gives -0.6 and then cell -1,
// where truncation alone would give 0.
int CellOfCoord(float v) {
  // floor(2v) through the x86-style conversion: NaN and huge values give INT_MIN.
  const float f = std::floor(2.0f * v);
  return FloatToIntTrunc(f);
}

CellGrid::CellGrid(int cellBytes)
    : m_cellBytes(cellBytes), m_pages(new std::unique_ptr<std::uint8_t[]>[kPageTableSize]) {}

CellGrid::~CellGrid() = default;

const std::uint8_t* CellGrid::page(int entry) const {
  if (entry < 0 || entry >= kPageTableSize) return nullptr;
  return m_pages[entry].get();
}

// A new page is zeroed, so its unwritten cells read like those of an absent page.
std::uint8_t* CellGrid::pageForWrite(int entry) {
  if (entry < 0 || entry >= kPageTableSize) return nullptr;
  auto& p = m_pages[entry];
  if (!p) {
    const std::size_t bytes = std::size_t(kCellsPerPage) * m_cellBytes;
    p.reset(new std::uint8_t[bytes]);
    std::memset(p.get(), 0, bytes);
  }
  return p.get();
}

int CellGrid::pageCount() const {
  int n = 0;
  for (int i = 0; i < kPageTableSize; ++i) n += m_pages[i] ? 1 : 0;
  return n;
}

void CellGrid::freePages() {
  for (int i = 0; i < kPageTableSize; ++i) m_pages[i].reset();
}

// secondHalf reads bytes 2 and 3 of the cell and so needs cells of at least four bytes; one-byte
// cells ignore it.
std::uint16_t CellGrid::cellAt(int cx, int cy, bool secondHalf) const {
  const std::uint8_t* p = page(PageEntryOfCell(cx, cy));
  if (!p) return 0;
  const int at = CellIndexInPage(cx, cy);
  if (m_cellBytes == 1) return p[at];
  std::uint16_t v;
  std::memcpy(&v, p + std::size_t(at) * m_cellBytes + (secondHalf ? 2 : 0), 2);
  return v;
}

// Rounds where CellOfCoord floors: x = 0.4 gives 0.8 and so cell 1, not 0.
std::uint16_t CellGrid::cellAtPoint(bool secondHalf, float x, float y) const {
  return cellAt(FloatRound(2.0f * x), FloatRound(2.0f * y), secondHalf);
}

void CellGrid::loadWordPages(const void* blob, std::size_t size) { loadPages(blob, size); }
void CellGrid::loadBytePages(const void* blob, std::size_t size) { loadPages(blob, size); }

void CellGrid::loadPages(const void* blob, std::size_t size) {
  freePages();
  BlobReader in(blob, size);
  const std::int32_t count = in.i32();
  if (!in.skip(12) || count <= 0) return;
  const std::size_t pageBytes = std::size_t(kCellsPerPage) * m_cellBytes;
  // Checked before any page is made, so a blob that is too short leaves the grid empty, not half
  // filled.
  if (!in.fits(std::size_t(count), 4 + pageBytes)) return;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t key = in.u32();
    // Each half of the key is a signed 16-bit page coordinate: 0xFFFF means -1.
    const int px = std::int16_t(key & 0xFFFFu);
    const int py = std::int16_t(key >> 16);
    std::uint8_t* p = pageForWrite(PageEntryOfPage(px, py));
    in.bytes(p, pageBytes);  // a page outside the table is skipped
  }
}

CameraZone CameraZone::read(const servlib::storage_folder_c& folder) {
  CameraZone z;
  servlib::storage_cursor_s c{&folder};
  servlib::storage_folder_c::read_float(c, "1", z.value1, 1.0f);
  servlib::storage_folder_c::read_float(c, "2", z.value2, 1.0f);
  return z;
}

// Signed area of the disc inside the rectangle from its centre to (u, v). With radius 10, the
// corner (3, 4) lies inside and gives 12; (10, 10) lies outside and gives the quarter disc, about
// 78.54. Clamping to r keeps asin and the roots in range.
double DiscQuadrantArea(double u, double v, double radius) {
  const double r = radius;
  const double a = std::fmin(std::fabs(u), r);
  const double b = std::fmin(std::fabs(v), r);
  double area;
  if (a * a + b * b <= r * r) {
    area = a * b;
  } else {
    const double halfPi = 1.57079632679489661923;
    area = 0.5 * (r * r * (std::asin(a / r) + std::asin(b / r) - halfPi) +
                  a * std::sqrt(r * r - a * a) + b * std::sqrt(r * r - b * b));
  }
  // The sign lets the caller get a cell's area from its four corners, even when the cell straddles
  // an axis.
  if ((u < 0) != (v < 0)) area = -area;
  return area;
}

float CameraZoneWeights(const CellGrid& zones, float x, float y, float weights[256]) {
  // Cleared first, since the early return below must leave zeros.
  for (int i = 0; i < 256; ++i) weights[i] = 0.0f;
  const double R = kCameraZoneRadius;
  double sums[256] = {};
  double total = 0;
  const int px0 = FloatFloor((x - kCameraZoneRadius) / 16.0f);
  const int px1 = FloatFloor((x + kCameraZoneRadius) / 16.0f);
  const int py0 = FloatFloor((y - kCameraZoneRadius) / 16.0f);
  const int py1 = FloatFloor((y + kCameraZoneRadius) / 16.0f);
  // A point so far out that its pages cannot be walked gives nothing.
  if (px1 - px0 > 2 || py1 - py0 > 2 || px0 == INT_MIN >> 1 || py0 == INT_MIN >> 1) return 0.0f;
  for (int py = py0; py <= py1; ++py) {
    for (int px = px0; px <= px1; ++px) {
      const std::uint8_t* page = zones.page(PageEntryOfPage(px, py));
      for (int j = 0; j < kCellPageSide; ++j) {
        const double y0 = (double(py) * 32 + j) * 0.5 - y;
        // A lower bound on the cell's distance, so no cell touching the disc is skipped; one let
        // through needlessly adds no area.
        const double dy = std::fmax(std::fabs(y0) - 0.5, 0.0);
        for (int i = 0; i < kCellPageSide; ++i) {
          const double x0 = (double(px) * 32 + i) * 0.5 - x;
          const double dx = std::fmax(std::fabs(x0) - 0.5, 0.0);
          if (dx * dx + dy * dy > R * R) continue;
          const double x1 = x0 + 0.5, y1 = y0 + 0.5;
          const double area =
              std::fabs(DiscQuadrantArea(x1, y0, R) - DiscQuadrantArea(x0, y0, R) -
                        DiscQuadrantArea(x1, y1, R) + DiscQuadrantArea(x0, y1, R));
          // An absent page counts as zone 0, so the total stays the area of the whole disc.
          const int zone = page ? page[j * kCellPageSide + i] : 0;
          sums[zone] += area;
          total += area;
        }
      }
    }
  }
  for (int i = 0; i < 256; ++i) weights[i] = float(sums[i]);
  return float(total);
}
