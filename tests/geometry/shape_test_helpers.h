// Helpers of the analytic shape tests: every hit a shape commits for a ray,
// reproducible random points, directions and similarity transforms, the box
// test, and the capture of the warnings the engine sends.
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
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "support/test_support.h"

// The hits the object commits for the ray, in commit order.
inline std::vector<Intersection> All_Hits(Object* object, const Ray& ray) {
    Istack* istack = Acquire_Istack();
    std::vector<Intersection> hits;
    if (All_Intersections(object, &ray, istack))
        hits.assign(istack->Entries, istack->Entries + istack->Top);
    Release_Istack(istack);
    return hits;
}

inline std::vector<double> Depths_Of(const std::vector<Intersection>& hits) {
    std::vector<double> depths;
    for (const Intersection& hit : hits) depths.push_back(hit.Depth);
    return depths;
}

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

// Records the warning texts the engine sends while it lives. Opens the two
// contexts reports travel through when they are not open yet and gives the
// options their defaults, so that level-0 warnings are shown.
class Warning_Capture {
public:
    Warning_Capture() {
        Init_Options();
        if (Render_Context == nullptr && VYRMS_Open_Context(&Render_Context) == 0)
            opened_render_ = true;
        if (Output_Context == nullptr && VYRMS_Open_Context(&Output_Context) == 0)
            opened_output_ = true;
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("Warn"),
                               this);
    }
    ~Warning_Capture() {
        Pump();
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Warn"));
        if (opened_output_) {
            VYRMS_Close_Context(Output_Context);
            Output_Context = nullptr;
        }
        if (opened_render_) {
            VYRMS_Close_Context(Render_Context);
            Render_Context = nullptr;
        }
    }
    Warning_Capture(const Warning_Capture&) = delete;
    Warning_Capture& operator=(const Warning_Capture&) = delete;

    // The texts so far, each with its stage prefix.
    const std::vector<std::string>& Texts() {
        Pump();
        return texts_;
    }

private:
    void Pump() {
        while (VYRMS_Process_Messages(Render_Context) == 1) {
        }
        while (VYRMS_Process_Messages(Output_Context) == 1) {
        }
    }
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[2048];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0)
            static_cast<Warning_Capture*>(data)->texts_.push_back(text);
        return 0;
    }

    std::vector<std::string> texts_;
    bool opened_render_ = false;
    bool opened_output_ = false;
};
