// Colours: four floats (r, g, b, a) and the packed byte forms stored b, g, r (, a).
#pragma once

#include <cstdint>

#include "core/math/float_math.h"

struct Color4f {
    float r = 0, g = 0, b = 0, a = 0;

    constexpr Color4f() = default;
    constexpr Color4f(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    friend constexpr bool operator==(const Color4f&, const Color4f&) = default;

    // 0xAARRGGBB; each byte is the low 8 bits of the channel times 255 truncated towards
    // zero, without clamping (1.0 gives 255, 0.5 gives 127, 2.0 gives 254).
    uint32_t argb() const;

    static const Color4f WHITE;
    static const Color4f BLACK;
    static const Color4f RED;
    static const Color4f GREEN;
    static const Color4f BLUE;
    static const Color4f MAGENTA;
};

inline constexpr Color4f Color4f::WHITE{1, 1, 1, 1};
inline constexpr Color4f Color4f::BLACK{0, 0, 0, 1};
inline constexpr Color4f Color4f::RED{1, 0, 0, 1};
inline constexpr Color4f Color4f::GREEN{0, 1, 0, 1};
inline constexpr Color4f Color4f::BLUE{0, 0, 1, 1};
inline constexpr Color4f Color4f::MAGENTA{1, 0, 1, 1};

// The low 8 bits of x truncated towards zero (a NaN or out-of-range value gives 0, the low
// byte of the x86 INT_MIN result).
inline uint8_t FloatToByteBits(float x) { return static_cast<uint8_t>(FloatToIntTrunc(x) & 0xFF); }

// Bytes b, g, r, a in memory: read as a little-endian 32-bit word it is 0xAARRGGBB.
struct Color4c {
    uint8_t b = 255, g = 255, r = 255, a = 255;

    constexpr Color4c() = default;
    constexpr Color4c(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : b(b_), g(g_), r(r_), a(a_) {}
    // Channel by channel: each float times 255, truncated, low byte kept.
    explicit Color4c(const Color4f& c)
        : b(FloatToByteBits(c.b * 255.0f)),
          g(FloatToByteBits(c.g * 255.0f)),
          r(FloatToByteBits(c.r * 255.0f)),
          a(FloatToByteBits(c.a * 255.0f)) {}
    friend constexpr bool operator==(const Color4c&, const Color4c&) = default;

    void set(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) { b = b_, g = g_, r = r_, a = a_; }

    constexpr uint32_t argb() const {
        return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
};

// Bytes b, g, r in memory.
struct Color3c {
    uint8_t b = 0, g = 0, r = 0;

    constexpr Color3c() = default;
    constexpr Color3c(uint8_t r_, uint8_t g_, uint8_t b_) : b(b_), g(g_), r(r_) {}
    friend constexpr bool operator==(const Color3c&, const Color3c&) = default;
};

static_assert(sizeof(Color4c) == 4 && sizeof(Color3c) == 3);
