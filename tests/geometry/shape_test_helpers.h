// Helpers of the analytic shape tests: reproducible random points,
// directions and similarity transforms, and the box test.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "geometry_test_helpers.h"
#include "support/test_support.h"

inline bool Near(const Vector& a, const Vector& b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

// Whether the point lies in the box, allowing for its single precision.
inline bool In_Box(const BBox& box, const Vector& p) {
    for (int axis = 0; axis < 3; axis++) {
        const double low = box.Lower[axis];
        const double high = low + static_cast<double>(box.Lengths[axis]);
        const double slack = 1e-5 * (1.0 + std::fabs(low) + std::fabs(high));
        if (p[axis] < low - slack || p[axis] > high + slack) return false;
    }
    return true;
}

// A seeded source of the random geometry of one test.
class Random_Geometry {
public:
    explicit Random_Geometry(unsigned seed) : engine_(seed) {}

    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine_);
    }
    Vector Point(double extent) {
        return Vector{Uniform(-extent, extent), Uniform(-extent, extent), Uniform(-extent, extent)};
    }
    Vector Direction() {
        std::normal_distribution<double> normal(0.0, 1.0);
        for (;;) {
            const Vector v{normal(engine_), normal(engine_), normal(engine_)};
            if (VLength(v) > 1e-3) return VNormalize(v);
        }
    }
    // A ray from a point of the cube of the extent towards a point of the
    // cube of the target extent.
    Ray Ray_Towards(double extent, double target_extent) {
        const Vector origin = Point(extent);
        Vector target = Point(target_extent);
        while (VDistance(origin, target) < 1e-3) target = Point(target_extent);
        return Make_Ray(origin, VNormalize(VSub(target, origin)));
    }
    // Rotation, uniform scaling and translation, built from the builders.
    void Similarity(Transform* result, double* scale_out) {
        Transform step;
        const double scale = Uniform(0.5, 2.0);
        Scaling_Transform(result, Vector{scale, scale, scale});
        Rotation_Transform(&step,
                           Vector{Uniform(-180, 180), Uniform(-180, 180), Uniform(-180, 180)});
        Combine_Transforms(result, &step);
        Translation_Transform(&step, Point(2.0));
        Combine_Transforms(result, &step);
        *scale_out = scale;
    }

private:
    std::mt19937 engine_;
};
