// CellGrid: a sparse grid of cells of 0.5 world units over a location's ground plane.
// Cells are grouped in pages of 32 x 32; a page table of 128 x 128 entries finds the
// pages, so cell coordinates cover -2048 .. 2047 on each axis (world -1024 .. 1023.5).
// Every page outside the table and every page never loaded reads as absent.
//
// The surface grid uses cells of two 16-bit surface codes (layer 0, then layer 1); the
// camera-zone grid uses one byte per cell. Also here: the camera-zone records and the
// weighting of zones around a point.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace servlib {
class storage_folder_c;
}

inline constexpr int kCellPageSide = 32;
inline constexpr int kCellsPerPage = kCellPageSide * kCellPageSide;  // 1024
inline constexpr int kPageTableSide = 128;
inline constexpr int kPageTableSize = kPageTableSide * kPageTableSide;  // 16384
inline constexpr int kPageTableOffset = 64;

// The page-table entry of page (px, py) (page coordinates, cell >> 5), or -1 when the
// page lies outside the table (page coordinates outside -64 .. 63).
inline int PageEntryOfPage(std::int64_t px, std::int64_t py) {
  px += kPageTableOffset;
  py += kPageTableOffset;
  if (px < 0 || px >= kPageTableSide || py < 0 || py >= kPageTableSide) return -1;
  return int(py * kPageTableSide + px);
}
// The page-table entry holding cell (cx, cy), or -1 outside the table.
inline int PageEntryOfCell(int cx, int cy) { return PageEntryOfPage(cx >> 5, cy >> 5); }
// The index of cell (cx, cy) inside its page (rows by y).
inline int CellIndexInPage(int cx, int cy) { return (cy & 31) * kCellPageSide + (cx & 31); }

// The cell holding world coordinate v: floor(2v) (INT_MIN when out of the int range).
int CellOfCoord(float v);

class CellGrid {
 public:
  // cellBytes: 4 for the surface grid, 1 for the camera-zone grid.
  explicit CellGrid(int cellBytes);
  CellGrid(const CellGrid&) = delete;
  CellGrid& operator=(const CellGrid&) = delete;
  ~CellGrid();

  int cellBytes() const { return m_cellBytes; }

  // The cell's value: with 4-byte cells the 16-bit code of the first or second half,
  // with 1-byte cells the byte. 0 where the page is absent.
  std::uint16_t cellAt(int cx, int cy, bool secondHalf) const;
  // The value at the sample nearest (x, y): cell (round(2x), round(2y)), ties to even.
  std::uint16_t cellAtPoint(bool secondHalf, float x, float y) const;

  // Free every page, then load the blob's pages: i32 N, 12 bytes not read, then N
  // entries of u32 page key (low half signed page x, high half signed page y) and the
  // page (4096 bytes for 4-byte cells, 1024 for bytes). A negative N counts as 0; when
  // the N entries do not fit in the blob nothing is loaded. Pages outside the table are
  // skipped.
  void loadWordPages(const void* blob, std::size_t size);
  void loadBytePages(const void* blob, std::size_t size);

  // Releases every page.
  void freePages();

  // The page at a page-table entry, or null (also for entries outside the table).
  const std::uint8_t* page(int entry) const;
  // The page at a page-table entry, created zero-filled when absent.
  std::uint8_t* pageForWrite(int entry);
  int pageCount() const;

 private:
  void loadPages(const void* blob, std::size_t size);

  int m_cellBytes;
  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> m_pages;
};

// A camera zone's two values, each 1.0 when missing.
struct CameraZone {
  float value1 = 1.0f;
  float value2 = 1.0f;

  // Reads values "1" and "2" of the folder.
  static CameraZone read(const servlib::storage_folder_c& folder);
};

// The area of {0 <= s <= |u|, 0 <= t <= |v|, s^2 + t^2 <= R^2}, signed by the signs of u
// and v.
double DiscQuadrantArea(double u, double v, double radius);

// The radius of the disc the camera zones are weighted over.
inline constexpr float kCameraZoneRadius = 10.0f;

// Weighs the zones of the camera-zone grid around (x, y): every cell of the pages within
// reach of the disc of radius 10 adds the area its square shares with the disc to the
// weight of its zone byte (absent pages count as zone 0). weights (256 entries, one per
// zone byte) is set; the result is the total area.
float CameraZoneWeights(const CellGrid& zones, float x, float y, float weights[256]);
