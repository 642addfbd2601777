// The probe test kind.
#include "probe_object.h"

#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shell/vyr_mem.h"

// Implements an object kind that computes no surface: a test fills in the probe's fields and then
// reads what the generic operations did to it. Create_Probe builds the record and binds it to
// Probe_Methods, whose functions count the call in the probe's own Calls before doing their small
// job. Destruction is the exception: it is counted in this global, because the record and its
// counters are gone afterwards.
int Probes_Destroyed = 0;

namespace {

int Probe_All_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Probe* probe = As_Probe(object);
    probe->Calls[PROBE_ALL_INTERSECTIONS]++;
    int committed = 0;
    for (int i = 0; i < probe->Depth_Count; i++) {
        const Vector point = VAddScaled(ray->Origin, probe->Depths[i], ray->Direction);
        // A clipped depth takes no stack entry but keeps its number: with three depths and the
        // second one clipped, the hits carry 0 and 2.
        if (!Inside_Clip_List(point, probe->Clip_List)) continue;
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = probe->Depths[i];
        hit->Point = point;
        hit->Hit_Object = probe;
        hit->Private_Int_1 = i;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        committed++;
    }
    return committed > 0;
}

int Probe_Inside(const Vector& point, Object* object) {
    Probe* probe = As_Probe(object);
    probe->Calls[PROBE_INSIDE]++;
    // The != works as an exclusive or. With a limit of 0, x = -1 is inside and x = 0 is not;
    // inversion swaps both answers.
    return (point.x < probe->Inside_Below_X) != ((probe->Flags & FLAG_INVERTED) != 0);
}

void Probe_Normal(Vector& result, Object* object, const Intersection*) {
    As_Probe(object)->Calls[PROBE_NORMAL]++;
    result = {0, 0, 1};
}

void Probe_UV(UV_Vector& result, Object* object, const Intersection* hit) {
    As_Probe(object)->Calls[PROBE_UV]++;
    Default_UV_Coordinates(result, object, hit);
}

Object* Probe_Copy(Object* object) {
    As_Probe(object)->Calls[PROBE_COPY]++;
    // The defaults set here are all overwritten by the assignment, which also copies the counters,
    // this copy call included. Depths is copied as a pointer, so both probes read the same array.
    Probe* copy = Create_Probe();
    *copy = *As_Probe(object);
    return copy;
}

void Probe_Translate(Object* object, const Vector& vector, const Transform*) {
    As_Probe(object)->Calls[PROBE_TRANSLATE]++;
    As_Probe(object)->Last_Vector = vector;
}

void Probe_Rotate(Object* object, const Vector& vector, const Transform*) {
    As_Probe(object)->Calls[PROBE_ROTATE]++;
    As_Probe(object)->Last_Vector = vector;
}

void Probe_Scale(Object* object, const Vector& vector, const Transform*) {
    As_Probe(object)->Calls[PROBE_SCALE]++;
    As_Probe(object)->Last_Vector = vector;
}

void Probe_Transform(Object* object, const Transform*) {
    As_Probe(object)->Calls[PROBE_TRANSFORM]++;
}

void Probe_Invert(Object* object) {
    As_Probe(object)->Calls[PROBE_INVERT]++;
    object->Flags ^= FLAG_INVERTED;
}

void Probe_Destroy(Object* object) {
    Probes_Destroyed++;
    VYR_FREE(As_Probe(object));
}

}  // namespace

// The initialiser is positional, so the functions must stay in the order of the members of
// Object_Methods.
const Object_Methods Probe_Methods = {
    Probe_All_Intersections, Probe_Inside,    Probe_Normal, Probe_UV,
    Probe_Copy,              Probe_Translate, Probe_Rotate, Probe_Scale,
    Probe_Transform,         Probe_Invert,    Probe_Destroy};

Probe* Create_Probe(int id) {
    Probe* probe = new (VYR_MALLOC(sizeof(Probe), "probe")) Probe;
    Init_Object_Header(probe, &Probe_Methods);
    probe->Bounding_Box.Lower = {0.0f, 0.0f, 0.0f};
    probe->Bounding_Box.Lengths = {1.0f, 1.0f, 1.0f};
    probe->Depths = nullptr;
    probe->Depth_Count = 0;
    // No x is less than minus infinity, so a new probe contains no point until a test raises this
    // limit.
    probe->Inside_Below_X = -INFINITY;
    for (int& calls : probe->Calls) calls = 0;
    probe->Last_Vector = {0, 0, 0};
    probe->Id = id;
    return probe;
}
