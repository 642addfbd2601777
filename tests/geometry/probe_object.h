// A test kind whose behaviour is set by its fields: it commits a fixed list
// of depths along every ray, is inside below an x value, and counts the
// calls of each of its slots, so that the generic object operations can be
// watched from outside.
#pragma once
#include "geometry/objects.h"

enum Probe_Slot {
    PROBE_ALL_INTERSECTIONS, PROBE_INSIDE, PROBE_NORMAL, PROBE_UV, PROBE_COPY,
    PROBE_TRANSLATE, PROBE_ROTATE, PROBE_SCALE, PROBE_TRANSFORM, PROBE_INVERT,
    PROBE_DESTROY, PROBE_SLOT_COUNT
};

struct Probe : Object {
    const double* Depths;  // committed in this order; hit i carries Private_Int_1 = i
    int Depth_Count;
    double Inside_Below_X;  // inside where x < this (outside there when inverted)
    int Calls[PROBE_SLOT_COUNT];
    Vector Last_Vector;     // the vector of the last translate, rotate or scale
    int Id;                 // copied with the record, to follow copies
};

extern const Object_Methods Probe_Methods;
// Destroy calls of every probe since the program started.
extern int Probes_Destroyed;

// A probe without hits, inside nowhere, with the box of the unit cube.
Probe* Create_Probe(int id = 0);
inline Probe* As_Probe(Object* object) { return static_cast<Probe*>(object); }
