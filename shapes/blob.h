// Blobs: a surface where the summed fields of sphere and cylinder elements
// reach a threshold. The object record, its reference-counted element data
// with the bounding-sphere tree, the parser's component records and their
// modifiers, building, the method table, the field, intersection, inside
// test, normal and the texture weights of shading. No globals besides the
// method table.
#pragma once
#include <cstdint>

#include "geometry/objects.h"

struct BSphere_Node;
struct Texture;

// Element and component kinds. A cylinder component becomes a body and its
// two end caps; an exit record of an element's interval carries kind + 1.
enum : int16_t {
    BLOB_SPHERE = 2,
    BLOB_CYLINDER = 4,
    BLOB_ELLIPSOID = 8,          // a sphere with a transform of its own
    BLOB_BASE_HEMISPHERE = 16,   // cap of a cylinder at z <= 0
    BLOB_APEX_HEMISPHERE = 32    // cap of a cylinder at z >= length
};

// The most elements a blob may have.
constexpr int MAX_BLOB_ELEMENTS = 1000000;

// One field element. The field is (c[0]·z + c[1])·z + c[2] = s·(1 − z/r²)²
// with z the squared distance from the centre or axis, and 0 beyond r.
struct Blob_Element {
    int16_t Kind;
    int Index;                   // position in the element array and the texture list
    Vector Centre;               // blob space for spheres, element space for ellipsoids
    double Length;               // cylinders and caps: along the element's z axis
    double Radius_Squared;
    double c[3];
    double Ray_Coefficients[5];  // the field along the current ray, highest power first
    Transform* Trans;            // element to blob space; the body owns it, its caps share it
};

// An entry or exit of an element along the current ray.
struct Blob_Interval {
    int Kind;
    double Depth;
    Blob_Element* Element;
};

// Shared by all copies of one blob.
struct Blob_Data {
    int References;
    int Number;
    double Threshold;
    Blob_Element* Elements;
    Blob_Interval* Intervals;    // per-ray scratch, 2 × Number records
    BSphere_Node* Tree;          // null when built without hierarchy
};

struct Blob : Object {
    Blob_Data* Data;
    Texture** Element_Textures;  // one per element, null where it has none; owned
    BSphere_Node** Queue;        // the stack of the tree walks; owned
    int Queue_Size;
};

// The parser's record of one component; kept newest first.
struct Blob_Component {
    int16_t Kind;                // 2 sphere, 8 transformed sphere, 4 cylinder
    Vector Centre;
    double Length;
    double Radius_Squared;
    double Strength;
    Texture* Texture_List;      // null when the component has none
    Transform* Trans;
    Blob_Component* Next;
};

extern const Object_Methods Blob_Methods;

// ---- Building (what the blob statement calls, in this order) ----
Blob* Create_Blob();
Blob_Component* Create_Blob_Component();
void Clear_Blob_Element(Blob_Element* element);
void Translate_Blob_Component(Blob_Component* component, const Vector& vector);
void Rotate_Blob_Component(Blob_Component* component, const Vector& degrees);
void Scale_Blob_Component(Blob_Component* component, const Vector& factors);
// Reads the transform only.
void Transform_Blob_Component(Blob_Component* component, const Transform* trans);
// Makes the data and the texture list for count components. Fatal "Need at
// least one component in a blob." and "There are more than %d components in
// a blob.".
void Allocate_Blob_Data(Blob* blob, Blob_Component* components, int count);
// Builds the elements, the box and (with hierarchy) the tree, and consumes
// the components. The same fatal errors; "Unknown blob component."; the
// warning "Degenerate Blob element" for a strength or radius near 0.
void Build_Blob(Blob* blob, double threshold, Blob_Component* components, int count);
// The post-parse opacity decision in place of the common one.
void Update_Blob_Opacity_Flag(Blob* blob);
// The element's bounding sphere in the blob's own space.
void Blob_Element_Bounding_Sphere(const Blob_Element* element, Vector& centre,
                                  double& radius_squared);

// ---- Method slots ----
int All_Blob_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Blob(const Vector& point, Object* object);
void Blob_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Blob(Object* object);
void Translate_Blob(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Blob(Object* object, const Vector& vector, const Transform* trans);
void Scale_Blob(Object* object, const Vector& vector, const Transform* trans);
void Transform_Blob(Object* object, const Transform* trans);
void Invert_Blob(Object* object);
void Destroy_Blob(Object* object);

// ---- Field and shading ----
// The textures contributing at the world point and their weights, which sum
// to 1, in textures[0..*count-1] and weights[0..*count-1]; *count is 0 when
// no element reaches the point. The lists are first made to hold one entry
// per element.
void Collect_Blob_Textures(Blob* blob, const Vector& point, int* count, Texture**& textures,
                           double*& weights);
// Points in the blob's own space.
double Blob_Element_Field(const Blob_Element* element, const Vector& point);
void Blob_Element_Gradient(Vector& gradient, const Vector& point, const Blob_Element* element);
void Blob_Element_Texture_Weight(const Blob* blob, const Blob_Element* element,
                                 Texture* texture, const Vector& point, int* count,
                                 Texture** textures, double* weights);
// The element's stretch along the ray point + t·direction (|direction| = 1)
// of the blob's space, depths below minimum_depth raised to 0 as described
// per kind; 1 when the ray meets it.
int Collect_Blob_Intervals(const Vector& origin, const Vector& direction,
                           const Blob_Element* element, double minimum_depth, double* entry,
                           double* exit);
// Inserts the element's entry and exit into the ascending list; *count
// grows by 2.
void Insert_Blob_Interval(Blob_Element* element, double entry, double exit,
                          Blob_Interval* intervals, int* count);
// Pushes the node onto the blob's queue, doubling it when full; fatal "Blob
// queue overflow!" when the doubled queue would not fit an int byte size.
void Insert_Blob_Queue(Blob* blob, BSphere_Node* node, int* count);
