// 4x4 matrices, transforms with their inverses, the projective uv map and the
// scene-language value records. Operations whose result is also an operand
// compute into a local matrix first.
#include "geometry/matrices.h"

#include <cmath>
#include <cstring>

#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

// Provides the matrix algebra behind object placement, using row vectors: a point is multiplied
// from the left and the translation sits in row 3. A Transform carries a matrix and its inverse,
// and the builders fill both sides together, so mapping back needs no inversion at render time;
// only Transform_From_Matrix has to invert numerically. Combine_Transforms chains steps in the
// order they are applied. Two further parts stand apart from this: a 3x3 inverse that reports
// singular input, and a projective map from the unit square to a uv quadrilateral.
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;

// Matrix parameters decay to pointers, so the size has to come from the type and not from the
// argument.
void Matrix_Copy(Matrix destination, const Matrix source) {
    std::memcpy(destination, source, sizeof(Matrix));
}

// Determinant of the 3x3 minor of m without the given row and column,
// expanded along its first row.
double Minor_Determinant(const Matrix m, int row, int column) {
    // Lists the indices that remain: leaving out row 1 and column 0 gives rows 0, 2, 3 and columns
    // 1, 2, 3.
    int rows[3], columns[3];
    for (int i = 0, r = 0, c = 0; i < 4; i++) {
        if (i != row) rows[r++] = i;
        if (i != column) columns[c++] = i;
    }
    auto e = [&](int r, int c) { return m[rows[r]][columns[c]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// The three components of (x, y, z)·m[0..2] (+ m[3] with translation).
Vector Row_Times(const Vector& v, const Matrix m, bool translate) {
    // Built in a local, so callers may pass the same vector as input and result.
    Vector r;
    for (int j = 0; j < 3; j++) {
        r[j] = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j];
        if (translate) r[j] = r[j] + m[3][j];
    }
    return r;
}

// The three components of (x, y, z)·transpose(m[0..2][0..2]).
Vector Row_Times_Transpose(const Vector& v, const Matrix m) {
    Vector r;
    for (int j = 0; j < 3; j++) r[j] = v.x * m[j][0] + v.y * m[j][1] + v.z * m[j][2];
    return r;
}

}  // namespace

// ---- Matrix operations ----

void Matrix_Zero(Matrix m) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = 0.0;
}

void Matrix_Identity(Matrix m) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = (i == j) ? 1.0 : 0.0;
}

// With row vectors, a is applied first and b second. c may be the same matrix as a or b, which the
// two multiply helpers below rely on.
void Matrix_Product(Matrix c, const Matrix a, const Matrix b) {
    Matrix product;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] +
                            a[i][3] * b[3][j];
    Matrix_Copy(c, product);
}

void Matrix_Post_Multiply(Matrix a, const Matrix b) { Matrix_Product(a, a, b); }

void Matrix_Pre_Multiply(const Matrix a, Matrix b) { Matrix_Product(b, a, b); }

void Matrix_Transpose(Matrix b, const Matrix a) {
    Matrix transposed;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) transposed[i][j] = a[j][i];
    Matrix_Copy(b, transposed);
}

void Matrix_Transpose_In_Place(Matrix m) { Matrix_Transpose(m, m); }

// Inverts by cofactors: the determinant is expanded along row 0, then every signed minor is
// divided by it. Only a determinant of exactly zero is rejected.
void MInvers(Matrix r, const Matrix m) {
    const double det = m[0][0] * Minor_Determinant(m, 0, 0) - m[0][1] * Minor_Determinant(m, 0, 1) +
                       m[0][2] * Minor_Determinant(m, 0, 2) - m[0][3] * Minor_Determinant(m, 0, 3);
    if (det == 0.0) Error("Singular matrix in MInvers.");

    Matrix inverse;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const double minor = Minor_Determinant(m, i, j);
            const double cofactor = ((i + j) % 2 == 0) ? minor : -minor;
            // The swapped indices transpose the cofactors, as the inverse requires.
            inverse[j][i] = cofactor / det;
        }
    Matrix_Copy(r, inverse);
}

// Returns 1 and the inverse, or 0 and the undivided adjugate when the determinant is below 1e-10
// in size. For the diagonal 2, 4, 5 the determinant is 40 and the adjugate's diagonal 20, 10, 8,
// giving 0.5, 0.25, 0.2.
int Matrix3_Inverse(const double m[3][3], double r[3][3]) {
    const double det = m[0][0] * m[1][1] * m[2][2] + m[0][1] * m[1][2] * m[2][0] +
                       m[0][2] * m[1][0] * m[2][1] - m[1][1] * m[0][2] * m[2][0] -
                       m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2];

    // Transposed cofactors: adjugate[j][i] is the cofactor of m[i][j].
    double adjugate[3][3];
    adjugate[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    adjugate[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    adjugate[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    adjugate[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    adjugate[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    adjugate[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    adjugate[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    adjugate[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    adjugate[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];

    const bool singular = std::fabs(det) < 1e-10;
    const double scale = singular ? 1.0 : 1.0 / det;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = singular ? adjugate[i][j] : adjugate[i][j] * scale;
    return singular ? 0 : 1;
}

// ---- Mappings ----

void Transform_Point(Vector& result, const Vector& point, const Transform* t) {
    result = Row_Times(point, t->matrix, true);
}

void Inverse_Transform_Point(Vector& result, const Vector& point, const Transform* t) {
    result = Row_Times(point, t->inverse, true);
}

void Transform_Direction(Vector& result, const Vector& direction, const Transform* t) {
    result = Row_Times(direction, t->matrix, false);
}

void Inverse_Transform_Direction(Vector& result, const Vector& direction, const Transform* t) {
    result = Row_Times(direction, t->inverse, false);
}

// Normals go through the transposed inverse, which keeps them perpendicular to surfaces under
// uneven scaling. The length is not preserved, so callers needing a unit normal must rescale it.
void Transform_Normal(Vector& result, const Vector& normal, const Transform* t) {
    result = Row_Times_Transpose(normal, t->inverse);
}

void Inverse_Transform_Normal(Vector& result, const Vector& normal, const Transform* t) {
    result = Row_Times_Transpose(normal, t->matrix);
}

// ---- Builders ----

void Scaling_Transform(Transform* t, const Vector& scale) {
    Matrix_Identity(t->matrix);
    Matrix_Identity(t->inverse);
    for (int i = 0; i < 3; i++) {
        t->matrix[i][i] = scale[i];
        t->inverse[i][i] = 1.0 / scale[i];
    }
}

void Translation_Transform(Transform* t, const Vector& offset) {
    Matrix_Identity(t->matrix);
    Matrix_Identity(t->inverse);
    for (int j = 0; j < 3; j++) {
        t->matrix[3][j] = offset[j];
        t->inverse[3][j] = -offset[j];
    }
}

// Rotates about x, then y, then z. Each step is appended to the matrix, while its transpose, which
// is a rotation's inverse, is put in front of the inverse. Turning by 90 degrees about x takes (0,
// 1, 0) to (0, 0, 1).
void Rotation_Transform(Transform* t, const Vector& degrees) {
    const Vector radians = VScale(degrees, DEGREES_TO_RADIANS);
    Matrix step, step_transposed;

    const double cx = std::cos(radians.x), sx = std::sin(radians.x);
    Matrix_Identity(step);
    step[1][1] = cx;
    step[1][2] = sx;
    step[2][1] = -sx;
    step[2][2] = cx;
    Matrix_Copy(t->matrix, step);
    Matrix_Transpose(t->inverse, step);

    const double cy = std::cos(radians.y), sy = std::sin(radians.y);
    // The same scratch matrix serves all three axes, so the previous axis's entries must be
    // cleared first.
    Matrix_Identity(step);
    step[0][0] = cy;
    step[0][2] = -sy;
    step[2][0] = sy;
    step[2][2] = cy;
    Matrix_Post_Multiply(t->matrix, step);
    Matrix_Transpose(step_transposed, step);
    Matrix_Pre_Multiply(step_transposed, t->inverse);

    const double cz = std::cos(radians.z), sz = std::sin(radians.z);
    Matrix_Identity(step);
    step[0][0] = cz;
    step[0][1] = sz;
    step[1][0] = -sz;
    step[1][1] = cz;
    Matrix_Post_Multiply(t->matrix, step);
    Matrix_Transpose(step_transposed, step);
    Matrix_Pre_Multiply(step_transposed, t->inverse);
}

// Takes the angle in radians, unlike Rotation_Transform. The signs agree with it: for the axis (0,
// 0, 1) the entry m[0][1] is the sine, as in the z step there.
void Axis_Rotation_Transform(Transform* t, const Vector& axis, double angle) {
    const Vector a = VNormalize(axis);
    const double x = a.x, y = a.y, z = a.z;
    const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;

    Matrix& m = t->matrix;
    Matrix_Identity(m);
    m[0][0] = x * x + c * (1.0 - x * x);
    m[0][1] = x * y * k + z * s;
    m[0][2] = x * z * k - y * s;
    m[1][0] = x * y * k - z * s;
    m[1][1] = y * y + c * (1.0 - y * y);
    m[1][2] = y * z * k + x * s;
    m[2][0] = x * z * k + y * s;
    m[2][1] = y * z * k - x * s;
    m[2][2] = z * z + c * (1.0 - z * z);
    Matrix_Transpose(t->inverse, m);
}

// Maps the z axis onto the given unit axis by scaling, then rotating, then translating. The
// translation comes last so that the origin is neither scaled nor turned. The axis parameter may
// be modified: a z within rounding of 1 or -1 is snapped to that value.
void Coordinate_Frame_Transform(Transform* t, const Vector& origin, Vector& axis, double radius,
                                double length) {
    Scaling_Transform(t, Vector{radius, radius, length});

    Vector rotation_axis;
    // Near the z axis the cross product used below almost vanishes and gives no usable direction,
    // so x serves as the rotation axis, for an angle of 0 or half a turn. Snapping z also keeps
    // the acos argument within its domain.
    if (std::fabs(axis.z) > 0.9999999999) {
        rotation_axis = Vector{1.0, 0.0, 0.0};
        axis.z = (axis.z < 0.0) ? -1.0 : 1.0;
    } else {
        // This is the cross product of z and the axis. For the axis (1, 0, 0) it is (0, 1, 0), and
        // the quarter turn about it takes (0, 0, 1) to (1, 0, 0).
        rotation_axis = Vector{-axis.y, axis.x, 0.0};
    }

    Transform step;
    Axis_Rotation_Transform(&step, rotation_axis, std::acos(axis.z));
    Combine_Transforms(t, &step);
    Translation_Transform(&step, origin);
    Combine_Transforms(t, &step);
}

void Transform_From_Matrix(Transform* t, const Matrix m) {
    Matrix_Copy(t->matrix, m);
    MInvers(t->inverse, t->matrix);
}

// Makes t1 mean "t1, then t2". The inverse of a product reverses the order, so t2's inverse goes
// in front.
void Combine_Transforms(Transform* t1, const Transform* t2) {
    Matrix_Post_Multiply(t1->matrix, t2->matrix);
    Matrix_Pre_Multiply(t2->inverse, t1->inverse);
}

// ---- Records ----

Transform* New_Transform() {
    Transform* t = static_cast<Transform*>(VYR_MALLOC(sizeof(Transform), "transform"));
    Matrix_Identity(t->matrix);
    Matrix_Identity(t->inverse);
    return t;
}

// The caller owns the copy and releases it with Free_Transform; null stays null.
Transform* Clone_Transform(const Transform* t) {
    if (t == nullptr) return nullptr;
    Transform* copy = static_cast<Transform*>(VYR_MALLOC(sizeof(Transform), "transform"));
    *copy = *t;
    return copy;
}

void Free_Transform(Transform* t) {
    if (t != nullptr) VYR_FREE(t);
}

double* New_Float() { return static_cast<double*>(VYR_CALLOC(1, sizeof(double), "float")); }

Vector* New_Vector() { return static_cast<Vector*>(VYR_CALLOC(1, sizeof(Vector), "vector")); }

UV_Vector* New_UV_Vector() {
    return static_cast<UV_Vector*>(VYR_CALLOC(1, sizeof(UV_Vector), "uv vector"));
}

Vector_4D* New_Vector_4D() {
    return static_cast<Vector_4D*>(VYR_CALLOC(1, sizeof(Vector_4D), "4d vector"));
}

// ---- Projective uv map ----

void Compute_UV_Projective_Matrix(const UV_Vector points[4], double m[3][3]) {
    const double x0 = points[0].u, y0 = points[0].v;
    const double x1 = points[1].u, y1 = points[1].v;
    const double x2 = points[2].u, y2 = points[2].v;
    const double x3 = points[3].u, y3 = points[3].v;

    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    // Both sums are zero for a parallelogram; g and h then vanish and the map is affine.
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    // Zero when the edges from point 2 to points 1 and 3 are parallel, which includes either edge
    // having no length.
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0.0) Error("Equal uv-vectors detected, division by zero!");

    const double g = (dy2 * sx - dx2 * sy) / den;
    const double h = (dx1 * sy - dy1 * sx) / den;
    m[0][0] = x1 - x0 + g * x1;
    m[0][1] = y1 - y0 + g * y1;
    m[0][2] = g;
    m[1][0] = x3 - x0 + h * x3;
    m[1][1] = y3 - y0 + h * y3;
    m[1][2] = h;
    m[2][0] = x0;
    m[2][1] = y0;
    m[2][2] = 1.0;
}

// Multiplies (u, v, 1) by the matrix and divides by w, which must not be zero. With the matrix of
// the example above, (1, 1) gives x = 2, y = 2, w = 2 and so lands on point 2, (1, 1).
void Transform_UV_Projective(const UV_Vector& uv, const double m[3][3], UV_Vector& result) {
    const double x = uv.u * m[0][0] + uv.v * m[1][0] + m[2][0];
    const double y = uv.u * m[0][1] + uv.v * m[1][1] + m[2][1];
    const double w = uv.u * m[0][2] + uv.v * m[1][2] + m[2][2];
    result = UV_Vector{x / w, y / w};
}
