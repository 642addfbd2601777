// Helpers of the swept and patch shape tests: the trace a scene's "#debug"
// check would print (nearest hit point and normal), reproducible random
// rays, and crossings of a sampled function along a ray, the brute-force
// oracle of the random-ray tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "geometry/planes.h"
#include "geometry/shape_test_helpers.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "support/test_support.h"

struct Trace_Result {
    bool hit = false;
    Vector point{0, 0, 0};  // <0,0,0> when the ray misses, as the scene check prints it
    Vector normal{0, 0, 0};
    double depth = 0;
};

// The nearest hit of the ray (direction normalised) with the object.
inline Trace_Result Trace(Object* object, const Vector& origin, const Vector& direction) {
    const Ray ray = Make_Ray(origin, VNormalize(direction));
    Intersection hit;
    Trace_Result result;
    if (!Intersect_Object(&hit, object, &ray)) return result;
    result.hit = true;
    result.point = hit.Point;
    result.depth = hit.Depth;
    Object_Normal(result.normal, object, &hit);
    return result;
}

inline ::testing::AssertionResult Vectors_Near(const Vector& a, const Vector& b, double tolerance) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
        std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "<" << a.x << ", " << a.y << ", " << a.z << "> vs <"
                                         << b.x << ", " << b.y << ", " << b.z << ">";
}

// The zeros of f over (t_min, t_max] by sign changes over a dense sampling,
// refined by bisection. False when f comes within near_zero of 0 at a
// sampled extremum (a grazing ray), where sampling cannot tell roots apart.
inline bool Sampled_Zeros(const std::function<double(double)>& f, double t_min, double t_max,
                          int steps, double near_zero, std::vector<double>& zeros) {
    zeros.clear();
    const double step = (t_max - t_min) / steps;
    double before = f(t_min), here = f(t_min + step);
    if (std::fabs(before) < near_zero) return false;
    for (int i = 1; i <= steps; i++) {
        const double after = i < steps ? f(t_min + (i + 1) * step) : here;
        if (i < steps && (here - before) * (after - here) <= 0.0 && std::fabs(here) < near_zero)
            return false;
        if ((before < 0) != (here < 0)) {
            double low = t_min + (i - 1) * step, high = t_min + i * step;
            const bool low_negative = before < 0;
            for (int k = 0; k < 60; k++) {
                const double mid = 0.5 * (low + high);
                ((f(mid) < 0) == low_negative ? low : high) = mid;
            }
            zeros.push_back(0.5 * (low + high));
        }
        before = here;
        here = after;
    }
    return true;
}

// The fatal text of intersecting the ray with the object ("(no fatal
// error)" when it returns); the stack is released either way.
inline std::string Fatal_Text_Of_Intersection(Object* object, const Ray& ray) {
    Istack* istack = Acquire_Istack();
    const std::string text =
        vyr_test::Fatal_Text_Of([&] { All_Intersections(object, &ray, istack); });
    Release_Istack(istack);
    return text;
}

// Clips the object by plane{normal, distance}: hits count where
// normal·point < distance.
inline void Clip_By_Plane(Object* object, const Vector& normal, double distance) {
    Plane* plane = Create_Plane();
    plane->Unit_Normal = normal;
    plane->Plane_Offset = -distance;
    Compute_Plane_BBox(plane);
    object->Clip_List = plane;
}

// The depths of the hits, ascending.
inline std::vector<double> Sorted_Depths(Object* object, const Ray& ray) {
    return Sorted(Hit_Depths(object, ray));
}

// Compares two ascending depth lists within the tolerance.
inline ::testing::AssertionResult Same_Depths(const std::vector<double>& found,
                                              const std::vector<double>& expected,
                                              double tolerance) {
    bool same = found.size() == expected.size();
    for (size_t i = 0; same && i < found.size(); i++)
        same = std::fabs(found[i] - expected[i]) <= tolerance;
    if (same) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "found";
    for (double d : found) failure << " " << d;
    failure << ", expected";
    for (double d : expected) failure << " " << d;
    return failure;
}
