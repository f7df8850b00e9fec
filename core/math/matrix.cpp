/*
 * Builds, multiplies, inverts and applies row-vector matrices, using SSE for the 4x4 products and
 * the inverse. A product is formed row by row: each row of the left factor goes through RowTimes,
 * the same step that transforms a single four-component vector. UpdateViewProjection chains the
 * product and the inverse to derive both camera matrices. The 3x3 part can be lifted out of the
 * wider matrices and made orthonormal, which the quaternion conversion depends on.
 */
#include "core/math/matrix.h"

#include <xmmintrin.h>

#include <cstring>

#include "core/math/simd.h"

namespace {

inline __m128 LoadRow(const Mat4f& a, int i) { return _mm_loadu_ps(a.m[i]); }

// v x a as the sum of a's rows scaled by v's broadcast components.
inline __m128 RowTimes(__m128 x, __m128 y, __m128 z, __m128 w, const __m128 r[4]) {
    __m128 s = _mm_mul_ps(x, r[0]);
    s = _mm_add_ps(s, _mm_mul_ps(y, r[1]));
    s = _mm_add_ps(s, _mm_mul_ps(z, r[2]));
    return _mm_add_ps(s, _mm_mul_ps(w, r[3]));
}

}  // namespace

void Mat4f::setUniform(float s) {
    *this = Mat4f{};
    // The corner entry is scaled too, so transformPoint divides the scale out again: with s = 2
    // the point (1, 2, 3) becomes (2, 4, 6) with w = 2, and returns as (1, 2, 3). Use setScale to
    // resize points.
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = s;
}

void Mat4f::setScale(const Vect3f& s) {
    *this = Mat4f{};
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
    m[3][3] = 1.0f;
}

void Mat4f::fromMatrix3(const Matrix3& r) {
    *this = Mat4f{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r.m[i][j];
    m[3][3] = 1.0f;
}

void Mat4f::lookAt(const Vect3f& dir, const Vect3f& up, const Vect3f& eye) {
    // z points backwards, against dir, so what lies ahead of the eye has negative z in view space.
    Vect3f z = dir.normalize().negate();
    Vect3f x = up.cross(z);
    // The test comes before x is normalised, because a near-zero cross product has no usable
    // direction. The 0.7 limit picks a world axis well away from z: if |z.x| is at least 0.7,
    // |z.y| can be at most about 0.71. For dir (0, -1, 0) and up (0, 1, 0), z is (0, 1, 0) and x
    // becomes (0, 0, 1).
    if (x.nearlyEqual(Vect3f::ZERO)) {
        // up is parallel to the direction: take another axis.
        if (std::fabs(z.x) < 0.7f)
            x = Vect3f(1, 0, 0).cross(z);
        else
            x = Vect3f(0, 1, 0).cross(z);
    }
    x = x.normalize();
    // z and x are already perpendicular unit vectors, so y needs no normalising.
    Vect3f y = z.cross(x);
    // The axes go into the columns, so that p x M takes the dot product of p with each axis. The
    // last row then moves eye to the origin.
    m[0][0] = x.x, m[0][1] = y.x, m[0][2] = z.x, m[0][3] = 0.0f;
    m[1][0] = x.y, m[1][1] = y.y, m[1][2] = z.y, m[1][3] = 0.0f;
    m[2][0] = x.z, m[2][1] = y.z, m[2][2] = z.z, m[2][3] = 0.0f;
    m[3][0] = -x.dot(eye), m[3][1] = -y.dot(eye), m[3][2] = -z.dot(eye), m[3][3] = 1.0f;
}

Mat4f Mat4f::transpose() const {
    Mat4f t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t.m[i][j] = m[j][i];
    return t;
}

Vect3f Mat4f::transformPoint(const Vect3f& p) const {
    float r[4];
    for (int j = 0; j < 4; ++j) r[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + m[3][j];
    // Only an exact 0 is replaced, which keeps the division finite for ordinary values: a
    // coordinate of 2 becomes about 2000000. Small or negative w values are used as they are.
    float w = r[3] == 0.0f ? 0.000001f : r[3];
    return {r[0] / w, r[1] / w, r[2] / w};
}

void Mat4f::multiply(Mat4f& out, const Mat4f& a, const Mat4f& b) {
    const __m128 ar[4] = {LoadRow(a, 0), LoadRow(a, 1), LoadRow(a, 2), LoadRow(a, 3)};
    __m128 res[4];
    for (int i = 0; i < 4; ++i) {
        const float* br = b.m[i];
        // Row i of the result is row i of b times a, which is why b acts on a point first.
        res[i] = RowTimes(_mm_set1_ps(br[0]), _mm_set1_ps(br[1]), _mm_set1_ps(br[2]), _mm_set1_ps(br[3]), ar);
    }
    // Stored only after every row of both inputs has been used; writing inside the loop above
    // would corrupt the input when out is a or b.
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(out.m[i], res[i]);
}

void Mat4f::transformVec4(Vec4f& out, const Mat4f& m, const Vec4f& v) {
    const __m128 r[4] = {LoadRow(m, 0), LoadRow(m, 1), LoadRow(m, 2), LoadRow(m, 3)};
    __m128 s = RowTimes(_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z), _mm_set1_ps(v.w), r);
    float o[4];
    _mm_storeu_ps(o, s);
    out.set(o[0], o[1], o[2], o[3]);
}

void Mat4f::transformColumn(Vec4f& out, const Vec4f& v, const Mat4f& m) {
    // Collected in a local array so that out may be the same object as v.
    float o[4];
    for (int i = 0; i < 4; ++i) o[i] = m.m[i][0] * v.x + m.m[i][1] * v.y + m.m[i][2] * v.z + m.m[i][3] * v.w;
    out.set(o[0], o[1], o[2], o[3]);
}

// Cofactor inverse four lanes at a time. The source is read transposed (rows of the
// transpose in row0..row3, with rows 1 and 3 pair-swapped), so that each minorK collects
// the cofactors of row K of the transpose, which form row K of the adjugate.
Mat4f& Mat4f::inverse(const Mat4f& src, Mat4f& dst) {
    const float* s = &src.m[0][0];
    __m128 minor0, minor1, minor2, minor3;
    __m128 row0, row1, row2, row3;
    __m128 det, tmp1;

    tmp1 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s)),
                        reinterpret_cast<const __m64*>(s + 4));
    row1 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s + 8)),
                        reinterpret_cast<const __m64*>(s + 12));
    // The shuffles gather columns of the source: row0 holds s[0], s[4], s[8], s[12], while row1
    // holds s[9], s[13], s[1], s[5], its halves exchanged.
    row0 = _mm_shuffle_ps(tmp1, row1, 0x88);
    row1 = _mm_shuffle_ps(row1, tmp1, 0xDD);
    tmp1 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s + 2)),
                        reinterpret_cast<const __m64*>(s + 6));
    row3 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s + 10)),
                        reinterpret_cast<const __m64*>(s + 14));
    row2 = _mm_shuffle_ps(tmp1, row3, 0x88);
    row3 = _mm_shuffle_ps(row3, tmp1, 0xDD);

    // Each block below multiplies two rows, then uses the product in two lane orders whose
    // difference gives 2x2 determinants. Here lane 0 of minor0 becomes s[9] * (s[14] * s[7] - s[6]
    // * s[15]). 0xB1 swaps neighbouring lanes and 0x4E swaps the two halves.
    tmp1 = _mm_mul_ps(row2, row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor0 = _mm_mul_ps(row1, tmp1);
    minor1 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(_mm_mul_ps(row1, tmp1), minor0);
    minor1 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor1);
    // row0 is not half-swapped as row1 is, so terms built on it land two lanes off; this lines
    // them up with the terms added later.
    minor1 = _mm_shuffle_ps(minor1, minor1, 0x4E);

    tmp1 = _mm_mul_ps(row1, row2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor0 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor0);
    minor3 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(minor0, _mm_mul_ps(row3, tmp1));
    minor3 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor3);
    minor3 = _mm_shuffle_ps(minor3, minor3, 0x4E);

    tmp1 = _mm_mul_ps(_mm_shuffle_ps(row1, row1, 0x4E), row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    // row2 stays half-swapped from here on. The remaining blocks depend on that, and the two above
    // on the earlier order, so they cannot be rearranged freely.
    row2 = _mm_shuffle_ps(row2, row2, 0x4E);
    minor0 = _mm_add_ps(_mm_mul_ps(row2, tmp1), minor0);
    minor2 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(minor0, _mm_mul_ps(row2, tmp1));
    minor2 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor2);
    minor2 = _mm_shuffle_ps(minor2, minor2, 0x4E);

    tmp1 = _mm_mul_ps(row0, row1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor2 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor2);
    minor3 = _mm_sub_ps(_mm_mul_ps(row2, tmp1), minor3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor2 = _mm_sub_ps(_mm_mul_ps(row3, tmp1), minor2);
    minor3 = _mm_sub_ps(minor3, _mm_mul_ps(row2, tmp1));

    tmp1 = _mm_mul_ps(row0, row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor1 = _mm_sub_ps(minor1, _mm_mul_ps(row2, tmp1));
    minor2 = _mm_add_ps(_mm_mul_ps(row1, tmp1), minor2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor1 = _mm_add_ps(_mm_mul_ps(row2, tmp1), minor1);
    minor2 = _mm_sub_ps(minor2, _mm_mul_ps(row1, tmp1));

    tmp1 = _mm_mul_ps(row0, row2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor1 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor1);
    minor3 = _mm_sub_ps(minor3, _mm_mul_ps(row1, tmp1));
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor1 = _mm_sub_ps(minor1, _mm_mul_ps(row3, tmp1));
    minor3 = _mm_add_ps(_mm_mul_ps(row1, tmp1), minor3);

    // Determinant, then 1/det from the estimate r refined as 2r - det*r^2.
    det = _mm_mul_ps(row0, minor0);
    // Expansion along the source's first column: the two folds add the four products of row0 and
    // minor0 into lane 0.
    det = _mm_add_ps(_mm_shuffle_ps(det, det, 0x4E), det);
    det = _mm_add_ss(_mm_shuffle_ps(det, det, 0xB1), det);
    tmp1 = orvmath::RcpEstimateLow(det);
    det = _mm_sub_ss(_mm_add_ss(tmp1, tmp1), _mm_mul_ss(det, _mm_mul_ss(tmp1, tmp1)));
    // Only lane 0 was refined, so it is copied to all four before scaling the rows.
    det = _mm_shuffle_ps(det, det, 0x00);

    // The source was read completely at the top, so writing over it here is harmless when dst is
    // src.
    _mm_storeu_ps(dst.m[0], _mm_mul_ps(det, minor0));
    _mm_storeu_ps(dst.m[1], _mm_mul_ps(det, minor1));
    _mm_storeu_ps(dst.m[2], _mm_mul_ps(det, minor2));
    _mm_storeu_ps(dst.m[3], _mm_mul_ps(det, minor3));
    return dst;
}

namespace {

// The upper-left 3x3 of a matrix whose rows hold four floats, as it is or transposed.
template <class M>
void CopyUpperLeft(float (&dst)[3][3], const M& src, bool transpose) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dst[i][j] = transpose ? src.m[j][i] : src.m[i][j];
}

}  // namespace

void Matrix3::copy(const Mat4f& src) { CopyUpperLeft(m, src, false); }
void Matrix3::copy(const Matrix34& src) { CopyUpperLeft(m, src, false); }
void Matrix3::transposeFrom(const Mat4f& src) { CopyUpperLeft(m, src, true); }
void Matrix3::transposeFrom(const Matrix34& src) { CopyUpperLeft(m, src, true); }

void Matrix3::orthonormalize() {
    Vect3f r0 = row(0);
    Vect3f r2 = row(2);
    Vect3f n0 = r0.normalize();
    // The old row 1 is never read, so a mirrored input loses its reflection: rows (1,0,0),
    // (0,-1,0), (0,0,1) give row 1 as (0,1,0). Rows 0 and 2 must not be parallel, or the cross
    // product vanishes.
    Vect3f n1 = r2.cross(r0).normalize();
    setRow(0, n0);
    setRow(1, n1);
    setRow(2, n0.cross(n1));
}

void Matrix34::setUniformScale(float s) {
    std::memset(m, 0, sizeof(m));
    m[0][0] = m[1][1] = m[2][2] = s;
}

Matrix3 TransformVec3x3(const Matrix3& a, const Matrix3& m) {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * m.m[0][j] + a.m[i][1] * m.m[1][j] + a.m[i][2] * m.m[2][j];
    return r;
}

void UpdateViewProjection(const Mat4f& view, const Mat4f& projection, Mat4f& viewProjection,
                          Mat4f& inverseViewProjection) {
    // multiply applies its third argument first, hence projection before view. The inverse reads
    // this result, so it has to follow.
    Mat4f::multiply(viewProjection, projection, view);
    Mat4f::inverse(viewProjection, inverseViewProjection);
}
