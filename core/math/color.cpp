/*
 * Packs a float colour into one word, converting each channel independently.
 */
#include "core/math/color.h"

uint32_t Color4f::argb() const {
    return uint32_t(FloatToByteBits(a * 255.0f)) << 24 | uint32_t(FloatToByteBits(r * 255.0f)) << 16 |
           uint32_t(FloatToByteBits(g * 255.0f)) << 8 | uint32_t(FloatToByteBits(b * 255.0f));
}
