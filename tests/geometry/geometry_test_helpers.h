// Small helpers shared by the geometry tests.
#pragma once
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "shell/render_options.h"
#include "shell/vyrms.h"

inline Ray Make_Ray(const Vector& origin, const Vector& direction) {
    Ray ray;
    ray.Origin = origin;
    ray.Direction = direction;
    Initialize_Ray_Interior_Stack(&ray, 0);
    return ray;
}

// Whether a fatal text ends with the message (its stage prefix varies).
inline bool Ends_With(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every hit the object's All_Intersections commits for the ray, in the order
// committed.
inline std::vector<Intersection> All_Hits(Object* object, const Ray& ray) {
    Istack* istack = Acquire_Istack();
    All_Intersections(object, &ray, istack);
    // Copied one by one: g++ 12 takes the range constructor over the stack's
    // entries for a delete of a non-heap pointer (-Wfree-nonheap-object).
    std::vector<Intersection> hits;
    hits.reserve(static_cast<size_t>(istack->Top));
    for (int i = 0; i < istack->Top; i++) hits.push_back(istack->Entries[i]);
    Release_Istack(istack);
    return hits;
}

// The depths of those hits, in the order committed.
inline std::vector<double> Hit_Depths(Object* object, const Ray& ray) {
    std::vector<double> depths;
    for (const Intersection& hit : All_Hits(object, ray)) depths.push_back(hit.Depth);
    return depths;
}

inline std::vector<double> Sorted(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// Records the warnings the engine sends to the front end while it lives:
// raises the warning level so that level-0 warnings show, opens the contexts
// reports travel through when they are not open, and restores the options and
// closes what it opened at the end.
class Warning_Capture {
public:
    Warning_Capture() : saved_(Current_Options) {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 361;
        for (VYRMSContext** context : {&Render_Context, &Output_Context})
            if (*context == nullptr) {
                VYRMS_Open_Context(context);
                opened_.push_back(context);
            }
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("Warn"),
                               this);
    }
    ~Warning_Capture() {
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Warn"));
        for (VYRMSContext** context : opened_) {
            VYRMS_Close_Context(*context);
            *context = nullptr;
        }
        Current_Options = saved_;
    }
    std::vector<std::string> Texts() {
        while (VYRMS_Process_Messages(Output_Context) == 1) {
        }
        return texts_;
    }

private:
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[1024];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0)
            static_cast<Warning_Capture*>(data)->texts_.push_back(text);
        return 0;
    }
    Render_Options saved_;
    std::vector<VYRMSContext**> opened_;
    std::vector<std::string> texts_;
};

// One seeded sequence for the random tests of a file; each test reseeds it
// (Random_Generator().seed(n)) so that it draws its own sequence.
inline std::mt19937& Random_Generator() {
    static std::mt19937 generator(112);
    return generator;
}
inline double Uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(Random_Generator());
}
// A unit vector, drawn by rejection from the unit ball.
inline Vector Random_Unit() {
    Vector v;
    do v = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    while (VLength(v) < 0.1 || VLength(v) > 1.0);
    return VNormalize(v);
}
