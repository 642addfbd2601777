// Quaternion julia fractals: z ← z² + c or z ← z³ + c in Hamilton's
// algebra. The distance estimate is the classic 0.5·|z|/|z'|·ln|z|² form
// built from the product of the iterates; the normal follows three
// derivative quaternions through the iteration.
#include "shapes/quatern.h"

#include <cmath>

#include "geometry/spheres.h"

namespace {

// Writes z² without adding c: the real part is x² minus the squared length of the vector part, and
// the cross product of the vector part with itself vanishes. For z = (1, 2, 0, 0) the result is
// (-3, 4, 0, 0).
void Sqr_Step(const double z[4], double r[4]) {
    const double x = z[0], y = z[1], zz = z[2], w = z[3];
    r[0] = x * x - y * y - zz * zz - w * w;
    r[1] = 2.0 * x * y;
    r[2] = 2.0 * x * zz;
    r[3] = 2.0 * x * w;
}

// Writes z³ without c. With s the squared length of the vector part, the real part is x³ - 3xs and
// the vector part is scaled by 3x² - s. For z = (1, 1, 0, 0), s = 1 and k = 2, giving (-2, 2, 0,
// 0).
void Cube_Step(const double z[4], double r[4]) {
    const double x = z[0], y = z[1], zz = z[2], w = z[3];
    const double s = y * y + zz * zz + w * w;
    const double k = 3.0 * x * x - s;
    r[0] = x * (x * x - 3.0 * s);
    r[1] = y * k;
    r[2] = zz * k;
    r[3] = w * k;
}

// a·p, Hamilton's product.
void Quaternion_Product(const double a[4], const double p[4], double r[4]) {
    // The results are held in locals until the end because Quaternion_Distance passes p as both
    // operand and destination.
    const double r0 = a[0] * p[0] - a[1] * p[1] - a[2] * p[2] - a[3] * p[3];
    const double r1 = a[0] * p[1] + a[1] * p[0] + a[2] * p[3] - a[3] * p[2];
    const double r2 = a[0] * p[2] + a[2] * p[0] + a[3] * p[1] - a[1] * p[3];
    const double r3 = a[0] * p[3] + a[3] * p[0] + a[1] * p[2] - a[2] * p[1];
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// The distance estimate after iterate m escaped: f·sqrt(r2/|P|²)·ln(r2),
// with P = z_m ⋯ z_1·z_0 and f = factor^(m+1).
double Quaternion_Distance(int m, double factor) {
    double p[4], z[4];
    Stacked_Iterate(0, p);
    double f = factor;
    for (int k = 1; k <= m; k++) {
        Poll_Stop_Request();
        Stacked_Iterate(k, z);
        Quaternion_Product(z, p, p);
        // The factor enters once at the start and once per later iterate, so factor 0.5 with m = 2
        // leaves f = 0.125.
        f *= factor;
    }
    double r[4];
    Stacked_Iterate(m, r);
    const double r2 = Norm4(r);
    // With m = 0 the root is 1 and the estimate is factor·ln(r2). The logarithm is positive only
    // when r2 exceeds 1.
    return f * std::sqrt(r2 / Norm4(p)) * std::log(r2);
}

// The normal from the three derivative quaternions after n updates.
template <class Update>
void Quaternion_Normal(Vector& result, int n, Update update) {
    double z[4];
    if (n <= 0) {
        Stacked_Iterate(0, z);
        result = {z[0], z[1], z[2]};
        return;
    }
    // Row i is the derivative of the iterate with respect to the point's x, y or z. The fourth
    // component is not varied, so it gets no row.
    double d[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int k = 0; k < n; k++) {
        Poll_Stop_Request();
        Stacked_Iterate(k, z);
        // The update needs z_k, the value before the step, so that after n rounds the rows belong
        // to z_n.
        for (double* dk : d) update(z, dk);
    }
    Stacked_Iterate(n, z);
    // Each dot product of a derivative with z_n is half the gradient of |z_n|² along one axis. The
    // result is not normalized here.
    double n3[3];
    for (int i = 0; i < 3; i++)
        n3[i] = d[i][0] * z[0] + d[i][1] * z[1] + d[i][2] * z[2] + d[i][3] * z[3];
    result = {n3[0], n3[1], n3[2]};
}

}  // namespace

int Quaternion_Sqr_Iterate(const Vector& point, const Fractal* fractal) {
    return Run_Fractal_Iteration(point, fractal, Sqr_Step) < 0;
}

int Quaternion_Cube_Iterate(const Vector& point, const Fractal* fractal) {
    return Run_Fractal_Iteration(point, fractal, Cube_Step) < 0;
}

int Quaternion_Sqr_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                    double* distance) {
    const int m = Run_Fractal_Iteration(point, fractal, Sqr_Step);
    // A negative index means that the point did not escape: it counts as inside and gets a fixed
    // step instead of an estimate.
    if (m < 0) {
        *distance = Fractal_Marching_Step;
        return 1;
    }
    *distance = Quaternion_Distance(m, 0.5);
    return 0;
}

int Quaternion_Cube_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                     double* distance) {
    const int m = Run_Fractal_Iteration(point, fractal, Cube_Step);
    if (m < 0) {
        *distance = Fractal_Marching_Step;
        return 1;
    }
    *distance = Quaternion_Distance(m, 1.0 / 3.0);
    return 0;
}

// The derivative of z² along d is z·d + d·z. Its common factor 2 is dropped, which scales the
// three rows alike and keeps the normal's direction. The old d[0] is saved in a because the loop
// needs it after d[0] changes.
void Quaternion_Sqr_Normal(Vector& result, int n, const Fractal*) {
    Quaternion_Normal(result, n, [](const double z[4], double d[4]) {
        const double x = z[0], a = d[0];
        const double vu = z[1] * d[1] + z[2] * d[2] + z[3] * d[3];
        d[0] = a * x - vu;
        for (int i = 1; i < 4; i++) d[i] = x * d[i] + a * z[i];
    });
}

// Differentiates the two parts of Cube_Step by the product rule, with p half the change of s. Both
// s and p must be taken before d is overwritten.
void Quaternion_Cube_Normal(Vector& result, int n, const Fractal*) {
    Quaternion_Normal(result, n, [](const double z[4], double d[4]) {
        const double x = z[0], a = d[0];
        const double s = z[1] * z[1] + z[2] * z[2] + z[3] * z[3];
        const double p = z[1] * d[1] + z[2] * d[2] + z[3] * d[3];
        d[0] = 3.0 * (a * (x * x - s) - 2.0 * x * p);
        for (int i = 1; i < 4; i++) d[i] = (3.0 * x * x - s) * d[i] + (6.0 * a * x - 2.0 * p) * z[i];
    });
}

int Quaternion_Bound(const Ray* ray, const Fractal* fractal, double* depth1, double* depth2) {
    return Intersect_Sphere(ray, fractal->Center, fractal->Radius_Squared, *depth1, *depth2);
}
