// Processor estimate instructions shared by the math code.
//
// The reciprocal and reciprocal-square-root estimates are the SSE ones (about 12 bits);
// each caller refines them once with a Newton step of its own, so results match what the
// renderer computed everywhere else. Estimates differ between processor makers and
// generations: all that holds everywhere is a relative error of at most 1.5 * 2^-12
// (kEstimateRelativeError), so nothing may depend on their last bits.
//
// Test builds (ORV_ESTIMATE_SWITCH) can replace both estimates, process-wide, by another
// approximation within the same bound, chosen once from the environment variable
// ORV_ESTIMATES:
//   unset, "" or "hardware"  the processor's estimate
//   "exact"                  the correctly rounded value
//   "skewed"                 the exact value raised by 1.375 * 2^-12 (kEstimateSkew), or
//                            lowered by half that where the input's mantissa has an odd
//                            number of bits set, as no processor computes it. As with a
//                            processor's tables, what a Newton step leaves of the error
//                            then differs between inputs, so it does not cancel where a
//                            value is normalised twice.
// Zero, infinite and NaN estimates (zero, denormal, infinite, negative and NaN inputs, and
// reciprocals too small for a normal float) stay the processor's in every mode. Any other
// value of the variable ends the process with a message, so a misspelt mode never runs
// as the hardware one. Release builds have no switch: the helpers are the bare
// instructions.
#pragma once

#include <xmmintrin.h>

#if ORV_ESTIMATE_SWITCH
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace orvmath {

// The largest relative error of either estimate on any x86-64 processor.
inline constexpr float kEstimateRelativeError = 1.5f / 4096.0f;

// The largest relative error of an estimate refined by one Newton step, with the rounding
// of the step's own float operations: an estimate off by e comes out off by 1.5 e^2 + 0.5 e^3
// (reciprocal square root; e^2 for the reciprocal) plus about four roundings of 2^-24.
inline constexpr float kRefinedRelativeError =
    1.5f * kEstimateRelativeError * kEstimateRelativeError + 0.5f * kEstimateRelativeError *
    kEstimateRelativeError * kEstimateRelativeError + 4.0f / 16777216.0f;

#if ORV_ESTIMATE_SWITCH

enum class EstimateMode { Hardware, Exact, Skewed };

// The relative error the skewed mode gives, within kEstimateRelativeError also after the
// result is rounded to float.
inline constexpr double kEstimateSkew = 1.375 / 4096.0;

// The skewed mode's relative error for an input: kEstimateSkew, or -kEstimateSkew / 2 where
// its mantissa has an odd number of bits set (round and random inputs alike take both).
inline double EstimateSkewFor(float x) {
    return (std::popcount(std::bit_cast<std::uint32_t>(x) & 0x7FFFFFu) & 1) ? -kEstimateSkew / 2 : kEstimateSkew;
}

// The mode named by a value of ORV_ESTIMATES; false for an unknown name.
inline bool ParseEstimateMode(const char* text, EstimateMode& mode) {
    if (!text || !*text || std::strcmp(text, "hardware") == 0)
        mode = EstimateMode::Hardware;
    else if (std::strcmp(text, "exact") == 0)
        mode = EstimateMode::Exact;
    else if (std::strcmp(text, "skewed") == 0)
        mode = EstimateMode::Skewed;
    else
        return false;
    return true;
}

inline EstimateMode ReadEstimateMode() {
    const char* text = std::getenv("ORV_ESTIMATES");
    EstimateMode mode = EstimateMode::Hardware;
    if (!ParseEstimateMode(text, mode)) {
        std::fprintf(stderr, "ORV_ESTIMATES=%s: expected hardware, exact or skewed\n", text);
        std::abort();
    }
    return mode;
}

// Read once, on first use, for the whole process.
inline EstimateMode CurrentEstimateMode() {
    static const EstimateMode mode = ReadEstimateMode();
    return mode;
}

// The estimate for x under a mode, from the processor's estimate and the exact value.
inline float ChosenEstimate(EstimateMode mode, float x, float hardware, double exact) {
    if (mode == EstimateMode::Hardware || hardware == 0.0f || !std::isfinite(hardware)) return hardware;
    if (mode == EstimateMode::Exact) return static_cast<float>(exact);
    return static_cast<float>(exact * (1.0 + EstimateSkewFor(x)));
}

inline float RsqrtEstimateIn(EstimateMode mode, float x) {
    const float hardware = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return ChosenEstimate(mode, x, hardware, 1.0 / std::sqrt(static_cast<double>(x)));
}

inline float RcpEstimateIn(EstimateMode mode, float x) {
    const float hardware = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    return ChosenEstimate(mode, x, hardware, 1.0 / static_cast<double>(x));
}

inline float RsqrtEstimate(float x) { return RsqrtEstimateIn(CurrentEstimateMode(), x); }

inline float RcpEstimate(float x) { return RcpEstimateIn(CurrentEstimateMode(), x); }

inline __m128 RcpEstimateLow(__m128 v) {
    return _mm_move_ss(v, _mm_set_ss(RcpEstimate(_mm_cvtss_f32(v))));
}

#else

inline float RsqrtEstimate(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

inline float RcpEstimate(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }

// The estimate of the lowest lane, the other three lanes as they are (rcpss).
inline __m128 RcpEstimateLow(__m128 v) { return _mm_rcp_ss(v); }

#endif

}  // namespace orvmath
