// 4x4, 3x3 and 3x4 float matrices, stored row by row.
//
// Row-vector convention: a point p becomes p x M, so the translation is in the last row,
// and a product whose left factor is A transforms by A first.
#pragma once

#include "core/math/vec.h"

struct Matrix34;
struct Matrix3;

struct alignas(16) Mat4f {
    float m[4][4] = {};

    friend bool operator==(const Mat4f&, const Mat4f&) = default;
    // Element-wise sum and difference.
    friend Mat4f operator+(const Mat4f& a, const Mat4f& b) {
        Mat4f r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][j] + b.m[i][j];
        return r;
    }
    friend Mat4f operator-(const Mat4f& a, const Mat4f& b) {
        Mat4f r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][j] - b.m[i][j];
        return r;
    }

    // s on the four diagonal entries, 0 elsewhere (s = 1 is the identity).
    void setUniform(float s);
    // Diagonal (s.x, s.y, s.z, 1), 0 elsewhere.
    void setScale(const Vect3f& s);
    // The 3x3 in the upper left; last row and column (0, 0, 0, 1).
    void fromMatrix3(const Matrix3& r);
    // View matrix looking along dir from eye, with up as the preferred up direction.
    void lookAt(const Vect3f& dir, const Vect3f& up, const Vect3f& eye);

    [[nodiscard]] Mat4f transpose() const;

    // (x, y, z, 1) x M divided by the resulting w; a w of 0 is replaced by 0.000001.
    Vect3f transformPoint(const Vect3f& p) const;

    // out = b x a: a point transformed by out is transformed by b first, then by a.
    // out may alias a or b.
    static void multiply(Mat4f& out, const Mat4f& a, const Mat4f& b);
    // out = v x m for a four-component row vector.
    static void transformVec4(Vec4f& out, const Mat4f& m, const Vec4f& v);
    // out[i] = dot(row i of m, v): the matrix times a column vector.
    static void transformColumn(Vec4f& out, const Vec4f& v, const Mat4f& m);
    // General inverse by cofactors, written to dst (which may alias src) and returned.
    // 1/determinant is the reciprocal estimate refined once; a singular matrix gives
    // infinities or NaNs.
    static Mat4f& inverse(const Mat4f& src, Mat4f& dst);
};

struct Matrix3 {
    float m[3][3] = {};

    friend bool operator==(const Matrix3&, const Matrix3&) = default;

    // The upper-left 3x3 of a matrix whose rows hold four floats.
    void copy(const Mat4f& src);
    void copy(const Matrix34& src);
    // The transpose of that upper-left 3x3.
    void transposeFrom(const Mat4f& src);
    void transposeFrom(const Matrix34& src);
    // Rows made orthonormal: row0 normalised, row1 = normalize(row2 x row0) with row0 as it
    // was before, row2 = row0 x row1.
    void orthonormalize();

    Vect3f row(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
    void setRow(int i, const Vect3f& v) { m[i][0] = v.x, m[i][1] = v.y, m[i][2] = v.z; }
};

struct Matrix34 {
    float m[3][4] = {};

    // s on the diagonal of the 3x3 part, 0 elsewhere (the fourth column included).
    void setUniformScale(float s);
};

// The 3x3 product A x M (each row of A times M).
Matrix3 TransformVec3x3(const Matrix3& a, const Matrix3& m);

// The derived matrices of a view change: viewProjection = view x projection (a point goes
// through the view first) and inverseViewProjection = its inverse.
void UpdateViewProjection(const Mat4f& view, const Mat4f& projection, Mat4f& viewProjection,
                          Mat4f& inverseViewProjection);
