// The camera record with its copy, destruction and transforms, and the camera
// rays of every projection type with the interiors that contain the camera.
// Owns the camera-ray state of a frame: the lengths and ratio taken on the
// first ray and the list of containing interiors.
#include "render/camera.h"

#include <cmath>

#include "geometry/bbox.h"
#include "geometry/objects.h"
#include "parser/parse.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/normal.h"
#include "texture/texture_types.h"

namespace {

// Filled on the first ray of a frame, from the vectors as parsed.
double Right_Length;
double Up_Length;
// The two types that use this fill it the opposite way round: the ultra wide angle camera stores
// Up over Right, omnimax stores Right over Up.
double Camera_Ratio;

Interior* Containing_Interiors[MAX_CONTAINING_OBJECTS];
// Count and list outlive the ray that filled them, so later rays from the same viewpoint can copy
// them without another search.
int Containing_Count;

// Omnimax: the aspect ratio above which the dome is stretched horizontally.
constexpr double OMNIMAX_WIDE_RATIO = 1.283458;
// Panoramic: how close to a pole the tangent is replaced by ±BOUND_HUGE.
constexpr double POLE_TOLERANCE = 1.0e-10;

void Append_Containing_Interior(Interior* interior) {
    // The test stands before the store, so a list of exactly MAX_CONTAINING_OBJECTS entries is
    // still accepted and the next one raises the error.
    if (Containing_Count >= MAX_CONTAINING_OBJECTS) Error("Too many nested objects");
    Containing_Interiors[Containing_Count++] = interior;
}

void Test_Containing_Object(const Vector& point, Object* object) {
    // Objects without an interior are passed over before the costlier inside test. Nothing removes
    // duplicates: two containing objects that share an interior add it twice.
    if (object->Object_Interior != nullptr && Object_Inside(point, object))
        Append_Containing_Interior(object->Object_Interior);
}

// The first-ray set-up: lengths of Right and Up as parsed, then unit vectors
// for the rest of the frame.
void Take_Lengths_And_Normalise(Camera* camera) {
    // The measuring has to come before the normalising, and both just once: a second pass would
    // read 1 for each length. create_ray clears the flag only after this call, so the guard holds
    // for the rest of the frame.
    if (!First_Camera_Ray) return;
    Right_Length = VLength(camera->Right);
    Up_Length = VLength(camera->Up);
    camera->Right = VNormalize(camera->Right);
    camera->Up = VNormalize(camera->Up);
    camera->Direction = VNormalize(camera->Direction);
}

// φ of a point (x1, y1) at distance ρ from the centre of a circular image.
double Circle_Angle(double x1, double y1, double rho) {
    // The centre has no direction and would divide by zero. Elsewhere asin covers only the right
    // half, so points on the left are mirrored: (-0.6, 0.8) at distance 1 gives π - 0.927 = 2.214.
    if (rho == 0.0) return 0.0;
    double a = std::asin(y1 / rho);
    return x1 >= 0.0 ? a : M_PI - a;
}

Vector Combine(double r, const Vector& R, double u, const Vector& U, double d, const Vector& D) {
    Vector result = VScale(R, r);
    result = VAddScaled(result, u, U);
    return VAddScaled(result, d, D);
}

}  // namespace

// Camera record ---------------------------------------------------------------

Camera* Create_Camera() {
    // No constructor runs on this memory, so a field added to Camera needs its default set here as
    // well.
    Camera* camera = static_cast<Camera*>(VYR_MALLOC(sizeof(Camera), "camera"));
    camera->Location = {0.0, 0.0, 0.0};
    camera->Direction = {0.0, 0.0, 1.0};
    camera->Up = {0.0, 1.0, 0.0};
    camera->Right = {1.33, 0.0, 0.0};
    camera->Sky = {0.0, 1.0, 0.0};
    camera->Look_At = {0.0, 0.0, 1.0};
    camera->Focal_Point = {0.0, 0.0, 1.0};
    camera->Focal_Distance = -1.0;
    camera->Aperture = 0.0;
    camera->Blur_Samples = 0;
    camera->Confidence = 0.9;
    camera->Variance = 0.0001;
    camera->Camera_Type = PERSPECTIVE_CAMERA;
    camera->Angle = 90.0;
    camera->Horizontal_Angle = 360.0;
    camera->Vertical_Angle = 180.0;
    camera->Normal_Pattern = nullptr;
    camera->Camera_Transform = New_Transform();
    return camera;
}

Camera* Copy_Camera(const Camera* camera) {
    if (camera == nullptr) return nullptr;
    Camera* copy = static_cast<Camera*>(VYR_MALLOC(sizeof(Camera), "camera"));
    *copy = *camera;
    // After the plain assignment both cameras point at the same pattern and transform. Replacing
    // both pointers lets each camera be destroyed on its own without a double free.
    copy->Normal_Pattern = Copy_Tnormal(camera->Normal_Pattern);
    copy->Camera_Transform = Clone_Transform(camera->Camera_Transform);
    return copy;
}

void Destroy_Camera(Camera* camera) {
    if (camera == nullptr) return;
    if (camera->Normal_Pattern != nullptr) Destroy_Tnormal(camera->Normal_Pattern);
    Free_Transform(camera->Camera_Transform);
    VYR_FREE(camera);
}

void Translate_Camera(Camera* camera, const Vector& offset) {
    camera->Location = VAdd(camera->Location, offset);
}

void Transform_Camera(Camera* camera, const Transform* trans) {
    // Each vector is source and result at once, so this relies on the transform functions
    // accepting the same vector for both.
    Transform_Point(camera->Location, camera->Location, trans);
    Transform_Direction(camera->Direction, camera->Direction, trans);
    Transform_Direction(camera->Up, camera->Up, trans);
    Transform_Direction(camera->Right, camera->Right, trans);
}

void Scale_Camera(Camera* camera, const Vector& scale) {
    Transform trans;
    Scaling_Transform(&trans, scale);
    Transform_Camera(camera, &trans);
}

void Rotate_Camera(Camera* camera, const Vector& degrees) {
    Transform trans;
    Rotation_Transform(&trans, degrees);
    Transform_Camera(camera, &trans);
}

// Camera rays -----------------------------------------------------------------

int create_ray(Ray* ray, double x, double y, int sample) {
    Camera* camera = Parsed_Scene.Camera;
    const double width = Parsed_Scene.Screen_Width;
    const double height = Parsed_Scene.Screen_Height;
    // Newer scenes sample pixel centres. With height 100, rows 0 and 99 give v = 0.495 and -0.495,
    // symmetric about the middle; without the shift they give 0.49 and -0.5.
    if (Current_Options.Language_Version > 349) {
        x += 0.5;
        y -= 0.5;
    }
    ray->Origin = camera->Location;
    Initialize_Ray_Interior_Stack(ray, 0);

    // u and v run from about -0.5 to 0.5 across the image, v growing upwards although rows count
    // downwards; ud and vd are the same positions doubled, for the types that work in a unit
    // circle or half-turn.
    const double u = x / width - 0.5;
    const double v = ((height - 1.0) - y) / height - 0.5;
    const double ud = 2.0 * x / width - 1.0;
    const double vd = 2.0 * ((height - 1.0) - y) / height - 1.0;

    // Taken after the first-ray set-up where a type has one, so that every
    // type reads the vectors its formula expects.
    const Vector& D = camera->Direction;
    // These are references, not copies: once the set-up has normalised the camera in place, the
    // formulas below it read unit vectors through the same names.
    const Vector& U = camera->Up;
    const Vector& R = camera->Right;
    const double angle = camera->Angle * M_PI / 180.0;
    double pu = u, pv = v;  // position handed to the normal pattern
    // A fixed viewpoint needs the containing interiors once per frame; the types that move the
    // origin override this.
    int recompute = First_Camera_Ray;
    bool clears_first = true;

    switch (camera->Camera_Type) {
        case PERSPECTIVE_CAMERA:
            // The vectors keep their parsed lengths here, and these alone set the field of view;
            // Angle is not read. With Right 1.33 and Direction 1 the side edge lies at
            // atan(0.665), about 33.6 degrees.
            ray->Direction = Combine(u, R, v, U, 1.0, D);
            if (Focal_Blur_On) {
                recompute = 1;
                clears_first = false;
            }
            break;
        case ORTHOGRAPHIC_CAMERA:
            ray->Direction = D;
            // All rays are parallel and only the origin moves over the image plane, so the
            // containing interiors must be found anew for each ray.
            ray->Origin = VAdd(camera->Location, Combine(u, R, v, U, 0.0, D));
            recompute = 1;
            clears_first = false;
            break;
        case FISHEYE_CAMERA: {
            // The lengths are those of the vectors as they stand: parsed on
            // the first ray, unit afterwards.
            double right_length = First_Camera_Ray ? VLength(R) : Right_Length;
            double up_length = First_Camera_Ray ? VLength(U) : Up_Length;
            double x1 = ud * right_length, y1 = vd * up_length;
            double rho = std::sqrt(x1 * x1 + y1 * y1);
            // Leaving before the set-up keeps the first-ray flag and the parsed vectors untouched,
            // so the next position measures them again. Corner pixels are often the first ones
            // tried.
            if (rho > 1.0) return 0;
            Take_Lengths_And_Normalise(camera);
            double phi = Circle_Angle(x1, y1, rho);
            // Dividing by 360 rather than 180 makes Angle the full field: at 180 the rim, rho = 1,
            // looks π/2 away from Direction.
            double theta = rho * camera->Angle * M_PI / 360.0;
            ray->Direction = Combine(std::cos(phi) * std::sin(theta), R, std::sin(phi) * std::sin(theta),
                                     U, std::cos(theta), D);
            pu = phi;
            pv = theta;
            break;
        }
        case ULTRA_WIDE_ANGLE_CAMERA: {
            // The ratio must be taken before the vectors become unit length, when it would be 1.
            // With Up 1 and Right 1.33 it is 0.752, so an Angle of 90 reaches 45 degrees sideways
            // and about 33.8 upwards.
            if (First_Camera_Ray) Camera_Ratio = VLength(U) / VLength(R);
            Take_Lengths_And_Normalise(camera);
            double a = u * angle, b = v * angle * Camera_Ratio;
            ray->Direction = Combine(std::sin(a), R, std::sin(b), U, std::cos(a) * std::cos(b), D);
            pu = a;
            pv = b;
            break;
        }
        case OMNIMAX_CAMERA: {
            // Positions can still be rejected further down, so measuring is kept apart from
            // normalising, which waits until a ray is accepted.
            if (First_Camera_Ray) {
                Right_Length = VLength(R);
                Up_Length = VLength(U);
                Camera_Ratio = Right_Length / Up_Length;
            }
            double x1 = ud, y1 = vd;
            if (Camera_Ratio <= 1.0) {
                y1 = vd / Camera_Ratio;
            } else if (Camera_Ratio <= OMNIMAX_WIDE_RATIO) {
                // The top edge stays fixed at y1 = 1 and the bottom is cut off: at ratio 1.2, vd =
                // -1 becomes about -0.667.
                y1 = (vd - 1.0) / Camera_Ratio + 1.0;
            } else {
                x1 = ud * Camera_Ratio / OMNIMAX_WIDE_RATIO;
                y1 = (vd - 1.0) / OMNIMAX_WIDE_RATIO + 1.0;
            }
            double rho = std::sqrt(x1 * x1 + y1 * y1);
            if (rho > 1.0) return 0;
            double phi = Circle_Angle(x1, y1, rho);
            double rho3 = rho * rho * rho;
            double theta = 1.411269 * rho - 0.09439 * rho3 + 0.25674 * rho3 * rho * rho;
            // tan(3π/4) is -1, so this compares the ray's Up part with minus its Direction part
            // and drops rays more than 45 degrees below Direction.
            if (std::sin(phi) * std::sin(theta) < std::tan(3.0 * M_PI / 4.0) * std::cos(theta)) return 0;
            if (First_Camera_Ray) {
                camera->Right = VNormalize(camera->Right);
                camera->Up = VNormalize(camera->Up);
                camera->Direction = VNormalize(camera->Direction);
            }
            ray->Direction = Combine(std::cos(phi) * std::sin(theta), R, std::sin(phi) * std::sin(theta),
                                     U, std::cos(theta), D);
            pu = phi;
            pv = theta;
            break;
        }
        case PANORAMIC_CAMERA: {
            // The sweep is a fixed half-turn whatever Angle says: the left edge gives a = π,
            // towards -Right, and the middle π/2, towards Direction.
            double a = (1.0 - x / width) * M_PI, b = vd * M_PI / 2.0;
            double t;
            if (std::fabs(M_PI / 2.0 - std::fabs(b)) < POLE_TOLERANCE)
                t = b > 0.0 ? BOUND_HUGE : -BOUND_HUGE;
            else
                t = std::tan(b);
            ray->Direction = Combine(std::cos(a), R, t, U, std::sin(a), D);
            pu = a;
            pv = b;
            break;
        }
        case CYL_1_CAMERA: {
            Take_Lengths_And_Normalise(camera);
            double a = u * angle;
            // Columns turn the view by an angle while rows move along a straight height, scaled by
            // the parsed length of Up because U is a unit vector by now.
            ray->Direction = Combine(std::sin(a), R, v * Up_Length, U, std::cos(a), D);
            pu = a;
            pv = v * Up_Length;
            break;
        }
        case CYL_2_CAMERA: {
            Take_Lengths_And_Normalise(camera);
            double a = v * angle;
            ray->Direction = Combine(u * Right_Length, R, std::sin(a), U, std::cos(a), D);
            pu = u * Right_Length;
            pv = a;
            break;
        }
        case CYL_3_CAMERA: {
            Take_Lengths_And_Normalise(camera);
            double a = u * angle;
            // The height goes into the origin instead of the direction, so rays stay level. The
            // list is recomputed for each ray, yet the first-ray flag must still be cleared to
            // keep the stored lengths.
            ray->Direction = Combine(std::sin(a), R, 0.0, U, std::cos(a), D);
            ray->Origin = VAddScaled(camera->Location, v * Up_Length, U);
            pu = a;
            pv = v * Up_Length;
            recompute = 1;
            break;
        }
        case CYL_4_CAMERA: {
            Take_Lengths_And_Normalise(camera);
            double a = v * angle;
            ray->Direction = Combine(0.0, R, std::sin(a), U, std::cos(a), D);
            ray->Origin = VAddScaled(camera->Location, u * Right_Length, R);
            pu = u * Right_Length;
            pv = a;
            recompute = 1;
            break;
        }
        case SPHERICAL_CAMERA: {
            double a = v * camera->Vertical_Angle * M_PI / 180.0;
            double b = u * camera->Horizontal_Angle * M_PI / 180.0;
            Transform turn;
            Vector d1;
            // The tilt about Right must precede the turn about Up. After a quarter turn the view
            // would lie along Right, and tilting about that axis would no longer move it.
            Axis_Rotation_Transform(&turn, R, -a);
            Transform_Point(d1, D, &turn);
            Axis_Rotation_Transform(&turn, U, b);
            Transform_Point(ray->Direction, d1, &turn);
            pu = b;
            pv = a;
            break;
        }
        default:
            Error("Unknown camera type in create_ray().");
    }

    // Blur works on the ray before its interiors are looked up, so a recomputed list belongs to
    // the final origin.
    if (Focal_Blur_On) Jitter_Camera_Ray(ray, sample);
    Set_Ray_Origin_Interiors(ray, recompute);
    if (clears_first) First_Camera_Ray = 0;

    if (camera->Normal_Pattern != nullptr) {
        // The direction is treated as a surface normal at the image position (pu, pv, 0), so it is
        // made unit length first, and again afterwards because the perturbation may change its
        // length.
        ray->Direction = VNormalize(ray->Direction);
        const Vector point = {pu, pv, 0.0};
        Perturb_Normal(&ray->Direction, camera->Normal_Pattern, &point, nullptr);
    }
    ray->Direction = VNormalize(ray->Direction);
    return 1;
}

void Set_Ray_Origin_Interiors(Ray* ray, int recompute) {
    // Passing 0 is right only while the origin still lies in the same objects as at the last
    // computation.
    if (recompute) {
        Containing_Count = 0;
        if (Current_Options.Bounding) {
            Collect_Containing_Interiors(ray->Origin, Scene_BBox_Root);
        } else {
            for (Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling)
                Test_Containing_Object(ray->Origin, object);
        }
    }
    for (int i = 0; i < Containing_Count; i++) ray->Interiors[i] = Containing_Interiors[i];
    // The index names the last entry, so a camera outside everything gets -1.
    ray->Interior_Index = Containing_Count - 1;

    if (!Camera_Inside_Warned) {
        for (int i = 0; i < Containing_Count; i++) {
            if (!Containing_Interiors[i]->Hollow) {
                Warning(0, "Camera is inside a non-hollow object. Fog and participating media\n"
                           "may not work as expected.");
                break;
            }
        }
        // Set whether or not a warning was given, so later rays skip the scan until the flag is
        // cleared.
        Camera_Inside_Warned = 1;
    }
}

void Collect_Containing_Interiors(const Vector& point, BBox_Node* node) {
    if (node == nullptr) return;
    const BBox& box = node->Box;
    for (int axis = 0; axis < 3; axis++) {
        double lower = box.Lower[axis];
        // A point outside on one axis rules out the whole subtree; points exactly on a face count
        // as inside.
        if (point[axis] < lower || point[axis] > lower + static_cast<double>(box.Lengths[axis])) return;
    }
    // A node without entries is a leaf standing for one object, which gets the exact test since
    // its box is only a rough bound.
    if (node->Entries == 0) {
        Test_Containing_Object(point, Node_Object(node));
        return;
    }
    BBox_Node** children = Node_Children(node);
    // Sibling boxes may overlap, so the search goes on through the remaining children after a hit.
    for (int i = 0; i < node->Entries; i++) Collect_Containing_Interiors(point, children[i]);
}
