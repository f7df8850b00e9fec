/*
 * Keeps walkability and heights for two layers in sparse 32 x 32 cell pages and turns blocked
 * cells into distances to the nearest obstacle. Loading fills the page tables from a blob;
 * afterwards cell links and direct calls add or remove blocks, which pass through per-cell
 * counters into the flag bytes and mark nearby pages dirty. Clearance bytes follow only when
 * flushDirtyCells runs, so a caller that changes cells has to flush before it queries clearance.
 * Reads on absent pages fall back to per-layer defaults.
 */
#include "world/navigation/pass_field.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/math/float_math.h"
#include "world/navigation/blob_reader.h"

namespace {

bool ValidLayer(int layer) { return layer == 0 || layer == 1; }

// Absent ground reads as clearance 0, closed to any radius of 0 or more. An absent upper page
// reads as clearance 15 plus the transition bit, so a walker leaving the upper level passes to the
// ground.
std::uint8_t DefaultClearance(int layer) {
  return layer == 0 ? kAbsentClearance0 : kAbsentClearance1;
}

template <class T>
std::unique_ptr<std::unique_ptr<T[]>[]> MakeTable() {
  return std::unique_ptr<std::unique_ptr<T[]>[]>(new std::unique_ptr<T[]>[kPageTableSize]);
}

template <class T>
void ClearTable(std::unique_ptr<std::unique_ptr<T[]>[]>& table) {
  for (int i = 0; i < kPageTableSize; ++i) table[i].reset();
}

// Reuses the storage of an existing page, so a second record for the same page replaces the first.
// The table keeps ownership of what is returned.
template <class T>
T* NewPage(std::unique_ptr<std::unique_ptr<T[]>[]>& table, int entry, T fill) {
  auto& p = table[entry];
  if (!p) p.reset(new T[kCellsPerPage]);
  std::fill(p.get(), p.get() + kCellsPerPage, fill);
  return p.get();
}

// Reads one page record (i32 page x, i32 page y, then count values of T) into the table,
// each page first filled with fill. Pages outside the table are skipped.
template <class T>
void ReadPage(BlobReader& in, std::unique_ptr<std::unique_ptr<T[]>[]>& table, T fill) {
  const int px = in.i32();
  const int py = in.i32();
  const int entry = PageEntryOfPage(px, py);
  if (entry < 0) {
    // The payload still has to be consumed, or the next record would be read from the middle of
    // this one.
    in.skip(sizeof(T) * kCellsPerPage);
    return;
  }
  T* page = NewPage(table, entry, fill);
  in.bytes(page, sizeof(T) * kCellsPerPage);  // little-endian host
}

std::int32_t CountOf(std::int32_t v) { return v < 0 ? 0 : v; }

}  // namespace

// The tables are allocated once and live as long as the object; free releases only their pages, so
// lookups test an entry for null but never the table.
PassField::PassField() : m_flags(MakeTable<std::uint8_t>()) {
  for (int l = 0; l < 2; ++l) {
    m_clearance[l] = MakeTable<std::uint8_t>();
    m_counters[l] = MakeTable<CellCounts>();
    m_heights[l] = MakeTable<float>();
    m_dirty[l].reset(new std::uint8_t[kPageTableSize]());
  }
}

PassField::~PassField() = default;

void PassField::reset() { free(); }

void PassField::free() {
  ClearTable(m_flags);
  for (int l = 0; l < 2; ++l) {
    ClearTable(m_clearance[l]);
    ClearTable(m_counters[l]);
    ClearTable(m_heights[l]);
    std::memset(m_dirty[l].get(), 0, kPageTableSize);
  }
  m_links.clear();
}

void PassField::load(const void* blob, std::size_t size) {
  free();
  BlobReader in(blob, size);
  // The header is 32 bytes: five 32-bit values, two 16-bit counts and 8 skipped bytes. A shorter
  // blob leaves the field empty.
  if (!in.fits(1, 32)) return;
  in.i32();
  const std::int32_t flagPages = CountOf(in.i32());
  const std::int32_t heightPages[2] = {CountOf(in.i32()), CountOf(in.i32())};
  const std::int32_t linkCount = CountOf(in.i32());
  const std::int32_t clearancePages[2] = {CountOf(in.i16()), CountOf(in.i16())};
  in.skip(8);

  int flagsLoaded = 0, clearanceLoaded = 0;
  // The lambda lets a section that does not fit end the reading while the clearance check below
  // still runs. Sections come in a fixed order: links, flags, heights by layer, clearance by
  // layer.
  [&] {
    if (!in.fits(std::size_t(linkCount), 16)) return;
    for (std::int32_t i = 0; i < linkCount; ++i) {
      CellLink link;
      link.id = in.u16();
      link.flags = in.u16();
      link.blockX = in.i16();
      link.blockY = in.i16();
      in.bytes(link.mask, 8);
      // Records keep their file order, which has to be ascending by id for findCellLink. A link
      // stored as on is only recorded here; its blocks are not stamped.
      m_links.push(link);
    }
    if (!in.fits(std::size_t(flagPages), 8 + kCellsPerPage)) return;
    for (std::int32_t i = 0; i < flagPages; ++i) ReadPage<std::uint8_t>(in, m_flags, kAbsentFlags);
    flagsLoaded = flagPages;
    for (int l = 0; l < 2; ++l) {
      if (!in.fits(std::size_t(heightPages[l]), 8 + 4 * kCellsPerPage)) return;
      for (std::int32_t i = 0; i < heightPages[l]; ++i) ReadPage<float>(in, m_heights[l], kMissingHeight);
    }
    for (int l = 0; l < 2; ++l) {
      if (!in.fits(std::size_t(clearancePages[l]), 8 + kCellsPerPage)) return;
      for (std::int32_t i = 0; i < clearancePages[l]; ++i)
        ReadPage<std::uint8_t>(in, m_clearance[l], DefaultClearance(l));
      clearanceLoaded += clearancePages[l];
    }
  }();

  // A file without clearance pages leaves the clearance to the client.
  if (flagsLoaded >= 1 && clearanceLoaded == 0) {
    for (int e = 0; e < kPageTableSize; ++e) {
      if (m_flags[e]) m_dirty[0][e] = m_dirty[1][e] = 3;
    }
    flushDirtyCells(kClearanceRadiusLoad);
  }
}

float PassField::heightSample(int cx, int cy, int layer) const {
  if (!ValidLayer(layer)) return kMissingHeight;
  const int entry = PageEntryOfCell(cx, cy);
  if (entry < 0 || !m_heights[layer][entry]) return kMissingHeight;
  return m_heights[layer][entry][CellIndexInPage(cx, cy)];
}

float PassField::heightAt(float x, float y, int layer) const {
  // Samples sit every half unit. For x = 3.3, X is about 6.6, so the samples are columns 6 and 7
  // and fx is about 0.6.
  const float X = 2.0f * x, Y = 2.0f * y;
  const float flX = std::floor(X), flY = std::floor(Y);
  const int ix = FloatToIntTrunc(flX), iy = FloatToIntTrunc(flY);
  const float fx = X - flX, fy = Y - flY;
  const int cxs[4] = {ix, ix + 1, ix, ix + 1};
  const int cys[4] = {iy, iy, iy + 1, iy + 1};
  float h[4];
  // Column or row 31 is the last of a page, so its + 1 neighbour belongs to the next page and each
  // sample needs its own lookup.
  if ((ix & 31) != 31 && (iy & 31) != 31) {
    // All four samples lie in one page.
    const int entry = PageEntryOfCell(ix, iy);
    if (entry < 0) return 0.0f;
    const float* page = ValidLayer(layer) ? m_heights[layer][entry].get() : nullptr;
    if (!page && layer == 1) page = m_heights[0][entry].get();
    if (!page) return 0.0f;
    for (int k = 0; k < 4; ++k) h[k] = page[CellIndexInPage(cxs[k], cys[k])];
  } else {
    for (int k = 0; k < 4; ++k) h[k] = heightSample(cxs[k], cys[k], layer);
  }
  for (int k = 0; k < 4; ++k) {
    if (h[k] != kMissingHeight) continue;
    h[k] = 0.0f;
    if (layer == 1) {
      const float below = heightSample(cxs[k], cys[k], 0);
      if (below != kMissingHeight) h[k] = below;
    }
  }
  const float b = h[0] + (h[1] - h[0]) * fx;
  const float t = h[2] + (h[3] - h[2]) * fx;
  return b + (t - b) * fy;
}

std::uint8_t PassField::cellByte(int cx, int cy, int layer) const {
  if (!ValidLayer(layer)) return kAbsentClearance1;
  const int entry = PageEntryOfCell(cx, cy);
  if (entry < 0 || !m_clearance[layer][entry]) return DefaultClearance(layer);
  return m_clearance[layer][entry][CellIndexInPage(cx, cy)];
}

int PassField::cellState(int cx, int cy, int layer, int radius) const {
  const std::uint8_t b = cellByte(cx, cy, layer);
  if ((b & 15) <= radius) return -1;
  return (b & 0x80) ? 1 : 0;
}

std::uint8_t PassField::flagByte(int entry, int index) const {
  if (entry < 0 || !m_flags[entry]) return kAbsentFlags;
  return m_flags[entry][index];
}

int PassField::passValueAt(int cx, int cy, int layer) const {
  if (!ValidLayer(layer)) return 3;
  const std::uint8_t b = flagByte(PageEntryOfCell(cx, cy), CellIndexInPage(cx, cy));
  // Each flag byte carries both layers, layer 0 in the low nibble and layer 1 in the high one:
  // 0x30 gives 0 for layer 0 and 3 for layer 1.
  return (b >> (4 * layer)) & 3;
}

std::optional<std::uint16_t> PassField::passWordAt(int cx, int cy, int layer) const {
  if (!ValidLayer(layer)) return std::nullopt;
  const int entry = PageEntryOfCell(cx, cy);
  if (entry < 0 || !m_counters[layer][entry]) return std::nullopt;
  // The 32-bit counts are clamped before shifting so that they cannot spill into the next field:
  // 300 hard blocks, 2 walk blocks and a transition give 0x82FF.
  const CellCounts& c = m_counters[layer][entry][CellIndexInPage(cx, cy)];
  return std::uint16_t(std::min<std::uint32_t>(c.hard, 255) |
                       std::min<std::uint32_t>(c.walk, 15) << 8 |
                       std::min<std::uint32_t>(c.sight, 7) << 12 | (c.transition ? 0x8000u : 0u));
}

void PassField::setCellFlags(bool on, int kind, int cx, int cy, int layer, int markRadius) {
  if (kind < kBlockHard || kind > kBlockSight || !ValidLayer(layer)) return;
  const int entry = PageEntryOfCell(cx, cy);
  if (entry < 0 || !m_flags[entry]) return;
  std::uint8_t* flags = m_flags[entry].get();
  const int shift = 4 * layer;
  auto& counters = m_counters[layer][entry];
  // Counters are created on the first change and seeded from the flags, which are still as loaded
  // for this layer. A block from the file counts as one, so a single matching removal can open the
  // cell.
  if (!counters) {
    counters.reset(new CellCounts[kCellsPerPage]);
    for (int i = 0; i < kCellsPerPage; ++i) {
      const int v = (flags[i] >> shift) & 3;
      counters[i].hard = v == 0 ? 1 : 0;
      counters[i].walk = v == 1 ? 1 : 0;
      counters[i].transition = v == 3;
    }
  }
  const int index = CellIndexInPage(cx, cy);
  CellCounts& c = counters[index];
  std::uint32_t& count = kind == kBlockHard ? c.hard : kind == kBlockWalk ? c.walk : c.sight;
  // Counts neither wrap nor go below zero: removing a block never added changes nothing.
  if (on) {
    if (count != UINT32_MAX) ++count;
  } else if (count != 0) {
    --count;
  }
  // Hard blocks win over walk blocks, and sight counts do not enter. With two hard blocks on a
  // transition cell, the first removal still gives 0 and the second gives 3 again, because the
  // transition is remembered separately.
  const int value = c.hard ? 0 : c.walk ? 1 : 2 + (c.transition ? 1 : 0);
  const std::uint8_t before = flags[index];
  const std::uint8_t after = std::uint8_t((before & ~(0xF << shift)) | (value << shift));
  if (after == before) return;
  flags[index] = after;
  markAround(cx, cy, layer, markRadius);
}

// A block affects clearance across page borders: with radius 7 and cx = 35, columns 28 to 42 touch
// page columns 0 and 1. The 64-bit arithmetic keeps cx - r from overflowing, and clamping to the
// table keeps each entry valid.
void PassField::markAround(int cx, int cy, int layer, int radius) {
  const std::int64_t r = std::clamp(radius, 0, 4096);
  const std::int64_t px0 = std::max<std::int64_t>((cx - r) >> 5, -kPageTableOffset);
  const std::int64_t px1 = std::min<std::int64_t>((cx + r) >> 5, kPageTableOffset - 1);
  const std::int64_t py0 = std::max<std::int64_t>((cy - r) >> 5, -kPageTableOffset);
  const std::int64_t py1 = std::min<std::int64_t>((cy + r) >> 5, kPageTableOffset - 1);
  for (std::int64_t py = py0; py <= py1; ++py)
    for (std::int64_t px = px0; px <= px1; ++px) m_dirty[layer][PageEntryOfPage(px, py)] = 3;
}

void PassField::flushDirtyCells(int radius) {
  for (int layer = 0; layer < 2; ++layer) {
    for (int e = 0; e < kPageTableSize; ++e) {
      if (!(m_dirty[layer][e] & 2)) continue;
      rebuildClearance(e, layer, radius);
      m_dirty[layer][e] = 0;
    }
  }
}

void PassField::rebuildClearance(int entry, int layer, int radius) {
  if (entry < 0 || entry >= kPageTableSize || !ValidLayer(layer)) return;
  // The cap is 14 because a cell with nothing blocking in range stores R + 1, and 15 is the
  // largest value four bits hold. It also keeps the search inside the window.
  const int R = std::clamp(radius, 0, 14);
  auto& page = m_clearance[layer][entry];
  if (!page) NewPage(m_clearance[layer], entry, DefaultClearance(layer));

  // The pass values of the page and its eight neighbours (absent ones as 0x30 bytes).
  constexpr int W = 3 * kCellPageSide;
  static thread_local std::uint8_t window[W * W];
  const int ex = entry % kPageTableSide - kPageTableOffset;
  const int ey = entry / kPageTableSide - kPageTableOffset;
  const int shift = 4 * layer;
  for (int ny = 0; ny < 3; ++ny) {
    for (int nx = 0; nx < 3; ++nx) {
      const int ne = PageEntryOfPage(ex + nx - 1, ey + ny - 1);
      const std::uint8_t* flags = ne >= 0 ? m_flags[ne].get() : nullptr;
      for (int j = 0; j < kCellPageSide; ++j) {
        std::uint8_t* row = window + (ny * kCellPageSide + j) * W + nx * kCellPageSide;
        for (int i = 0; i < kCellPageSide; ++i) {
          const std::uint8_t b = flags ? flags[j * kCellPageSide + i] : kAbsentFlags;
          row[i] = (b >> shift) & 3;
        }
      }
    }
  }

  // The nearest blocking cell (value 0 or 1) of every cell within R on each axis is
  // the nearest over the rows dy of dy^2 + (nearest blocking column in row dy)^2, so
  // each row's nearest blocking column is found first, in two sweeps.
  constexpr int kFar = 1 << 20;
  static thread_local int nearest[W * W];
  for (int wy = 0; wy < W; ++wy) {
    const std::uint8_t* row = window + wy * W;
    int* near = nearest + wy * W;
    // The starting values put a missing blocker about a million cells away or more, so it fails
    // the dx <= R test and is never squared.
    int last = -kFar;
    for (int x = 0; x < W; ++x) {
      if (row[x] <= 1) last = x;
      near[x] = x - last;
    }
    last = 2 * kFar;
    for (int x = W - 1; x >= 0; --x) {
      if (row[x] <= 1) last = x;
      near[x] = std::min(near[x], last - x);
    }
  }
  std::uint8_t* out = page.get();
  for (int j = 0; j < kCellPageSide; ++j) {
    for (int i = 0; i < kCellPageSide; ++i) {
      const int wx = kCellPageSide + i, wy = kCellPageSide + j;
      // Squared distances are compared, starting from the cap (R + 1)^2. A blocking cell 3 columns
      // and 2 rows away gives 9 + 4 = 13, whose root of about 3.6 is stored as 4; a blocking cell
      // itself gets 0.
      int best = (R + 1) * (R + 1);
      for (int dy = -R; dy <= R; ++dy) {
        const int dx = nearest[(wy + dy) * W + wx];
        if (dx <= R) best = std::min(best, dx * dx + dy * dy);
      }
      const int own = window[wy * W + wx];
      out[j * kCellPageSide + i] =
          std::uint8_t((own == 3 ? 0x80 : 0) | (FloatRound(std::sqrt(float(best))) & 15));
    }
  }
}

// Bisection may land on any of several records with the same id, so a caller that wants them all
// must look both ways. An empty list gives index 0.
CellLinkFind PassField::findCellLink(std::uint16_t id) const {
  int lo = 0, hi = m_links.count() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (m_links[mid].id == id) return {true, mid};
    if (m_links[mid].id < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return {false, lo};
}

// Does not check the current state: switching on a record that is already on would stamp its
// blocks twice, so its callers here test the on bit first. Clearance changes at the next flush.
void PassField::applyCellLink(int index, bool on) {
  if (index < 0 || index >= m_links.count()) return;
  CellLink& link = m_links[index];
  link.flags = std::uint16_t((on ? link.flags | kCellLinkOn : link.flags & ~kCellLinkOn) | kCellLinkTouched);
  const int layer = link.flags & kCellLinkLayer;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (!(link.mask[i] & (1 << j))) continue;
      setCellFlags(on, kBlockHard, link.blockX * 8 + j, link.blockY * 8 + i, layer, kClearanceRadiusLink);
    }
  }
}

bool PassField::updateCellLinks(std::uint16_t id, bool on) {
  const CellLinkFind f = findCellLink(id);
  if (!f.found) return false;
  const bool differs = ((m_links[f.index].flags & kCellLinkOn) != 0) != on;
  // Every record of the id, down from the found one and then up. A record already in
  // the requested state is only touched, so its blocks are never added twice.
  auto visit = [&](int i) {
    CellLink& link = m_links[i];
    if (differs && ((link.flags & kCellLinkOn) != 0) != on)
      applyCellLink(i, on);
    else
      link.flags |= kCellLinkTouched;
  };
  for (int i = f.index; i >= 0 && m_links[i].id == id; --i) visit(i);
  for (int i = f.index + 1; i < m_links.count() && m_links[i].id == id; ++i) visit(i);
  return differs;
}

// Clears every touched bit, switches the listed ids on, which touches their records, then switches
// off what is on but untouched. Links that stay on are thus not removed and stamped again. A null
// list switches everything off.
bool PassField::setActiveCellLinks(const std::uint32_t* ids, int count) {
  for (CellLink& link : m_links) link.flags &= std::uint16_t(~kCellLinkTouched);
  bool changed = false;
  for (int k = 0; ids && k < count; ++k) {
    if (ids[k] > 0xFFFFu) continue;  // no link carries an id this large
    changed |= updateCellLinks(std::uint16_t(ids[k]), true);
  }
  for (int i = 0; i < m_links.count(); ++i) {
    const std::uint16_t f = m_links[i].flags;
    if ((f & kCellLinkOn) && !(f & kCellLinkTouched)) {
      applyCellLink(i, false);
      changed = true;
    }
  }
  return changed;
}

std::uint8_t PassField::dirtyMark(int entry, int layer) const {
  if (entry < 0 || entry >= kPageTableSize || !ValidLayer(layer)) return 0;
  return m_dirty[layer][entry];
}

bool PassField::hasFlagPage(int entry) const {
  // The page pointer is tested last, so an entry out of range never indexes the table.
  return entry >= 0 && entry < kPageTableSize && m_flags[entry];
}

bool PassField::hasClearancePage(int entry, int layer) const {
  return entry >= 0 && entry < kPageTableSize && ValidLayer(layer) && m_clearance[layer][entry];
}

bool PassField::hasCounterPage(int entry, int layer) const {
  return entry >= 0 && entry < kPageTableSize && ValidLayer(layer) && m_counters[layer][entry];
}
