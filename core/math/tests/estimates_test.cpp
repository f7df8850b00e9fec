#include "core/math/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/math/float_math.h"
#include "core/math/tests/special_floats.h"

namespace {

using math_test::kInf;
using math_test::kNaN;

// Every 64th float of each binade from 2^-40 to 2^40, both ends of each binade included.
std::vector<float> SweptInputs() {
    std::vector<float> out;
    for (int e = -40; e <= 40; ++e)
        for (int m = 0; m <= 1 << 17; m += 64) out.push_back(std::ldexp(1.0f + float(m) / float(1 << 17), e));
    return out;
}

double RelativeError(double got, double want) { return std::fabs(got / want - 1.0); }

// Whichever estimates the process runs with (the processor's, or the ones ORV_ESTIMATES
// chose in a test build), both keep the bound every caller relies on, and one Newton step
// brings them within the refined bound.
TEST(Estimates, KeepTheirBoundAndRefineWithinTheirs) {
    double worst[4] = {};
    for (float x : SweptInputs()) {
        const double rsqrt = 1.0 / std::sqrt(double(x)), rcp = 1.0 / double(x);
        const float r = orvmath::RsqrtEstimate(x), c = orvmath::RcpEstimate(x);
        const double errors[4] = {RelativeError(r, rsqrt), RelativeError(c, rcp),
                                  RelativeError(FloatRsqrt(x), rsqrt),
                                  RelativeError(c + c - x * (c * c), rcp)};
        for (int k = 0; k < 4; ++k) worst[k] = std::fmax(worst[k], errors[k]);
    }
    EXPECT_LE(worst[0], orvmath::kEstimateRelativeError) << "reciprocal square root";
    EXPECT_LE(worst[1], orvmath::kEstimateRelativeError) << "reciprocal";
    EXPECT_LE(worst[2], orvmath::kRefinedRelativeError) << "refined reciprocal square root";
    EXPECT_LE(worst[3], orvmath::kRefinedRelativeError) << "refined reciprocal";
}

#if ORV_ESTIMATE_SWITCH

using orvmath::EstimateMode;

TEST(EstimateSwitch, ModesAreNamedOrRefused) {
    struct Case {
        const char* text;
        bool known;
        EstimateMode mode;
    } cases[] = {
        {nullptr, true, EstimateMode::Hardware}, {"", true, EstimateMode::Hardware},
        {"hardware", true, EstimateMode::Hardware}, {"exact", true, EstimateMode::Exact},
        {"skewed", true, EstimateMode::Skewed}, {"Exact", false, EstimateMode::Hardware},
        {"skew", false, EstimateMode::Hardware}, {"exact ", false, EstimateMode::Hardware},
    };
    for (const Case& c : cases) {
        EstimateMode mode = EstimateMode::Hardware;
        EXPECT_EQ(orvmath::ParseEstimateMode(c.text, mode), c.known) << (c.text ? c.text : "unset");
        if (c.known) EXPECT_EQ(mode, c.mode) << (c.text ? c.text : "unset");
    }
}

TEST(EstimateSwitch, AMisspeltModeEndsTheProcess) {
    EXPECT_DEATH(
        {
            setenv("ORV_ESTIMATES", "fast", 1);
            orvmath::ReadEstimateMode();
        },
        "ORV_ESTIMATES=fast: expected hardware, exact or skewed");
}

// Exact is the correctly rounded value; skewed lies off it by the skew, up or by half of
// it down as the input's mantissa has it, and so differs from it for every input; both
// stay within the processors' bound.
TEST(EstimateSwitch, ExactAndSkewedStayWithinTheBoundAndApart) {
    const double ulp = 1.0 / (1 << 23);
    int down = 0, up = 0;
    for (float x : SweptInputs()) {
        const double skew = orvmath::EstimateSkewFor(x);
        (skew < 0 ? down : up) += 1;
        const double rsqrt = 1.0 / std::sqrt(double(x)), rcp = 1.0 / double(x);
        const float exactR = orvmath::RsqrtEstimateIn(EstimateMode::Exact, x);
        const float exactC = orvmath::RcpEstimateIn(EstimateMode::Exact, x);
        ASSERT_EQ(exactR, float(rsqrt)) << x;
        ASSERT_EQ(exactC, float(rcp)) << x;
        const double r = orvmath::RsqrtEstimateIn(EstimateMode::Skewed, x) / rsqrt - 1.0;
        const double c = orvmath::RcpEstimateIn(EstimateMode::Skewed, x) / rcp - 1.0;
        ASSERT_NEAR(r, skew, ulp) << x;
        ASSERT_NEAR(c, skew, ulp) << x;
        ASSERT_LE(r, orvmath::kEstimateRelativeError) << x;
        ASSERT_LE(c, orvmath::kEstimateRelativeError) << x;
    }
    EXPECT_GT(down, 0);
    EXPECT_GT(up, 0);
    EXPECT_EQ(orvmath::EstimateSkewFor(1.0f), orvmath::kEstimateSkew) << "a power of two is raised";
    EXPECT_EQ(orvmath::EstimateSkewFor(1.5f), -orvmath::kEstimateSkew / 2);
}

// Where the processor's estimate is zero, infinite or NaN, every mode gives that estimate:
// the special inputs behave alike whatever the mode.
TEST(EstimateSwitch, SpecialInputsKeepTheProcessorsEstimate) {
    const float denormal = std::numeric_limits<float>::denorm_min() * 5.0f;
    const float inputs[] = {0.0f, -0.0f, -4.0f, kInf, -kInf, kNaN, denormal, -denormal, 3e38f, -3e38f};
    for (EstimateMode mode : {EstimateMode::Exact, EstimateMode::Skewed}) {
        for (float x : inputs) {
            const float hardwareR = orvmath::RsqrtEstimateIn(EstimateMode::Hardware, x);
            const float hardwareC = orvmath::RcpEstimateIn(EstimateMode::Hardware, x);
            const float r = orvmath::RsqrtEstimateIn(mode, x), c = orvmath::RcpEstimateIn(mode, x);
            if (hardwareR == 0.0f || !std::isfinite(hardwareR))
                EXPECT_TRUE(r == hardwareR || (std::isnan(r) && std::isnan(hardwareR))) << x << " " << r;
            if (hardwareC == 0.0f || !std::isfinite(hardwareC))
                EXPECT_TRUE(c == hardwareC || (std::isnan(c) && std::isnan(hardwareC))) << x << " " << c;
        }
        EXPECT_EQ(orvmath::RsqrtEstimateIn(mode, 0.0f), kInf);
        EXPECT_EQ(orvmath::RsqrtEstimateIn(mode, kInf), 0.0f);
        EXPECT_TRUE(std::isnan(orvmath::RsqrtEstimateIn(mode, -4.0f)));
        EXPECT_EQ(orvmath::RcpEstimateIn(mode, -0.0f), -kInf);
        EXPECT_EQ(orvmath::RcpEstimateIn(mode, kInf), 0.0f);
    }
}

#endif

}  // namespace
