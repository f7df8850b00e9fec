/*
 * Checks how ChunkedBlock searches and reads binary blocks, both well formed and damaged. The
 * bytes come from the chunktest helpers or are spelled out as u32 values: size, chunk count, an id
 * and an offset per table entry, then the data. Opened keeps a copy of the bytes and opens one
 * block on it, so the searches of a case share that block's state and their order matters. Targets
 * are preset before a read, because a read that cannot be served is expected to leave them
 * untouched.
 */
#include "render/chunked/chunked_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/chunked/tests/chunk_writer.h"

namespace {

using chunktest::block;
using chunktest::Bytes;
using chunktest::cat;
using chunktest::Chunk;
using chunktest::put32;
using chunktest::u32s;

// Opens the bytes as one block; the bytes are copied into a block of their exact size so
// that the sanitizers see any read past them.
struct Opened {
  // position points into this vector's storage, so a copied Opened would measure moved() against
  // the wrong buffer.
  std::vector<uint8_t> bytes;
  ChunkedBlock block;
  const uint8_t* position = nullptr;
  explicit Opened(const Bytes& b) : bytes(b) {
    // Has to come before data() is taken: shrinking may reallocate, and position and the block
    // would then point into freed storage.
    bytes.shrink_to_fit();
    position = bytes.data();
    block.open(position, bytes.data() + bytes.size());
  }
  size_t moved() const { return static_cast<size_t>(position - bytes.data()); }
};

// The search results and the values read after each search.
struct Step {
  int32_t id;
  bool found;
  uint32_t value;  // what read gives a value preset to 0xDEAD
};

struct SearchCase {
  const char* name;
  Bytes bytes;
  std::vector<Step> steps;
};

TEST(ChunkedBlockTest, SearchesAndReadsAsTheTableSays) {
  // Entries 0 and 2 share the id 7. The table ends at 8 + 3 x 8 = 32 and the block at 44.
  const Bytes dup = block({{7, u32s({1})}, {3, u32s({2})}, {7, u32s({3})}});
  // A search continues after the last match and wraps, and after a plain read it does not report
  // the same entry twice running: a lone 7 is found, missed, then found again, while the two 7s of
  // dup give 1, 3, 1. In the kept-default case 11 is the next value in chunk 1, so a read that
  // still worked after the failed search would show it.
  const SearchCase cases[] = {
      {"an empty table: 8 bytes, every search fails", block({}),
       {{0, false, 0xDEAD}, {-1, false, 0xDEAD}}},
      {"the last chunk ends at the size: S = 20, one chunk at 16",
       cat({u32s({20, 1, 5, 16}), u32s({44})}),
       {{5, true, 44}}},
      {"one chunk 7 searched three times: found, missed, found",
       block({{1, u32s({10})}, {7, u32s({70})}}),
       {{7, true, 70}, {7, false, 0xDEAD}, {7, true, 70}}},
      {"duplicate ids visited in table order, then wrapping", dup,
       {{7, true, 1}, {7, true, 3}, {7, true, 1}, {3, true, 2}, {7, true, 3}}},
      {"a value read after a failed search keeps its default although the cursor is set",
       block({{1, u32s({10, 11})}}),
       {{1, true, 10}, {2, false, 0xDEAD}}},
      {"negative ids", block({{-3, u32s({5})}, {-1, u32s({6})}}),
       {{-1, true, 6}, {-3, true, 5}}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.moved(), c.bytes.size());
    for (const Step& s : c.steps) {
      EXPECT_EQ(o.block.findChunk(s.id), s.found) << "id " << s.id;
      // Preset anew in each step, so a value left over from the step before cannot pass for a
      // successful read.
      uint32_t v = 0xDEAD;
      o.block.read(v);
      EXPECT_EQ(v, s.value) << "id " << s.id;
    }
  }
}

TEST(ChunkedBlockTest, NullBaseFailsEverySearch) {
  ChunkedBlock b;
  const uint8_t* position = nullptr;
  b.open(position, nullptr);
  EXPECT_EQ(position, nullptr);
  EXPECT_FALSE(b.findChunk(0));
  uint32_t v = 9;
  b.read(v);
  EXPECT_EQ(v, 9u);
  // A block that was never opened has to behave like one opened on null.
  EXPECT_FALSE(ChunkedBlock().findChunk(0));
}

TEST(ChunkedBlockTest, ReadsOfEveryWidthAtAnyPositionAndTrailingData) {
  // Offsets in the chunk: the u8 at 0, the u16 at 1, the float at 3, "ab" at 7, the empty string's
  // terminator at 10 and the bulk bytes at 11 to 16. The reads below follow this order, since each
  // starts where the previous one stopped.
  Bytes data = {0x11};                       // u8
  data.insert(data.end(), {0x34, 0x12});     // u16 at an odd position
  const float f = 1.5f;
  Bytes fb(4);
  std::memcpy(fb.data(), &f, 4);
  data.insert(data.end(), fb.begin(), fb.end());
  data.insert(data.end(), {'a', 'b', 0, 0});  // "ab", then ""
  data.insert(data.end(), {1, 2, 3, 4, 5, 6});  // bulk
  Opened o(block({{0, data}}));
  ASSERT_TRUE(o.block.findChunk(0));
  uint8_t a = 0;
  uint16_t b = 0;
  float c = 0;
  // Preset to "x" so that the empty second string must really be written, not just left alone.
  std::string_view s1 = "x", s2 = "x";
  uint8_t bulk[4] = {};
  o.block.read(a);
  o.block.read(b);
  o.block.read(c);
  o.block.readString(s1);
  o.block.readString(s2);
  o.block.read(bulk, sizeof bulk);
  EXPECT_EQ(a, 0x11);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 1.5f);
  EXPECT_EQ(s1, "ab");
  EXPECT_EQ(s2, "");
  EXPECT_EQ(std::vector<uint8_t>(bulk, bulk + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(o.block.moreInChunk());
  // Of the six bulk bytes 5 and 6 remain; as a little-endian u16 they give 0x0605 and use up the
  // chunk exactly.
  uint16_t tail = 0;
  o.block.read(tail);
  EXPECT_EQ(tail, 0x0605);
  EXPECT_FALSE(o.block.moreInChunk());
}

TEST(ChunkedBlockTest, NestedBlocksMoveTheOuterCursorBySizeWhateverIsRead) {
  const Bytes inner1 = block({{1, u32s({1})}});
  const Bytes inner2 = block({{2, u32s({2, 2})}, {3, u32s({3})}});
  const Bytes inner3 = block({});
  // The inner blocks take 20, 36 and 8 bytes, so the outer cursor has to advance by 64 to reach
  // the 0xBEEF marker.
  const Bytes list = cat({u32s({3}), inner1, inner2, inner3, u32s({0xBEEF})});
  Opened o(block({{10, list}}));
  ASSERT_TRUE(o.block.findChunk(10));
  uint32_t count = 0;
  o.block.read(count);
  ASSERT_EQ(count, 3u);
  const uint8_t* start = o.block.cursor();
  uint32_t got = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkedBlock inner;
    inner.openIn(o.block);
    if (i == 1) {  // reads one chunk partly; the others are not read at all
      ASSERT_TRUE(inner.findChunk(2));
      inner.read(got);
    }
  }
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(static_cast<size_t>(o.block.cursor() - start),
            inner1.size() + inner2.size() + inner3.size());
  uint32_t after = 0;
  o.block.read(after);
  EXPECT_EQ(after, 0xBEEFu);
}

// Damaged blocks: each case is searched for every id in `ids`, reading one u32 after
// each search; the values read and where the outer position ends are compared.
struct DamagedCase {
  const char* name;
  Bytes bytes;
  std::vector<Step> steps;
  size_t moved;  // where open leaves the position
};

TEST(ChunkedBlockTest, DamagedBlocksKeepDefaultsWithoutReadingPastTheEnd) {
  const Bytes good = block({{1, u32s({10})}, {2, u32s({20})}});
  // A bad size or table length makes the search fail; a bad offset leaves the chunk findable but
  // with nothing to read. In the successor case the table ends at 24 and chunk 1 starts at 28 but
  // would end at chunk 2's offset, 24, so it is empty, while chunk 2 runs from 24 to the end and
  // yields 5. The position is expected at the end of the supplied bytes in each case, even where
  // the size field says 64 for 16 bytes.
  const DamagedCase cases[] = {
      {"fewer than 8 bytes", u32s({8}), {{1, false, 0xDEAD}}, 4},
      {"size below 8", cat({u32s({4, 0}), u32s({0})}), {{0, false, 0xDEAD}}, 12},
      {"size past the readable end", u32s({64, 0, 1, 16}), {{1, false, 0xDEAD}}, 16},
      {"a table longer than the block", u32s({16, 2, 1, 16}), {{1, false, 0xDEAD}}, 16},
      {"an offset inside the table", u32s({20, 1, 1, 8, 77}), {{1, true, 0xDEAD}}, 20},
      {"an offset past the block", u32s({20, 1, 1, 24, 77}), {{1, true, 0xDEAD}}, 20},
      {"a successor before its entry: empty, the successor still reads",
       u32s({32, 2, 1, 28, 2, 24, 5, 6}),
       {{1, true, 0xDEAD}, {2, true, 5}},
       32},
      {"a successor past the block", u32s({32, 2, 1, 24, 2, 40, 5, 6}),
       {{1, true, 0xDEAD}, {2, true, 0xDEAD}},
       32},
      {"a chunk shorter than its value", cat({u32s({18, 1, 1, 16}), Bytes{1, 2}}),
       {{1, true, 0xDEAD}},
       18},
      {"the good block", good, {{2, true, 20}, {1, true, 10}}, good.size()},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.moved(), c.moved);
    for (const Step& s : c.steps) {
      EXPECT_EQ(o.block.findChunk(s.id), s.found) << "id " << s.id;
      uint32_t v = 0xDEAD;
      o.block.read(v);
      EXPECT_EQ(v, s.value) << "id " << s.id;
    }
  }
}

TEST(ChunkedBlockTest, AShortReadEndsTheChunkAndKeepsWhatWasRead) {
  // 10 bytes: a u32, then a u32, then 2 bytes that a third u32 does not fit in.
  Opened o(block({{1, cat({u32s({1, 2}), Bytes{9, 9}})}, {2, Bytes{'x', 'y'}}}));
  ASSERT_TRUE(o.block.findChunk(1));
  uint32_t a = 0, b = 0, c = 0xC;
  uint16_t d = 0xD;
  uint8_t e = 0xE;
  std::string_view s = "kept";
  o.block.read(a);
  o.block.read(b);
  o.block.read(c);  // short: ends the chunk
  o.block.read(e);  // would fit, but the chunk has ended
  o.block.readString(s);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 0xCu);
  EXPECT_EQ(e, 0xE);
  EXPECT_EQ(s, "kept");
  // Two bytes of chunk 1 are still unread, yet it counts as over: a short read closes the chunk.
  EXPECT_FALSE(o.block.readable());
  // The next successful search reads again; a string without a terminator ends a chunk.
  ASSERT_TRUE(o.block.findChunk(2));
  o.block.readString(s);
  EXPECT_EQ(s, "kept");
  o.block.read(d);
  EXPECT_EQ(d, 0xD);
  // Found at once although chunk 2 was also the last match, because the failed string read had
  // ended it. 'x' is 0x78 and 'y' is 0x79, which gives 0x7978.
  ASSERT_TRUE(o.block.findChunk(2));
  o.block.read(d);
  EXPECT_EQ(d, 0x7978);
}

TEST(ChunkedBlockTest, ASequenceWithAZeroSizeBlockEnds) {
  const Bytes first = block({{1, u32s({1})}});
  // The middle record has size 0, less than its own 8-byte header. Opening it has to send the
  // outer cursor to the end of the chunk, so the third block is not reached.
  const Bytes records = cat({first, u32s({0, 0}), block({{1, u32s({3})}})});
  Opened o(block({{4, records}}));
  ASSERT_TRUE(o.block.findChunk(4));
  const uint8_t* end = o.block.chunkEnd();
  int opened = 0;
  int loops = 0;
  // The cap turns a cursor that stops advancing into a wrong loop count instead of an endless
  // test.
  while (o.block.moreInChunk() && loops < 10) {
    ++loops;
    ChunkedBlock inner;
    inner.openIn(o.block);
    if (inner.base()) ++opened;
  }
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(o.block.cursor(), end);
}

}  // namespace
