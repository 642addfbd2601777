// The camera record and the camera rays: how a (fractional) pixel position
// of the image maps to a primary ray for each of the eleven projection types,
// and the stack of interiors that contain the camera. Owns the camera-ray
// state of a frame (the stored lengths and ratio of the first ray, the list
// of containing interiors); First_Camera_Ray and Camera_Inside_Warned belong
// to the renderer's frame state (render/render.h).
#pragma once
#include "geometry/matrices.h"
#include "geometry/ray.h"

struct Tnormal;
struct BBox_Node;

// Camera_Type values, as the camera statement selects them.
enum Camera_Type_Number {
    PERSPECTIVE_CAMERA = 1,
    ORTHOGRAPHIC_CAMERA = 2,
    FISHEYE_CAMERA = 3,
    ULTRA_WIDE_ANGLE_CAMERA = 4,
    OMNIMAX_CAMERA = 5,
    PANORAMIC_CAMERA = 6,
    CYL_1_CAMERA = 7,  // vertical cylinder, fixed viewpoint
    CYL_2_CAMERA = 8,  // horizontal cylinder, fixed viewpoint
    CYL_3_CAMERA = 9,  // vertical cylinder, viewpoint moves along Up
    CYL_4_CAMERA = 10, // horizontal cylinder, viewpoint moves along Right
    SPHERICAL_CAMERA = 11
};

// The most focal blur samples per pixel ("blur_samples"): the threshold
// list of that many entries is computed before the first pixel, each entry
// a search that grows with its count, and more rays per pixel are far past
// any use.
constexpr int CAMERA_MAX_BLUR_SAMPLES = 100000;

struct Camera {
    Vector Location;
    Vector Direction;  // its length is the distance of the image plane
    Vector Up;
    Vector Right;
    Vector Sky;
    Vector Look_At;
    Vector Focal_Point;
    double Focal_Distance;  // negative until the camera statement derives it
    double Aperture;        // focal blur is on when nonzero and Blur_Samples > 0
    int Blur_Samples;       // at most CAMERA_MAX_BLUR_SAMPLES
    double Confidence;
    double Variance;
    int Camera_Type;  // Camera_Type_Number
    double Angle;     // degrees
    double Horizontal_Angle;
    double Vertical_Angle;
    Tnormal* Normal_Pattern;      // owned; perturbs every ray direction
    Transform* Camera_Transform;  // owned
};

// A camera with the defaults ("camera"): perspective, looking along +z from
// the origin, right 1.33, angle 90, an identity transform.
Camera* Create_Camera();
// A copy owning its own normal pattern and transform; null gives null.
Camera* Copy_Camera(const Camera* camera);
// Frees the camera with its normal pattern and transform; null is ignored.
void Destroy_Camera(Camera* camera);
// Moves Location only.
void Translate_Camera(Camera* camera, const Vector& offset);
// Location as a point, Direction, Up and Right as directions; Sky, Look_At,
// Focal_Point and Camera_Transform stay.
void Transform_Camera(Camera* camera, const Transform* trans);
void Scale_Camera(Camera* camera, const Vector& scale);
void Rotate_Camera(Camera* camera, const Vector& degrees);

// The primary ray of the scene camera through the pixel position (column x,
// row y, row 0 at the top; fractions allowed); sample is the focal-blur
// sample index (0 outside focal blur). Returns 1 with origin, unit direction
// and interior stack filled, or 0 when the position lies outside the
// camera's field (fisheye, omnimax). Fatal "Unknown camera type in
// create_ray()." for a type outside 1 to 11.
int create_ray(Ray* ray, double x, double y, int sample);

// Gives the ray the interiors of the objects containing its origin; with
// recompute 0 the list of the last computation is reused. Warns once per
// frame when the camera is inside a non-hollow object.
void Set_Ray_Origin_Interiors(Ray* ray, int recompute);
// Appends the interiors of the objects under the node that contain the point.
void Collect_Containing_Interiors(const Vector& point, BBox_Node* node);
