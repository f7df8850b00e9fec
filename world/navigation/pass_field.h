// PassField: a location's passability and heights over the cell grid (see cell_grid.h
// for the page layout), on two layers: layer 0 the ground, layer 1 a second level
// (a bridge deck, an upper floor) present only where its pages exist.
//
// Per cell and layer a pass value: 0 blocked for walking and sight, 1 blocked for
// walking only, 2 free, 3 free and entering it moves a walker to the other layer. The
// clearance byte of a cell holds in bits 0-3 the distance in cells (rounded, capped) to
// the nearest blocking cell of the layer and in bit 7 whether the cell is a layer
// transition. Entities stamp blocks into cells at run time; cell links (groups of
// cells the server switches) do the same.
//
// A layer other than 0 and 1 has no pages: it reads as absent pages of layer 1 and
// ignores changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/strings/array.h"
#include "world/navigation/cell_grid.h"

// A group of cells switched together: the blocks of 8 x 8 cells at (blockX, blockY),
// mask byte i for cell row blockY * 8 + i, bit j for column blockX * 8 + j. Records are
// 16 bytes in the file.
struct CellLink {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::int16_t blockX = 0;
  std::int16_t blockY = 0;
  std::uint8_t mask[8] = {};
};
inline constexpr std::uint16_t kCellLinkLayer = 1;    // the layer the link acts on
inline constexpr std::uint16_t kCellLinkOn = 2;       // currently on
inline constexpr std::uint16_t kCellLinkTouched = 4;  // touched during the current update

// Block kinds of setCellFlags.
inline constexpr int kBlockHard = 0;      // walking and sight
inline constexpr int kBlockWalk = 1;      // walking only
inline constexpr int kBlockSight = 2;     // sight only (the pass value stays)

inline constexpr float kMissingHeight = -3.4028235e38f;

// Clearance bytes of absent pages.
inline constexpr std::uint8_t kAbsentClearance0 = 0x00;
inline constexpr std::uint8_t kAbsentClearance1 = 0x8F;
// Flag byte of an absent page: layer 0 blocked, layer 1 a transition.
inline constexpr std::uint8_t kAbsentFlags = 0x30;

// Search radii of the clearance rebuild: after loading, pawn footprints, cell links.
inline constexpr int kClearanceRadiusLoad = 14;
inline constexpr int kClearanceRadiusFootprint = 9;
inline constexpr int kClearanceRadiusLink = 7;

struct CellLinkFind {
  bool found = false;
  int index = 0;  // a record with the id, or the insertion index
};

class PassField {
 public:
  PassField();
  PassField(const PassField&) = delete;
  PassField& operator=(const PassField&) = delete;
  ~PassField();

  // Loads the "pfd" blob (after a free and reset). Every count of the header is checked
  // against the bytes that remain: a part whose count does not fit is not loaded, nor is
  // anything after it; a negative count counts as 0. When flag pages were loaded and no
  // clearance page, the clearance is computed here (radius 14).
  void load(const void* blob, std::size_t size);
  // Empties every table and the link list.
  void reset();
  // Releases every page and the link records.
  void free();

  // The walkable height at (x, y) on the layer: bilinear over the four samples around
  // the point, missing samples replaced (layer 1 by layer 0's, else by 0).
  float heightAt(float x, float y, int layer) const;
  // The clearance byte (the layer's default on an absent page).
  std::uint8_t cellByte(int cx, int cy, int layer) const;
  // -1 when the clearance is at most radius, else 1 for a transition, else 0.
  int cellState(int cx, int cy, int layer, int radius) const;
  // The pass value 0-3 (absent flag page: 0 on layer 0, 3 on layer 1).
  int passValueAt(int cx, int cy, int layer) const;
  // The counter word of the cell: low byte hard blocks, bits 8-11 walk-only blocks,
  // bits 12-14 sight-only blocks (each saturated at its largest value), bit 15 the
  // cell was a transition. None while the cell's page was never changed.
  std::optional<std::uint16_t> passWordAt(int cx, int cy, int layer) const;
  // Adds (on) or removes one block of the kind on the cell; when the cell's pass value
  // changes, marks the pages around it (markRadius cells) for the next flush.
  void setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius);
  // Rebuilds the clearance of every marked page, layer 0 then 1, and clears the marks.
  void flushDirtyCells(int radius);
  // Rebuilds the clearance page at a page-table entry with search radius R (at most 14).
  void rebuildClearance(int entry, int layer, int radius);

  CellLinkFind findCellLink(std::uint16_t id) const;
  // Switches one record on or off and adds or removes its hard blocks (mark radius 7).
  void applyCellLink(int index, bool on);
  // Switches every record of the id; true when any changed. Unknown ids change nothing.
  bool updateCellLinks(std::uint16_t id, bool on);
  // Switches the listed ids on and every other link off; true when anything changed.
  bool setActiveCellLinks(const std::uint32_t* ids, int count);

  const Array<CellLink>& links() const { return m_links; }
  // The dirty mark of a page-table entry on a layer (bit 1: rebuild at the next flush).
  std::uint8_t dirtyMark(int entry, int layer) const;
  // Whether the flag page, the clearance page of a layer or its counter page exists.
  bool hasFlagPage(int entry) const;
  bool hasClearancePage(int entry, int layer) const;
  bool hasCounterPage(int entry, int layer) const;

 private:
  struct CellCounts {
    std::uint32_t hard = 0;
    std::uint32_t walk = 0;
    std::uint32_t sight = 0;
    bool transition = false;
  };
  template <class T>
  using PageTable = std::unique_ptr<std::unique_ptr<T[]>[]>;

  std::uint8_t flagByte(int entry, int index) const;
  float heightSample(int cx, int cy, int layer) const;
  void markAround(int cx, int cy, int layer, int radius);

  PageTable<std::uint8_t> m_flags;
  PageTable<std::uint8_t> m_clearance[2];
  PageTable<CellCounts> m_counters[2];
  PageTable<float> m_heights[2];
  std::unique_ptr<std::uint8_t[]> m_dirty[2];
  Array<CellLink> m_links;
};
