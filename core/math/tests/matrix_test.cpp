/*
 * Checks the matrix types against plain reference code and hand-computed cases. Points are row
 * vectors, v x m, so translation sits in row 3, and the products and view matrices have to follow
 * that. Product gives a reference summed in double precision for the multiply and inverse tests,
 * and ExpectNearMat compares entry by entry. The random matrices come from fixed seeds, so a
 * failure can be repeated.
 */
#include "core/math/matrix.h"

#include <gtest/gtest.h>

#include <random>

#include "core/math/float_math.h"
#include "core/math/quat.h"

namespace {

Mat4f Identity() {
    Mat4f m;
    m.setUniform(1);
    return m;
}

// Fills row by row. The list must hold at most 16 values, and entries beyond a shorter list keep
// their default.
Mat4f Rows(std::initializer_list<float> v) {
    Mat4f m;
    int i = 0;
    for (float f : v) m.m[i / 4][i % 4] = f, ++i;
    return m;
}

void ExpectNearMat(const Mat4f& a, const Mat4f& b, float tol) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "[" << i << "][" << j << "]";
}

// A plain triple loop: (a x b)[i][j] = sum_k a[i][k] b[k][j].
Mat4f Product(const Mat4f& a, const Mat4f& b) {
    Mat4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += double(a.m[i][k]) * b.m[k][j];
            r.m[i][j] = float(s);
        }
    return r;
}

Mat4f RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1, 1);
    Mat4f m;
    for (auto& row : m.m)
        for (float& f : row) f = d(rng);
    for (int i = 0; i < 4; ++i) m.m[i][i] += 3.0f;  // keep it far from singular
    return m;
}

TEST(Mat4f, MultiplyAppliesSecondOperandFirst) {
    Mat4f scale, trans = Identity();
    scale.setScale(Vect3f(2, 3, 4));
    trans.m[3][0] = 10, trans.m[3][1] = 20, trans.m[3][2] = 30;
    Mat4f out;
    // (1, 1, 1) scales to (2, 3, 4), then moves to (12, 23, 34). The other order moves to (11, 21,
    // 31) first and gives (22, 63, 124).
    Mat4f::multiply(out, trans, scale);  // scale first, then translate
    EXPECT_EQ(out.transformPoint(Vect3f(1, 1, 1)), Vect3f(12, 23, 34));
    Mat4f::multiply(out, scale, trans);  // translate first, then scale
    EXPECT_EQ(out.transformPoint(Vect3f(1, 1, 1)), Vect3f(22, 63, 124));

    std::mt19937 rng(3);
    for (int n = 0; n < 50; ++n) {
        Mat4f a = RandomMatrix(rng), b = RandomMatrix(rng);
        Mat4f::multiply(out, a, b);
        // With row vectors the operand applied first stands on the left, hence b x a.
        ExpectNearMat(out, Product(b, a), 1e-5f);
        // The output may be one of the inputs, so multiply must not need an entry it has already
        // overwritten.
        Mat4f alias = a;
        Mat4f::multiply(alias, alias, b);
        EXPECT_EQ(alias, out);
    }
}

TEST(Mat4f, InverseTimesMatrixIsIdentity) {
    std::mt19937 rng(11);
    for (int n = 0; n < 500; ++n) {
        Mat4f m = RandomMatrix(rng);
        Mat4f inv;
        Mat4f::inverse(m, inv);
        ExpectNearMat(Product(inv, m), Identity(), 2e-5f);
        ExpectNearMat(Product(m, inv), Identity(), 2e-5f);
        Mat4f self = m;
        Mat4f::inverse(self, self);
        EXPECT_EQ(self, inv);
    }
    // A view-projection style matrix: rotation, translation and a perspective.
    Mat4f view;
    view.lookAt(Vect3f(1, -0.5f, 2), Vect3f::J, Vect3f(5, 6, 7));
    // The 1 in row 2, column 3 makes w the view-space z, so this also covers an inverse whose
    // input's last column is not (0, 0, 0, 1).
    Mat4f proj = Rows({1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1.001f, 1, 0, 0, -0.1f, 0});
    Mat4f vp, ivp;
    UpdateViewProjection(view, proj, vp, ivp);
    ExpectNearMat(vp, Product(view, proj), 1e-5f);
    ExpectNearMat(Product(vp, ivp), Identity(), 1e-4f);
}

// A zero matrix leaves infinity or NaN in the first entry, which is a sign of failure that a
// caller can test for.
TEST(Mat4f, InverseOfSingularIsNotFinite) {
    Mat4f m;  // all zero
    Mat4f inv;
    Mat4f::inverse(m, inv);
    EXPECT_FALSE(std::isfinite(inv.m[0][0]));
}

TEST(Mat4f, LookAtWithBothFallbackAxes) {
    struct Case {
        Vect3f dir, up, eye;
        Mat4f want;
    };
    // X, Y and Z are the columns, and Z is -dir. In the second case Z = (0, 1, 0), X = (1, 0, 0) x
    // Z = (0, 0, 1) and Y = Z x X = (1, 0, 0).
    const Case cases[] = {
        {{0, 0, -1}, {0, 1, 0}, {0, 0, 0}, Identity()},
        // Up along the direction: x falls back to (1, 0, 0) x Z.
        {{0, -1, 0}, {0, 1, 0}, {0, 0, 0}, Rows({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1})},
        // Z mostly along x: the (0, 1, 0) axis.
        {{-1, 0, 0}, {1, 0, 0}, {0, 0, 0}, Rows({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1})},
        // The eye gives the last row (-X.P, -Y.P, -Z.P).
        {{0, 0, -1}, {0, 1, 0}, {1, 2, 3}, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1})},
    };
    for (const Case& c : cases) {
        Mat4f m;
        m.lookAt(c.dir, c.up, c.eye);
        ExpectNearMat(m, c.want, 1e-6f);
    }
    // The eye maps to the origin and a point ahead lands on -z.
    Mat4f m;
    Vect3f eye(3, -2, 5), dir(1, 2, -0.5f);
    m.lookAt(dir, Vect3f::J, eye);
    Vect3f o = m.transformPoint(eye);
    EXPECT_NEAR(o.length(), 0.0f, 1e-5f);
    // dir has length sqrt(5.25), about 2.291. The view only turns and moves, so it keeps that
    // distance and the point lands at z = -2.291.
    Vect3f ahead = m.transformPoint(eye + dir);
    EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-5f);
    EXPECT_NEAR(ahead.z, -dir.length(), 1e-5f);
}

TEST(Mat4f, TransformPointDividesByW) {
    Mat4f m = Identity();
    m.m[3][3] = 2;
    EXPECT_EQ(m.transformPoint(Vect3f(2, 4, 6)), Vect3f(1, 2, 3));
    // Last column all zero: w = 0 becomes 0.000001.
    Mat4f z = Identity();
    z.m[3][3] = 0;
    Vect3f p = z.transformPoint(Vect3f(1, 2, 3));
    EXPECT_FLOAT_EQ(p.x, 1 / 0.000001f);
    EXPECT_FLOAT_EQ(p.z, 3 / 0.000001f);
}

TEST(Mat4f, TransformVec4AndColumn) {
    Mat4f m = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // v x m runs down the columns of m: 1 - 9 + 26 = 18 comes first. m x v runs along its rows: 1
    // - 3 + 8 = 6. The two calls also take the matrix and the vector in opposite order.
    Vec4f v(1, 0, -1, 2), out;
    Mat4f::transformVec4(out, m, v);  // v x m
    EXPECT_EQ(out, Vec4f(1 - 9 + 26, 2 - 10 + 28, 3 - 11 + 30, 4 - 12 + 32));
    Mat4f::transformColumn(out, v, m);  // m x v
    EXPECT_EQ(out, Vec4f(1 - 3 + 8, 5 - 7 + 16, 9 - 11 + 24, 13 - 15 + 32));
}

TEST(Mat4f, SettersAndTranspose) {
    Mat4f m;
    m.setUniform(3);
    EXPECT_EQ(m, Rows({3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3}));
    // Unlike setUniform, this keeps 1 in the corner. A uniform 3 there makes w = 3, which
    // transformPoint divides out again.
    m.setScale(Vect3f(2, 3, 4));
    EXPECT_EQ(m, Rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}));
    Mat4f t = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}).transpose();
    EXPECT_EQ(t, Rows({1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    Matrix3 r;
    r.m[0][0] = 1, r.m[0][2] = 2, r.m[2][1] = 3;
    // The nines expose any entry that fromMatrix3 leaves unwritten, the last row and column
    // included.
    m = Rows({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    m.fromMatrix3(r);
    EXPECT_EQ(m, Rows({1, 0, 2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(alignof(Mat4f), 16u);
}

TEST(Matrix3, CopyTransposeProductOrthonormalize) {
    Mat4f src = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Matrix3 a, t;
    a.copy(src);
    t.transposeFrom(src);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(a.m[i][j], src.m[i][j]);
            EXPECT_EQ(t.m[i][j], src.m[j][i]);
        }
    Matrix34 s;
    // A leftover in column 3 that setUniformScale has to clear.
    s.m[0][3] = 7;
    s.setUniformScale(2);
    EXPECT_EQ(s.m[0][0], 2);
    EXPECT_EQ(s.m[2][2], 2);
    EXPECT_EQ(s.m[0][3], 0);
    Matrix3 c;
    c.copy(s);
    Matrix3 p = TransformVec3x3(a, c);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(p.m[i][j], 2 * a.m[i][j]);
    p = TransformVec3x3(a, t);
    // The sum is 38, where t x a would give 122, so this fixes the operand order that the product
    // with twice the identity leaves open.
    EXPECT_EQ(p.m[0][1], 1 * 5 + 2 * 6 + 3 * 7);  // row 0 of a times column 1 of t

    // A scaled, slightly skewed rotation comes back orthonormal, keeping row 0's direction.
    Matrix3 r;
    r.copy(servlib::rotation_matrix(0, 0.6f, 0.8f, 0.7f));
    for (int j = 0; j < 3; ++j) r.m[0][j] *= 3, r.m[1][j] *= 0.5f, r.m[2][j] *= 2;
    r.m[1][0] += 0.05f;
    Vect3f dir0 = r.row(0).normalize();
    r.orthonormalize();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.row(i).length(), 1, 1e-5f);
        for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(r.row(i).dot(r.row(j)), 0, 1e-5f);
    }
    EXPECT_TRUE(r.row(0).nearlyEqual(dir0));
    // Right-handed: row2 = row0 x row1.
    EXPECT_TRUE(r.row(2).nearlyEqual(r.row(0).cross(r.row(1))));
}

}  // namespace
