// Shared set-up of the renderer tests: a frame built in memory (parsed scene
// with the default camera, shading storage, renderer buffers, cleared
// statistics) under chosen options, torn down with everything it holds, and
// small builders of textured spheres and plain textures.
#pragma once
#include <gtest/gtest.h>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace render_test {

struct Frame_Settings {
    int width = 100;
    int height = 100;
    int language_version = 361;
    int quality_flags = 3;  // Quality 0: pigments unlit
    unsigned char bounding = 0;
};

// The settings of a frame of one pixel under the quality flags, for scenes
// whose rays the test traces itself.
inline Frame_Settings One_Pixel_Settings(int quality_flags) {
    Frame_Settings settings;
    settings.width = 1;
    settings.height = 1;
    settings.quality_flags = quality_flags;
    return settings;
}

// One frame of an in-memory scene. The scene's objects go through Add (in
// list order); Start renders nothing but makes the frame state, after the
// caller has placed objects and set the camera.
class Scene_Frame {
public:
    explicit Scene_Frame(const Frame_Settings& settings = Frame_Settings())
        : settings_(settings),
          saved_options_(Current_Options),
          saved_width_(Parsed_Scene.Screen_Width),
          saved_height_(Parsed_Scene.Screen_Height) {
        Current_Options.Language_Version = settings.language_version;
        Current_Options.Quality_Flags = settings.quality_flags;
        Current_Options.Bounding = settings.bounding;
        Current_Options.Bounding_Threshold = 1;
        Current_Options.Option_Flags &= ~(USE_VISTA_BUFFER | USE_LIGHT_BUFFER | ANTIALIAS | OUTPUT_ALPHA);
        Current_Options.Histogram = 0;
        Parsed_Scene.Screen_Width = settings.width;
        Parsed_Scene.Screen_Height = settings.height;
        Scene_Default_Camera = Create_Camera();
        Reset_Scene_Defaults();
        Max_Trace_Level = 5;
        ADC_Bailout = 1.0 / 255.0;
        Photon_Pass_Active = 0;
        // As a render starts: no stop request left from an earlier one.
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
        Reflection_Ray_Flag = 0;
        Trace_Level = 1;
        Deepest_Trace_Level = 0;
        Clear_Statistics(Stats);
    }
    ~Scene_Frame() {
        Free_Renderer_Buffers();
        Free_Shading_Storage();
        Destroy_Frame_BBox_Tree();
        Destroy_Frame_Queue();
        Free_Parsed_Scene();
        Destroy_Camera(Scene_Default_Camera);
        Scene_Default_Camera = nullptr;
        Current_Options = saved_options_;
        Parsed_Scene.Screen_Width = saved_width_;
        Parsed_Scene.Screen_Height = saved_height_;
        Trace_Level = 0;
    }
    Scene_Frame(const Scene_Frame&) = delete;
    Scene_Frame& operator=(const Scene_Frame&) = delete;

    // Appends the object to the scene's object list.
    template <class T>
    T* Add(T* object) {
        Object** link = &Parsed_Scene.Objects;
        while (*link != nullptr) link = &(*link)->Sibling;
        *link = object;
        return object;
    }
    // Appends the light to the object list and puts it at the head of the
    // scene's light list, which runs newest first.
    Light_Source* Add_Light(Light_Source* light) {
        Add(light);
        light->next_light = Parsed_Scene.Light_Sources;
        Parsed_Scene.Light_Sources = light;
        Parsed_Scene.Number_Of_Light_Sources++;
        return light;
    }
    // A point light of the default colour at the centre, added as above.
    Light_Source* Add_Light(const Vector& centre) {
        Light_Source* light = Create_Light_Source();
        light->centre = centre;
        return Add_Light(light);
    }
    // The per-frame parts, as the frame driver makes them after parsing.
    void Start() {
        Create_Frame_Queue();
        Init_Shading_Storage();
        if (Current_Options.Bounding) Build_Frame_BBox_Tree(&Scene_BBox_Root);
        Initialize_Renderer();
        Trace_Level = 1;
    }

private:
    Frame_Settings settings_;
    Render_Options saved_options_;
    int saved_width_;
    int saved_height_;
};

inline Texture* Plain_Texture(const Colour& colour) {
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = colour;
    return texture;
}

// A plain texture of the colour with the default finish, as lit surfaces have.
inline Texture* Finished_Texture(const Colour& colour) {
    Texture* texture = Plain_Texture(colour);
    texture->Finish = Create_Finish();
    return texture;
}

// The plane y = 0, facing up, with the texture.
inline Plane* Make_Ground_Plane(Texture* texture) {
    Plane* plane = Create_Plane();
    plane->Unit_Normal = {0, 1, 0};
    plane->Plane_Offset = 0;
    plane->Surface_Texture = texture;
    Compute_Plane_BBox(plane);
    return plane;
}

inline Sphere* Make_Sphere(const Vector& centre, double radius, Texture* texture = nullptr) {
    Sphere* sphere = Create_Sphere();
    sphere->Centre = centre;
    sphere->Radius = radius;
    sphere->Surface_Texture = texture;
    Compute_Sphere_BBox(sphere);
    return sphere;
}

inline Ray Ray_From(const Vector& origin, const Vector& direction) {
    Ray ray;
    ray.Origin = origin;
    ray.Direction = VNormalize(direction);
    Initialize_Ray_Interior_Stack(&ray, 0);
    return ray;
}

constexpr Colour RED = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr Colour BLUE = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

}  // namespace render_test

// Channel-wise comparison within a float's rounding.
#define EXPECT_COLOUR_NEAR(actual, r, g, b, f, t)              \
    do {                                                       \
        const Colour& c_ = (actual);                           \
        EXPECT_NEAR(c_.Red, (r), 1e-6) << "red";               \
        EXPECT_NEAR(c_.Green, (g), 1e-6) << "green";           \
        EXPECT_NEAR(c_.Blue, (b), 1e-6) << "blue";             \
        EXPECT_NEAR(c_.Filter, (f), 1e-6) << "filter";         \
        EXPECT_NEAR(c_.Transmit, (t), 1e-6) << "transmit";     \
    } while (0)
