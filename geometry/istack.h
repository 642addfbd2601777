// Intersection records and the pooled intersection stacks that every
// intersection routine writes its hits into. Owns the pool of free stacks
// (Istack_Pool) and the capacity of stacks made from now on
// (Max_Intersections).
#pragma once
#include "geometry/vector.h"

struct Object;

// One hit. A routine that records a hit sets at least Depth, Point,
// Hit_Object and its private values, and clears Owning_CSG; the other fields
// may hold an earlier hit's values until shading fills them.
struct Intersection {
    double Depth;            // ray parameter of the hit
    Vector Point;            // world space
    Vector Normal;
    Vector Perturbed_Normal;
    UV_Vector UV;
    Object* Hit_Object;      // for CSG, the child that was hit
    int Private_Int_1;       // kind-private values (a box keeps its face here)
    int Private_Int_2;
    double Private_Double;
    void* Mesh_Triangle;     // the mesh element hit; null otherwise
    Object* Owning_CSG;      // the multi-texture CSG node that kept the hit
};

// A fixed-capacity stack of hits. Top counts the committed hits and
// Entries[Top] is the entry being written; Top never exceeds Capacity - 1, so
// a stack holds at most Capacity - 1 hits.
struct Istack {
    Istack* Pool_Link;
    Intersection* Entries;
    int Capacity;
    int Top;
};

// The capacity of stacks made from now on (default 64).
extern int Max_Intersections;
// The free stacks, last released first; null when empty.
extern Istack* Istack_Pool;

// A stack with no hits, from the pool or newly made.
Istack* Acquire_Istack();
// Gives a stack back to the pool.
void Release_Istack(Istack* istack);
// A stack from the pool held for a scope; it goes back to the pool also when
// a fatal error passes through the scope.
struct Scoped_Istack {
    Istack* istack;
    Scoped_Istack() : istack(Acquire_Istack()) {}
    ~Scoped_Istack() { Release_Istack(istack); }
    Scoped_Istack(const Scoped_Istack&) = delete;
    Scoped_Istack& operator=(const Scoped_Istack&) = delete;
};
// Commits the hit written at Entries[Top]. A full stack keeps Top, so the
// next hit overwrites this one, and counts an overflow.
void Commit_Istack_Entry(Istack* istack);
// Frees every pooled stack (stacks in use must be released first).
void Destroy_Istack_Pool();

// The entry the next hit is written into.
inline Intersection* Istack_Scratch_Entry(Istack* istack) {
    return &istack->Entries[istack->Top];
}
// Removes the last committed hit and returns it (valid until the next write);
// the caller checks Top > 0 first.
inline Intersection* Pop_Istack_Entry(Istack* istack) { return &istack->Entries[--istack->Top]; }

// Records a hit of an analytic shape: depth, world point, uv = (x, y) of the
// point, the object, the kind-private int and no owning CSG, then commits it.
inline void Push_Shape_Hit(Istack* istack, Object* object, double depth, const Vector& point,
                           int private_int = 0) {
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->UV = UV_Vector{point.x, point.y};
    hit->Hit_Object = object;
    hit->Private_Int_1 = private_int;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
}
