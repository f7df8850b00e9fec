// Matrix product and inverse, frustum sphere and box tests: the library's SIMD and
// corner-select versions against plain scalar references in the same run. The counter
// per_op is the time of one operation (printed with its SI prefix, e.g. 13.7ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/math/matrix.h"
#include "render/geometry/frustum.h"

namespace {

// Must stay a power of two, because BM_MatrixMultiply wraps its neighbour index by masking with
// kMatrices - 1.
constexpr int kMatrices = 4096;   // stays in cache: measures the arithmetic
constexpr int kObjects = 100000;  // culling candidates per pass

// Built once on first use from a fixed seed, so the library versions and the scalar references
// work on identical inputs.
const std::vector<Mat4f>& Matrices() {
    static const std::vector<Mat4f> m = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1, 1);
        std::vector<Mat4f> v(kMatrices);
        for (Mat4f& x : v) {
            for (auto& row : x.m)
                for (float& f : row) f = d(rng);
            // The random entries lie in -1 .. 1, so this moves the diagonal to 2 .. 4 and makes a
            // nearly singular matrix unlikely; the inverse benchmarks divide by the determinant.
            for (int i = 0; i < 4; ++i) x.m[i][i] += 3;
        }
        return v;
    }();
    return m;
}

// out = b x a with a plain triple loop.
void ScalarMultiply(Mat4f& out, const Mat4f& a, const Mat4f& b) {
    // The product is gathered in a local, so out may be the same object as a or b.
    Mat4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += b.m[i][k] * a.m[k][j];
            r.m[i][j] = s;
        }
    out = r;
}

// Adjugate over the determinant with a true division.
void ScalarInverse(const Mat4f& src, Mat4f& dst) {
    // Reads the matrix as 16 consecutive floats, row by row: m[4 * row + column].
    const float* m = &src.m[0][0];
    // All sixteen cofactors are finished here before dst is written, so src and dst may be the
    // same matrix. They are stored already transposed: inv[4], row 1 column 0, is the cofactor of
    // m[1], row 0 column 1.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expansion along the first row of the source. Its cofactors sit in the first column of inv
    // because of the transposition, hence the indices 0, 4, 8 and 12.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The source must be invertible: a determinant of zero gives an infinite factor, and no test
    // is made for it.
    float r = 1.0f / det;
    float* d = &dst.m[0][0];
    for (int i = 0; i < 16; ++i) d[i] = inv[i] * r;
}

// The rate flag multiplies the count by the iterations and divides by the elapsed time; kInvert
// turns that into seconds per operation. With 4096 operations in an iteration of 40.96 us, per_op
// reads 10 ns.
void SetNsPerOp(benchmark::State& state, int64_t opsPerIteration) {
    state.counters["per_op"] = benchmark::Counter(
        double(opsPerIteration), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * opsPerIteration);
}

// The routine is a template argument rather than a run-time pointer, so the compiler knows the
// callee and may inline it; both versions share the same loop.
template <void (*Multiply)(Mat4f&, const Mat4f&, const Mat4f&)>
void BM_MatrixMultiply(benchmark::State& state) {
    const auto& m = Matrices();
    std::vector<Mat4f> out(kMatrices);
    for (auto _ : state) {
        // Each matrix is paired with its successor, and the last one with the first: (4095 + 1) &
        // 4095 is 0.
        for (int i = 0; i < kMatrices; ++i) Multiply(out[i], m[i], m[(i + 1) & (kMatrices - 1)]);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // results as read; otherwise it could drop the stores and the work behind them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetNsPerOp(state, kMatrices);
}

// Gives the library inverse the exact signature that the template parameter of BM_MatrixInverse
// demands.
void SimdInverse(const Mat4f& s, Mat4f& d) { Mat4f::inverse(s, d); }

template <void (*Inverse)(const Mat4f&, Mat4f&)>
void BM_MatrixInverse(benchmark::State& state) {
    const auto& m = Matrices();
    std::vector<Mat4f> out(kMatrices);
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) Inverse(m[i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetNsPerOp(state, kMatrices);
}

BENCHMARK(BM_MatrixMultiply<Mat4f::multiply>)->Name("MatrixMultiply/simd");
BENCHMARK(BM_MatrixMultiply<ScalarMultiply>)->Name("MatrixMultiply/scalar_reference");
BENCHMARK(BM_MatrixInverse<SimdInverse>)->Name("MatrixInverse/simd_rcp_estimate");
BENCHMARK(BM_MatrixInverse<ScalarInverse>)->Name("MatrixInverse/scalar_reference");

// A camera in a field of objects: roughly a fifth of them in view.
struct Scene {
    Mat4f viewProj, inverse;
    // Storage for the corners that the frustum refers to. A copied Scene would have a frustum
    // still referring to the corners of the original, so keep it where it was built.
    Vect3f corners[8];
    Frustum frustum;
    std::vector<BoundingSphere> spheres;
    std::vector<Aabb> boxes;

    Scene() {
        Mat4f view, proj;
        view.lookAt(Vect3f(0.3f, -0.2f, -1), Vect3f::J, Vect3f(0, 5, 0));
        // Half the vertical view angle is 0.5 radian, so h is about 1.83; the division by the
        // aspect ratio 1.5 below gives about 1.22 horizontally.
        float h = 1.0f / std::tan(0.5f), zn = 1, zf = 200;
        proj.m[0][0] = h / 1.5f;
        proj.m[1][1] = h;
        // For a row vector looking down -z, these terms map depth to 0 .. 1: z = -1 gives 0, and z
        // = -200 gives 200 with w = 200, hence 1.
        proj.m[2][2] = zf / (zn - zf);
        proj.m[2][3] = -1;
        proj.m[3][2] = zn * zf / (zn - zf);
        UpdateViewProjection(view, proj, viewProj, inverse);
        frustum.corners = corners;
        Frustum::fromMatrix(viewProj, frustum, inverse);
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> x(-250, 250), y(-20, 30), r(0.2f, 6);
        for (int i = 0; i < kObjects; ++i) {
            // Compare visible counts only within one build: the order in which these arguments
            // draw from the generator is left to the compiler, so the layout may differ elsewhere.
            Vect3f c(x(rng), y(rng), x(rng));
            float s = r(rng);
            spheres.push_back({c, s});
            // The box is not inscribed in the sphere: for s = 2 the half extents are 2, 1 and 1.6,
            // a half diagonal of about 2.75. Sphere and box counts therefore need not agree.
            Vect3f e(s, s * 0.5f, s * 0.8f);
            boxes.push_back({c - e, c + e});
        }
    }
};

// The benchmarks call this before their timed loops, so building the objects is not measured.
const Scene& TheScene() {
    static const Scene s;
    return s;
}

// Reference: every plane against the centre, no bounding-sphere rejection.
bool ScalarSphereCulled(const Frustum& f, const BoundingSphere& s) {
    // The planes face outwards, so a positive distance is outside. With radius 2, a centre 3 units
    // out is culled and one 1 unit out is kept.
    for (const Vec4f& p : f.planes)
        if (p.x * s.centre.x + p.y * s.centre.y + p.z * s.centre.z + p.w > s.radius) return true;
    return false;
}

// Reference: all eight corners against every plane.
bool ScalarBoxCulled(const Frustum& f, const Aabb& b) {
    Vect3f c[8];
    Aabb::corners(c, b);
    for (const Vec4f& p : f.planes) {
        // A box is culled only when all its corners lie beyond the same plane. One whose corners
        // are outside different planes is kept, even if it misses the view, and a corner exactly
        // on a plane counts as inside.
        bool allOut = true;
        for (const Vect3f& k : c) allOut = allOut && PlaneDistance(p, k) > 0;
        if (allOut) return true;
    }
    return false;
}

void BM_SphereTest(benchmark::State& state) {
    const Scene& s = TheScene();
    int64_t visible = 0;
    for (auto _ : state) {
        // Reset on each iteration, so the counter reports one pass over the objects and not a
        // total that grows with the iteration count.
        visible = 0;
        // The test returns true for a culled object, hence the negation.
        for (const BoundingSphere& b : s.spheres) visible += !s.frustum.testSphere(b);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible);
    SetNsPerOp(state, kObjects);
}

void BM_SphereTestScalar(benchmark::State& state) {
    const Scene& s = TheScene();
    int64_t visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (const BoundingSphere& b : s.spheres) visible += !ScalarSphereCulled(s.frustum, b);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible);
    SetNsPerOp(state, kObjects);
}

void BM_BoxTest(benchmark::State& state) {
    const Scene& s = TheScene();
    // The registered Arg, 0 or 1, picks the exact flag; it is read once, outside the timed loop.
    const bool exact = state.range(0) != 0;
    int64_t visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (const Aabb& b : s.boxes) visible += !s.frustum.testBox(b, exact);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible);
    SetNsPerOp(state, kObjects);
}

void BM_BoxTestScalar(benchmark::State& state) {
    const Scene& s = TheScene();
    int64_t visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (const Aabb& b : s.boxes) visible += !ScalarBoxCulled(s.frustum, b);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible);
    SetNsPerOp(state, kObjects);
}

BENCHMARK(BM_SphereTest)->Name("FrustumSphere/bounding_sphere_then_planes");
BENCHMARK(BM_SphereTestScalar)->Name("FrustumSphere/scalar_reference_planes_only");
BENCHMARK(BM_BoxTest)->Name("FrustumBox/corner_select")->Arg(0);
BENCHMARK(BM_BoxTest)->Name("FrustumBox/corner_select_exact")->Arg(1);
BENCHMARK(BM_BoxTestScalar)->Name("FrustumBox/scalar_reference_eight_corners");

}  // namespace

BENCHMARK_MAIN();
