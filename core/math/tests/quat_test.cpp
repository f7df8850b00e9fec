/*
 * Checks that the quaternion types and the rotation matrices describe the same turn. Random
 * rotations go from axis and angle to a matrix and on to a quaternion, which is compared with the
 * one built directly from the axis and angle. Branch works out which case each matrix falls into,
 * so the test can show that its inputs reached all four.
 */
#include "core/math/quat.h"

#include <gtest/gtest.h>

#include <random>

#include "core/math/float_math.h"

namespace {

// The branch of Quat::fromMatrix a rotation takes, computed from its diagonal.
int Branch(const Matrix3& r) {
    const auto& m = r.m;
    // The order matters, as the first test that holds wins. A half turn about x has the diagonal
    // (1, -1, -1), so the trace is -1 and the second test sees 3.
    if (m[0][0] + m[1][1] + m[2][2] >= 0) return 0;
    if (m[0][0] - m[1][1] - m[2][2] >= 0) return 1;
    if (m[1][1] - m[0][0] - m[2][2] >= 0) return 2;
    return 3;
}

void ExpectSameRotation(const Quat4f& a, const Quat4f& b, float tol) {
    // q and -q are the same rotation.
    float s = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(a.w, s * b.w, tol);
    EXPECT_NEAR(a.x, s * b.x, tol);
    EXPECT_NEAR(a.y, s * b.y, tol);
    EXPECT_NEAR(a.z, s * b.z, tol);
}

TEST(Quat, FromMatrixRoundTripsThroughAllBranches) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1, 1);
    std::uniform_real_distribution<float> ang(0, 3.14159f);
    bool seen[4] = {};
    for (int n = 0; n < 4000; ++n) {
        Vect3f axis = Vect3f(d(rng), d(rng), d(rng)).normalize();
        float angle = ang(rng);
        Quat4f q = Quat4f::fromAxisAngle(axis, angle);
        Mat4f m = servlib::rotation_matrix(axis.x, axis.y, axis.z, angle);
        Matrix3 r;
        r.copy(m);
        seen[Branch(r)] = true;

        Quat p = Quat::fromMatrix(r);
        ExpectSameRotation(Quat4f(p.w, p.x, p.y, p.z), q, 2e-5f);
        ExpectSameRotation(Quat4f::fromMatrix(m), q, 2e-5f);

        // Rotating by the quaternion is v x M.
        Vect3f v(d(rng), d(rng), d(rng));
        Vect3f want = m.transformPoint(v);
        EXPECT_TRUE(p.rotate(v).nearlyEqual(want));
        EXPECT_TRUE(q.rotate(v).nearlyEqual(want));
        Vect3f back = want;
        q.rotateInverse(back);
        EXPECT_TRUE(back.nearlyEqual(v));
        Vect3f in = v;
        q.rotateInPlace(in);
        EXPECT_EQ(in, q.rotate(v));
    }
    for (int b = 0; b < 4; ++b) EXPECT_TRUE(seen[b]) << "branch " << b << " never taken";

    // Half turns about each axis pick the branch of that axis.
    for (int a = 0; a < 3; ++a) {
        Vect3f axis;
        (a == 0 ? axis.x : a == 1 ? axis.y : axis.z) = 1;
        Matrix3 r;
        r.copy(servlib::rotation_matrix(axis.x, axis.y, axis.z, 3.1415927f));
        EXPECT_EQ(Branch(r), a + 1);
        Quat p = Quat::fromMatrix(r);
        // A half turn has w = cos(90 degrees) = 0, and q and -q are equally valid, so only the
        // size of the axis part is fixed.
        EXPECT_NEAR(std::fabs(a == 0 ? p.x : a == 1 ? p.y : p.z), 1, 1e-6f);
    }
}

TEST(Quat4f, FromMatrixOfScaledRotationIsUnit) {
    Mat4f m = servlib::rotation_matrix(0.6f, 0, 0.8f, 1.1f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] *= 2.5f;
    m.m[3][0] = 100;  // translation is ignored
    Quat4f q = Quat4f::fromMatrix(m);
    EXPECT_NEAR(q.length(), 1, 1e-5f);
    ExpectSameRotation(q, Quat4f::fromAxisAngle(Vect3f(0.6f, 0, 0.8f), 1.1f), 1e-5f);

    // Takes rows 0 to 2, so the translation in row 3 is left out and the result still has to be
    // identical.
    Matrix34 m34;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m34.m[i][j] = m.m[i][j];
    EXPECT_EQ(Quat4f::fromMatrix(m34), q);
}

TEST(Quat4f, AxisAngleNormalizeLength) {
    // The axis is used as given: a length-2 axis gives a length-2 vector part at a half turn.
    Quat4f q = Quat4f::fromAxisAngle(Vect3f(0, 2, 0), 3.1415927f);
    // The parts are cos(angle / 2) and axis x sin(angle / 2), here 0 and 2 x 1, so a caller who
    // wants a unit quaternion must pass a unit axis.
    EXPECT_NEAR(q.w, 0, 1e-6f);
    EXPECT_NEAR(q.y, 2, 1e-6f);
    EXPECT_NEAR(q.length(), 2, 1e-6f);
    Quat4f n = Quat4f(1, 2, 3, 4).normalize();
    EXPECT_NEAR(n.length(), 1, 2e-6f);
    // Arguments run w, x, y, z: the length is sqrt(1 + 4 + 9 + 16) = sqrt(30), and z is 4.
    EXPECT_NEAR(n.z, 4 / std::sqrt(30.0f), 1e-6f);
}

TEST(Se3f, Identity) {
    EXPECT_EQ(Se3f::ID.rot, Quat4f(1, 0, 0, 0));
    EXPECT_EQ(Se3f::ID.trans, Vect3f::ZERO);
}

}  // namespace
