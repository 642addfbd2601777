// 4x4 matrices and the affine transforms that place objects, textures,
// cameras and lights, each carrying its inverse; the mappings of points,
// directions and normals through them; the allocators of scene-language
// values. No globals.
#pragma once
#include "geometry/vector.h"

// Row-major, M[row][column], row-vector convention: a point (x, y, z, 1) is
// transformed as p·M, so the translation is the fourth row. The fourth column
// is never read by the point, direction and normal mappings.
typedef double Matrix[4][4];

// Object to world (matrix) and world to object (inverse), always consistent.
struct Transform {
    Matrix matrix;
    Matrix inverse;
};

// Matrix operations. Each one is safe when its result is also an operand.
void Matrix_Zero(Matrix m);
void Matrix_Identity(Matrix m);
void Matrix_Post_Multiply(Matrix a, const Matrix b);  // a = a·b
void Matrix_Pre_Multiply(const Matrix a, Matrix b);   // b = a·b
void Matrix_Product(Matrix c, const Matrix a, const Matrix b);  // c = a·b
void Matrix_Transpose_In_Place(Matrix m);
void Matrix_Transpose(Matrix b, const Matrix a);  // b = transpose of a
// r = m⁻¹ by cofactors, all sixteen elements. A determinant of exactly 0 is
// the fatal "Singular matrix in MInvers." (r is left untouched).
void MInvers(Matrix r, const Matrix m);
// r = m⁻¹ (transposed cofactors divided by the determinant) and 1; when
// |det| < 1e-10, 0 with r holding the undivided transposed cofactors.
int Matrix3_Inverse(const double m[3][3], double r[3][3]);

// Mappings (result, input, transform). The result may be the input itself.
// Normals come out unnormalised.
void Transform_Point(Vector& result, const Vector& point, const Transform* t);
void Inverse_Transform_Point(Vector& result, const Vector& point, const Transform* t);
void Transform_Direction(Vector& result, const Vector& direction, const Transform* t);
void Inverse_Transform_Direction(Vector& result, const Vector& direction, const Transform* t);
void Transform_Normal(Vector& result, const Vector& normal, const Transform* t);
void Inverse_Transform_Normal(Vector& result, const Vector& normal, const Transform* t);

// Builders: each overwrites both matrices of t.
// No zero check: a zero component gives an infinite inverse.
void Scaling_Transform(Transform* t, const Vector& scale);
void Translation_Transform(Transform* t, const Vector& offset);
// Angles in degrees, about x first, then y, then z.
void Rotation_Transform(Transform* t, const Vector& degrees);
// Angle in radians about the axis, which is normalised first (nonzero).
void Axis_Rotation_Transform(Transform* t, const Vector& axis, double angle);
// Takes the canonical frame (unit circle at the origin, axis +z to z = 1) to
// a circle of the radius at origin and an axis of the length along the unit
// vector axis. An axis within 1e-10 of ±z gets its z set to exactly ±1.
void Coordinate_Frame_Transform(Transform* t, const Vector& origin, Vector& axis, double radius,
                                double length);
// Copies m and inverts it (fatal for a singular m).
void Transform_From_Matrix(Transform* t, const Matrix m);

// Afterwards t1 applies the old t1 first and then t2.
void Combine_Transforms(Transform* t1, const Transform* t2);

// Records, allocated through the engine allocator.
Transform* New_Transform();  // both matrices identity
Transform* Clone_Transform(const Transform* t);  // null for null
void Free_Transform(Transform* t);  // null allowed

// Zeroed scene-language values; their owner frees them with the allocator.
double* New_Float();
Vector* New_Vector();
UV_Vector* New_UV_Vector();
Vector_4D* New_Vector_4D();

// The 3x3 matrix m, applied as (u, v, 1)·m, that maps the unit square's
// corners (0,0), (1,0), (1,1), (0,1) onto points[0..3]. Fatal
// "Equal uv-vectors detected, division by zero!" when the points give no map.
void Compute_UV_Projective_Matrix(const UV_Vector points[4], double m[3][3]);
void Transform_UV_Projective(const UV_Vector& uv, const double m[3][3], UV_Vector& result);
