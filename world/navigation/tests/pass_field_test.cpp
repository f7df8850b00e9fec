/*
 * Checks PassField by building its blob with PfdWriter, loading it and reading back heights, pass
 * values, counters, links and clearance. A flag byte holds layer 0 in its low half and layer 1 in
 * its high half, with 0 hard, 1 walk-only, 2 free and 3 a transition. A changed block shows in
 * passValueAt at once, while clearance is rebuilt by a flush, so the tests call flushDirtyCells
 * before they read cellByte after a change. Random fields then compare the rebuild with a plain
 * distance search.
 */
#include "world/navigation/pass_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/math/float_math.h"
#include "world/navigation/tests/pfd_writer.h"

using navtest::Bytes;
using navtest::PfdWriter;

namespace {

// Blends along x on the lower and upper row, then along y. The arguments run h00, h10, h01, h11,
// so the second one is the right-hand neighbour and the third the one above.
float Bilinear(float h00, float h10, float h01, float h11, float fx, float fy) {
  const float b = h00 + (h10 - h00) * fx;
  const float t = h01 + (h11 - h01) * fx;
  return b + (t - b) * fy;
}

// Layer 0: pages (0,0) and (1,0) with the sample of cell (cx, cy) at 1 + cx + 2cy,
// samples (4,4) and (32,3) missing. Layer 1: page (0,0) at 50, samples (4,4) and
// (10,10) missing.
PfdWriter HeightFixture() {
  PfdWriter w;
  w.addFlags(0, 0, 0x22);
  for (int px = 0; px < 2; ++px) {
    navtest::FloatPage& p = w.addHeights(0, px, 0);
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 32; ++i) p.cells[j * 32 + i] = float(1 + (px * 32 + i) + 2 * j);
  }
  w.heights[0][0].cells[4 * 32 + 4] = kMissingHeight;
  // heights[0][1] is the second page added for layer 0, page (1,0), so its first column is cell
  // 32; this relies on the order of the loop above.
  w.heights[0][1].cells[3 * 32 + 0] = kMissingHeight;
  navtest::FloatPage& up = w.addHeights(1, 0, 0);
  for (float& c : up.cells) c = 50.0f;
  up.cells[4 * 32 + 4] = kMissingHeight;
  up.cells[10 * 32 + 10] = kMissingHeight;
  return w;
}

TEST(PassFieldHeight, SamplesAcrossPagesLayersAndMissingValues) {
  PassField field;
  HeightFixture().loadInto(field);
  struct Case {
    const char* what;
    float x, y;
    int layer;
    float expected;
  } cases[] = {
      {"inside one page", 1.25f, 2.25f, 0, 1 + 2.5f + 9.0f},
      {"page border reads the right-hand page", 15.9f, 1.0f, 0, Bilinear(36, 37, 38, 39, 31.8f - 31, 0)},
      {"missing neighbour sample on layer 0", 15.9f, 1.25f, 0, Bilinear(36, 37, 38, 0, 31.8f - 31, 0.5f)},
      {"missing sample inside a page on layer 0", 2.25f, 2.25f, 0, Bilinear(0, 14, 15, 16, 0.5f, 0.5f)},
      {"layer 1 takes layer 0's sample", 5.25f, 5.25f, 1, Bilinear(31, 50, 50, 50, 0.5f, 0.5f)},
      {"layer 1 and layer 0 both missing", 2.25f, 2.25f, 1, Bilinear(0, 50, 50, 50, 0.5f, 0.5f)},
      {"layer 1 over an absent layer-1 page", 17.25f, 1.25f, 1, 1 + 34.5f + 5.0f},
      {"layer 1 at a page border without layer-1 page", 15.9f, 1.0f, 1, Bilinear(50, 37, 50, 39, 31.8f - 31, 0)},
      {"absent page on layer 0", 1.0f, -3.0f, 0, 0},
      {"absent pages on both layers", 40.0f, 40.0f, 1, 0},
      {"outside the page table", 2000.0f, 3.0f, 0, 0},
      {"outside the page table, negative", -1030.0f, 3.0f, 1, 0},
  };
  // Samples lie half a unit apart: (1.25, 2.25) is sample position (2.5, 4.5), hence 1 + 2.5 + 9 =
  // 12.5. A missing sample counts as 0 on layer 0, while layer 1 first falls back to layer 0: at
  // (5.25, 5.25) the missing corner (10,10) becomes 1 + 10 + 20 = 31 among the 50s.
  for (const Case& c : cases) {
    EXPECT_NEAR(field.heightAt(c.x, c.y, c.layer), c.expected, 1e-3f) << c.what;
  }
}

TEST(PassFieldDefaults, WithoutPassFieldLayer0BlocksAndLayer1HandsDown) {
  PassField empty;
  PassField loadedEmpty;
  loadedEmpty.load(nullptr, 0);
  for (PassField* field : {&empty, &loadedEmpty}) {
    // The table spans pages -64 to 63, cells -2048 to 2047, so the first two cells lie inside it
    // without a page and the last two lie beyond it; both kinds must read alike.
    for (auto [cx, cy] : {std::pair{0, 0}, {-2048, 2047}, {4000, 0}, {0, -3000}}) {
      EXPECT_EQ(field->passValueAt(cx, cy, 0), 0);
      EXPECT_EQ(field->passValueAt(cx, cy, 1), 3);
      EXPECT_EQ(field->cellByte(cx, cy, 0), 0x00);
      // The top bit marks a transition and the low four bits are the clearance, here 15. That is
      // greater than the radius 14 asked for below, while layer 0's clearance 0 fails even radius
      // 0.
      EXPECT_EQ(field->cellByte(cx, cy, 1), 0x8F);
      EXPECT_EQ(field->cellState(cx, cy, 0, 0), -1);
      EXPECT_EQ(field->cellState(cx, cy, 1, 14), 1);
      EXPECT_FALSE(field->passWordAt(cx, cy, 0).has_value());
      EXPECT_EQ(field->heightAt(cx * 0.5f, cy * 0.5f, 0), 0.0f);
      EXPECT_EQ(field->heightAt(cx * 0.5f, cy * 0.5f, 1), 0.0f);
    }
    field->setCellFlags(true, kBlockHard, 1, 1, 0, 9);  // no flag page: ignored
    EXPECT_FALSE(field->passWordAt(1, 1, 0).has_value());
  }
}

TEST(PassFieldLoad, StoredClearanceIsUsedAsIsAndMissingClearanceIsComputed) {
  PfdWriter stored;
  stored.addFlags(0, 0, 0x22);
  // The stored values do not match the free page under them, so a recomputation at load would show
  // up in the checks.
  stored.addClearance(0, 0, 0, 0x05).cells[7] = 0x83;
  stored.addClearance(1, 0, 0, 0x02);
  PassField field;
  stored.loadInto(field);
  EXPECT_EQ(field.cellByte(0, 0, 0), 0x05);
  EXPECT_EQ(field.cellByte(7, 0, 0), 0x83);
  EXPECT_EQ(field.cellByte(16, 16, 1), 0x02);
  EXPECT_EQ(field.cellByte(40, 0, 0), 0x00);  // absent page
  EXPECT_EQ(field.cellByte(40, 0, 1), 0x8F);
  EXPECT_EQ(field.dirtyMark(PageEntryOfPage(0, 0), 0), 0);

  PfdWriter computed;
  computed.addFlags(0, 0, 0x22);
  // Loads over the field used above, so the stored clearance has to go. On layer 0 the nearest
  // block is the absent page's column -1: one cell from column 0, three from column 2, and out of
  // range from column 16.
  computed.loadInto(field);
  // The absent neighbours block layer 0 (value 0) and are transitions on layer 1.
  EXPECT_EQ(field.cellByte(0, 16, 0), 0x01);
  EXPECT_EQ(field.cellByte(2, 16, 0), 0x03);
  EXPECT_EQ(field.cellByte(16, 16, 0), 0x0F);  // capped at R + 1
  EXPECT_EQ(field.cellByte(16, 16, 1), 0x0F);
  EXPECT_TRUE(field.hasClearancePage(PageEntryOfPage(0, 0), 1));
  EXPECT_FALSE(field.hasClearancePage(PageEntryOfPage(1, 0), 0));
}

TEST(PassFieldLoad, CountsThatDoNotFitLoadNothingOfTheirPartOrAfter) {
  PfdWriter base;
  CellLink link;
  link.id = 3;
  link.mask[0] = 1;
  base.links.push_back(link);
  base.addFlags(0, 0, 0x22);
  base.addHeights(0, 0, 0).cells[0] = 7.0f;
  const Bytes whole = base.build();
  // The blob runs header (32 bytes), links (16 each), flag pages (1032 each, of which 1024 are
  // cells), then heights. A cut one byte before such an end must lose that part and what follows
  // it, but keep the parts before.
  const std::size_t linksEnd = 32 + 16, flagsEnd = linksEnd + 1032;

  struct Case {
    const char* what;
    Bytes blob;
    int links;
    bool flags;
    bool heights;
  };
  auto truncated = [&](std::size_t n) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)); };
  // Changes only the counts in the header and leaves the data as it is. The size check has to
  // survive large products: 0x7FFFFFFF links of 16 bytes come to -16 in signed 32-bit arithmetic,
  // which would look as if it fitted.
  auto withCounts = [&](std::int32_t F, std::int32_t H0, std::int32_t L) {
    PfdWriter w = base;
    w.overrideCounts = true;
    w.F = F, w.H0 = H0, w.L = L;
    return w.build();
  };
  const Case cases[] = {
      {"whole blob", whole, 1, true, true},
      {"header cut short", truncated(31), 0, false, false},
      {"links cut short", truncated(linksEnd - 1), 0, false, false},
      {"flag page cut short", truncated(flagsEnd - 1), 1, false, false},
      {"height page cut short", truncated(whole.size() - 1), 1, true, false},
      {"link count beyond the blob", withCounts(1, 1, 0x7FFFFFFF), 0, false, false},
      {"flag count beyond the blob", withCounts(0x01000000, 1, 1), 1, false, false},
      {"negative height count", withCounts(1, -5, 1), 1, true, false},
  };
  for (const Case& c : cases) {
    PassField field;
    field.load(c.blob.data(), c.blob.size());
    EXPECT_EQ(field.links().count(), c.links) << c.what;
    EXPECT_EQ(field.hasFlagPage(PageEntryOfPage(0, 0)), c.flags) << c.what;
    // The point (0,0) falls exactly on the first sample, so the height is that sample without any
    // blending.
    EXPECT_EQ(field.heightAt(0, 0, 0), c.heights ? 7.0f : 0.0f) << c.what;
    // Loaded flag pages without clearance pages get their clearance here.
    EXPECT_EQ(field.cellByte(16, 16, 0), c.flags ? 0x0F : 0x00) << c.what;
  }
}

TEST(PassFieldLoad, PagesOutsideTheTableAreSkipped) {
  PfdWriter w;
  w.addFlags(64, 0, 0x11);
  w.addFlags(-65, 3, 0x11);
  w.addFlags(63, -64, 0x22);
  PassField field;
  w.loadInto(field);
  EXPECT_EQ(field.passValueAt(63 * 32, -64 * 32, 0), 2);
  EXPECT_EQ(field.passValueAt(64 * 32, 0, 0), 0);
  EXPECT_EQ(field.passValueAt(0, 0, 0), 0);  // no wrap into the next row
  // With 128 pages to a row, an unchecked page (64,0) would land in the entry of page (-64,1), and
  // that page's first cell is the one read here.
  EXPECT_EQ(field.passValueAt(-64 * 32, 32, 0), 0);
  // The rebuild at the table's corner reads the entries beyond it as absent pages.
  EXPECT_EQ(field.cellByte(63 * 32 + 31, -64 * 32 + 16, 0), 0x01);
}

// Cell (3,3): layer 0 free (2), layer 1 a transition (3).
TEST(PassFieldCounters, BlocksAddAndRemoveByKind) {
  // One change with the value and counter word expected after it. The low byte of the word counts
  // hard blocks, the next four bits walk-only ones, sight-only ones count from 0x1000, and 0x8000
  // stays set for a transition. A hard block gives value 0, otherwise a walk-only one gives 1,
  // otherwise the cell's own 2 or 3 returns.
  struct Step {
    bool on;
    int kind;
    int layer;
    int value;
    std::uint16_t word;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"hard and walk-only together, hard removed first",
       {{true, kBlockHard, 0, 0, 0x0001}, {true, kBlockWalk, 0, 0, 0x0101}, {false, kBlockHard, 0, 1, 0x0100},
        {false, kBlockWalk, 0, 2, 0x0000}}},
      {"walk-only removed first, on a transition",
       {{true, kBlockWalk, 1, 1, 0x8100}, {true, kBlockHard, 1, 0, 0x8101}, {false, kBlockWalk, 1, 0, 0x8001},
        {false, kBlockHard, 1, 3, 0x8000}}},
      {"sight-only shows only in the word",
       {{true, kBlockSight, 0, 2, 0x1000}, {true, kBlockSight, 0, 2, 0x2000}, {false, kBlockSight, 0, 2, 0x1000}}},
      {"removing a block never added changes nothing",
       {{false, kBlockHard, 0, 2, 0x0000}, {false, kBlockWalk, 0, 2, 0x0000}, {true, kBlockWalk, 0, 1, 0x0100}}},
  };
  for (const Case& c : cases) {
    PfdWriter w;
    w.addFlags(0, 0, 0x22).cells[3 * 32 + 3] = 0x32;
    PassField field;
    w.loadInto(field);
    for (const Step& s : c.steps) {
      field.setCellFlags(s.on, s.kind, 3, 3, s.layer, 9);
      EXPECT_EQ(field.passValueAt(3, 3, s.layer), s.value) << c.what;
      EXPECT_EQ(field.passWordAt(3, 3, s.layer), s.word) << c.what;
    }
    // The other layer of the same cell must keep the value from the file, 3 on layer 1 or 2 on
    // layer 0.
    EXPECT_EQ(field.passValueAt(3, 3, 1 - c.steps[0].layer), c.steps[0].layer == 0 ? 3 : 2) << c.what;
  }
}

TEST(PassFieldCounters, ManyFootprintsNeitherWrapNorUnderflow) {
  PfdWriter w;
  w.addFlags(0, 0, 0x22).cells[5] = 0x30;  // cell (5,0): layer 0 blocked in the file
  PassField field;
  w.loadInto(field);
  // Sixteen blocks are one more than the word's four bits can show. The full count must still be
  // kept, since the cell stays blocked after 15 removals and is freed by the sixteenth.
  for (int i = 0; i < 16; ++i) field.setCellFlags(true, kBlockWalk, 1, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(1, 0, 0), 1);
  EXPECT_EQ(field.passWordAt(1, 0, 0), 0x0F00);  // saturated in the word
  // The same for hard blocks: the word stops at 255, yet it takes all 300 removals to free the
  // cell.
  for (int i = 0; i < 300; ++i) field.setCellFlags(true, kBlockHard, 2, 0, 0, 9);
  EXPECT_EQ(field.passWordAt(2, 0, 0), 0x00FF);
  for (int i = 0; i < 299; ++i) field.setCellFlags(false, kBlockHard, 2, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(2, 0, 0), 0);
  field.setCellFlags(false, kBlockHard, 2, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(2, 0, 0), 2);
  for (int i = 0; i < 15; ++i) field.setCellFlags(false, kBlockWalk, 1, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(1, 0, 0), 1);
  field.setCellFlags(false, kBlockWalk, 1, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(1, 0, 0), 2);
  // The file's own block counts as one: removing it frees the cell.
  EXPECT_EQ(field.passWordAt(5, 0, 0), 0x0001);
  field.setCellFlags(false, kBlockHard, 5, 0, 0, 9);
  EXPECT_EQ(field.passValueAt(5, 0, 0), 2);
}

TEST(PassFieldCounters, ChangesMarkThePagesAroundAndFlushRebuildsThem) {
  PfdWriter w;
  // All nine pages are present, so absent neighbours cannot shorten the distances: without page
  // (-1,0), cell (2,20) would have a block three cells away.
  for (int px = -1; px <= 1; ++px)
    for (int py = -1; py <= 1; ++py) w.addFlags(px, py, 0x22);
  PassField field;
  w.loadInto(field);
  field.setCellFlags(true, kBlockSight, 2, 30, 0, 9);  // the byte stays: no mark
  EXPECT_EQ(field.dirtyMark(PageEntryOfPage(0, 0), 0), 0);
  field.setCellFlags(true, kBlockHard, 2, 30, 0, 9);
  for (int px = -1; px <= 1; ++px) {
    for (int py = -1; py <= 1; ++py) {
      const bool marked = px <= 0 && py >= 0;  // cells (2 +- 9, 30 +- 9)
      EXPECT_EQ(field.dirtyMark(PageEntryOfPage(px, py), 0), marked ? 3 : 0) << px << "," << py;
      EXPECT_EQ(field.dirtyMark(PageEntryOfPage(px, py), 1), 0);
    }
  }
  field.flushDirtyCells(kClearanceRadiusFootprint);
  EXPECT_EQ(field.dirtyMark(PageEntryOfPage(0, 0), 0), 0);
  EXPECT_EQ(field.cellByte(2, 30, 0), 0x00);
  // Offset (3,4) from the block at (2,30), so the distance is exactly 5.
  EXPECT_EQ(field.cellByte(5, 34, 0), 0x05);
  EXPECT_EQ(field.cellByte(2, 20, 0), 0x0A);  // cap R + 1 = 10
}

// Random flag pages around a page; the rebuilt clearance against a plain search over
// every cell within R.
TEST(PassFieldClearance, MatchesBruteForceDistance) {
  std::mt19937 rng(54);
  for (int round = 0; round < 6; ++round) {
    // Page (63,-64) is reached in round 5, with neighbours beyond both edges of the table;
    // addFlags still writes them, and the load skips them.
    const int cpx = round % 2 ? 63 : 0, cpy = round % 3 == 2 ? -64 : 0;  // also at the table's corner
    PfdWriter w;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (rng() % 4 == 0) continue;  // absent neighbour
        navtest::BytePage& p = w.addFlags(cpx + dx, cpy + dy, 0);
        // One cell in density, on average, draws a blocking value (0 or 1) and the others draw 2
        // or 3, so the fields range from crowded to nearly open.
        const unsigned density = 2 + rng() % 30;
        for (std::uint8_t& c : p.cells) {
          auto value = [&] { return std::uint8_t(rng() % density == 0 ? rng() % 2 : 2 + rng() % 2); };
          c = std::uint8_t(value() | value() << 4);
        }
      }
    }
    w.addClearance(0, 0, 0, 0x0F);  // stored clearance: no flush at load
    PassField field;
    w.loadInto(field);
    const int entry = PageEntryOfPage(cpx, cpy);
    // The middle page is left out as often as its neighbours, and without flags it has nothing to
    // rebuild.
    if (entry < 0 || !field.hasFlagPage(entry)) continue;
    for (int R : {7, 9, 14}) {
      for (int layer = 0; layer < 2; ++layer) {
        field.rebuildClearance(entry, layer, R);
        for (int j = 0; j < 32; ++j) {
          for (int i = 0; i < 32; ++i) {
            const int cx = cpx * 32 + i, cy = cpy * 32 + j;
            // Starting at (R + 1) squared gives R + 1 when no block is nearer. It also discards
            // the far corners of the square window: for R = 7 a block at offset (7,7) has 98
            // against 64.
            int best = (R + 1) * (R + 1);
            for (int qy = cy - R; qy <= cy + R; ++qy)
              for (int qx = cx - R; qx <= cx + R; ++qx)
                if (field.passValueAt(qx, qy, layer) <= 1)
                  best = std::min(best, (qx - cx) * (qx - cx) + (qy - cy) * (qy - cy));
            // The distance is rounded to the nearest whole cell: a squared distance of 2 gives 1,
            // and 8 gives 3. Ties cannot occur, since the square of a half-integer is never whole.
            // The transition bit is added on top.
            const int expected = (field.passValueAt(cx, cy, layer) == 3 ? 0x80 : 0) |
                                 int(std::nearbyint(std::sqrt(double(best))));
            ASSERT_EQ(field.cellByte(cx, cy, layer), expected)
                << "R " << R << " layer " << layer << " cell " << cx << "," << cy;
          }
        }
      }
    }
  }
}

// Links: id 5 in two records (blocks (0,0) and (1,0)), id 7 on layer 0, id 9 with a
// block far outside the cell range.
PfdWriter LinkFixture() {
  PfdWriter w;
  w.addFlags(0, 0, 0x22);
  CellLink a;
  a.id = 5;
  a.mask[0] = 0x01;  // cell (0,0)
  // The copy brings along id 5 and the first mask row, so this record also covers cell (8,0).
  CellLink b = a;
  b.blockX = 1;
  // A mask has one byte per row and one bit per column of an 8 x 8 block: row 2, bit 7 in block 1
  // is x = 8 + 7 = 15, y = 2.
  b.mask[2] = 0x80;  // cell (15,2)
  CellLink c;
  c.id = 7;
  c.blockY = 1;
  c.mask[1] = 0x03;  // cells (0,9), (1,9)
  CellLink far;
  far.id = 9;
  far.blockX = 30000;
  far.blockY = -30000;
  std::memset(far.mask, 0xFF, 8);
  w.links = {a, b, c, far};
  return w;
}

TEST(PassFieldLinks, SwitchingIsIdempotentAndSharedIdsMoveTogether) {
  PassField field;
  LinkFixture().loadInto(field);
  EXPECT_TRUE(field.updateCellLinks(5, true));
  EXPECT_EQ(field.passValueAt(0, 0, 0), 0);
  EXPECT_EQ(field.passValueAt(15, 2, 0), 0);
  EXPECT_FALSE(field.updateCellLinks(5, true));
  EXPECT_EQ(field.passWordAt(0, 0, 0), 0x0001);  // blocked once
  EXPECT_FALSE(field.updateCellLinks(6, true));  // unknown id
  // The result tells whether a link changed its state, not whether a cell did.
  EXPECT_TRUE(field.updateCellLinks(9, true));   // cells outside the range: nothing else changes
  field.flushDirtyCells(kClearanceRadiusLink);
  EXPECT_EQ(field.cellByte(0, 0, 0), 0x00);
  // Two cells above the block at (15,2).
  EXPECT_EQ(field.cellByte(15, 4, 0), 0x02);

  EXPECT_TRUE(field.updateCellLinks(5, false));
  EXPECT_EQ(field.passValueAt(0, 0, 0), 2);
  EXPECT_EQ(field.passValueAt(15, 2, 0), 2);
  EXPECT_FALSE(field.updateCellLinks(5, false));
  EXPECT_EQ(field.passWordAt(15, 2, 0), 0x0000);
  const CellLinkFind f = field.findCellLink(8);
  EXPECT_FALSE(f.found);
  // An unknown id yields the place where it would be inserted: the ids in order are 5, 5, 7, 9, so
  // 8 belongs at index 3.
  EXPECT_EQ(f.index, 3);
}

TEST(PassFieldLinks, ActiveListSwitchesEveryOtherLinkOff) {
  PassField field;
  LinkFixture().loadInto(field);
  // No link has id 70000; the list may hold unknown ids, and leaving it out in the next call
  // changes nothing.
  const std::uint32_t both[] = {5, 7, 70000};
  EXPECT_TRUE(field.setActiveCellLinks(both, 3));
  EXPECT_EQ(field.passValueAt(0, 0, 0), 0);
  EXPECT_EQ(field.passValueAt(1, 9, 0), 0);
  EXPECT_FALSE(field.setActiveCellLinks(both, 2));
  const std::uint32_t seven[] = {7};
  EXPECT_TRUE(field.setActiveCellLinks(seven, 1));
  EXPECT_EQ(field.passValueAt(0, 0, 0), 2);
  EXPECT_EQ(field.passValueAt(15, 2, 0), 2);
  EXPECT_EQ(field.passValueAt(1, 9, 0), 0);
  // An empty list is valid and switches off what is still on; repeated at the end, it finds
  // nothing to change and returns false.
  EXPECT_TRUE(field.setActiveCellLinks(nullptr, 0));
  EXPECT_EQ(field.passValueAt(1, 9, 0), 2);
  for (const CellLink& l : field.links()) EXPECT_FALSE(l.flags & kCellLinkOn);
  EXPECT_FALSE(field.setActiveCellLinks(nullptr, 0));
}

}  // namespace
