/*
 * Checks how colours are packed into bytes, how the bounded random draw computes its value, and
 * how the byte-compare and sorted-vector helpers behave at their edges. The draw is compared with
 * a second implementation started from the same seed, and the two states are compared after each
 * call, so an error shows at the draw where it begins.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/math/color.h"
#include "core/math/random.h"
#include "core/math/util.h"

namespace {

TEST(Color4f, ArgbKeepsLowByteOfTruncatedChannel) {
    struct Case {
        Color4f c;
        uint32_t argb;
    };
    const Case cases[] = {
        {{1, 0.5f, 0, 1}, 0xFFFF7F00u},       // 0.5 * 255 = 127.5 truncated
        {{2, 0, 0, 1}, 0xFFFE0000u},          // 510 keeps its low byte
        {{0, 0, 1, 0}, 0x000000FFu},
        {{-1.0f / 255, 0, 0, 1}, 0xFFFF0000u},  // -1 -> 0xFF
        {{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}, 0xFF000000u},  // INT_MIN's low byte
    };
    // Packing the floats directly and converting to byte channels first have to wrap alike: for
    // 2.0, 510 is 0x1FE and leaves 0xFE.
    for (const Case& c : cases) {
        EXPECT_EQ(c.c.argb(), c.argb) << std::hex << c.argb;
        EXPECT_EQ(Color4c(c.c).argb(), c.argb);
    }
}

TEST(Color4c, LayoutAndDefaults) {
    Color4c def;
    EXPECT_EQ(def.argb(), 0xFFFFFFFFu);
    Color4c c(0x11, 0x22, 0x33, 0x44);  // r, g, b, a
    uint8_t bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 0x33);  // b
    EXPECT_EQ(bytes[1], 0x22);  // g
    EXPECT_EQ(bytes[2], 0x11);  // r
    EXPECT_EQ(bytes[3], 0x44);  // a
    uint32_t word;
    std::memcpy(&word, &c, 4);
    EXPECT_EQ(word, 0x44112233u);
    EXPECT_EQ(c.argb(), word);
    Color4c d;
    d.set(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(d, c);
    // Three bytes in the same b, g, r order, so byte 0 holds the last argument.
    Color3c c3(1, 2, 3);
    std::memcpy(bytes, &c3, 3);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[2], 1);
}

TEST(Color4f, Constants) {
    EXPECT_EQ(Color4f::WHITE, Color4f(1, 1, 1, 1));
    EXPECT_EQ(Color4f::BLACK, Color4f(0, 0, 0, 1));
    EXPECT_EQ(Color4f::RED, Color4f(1, 0, 0, 1));
    EXPECT_EQ(Color4f::GREEN, Color4f(0, 1, 0, 1));
    EXPECT_EQ(Color4f::BLUE, Color4f(0, 0, 1, 1));
    EXPECT_EQ(Color4f::MAGENTA, Color4f(1, 0, 1, 1));
}

// The draw written out independently: 64-bit arithmetic with explicit masks.
uint64_t ReferenceRandomBelow(uint64_t& state, uint64_t n) {
    const uint64_t M = 0xFFFFFFFFull;
    state = (state * 1664525ull + 1013904223ull) & M;
    uint64_t h = (state + (~(state << 16) & M)) & M;
    h ^= h >> 5;
    h = (h * 9) & M;
    h ^= h >> 13;
    h = (h + (~(h << 9) & M)) & M;
    h ^= h >> 17;
    // floor(h * n / 2^32) by long multiplication on the halves of n.
    uint64_t lo = n & M, hi = n >> 32;
    // Neither product overflows, as h, hi and lo are each below 2^32. For n = 2^32, hi is 1 and lo
    // is 0, which leaves h itself.
    return h * hi + ((h * lo) >> 32);
}

TEST(RandomBelow, MatchesIndependentImplementation) {
    const uint64_t counts[] = {1, 2, 3, 7, 100, 1000003, 0x7FFFFFFF, 0xFFFFFFFFull, 1ull << 32};
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        uint32_t s = seed;
        uint64_t ref = seed;
        for (int i = 0; i < 2000; ++i) {
            uint64_t n = counts[i % (sizeof(counts) / sizeof(counts[0]))];
            uint64_t got = RandomBelow(&s, n);
            EXPECT_EQ(got, ReferenceRandomBelow(ref, n));
            EXPECT_LT(got, n);
            EXPECT_EQ(s, ref);
        }
    }
}

// The count 3 x 2^40 makes the product as large as about 2^73.6, so 64-bit arithmetic would lose
// its top bits.
TEST(RandomBelow, EdgeCounts) {
    uint32_t s = 42;
    EXPECT_EQ(RandomBelow(&s, 1), 0u);
    EXPECT_EQ(s, 42u * 1664525u + 1013904223u);  // the state still advances
    EXPECT_EQ(RandomBelow(&s, 0), 0u);
    // Above 2^32 the result still stays below the count.
    for (int i = 0; i < 100; ++i) EXPECT_LT(RandomBelow(&s, 3ull << 40), 3ull << 40);
}

TEST(SmallHelpers, EqualBytes) {
    unsigned char a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
    EXPECT_TRUE(Equal16(a, b));
    EXPECT_TRUE(Equal8(a, b));
    // Index 15 is the last byte Equal16 compares and lies beyond Equal8's range, which ends at
    // index 7.
    b[15] = 1;
    EXPECT_FALSE(Equal16(a, b));
    EXPECT_TRUE(Equal8(a, b));
    b[7] = 1;
    EXPECT_FALSE(Equal8(a, b));
}

TEST(SmallHelpers, SortedPairMapAt) {
    std::vector<std::pair<int, int>> map;
    int& v = sorted_pair_map_at(map, 5);
    EXPECT_EQ(v, 0);
    v = 50;
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(&sorted_pair_map_at(map, 5), &map[0].second);  // found, not inserted again
    EXPECT_EQ(map.size(), 1u);
    // Keys arrive as 5, 9, 1, 7, which inserts at the end, the front and the middle. An insertion
    // can move the vector's storage, so v must not be used from here on.
    sorted_pair_map_at(map, 9) = 90;
    sorted_pair_map_at(map, 1) = 10;
    sorted_pair_map_at(map, 7) = 70;
    std::vector<std::pair<int, int>> want = {{1, 10}, {5, 50}, {7, 70}, {9, 90}};
    EXPECT_EQ(map, want);
}

}  // namespace
