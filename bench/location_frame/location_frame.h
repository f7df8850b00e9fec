// What the location frame benchmark and the client it starts agree on: the client area,
// the frames a variant is measured in a round, and the variants by name.
#pragma once

namespace location_frame {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kFramesPerRound = 3;
enum Variant { kShaded, kNoShadows, kWholeBlur, kFixedFunction, kFixedPixels, kNoWater, kVariantCount };
inline constexpr const char* kVariants[kVariantCount] = {"shaded",       "no_shadows",   "whole_blur",
                                                         "fixed_function", "fixed_pixels", "no_water"};

}  // namespace location_frame
