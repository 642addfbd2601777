// CSG nodes: hit lists of random unions, merges, intersections, differences
// and nested nodes of spheres (sphere and quadric kinds) against the
// spheres' closed-form hits combined by brute force, and against the
// crossings of the combined solid sampled along the ray; visibility filters,
// clip lists and owning nodes; boxes, inversion, copies, transforms and
// multi-texture collection.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/boxes.h"
#include "geometry/csg.h"
#include "geometry/planes.h"
#include "geometry/quadric.h"
#include "geometry/spheres.h"
#include "geometry_test_helpers.h"
#include "probe_object.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shapes/hfield.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrms.h"
#include "support/test_support.h"
#include "texture/texture.h"

namespace {

// ---- Test scenes ----

struct Sphere_Data {
    Vector centre;
    double radius;
};

// Expands |p - c|^2 - r^2 into the quadric's coefficients: squares 1, linear part -2c, constant
// c.c - r^2. For centre (3, 0, 0) and radius 1 the linear part is (-6, 0, 0) and the constant 8,
// so x = 2 gives 4 - 12 + 8 = 0, a point on the surface.
Quadric* Quadric_Sphere(const Sphere_Data& s) {
    Quadric* q = Create_Quadric();
    q->Squared_Coefficients = {1, 1, 1};
    q->Linear_Coefficients = VScale(s.centre, -2.0);
    q->Constant_Coefficient = VDot(s.centre, s.centre) - s.radius * s.radius;
    Compute_Quadric_BBox(q, {-2e10, -2e10, -2e10}, {2e10, 2e10, 2e10});
    return q;
}

// A node as the scene language would build it: the children given in
// written order are prepended, so the list runs last-written first; in a
// difference every child after the first-written one is inverted.
enum class Op { Union, Merge, Intersection, Difference };

// Takes over the objects in written: the node links them through their own Sibling fields, so an
// object can sit in one node only, and destroying the node destroys them too. Callers free just
// the root.
CSG* Make_CSG(Op op, const std::vector<Object*>& written) {
    // A difference has no constructor of its own. It is an intersection whose later children are
    // inverted, since A minus B is A intersected with the outside of B.
    CSG* csg = op == Op::Union   ? Create_CSG_Union()
               : op == Op::Merge ? Create_CSG_Merge()
                                 : Create_CSG_Intersection();
    for (size_t i = 0; i < written.size(); i++) {
        Object* child = written[i];
        if (op == Op::Difference && i > 0) Invert_Object(child);
        child->Type |= KIND_CSG_CHILD;
        child->Sibling = csg->Children;
        csg->Children = child;
    }
    if (op == Op::Difference) csg->Type |= KIND_CSG_DIFFERENCE;
    // The box comes last because it is worked out from the linked children, and an inverted child
    // must already carry its flag by then or its box would wrongly limit the node. Children that
    // need a box of their own get it before they are passed in.
    Compute_CSG_BBox(csg);
    return csg;
}

Sphere* Make_Sphere(const Sphere_Data& s) {
    Sphere* sphere = Create_Sphere();
    sphere->Centre = s.centre;
    sphere->Radius = s.radius;
    Compute_Sphere_BBox(sphere);
    return sphere;
}

// The same scene described for the oracle: a sphere (of the sphere kind or
// in quadric form), or an operation on nodes in written order.
struct Node {
    // Ignored for a leaf; Random_Sphere fills it with Op::Union merely to have a value there.
    Op op;
    bool leaf;
    Sphere_Data sphere;
    std::vector<Node> kids;
    // Changes only the object that Build makes. The oracle functions use the same sphere equation
    // for both forms, so the two must give the same hits.
    bool as_quadric = false;
};

// Builds the kids depth first and hands them to Make_CSG in written order, so the tested object
// and the oracle describe the same solid. The caller owns the result and frees it with
// Destroy_Object_List.
Object* Build(const Node& node) {
    if (node.leaf) return node.as_quadric ? static_cast<Object*>(Quadric_Sphere(node.sphere))
                                          : Make_Sphere(node.sphere);
    std::vector<Object*> written;
    for (const Node& kid : node.kids) written.push_back(Build(kid));
    return Make_CSG(node.op, written);
}

// Membership of the node's solid, from the spheres' equations.
bool Contains(const Node& node, const Vector& p) {
    // Points on the surface count as inside. Expected_Hits never tests a hit against the kid it
    // came from, so rounding at a hit's own surface cannot decide the answer.
    if (node.leaf) return VDistance(p, node.sphere.centre) <= node.sphere.radius;
    switch (node.op) {
    case Op::Union:
    case Op::Merge:
        for (const Node& kid : node.kids)
            if (Contains(kid, p)) return true;
        return false;
    case Op::Intersection:
        for (const Node& kid : node.kids)
            if (!Contains(kid, p)) return false;
        return true;
    case Op::Difference:
        // The first kid is the base and is read unchecked, so a difference needs at least one kid.
        if (!Contains(node.kids[0], p)) return false;
        for (size_t i = 1; i < node.kids.size(); i++)
            if (Contains(node.kids[i], p)) return false;
        return true;
    }
    return false;
}

struct Oracle_Hit {
    // Equals the distance from the ray's origin only because the tests pass directions of unit
    // length.
    double depth;
    Vector point;
};

// The node's hits by brute force: a sphere's closed-form hits within the
// quadric's depth range; a union keeps all its children's; a merge those
// outside every other child; an intersection those inside every other
// child; a difference the base's hits outside the others and the others'
// hits inside the base and outside the rest.
std::vector<Oracle_Hit> Expected_Hits(const Node& node, const Ray& ray) {
    std::vector<Oracle_Hit> hits;
    if (node.leaf) {
        const Vector oc = VSub(ray.Origin, node.sphere.centre);
        // Half the usual linear coefficient: with a unit direction the equation is t^2 + 2bt + c =
        // 0. From (0, 0, -5) along +z at a unit sphere in the origin, b = -5, c = 24 and disc = 1,
        // giving the depths 4 and 6.
        const double b = VDot(oc, ray.Direction);
        const double disc = b * b - (VDot(oc, oc) - node.sphere.radius * node.sphere.radius);
        // A tangent ray has disc = 0 and counts as a miss, not as two equal hits.
        if (disc <= 0) return hits;
        // The two roots are checked against the range separately, so a ray that starts inside the
        // sphere keeps its exit hit alone.
        for (double t : {-b - std::sqrt(disc), -b + std::sqrt(disc)})
            if (t > 0.001 && t < 1e7) hits.push_back({t, VAddScaled(ray.Origin, t, ray.Direction)});
        return hits;
    }
    for (size_t i = 0; i < node.kids.size(); i++) {
        for (const Oracle_Hit& hit : Expected_Hits(node.kids[i], ray)) {
            bool keep = true;
            for (size_t j = 0; j < node.kids.size(); j++) {
                // A hit lies on its own kid's surface, where rounding would make the inside test
                // random, so that kid is left out.
                if (j == i) continue;
                const bool inside = Contains(node.kids[j], hit.point);
                switch (node.op) {
                // Surfaces buried inside another kid stay, which is why a union can have more hits
                // than its solid has crossings.
                case Op::Union: break;
                case Op::Merge: keep = keep && !inside; break;
                case Op::Intersection: keep = keep && inside; break;
                case Op::Difference: keep = keep && (j == 0 ? inside : !inside); break;
                }
            }
            if (keep) hits.push_back(hit);
        }
    }
    return hits;
}

// One generator shared by the random helpers here, created on first use. A test that wants a
// sequence independent of which tests ran before it has to reseed it, as the random node test
// does.
std::mt19937& Generator() {
    static std::mt19937 generator(107);
    return generator;
}
double Uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(Generator());
}
// The braces matter: they fix the order of the three draws as x, y, z, whereas the order of
// function arguments would be left to the compiler and could change the scenes.
Vector Random_Point(double extent) {
    return {Uniform(-extent, extent), Uniform(-extent, extent), Uniform(-extent, extent)};
}
// With centres at most 0.7 from the origin on each axis and radii from 0.6 to 1.2, spheres often
// overlap, and none reaches further than about 1.21 + 1.2 = 2.41 from the origin. The rays and the
// sampling range rely on that limit.
Node Random_Sphere() {
    return {Op::Union, true, {Random_Point(0.7), Uniform(0.6, 1.2)}, {}, Uniform(0, 1) < 0.5};
}

// Whether the ray meets every sphere of the node well apart from tangency
// and from the other spheres' hits.
bool Clear_Of_Coincidences(const Node& root, const Ray& ray) {
    // Gathers the hits of all spheres in the tree, also those the operations would discard,
    // because a discarded surface close to a kept one can still flip an inside test.
    std::vector<double> depths;
    // Holds pointers into the kids vectors of root, so the tree must not change during the walk.
    std::vector<const Node*> pending{&root};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        for (const Node& kid : node->kids) pending.push_back(&kid);
        if (!node->leaf) continue;
        const Vector oc = VSub(ray.Origin, node->sphere.centre);
        const double b = VDot(oc, ray.Direction);
        const double r = node->sphere.radius;
        // Rejects near misses as well as shallow hits. The half chord is the root of this value,
        // so a sphere that is hit and passes has a chord of at least 0.02, ten steps of the
        // sampling.
        if (std::fabs(b * b - (VDot(oc, oc) - r * r)) < 1e-4) return false;
        for (const Oracle_Hit& hit : Expected_Hits(*node, ray)) depths.push_back(hit.depth);
    }
    depths = Sorted(depths);
    // Depths must be at least 0.005 apart, two and a half sampling steps, so two crossings cannot
    // fall between neighbouring samples and cancel out. A ray that clearly misses the spheres has
    // no depths and passes.
    for (size_t i = 1; i < depths.size(); i++)
        if (depths[i] - depths[i - 1] < 5e-3) return false;
    return true;
}

// The depths at which the node's solid starts or stops containing the ray's
// points, from a dense sampling.
std::vector<double> Sampled_Crossings(const Node& node, const Ray& ray) {
    std::vector<double> crossings;
    const double step = 2e-3;
    // Starts at the smallest depth the closed-form hits accept, so both oracles look at the same
    // stretch of the ray.
    bool before = Contains(node, VAddScaled(ray.Origin, 0.001, ray.Direction));
    // Rays start 5 from the origin and no sphere reaches beyond about 2.41, so the last possible
    // crossing is near 7.41 and 9 leaves room to spare.
    for (double t = 0.001 + step; t < 9.0; t += step) {
        const bool here = Contains(node, VAddScaled(ray.Origin, t, ray.Direction));
        // Records the first sample after the change, which lies up to one step of 0.002 beyond the
        // true crossing. The 2.5e-3 tolerance in the comparison allows for this lag.
        if (here != before) crossings.push_back(t);
        before = here;
    }
    return crossings;
}

// ---- Intersections against the oracles ----

TEST(CSGIntersections, RandomNodesOfSpheresMatchTheBruteForceCombination) {
    Generator().seed(5916);  // each test draws its own sequence
    struct Shape {
        const char* name;
        Op op;
        bool nested;  // a union of a difference and a sphere
        bool solid_boundary;  // hits are exactly the crossings of the solid
    } shapes[] = {{"union", Op::Union, false, false},
                  {"merge", Op::Merge, false, true},
                  {"intersection", Op::Intersection, false, true},
                  {"difference", Op::Difference, false, true},
                  {"union of a difference and a sphere", Op::Union, true, false}};
    for (const Shape& shape : shapes) {
        int compared = 0, hits = 0;
        for (int scene = 0; scene < 30; scene++) {
            Node root{shape.op, false, {}, {}};
            if (shape.nested) {
                Node difference{Op::Difference, false, {}, {}};
                difference.kids = {Random_Sphere(), Random_Sphere()};
                root.kids.push_back(difference);
                root.kids.push_back(Random_Sphere());
            } else {
                // Alternates between two and three children. With three, a hit has to pass the
                // inside tests of two siblings, and a difference has two inverted children.
                const int count = 2 + scene % 2;
                for (int i = 0; i < count; i++) root.kids.push_back(Random_Sphere());
            }
            Object* csg = Build(root);
            for (int trial = 0; trial < 20; trial++) {
                // Puts the origin 5 away from the centre of the scene, outside all the spheres,
                // and aims at a point within 0.6 of the centre on each axis so that most rays meet
                // something.
                const Vector origin = VScale(VNormalize(Random_Point(1.0)), 5.0);
                const Ray ray = Make_Ray(origin, VNormalize(VSub(Random_Point(0.6), origin)));
                const std::vector<Oracle_Hit> expected_hits = Expected_Hits(root, ray);
                // Skip rays that graze a sphere or meet two sphere surfaces
                // at nearly the same depth: rounding, or the sampling step,
                // decides those.
                if (!Clear_Of_Coincidences(root, ray)) continue;
                std::vector<double> expected;
                for (const Oracle_Hit& hit : expected_hits) expected.push_back(hit.depth);
                expected = Sorted(expected);
                const std::vector<double> found = Sorted(Hit_Depths(csg, ray));
                // Has to be an ASSERT: the loops below index the other list by the size of found,
                // so equal sizes are a precondition.
                ASSERT_EQ(found.size(), expected.size()) << shape.name << " scene " << scene;
                for (size_t i = 0; i < found.size(); i++)
                    EXPECT_NEAR(found[i], expected[i], 1e-9) << shape.name;
                // Sampling sees only changes of membership. Two overlapping spheres in a union
                // give four hits but two crossings, so the unions are checked against the
                // closed-form oracle alone.
                if (shape.solid_boundary) {
                    const std::vector<double> crossings = Sampled_Crossings(root, ray);
                    ASSERT_EQ(found.size(), crossings.size()) << shape.name << " scene " << scene;
                    for (size_t i = 0; i < found.size(); i++)
                        EXPECT_NEAR(found[i], crossings[i], 2.5e-3) << shape.name;
                }
                compared++;
                hits += static_cast<int>(found.size());
            }
            Destroy_Object_List(csg);
        }
        // Each shape tries 30 x 20 = 600 rays. Requiring more than 400 to survive the skipping
        // keeps the test from passing with little or nothing compared.
        EXPECT_GT(compared, 400) << shape.name;
        EXPECT_GT(hits, 400) << shape.name;
    }
}

TEST(CSGIntersections, HollowSphereAndOverlappingPairs) {
    // The sphere kind and the quadric form of a sphere behave alike here.
    for (auto make : {+[](const Sphere_Data& s) -> Object* { return Make_Sphere(s); },
                      +[](const Sphere_Data& s) -> Object* { return Quadric_Sphere(s); }}) {
        const Ray along_z = Make_Ray({0, 0, -5}, {0, 0, 1});
        CSG* hollow = Make_CSG(Op::Difference, {make({{0, 0, 0}, 2}), make({{0, 0, 0}, 1})});
        // From z = -5 the outer sphere is hit at 3 and 7 and the inner one at 4 and 6; the inner
        // hits stay because they lie inside the base. Exact comparison works as the discriminants
        // are the whole numbers 4 and 1.
        EXPECT_EQ(Sorted(Hit_Depths(hollow, along_z)), (std::vector<double>{3, 4, 6, 7}));
        Destroy_Object_List(hollow);

        const Ray along_x = Make_Ray({-5, 0, 0}, {1, 0, 0});
        CSG* merge = Make_CSG(Op::Merge, {make({{-0.5, 0, 0}, 1}), make({{0.5, 0, 0}, 1})});
        // The spheres cover x from -1.5 to 0.5 and from -0.5 to 1.5, so their hits are 3.5, 5.5
        // and 4.5, 6.5. The merge drops 4.5 and 5.5, each inside the other sphere; the union below
        // keeps all four.
        EXPECT_EQ(Sorted(Hit_Depths(merge, along_x)), (std::vector<double>{3.5, 6.5}));
        CSG* both = Make_CSG(Op::Union, {make({{-0.5, 0, 0}, 1}), make({{0.5, 0, 0}, 1})});
        EXPECT_EQ(Sorted(Hit_Depths(both, along_x)), (std::vector<double>{3.5, 4.5, 5.5, 6.5}));
        Destroy_Object_List(merge);
        Destroy_Object_List(both);
    }
}

// ---- Visibility, clip lists and owning nodes ----

const double DEPTH_ONE[] = {1.0};
// The probes keep a pointer to these arrays and not a copy, so the arrays must outlive them; at
// namespace scope they do.
const double DEPTH_TWO[] = {2.0};

Probe* Probe_At(const double* depth, bool inside_everywhere) {
    Probe* probe = Create_Probe();
    probe->Depths = depth;
    probe->Depth_Count = 1;
    // A point is inside the probe when its x is below this value, so these extremes make the probe
    // contain every point the tests use, or none.
    probe->Inside_Below_X = inside_everywhere ? 1e10 : -1e10;
    return probe;
}

TEST(CSGVisibility, FiltersOfUnionsAndMerges) {
    struct Case {
        const char* name;
        Op op;
        uint32_t flags;  // of the child hit at depth 1
        unsigned char reflected;
        int photons;
        bool shadow_ray;
        bool seen;
    } cases[] = {
        {"plain child", Op::Union, 0, 0, 0, false, true},
        {"no_image, camera ray", Op::Union, FLAG_NO_IMAGE, 0, 0, false, false},
        {"no_image, reflected ray", Op::Union, FLAG_NO_IMAGE, 1, 0, false, true},
        {"no_reflection, camera ray", Op::Union, FLAG_NO_REFLECTION, 0, 0, false, true},
        {"no_reflection, reflected ray", Op::Union, FLAG_NO_REFLECTION, 1, 0, false, false},
        {"no_shadow while photons are shot", Op::Union, FLAG_NO_SHADOW, 0, 1, false, false},
        {"no_image while photons are shot", Op::Union, FLAG_NO_IMAGE, 0, 1, false, true},
        {"no_image, shadow ray, union", Op::Union, FLAG_NO_IMAGE, 0, 0, true, false},
        {"no_image, shadow ray, merge", Op::Merge, FLAG_NO_IMAGE, 0, 0, true, true},
        {"no_image and no_shadow, shadow ray, merge", Op::Merge, FLAG_NO_IMAGE | FLAG_NO_SHADOW,
         0, 0, true, false},
        {"no_image, camera ray, merge", Op::Merge, FLAG_NO_IMAGE, 0, 0, false, false},
        {"no_image, intersection tests every child", Op::Intersection, FLAG_NO_IMAGE, 0, 0,
         false, true},
    };
    for (const Case& c : cases) {
        // An intersection keeps a hit only if the other child contains it, a merge only if the
        // other child does not. Choosing the probes this way lets the visibility flags alone
        // decide what is seen.
        const bool inside = c.op == Op::Intersection;
        Probe* filtered = Probe_At(DEPTH_ONE, inside);
        filtered->Flags |= c.flags;
        CSG* csg = Make_CSG(c.op, {filtered, Probe_At(DEPTH_TWO, inside)});
        // These are globals read during the intersection. They are set for a single ray and put
        // back to 0 below, or the following cases and tests would run as reflected rays or as a
        // photon pass.
        Reflection_Ray_Flag = c.reflected;
        Photon_Pass_Active = c.photons;
        Ray ray = Make_Ray({0, 0, 0}, {1, 0, 0});
        Initialize_Ray_Interior_Stack(&ray, c.shadow_ray ? RAY_SHADOW_TEST : 0);
        const std::vector<double> depths = Sorted(Hit_Depths(csg, ray));
        // The child at depth 2 carries no flag and is expected in each case, so a missing depth 1
        // comes from the filter and not from the whole node being skipped.
        EXPECT_EQ(depths, c.seen ? (std::vector<double>{1, 2}) : std::vector<double>{2}) << c.name;
        Reflection_Ray_Flag = 0;
        Photon_Pass_Active = 0;
        Destroy_Object_List(csg);
    }
}

TEST(CSGVisibility, AHiddenChildDoesNotHideTheHitsOfAMerge) {
    Probe* hidden = Probe_At(DEPTH_ONE, true);  // contains the other child's hit
    hidden->Flags |= FLAG_NO_IMAGE;
    CSG* merge = Make_CSG(Op::Merge, {hidden, Probe_At(DEPTH_TWO, false)});
    // The hidden child contains x = 2. If it still took part in the merge's inside tests, the hit
    // at 2 would be dropped and the list would be empty.
    EXPECT_EQ(Hit_Depths(merge, Make_Ray({0, 0, 0}, {1, 0, 0})), std::vector<double>{2});
    Destroy_Object_List(merge);
}

TEST(CSGClipping, ClipListAndOwningNode) {
    struct Case {
        const char* name;
        Op op;
        bool clipped, multi_texture;
        std::vector<double> depths;
        // In these cases a hit names the node as its owner when the multi-texture flag is set and
        // the node either has a clip list or is an intersection. A multi-texture union without a
        // clip list leaves the owner null.
        bool owned;
    } cases[] = {
        {"union", Op::Union, false, false, {1, 2}, false},
        {"union, multi-texture without a clip list", Op::Union, false, true, {1, 2}, false},
        {"clipped union", Op::Union, true, false, {1}, false},
        {"clipped multi-texture union", Op::Union, true, true, {1}, true},
        {"multi-texture intersection", Op::Intersection, false, true, {1, 2}, true},
        {"clipped intersection", Op::Intersection, true, false, {1}, false},
        {"clipped merge", Op::Merge, true, true, {1}, true},
    };
    for (const Case& c : cases) {
        const bool inside = c.op == Op::Intersection;
        CSG* csg = Make_CSG(c.op, {Probe_At(DEPTH_ONE, inside), Probe_At(DEPTH_TWO, inside)});
        if (c.clipped) {
            Probe* clip = Create_Probe();
            // Contains x below 1.5, so clipping keeps the hit at x = 1 and removes the one at x =
            // 2.
            clip->Inside_Below_X = 1.5;
            csg->Clip_List = clip;
        }
        if (c.multi_texture) csg->Flags |= FLAG_MULTI_TEXTURE;
        // The counters are global and add up over rays, so they are cleared here for the exact
        // counts below to hold for this one ray.
        Clear_Statistics(Stats);
        const std::vector<Intersection> hits = All_Hits(csg, Make_Ray({0, 0, 0}, {1, 0, 0}));
        std::vector<double> depths;
        for (const Intersection& hit : hits) {
            depths.push_back(hit.Depth);
            EXPECT_EQ(hit.Owning_CSG, c.owned ? csg : nullptr) << c.name;
            // The hit object stays the child that was struck; the node shows up only through
            // Owning_CSG.
            EXPECT_NE(hit.Hit_Object, csg) << c.name;
        }
        EXPECT_EQ(Sorted(depths), c.depths) << c.name;
        const int row = c.op == Op::Union ? STAT_CSG_UNION_TESTS
                        : c.op == Op::Merge ? STAT_CSG_MERGE_TESTS
                                            : STAT_CSG_INTERSECTION_TESTS;
        EXPECT_EQ(Stats[row], 1u) << c.name;
        // Successes count rays and not hits: a node that returns two hits still adds one.
        EXPECT_EQ(Stats[Successes_Of(row)], 1u) << c.name;
        Destroy_Object_List(csg);
    }
}

// Light sources without a shape, never hit, containing nothing or every
// point: either would change the node's hits were it not skipped.
int No_Light_Hits(Object*, const Ray*, Istack*) { return 0; }
int Light_Contains_Nothing(const Vector&, Object*) { return 0; }
int Light_Contains_Everything(const Vector&, Object*) { return 1; }
void Light_Destroy(Object* object) { VYR_FREE(object); }
// The slots are positional: hits first, the inside test second, destruction last. The eight null
// ones mean these lights cannot serve as children that get inverted, copied or transformed.
const Object_Methods Light_Containing_Nothing = {
    No_Light_Hits, Light_Contains_Nothing, nullptr, nullptr, nullptr, nullptr,
    nullptr,       nullptr,               nullptr, nullptr, Light_Destroy};
const Object_Methods Light_Containing_Everything = {
    No_Light_Hits, Light_Contains_Everything, nullptr, nullptr, nullptr, nullptr,
    nullptr,       nullptr,                  nullptr, nullptr, Light_Destroy};

// The memory is raw, with no constructor run, so just the header, Type and looks_like are given
// values here. Type must be set before Make_CSG, which ORs the child bit into it.
Light_Source* Shapeless_Light(const Object_Methods* methods) {
    Light_Source* light = static_cast<Light_Source*>(VYR_MALLOC(sizeof(Light_Source), "light"));
    Init_Object_Header(light, methods);
    light->Type = KIND_LIGHT_SOURCE;
    light->looks_like = nullptr;
    return light;
}

TEST(CSGIntersections, ShapelessLightsTakeNoPartInInsideTests) {
    struct Case {
        Op op;
        const Object_Methods* light;
    } cases[] = {{Op::Intersection, &Light_Containing_Nothing},
                 {Op::Merge, &Light_Containing_Everything},
                 {Op::Union, &Light_Containing_Everything}};
    for (const Case& c : cases) {
        // Hits at 4 and 6 come from the sphere alone. If the light were asked, the one containing
        // nothing would remove both from the intersection, and the one containing everything would
        // remove both from the merge.
        CSG* csg = Make_CSG(c.op, {Quadric_Sphere({{0, 0, 0}, 1}), Shapeless_Light(c.light)});
        EXPECT_EQ(Sorted(Hit_Depths(csg, Make_Ray({0, 0, -5}, {0, 0, 1}))),
                  (std::vector<double>{4, 6}));
        EXPECT_TRUE(Inside_Object({0, 0, 0}, csg));
        // This is the check that matters for the union: a light containing everything would make
        // the point (0, 0, 3) count as inside.
        EXPECT_FALSE(Inside_Object({0, 0, 3}, csg));
        Destroy_Object_List(csg);
    }
}

// ---- Boxes ----

Probe* Boxed_Probe(const Vector& lower, const Vector& lengths) {
    Probe* probe = Create_Probe();
    // A box is stored as its lower corner and its edge lengths, not as two corners, and in floats.
    probe->Bounding_Box = {VToFloat(lower), VToFloat(lengths)};
    return probe;
}

void Expect_Box(const BBox& box, const Vector& lower, const Vector& lengths, const char* name) {
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(box.Lower[k], static_cast<float>(lower[k])) << name << " axis " << k;
        EXPECT_FLOAT_EQ(box.Lengths[k], static_cast<float>(lengths[k])) << name << " axis " << k;
    }
}

// Together with the lengths of 2e10 this spans -1e10 to 1e10 on each axis, the box of a node that
// is not bounded.
const Vector INFINITE_LOWER = {-1e10, -1e10, -1e10};
const Vector INFINITE_LENGTHS = {2e10, 2e10, 2e10};

TEST(CSGBounds, UnionsEncloseTheirChildren) {
    CSG* csg = Make_CSG(Op::Union,
                        {Boxed_Probe({0, 0, 0}, {1, 1, 1}), Boxed_Probe({2, 3, 4}, {1, 1, 1})});
    // The second box ends at (3, 4, 5) and the first begins at the origin, so the lengths equal
    // that far corner.
    Expect_Box(csg->Bounding_Box, {0, 0, 0}, {3, 4, 5}, "two unit boxes");
    // A larger box does not replace a smaller one.
    csg->Bounding_Box = {{0, 0, 0}, {1, 1, 1}};
    // The children still need 3 x 4 x 5, but the stored unit box is smaller and so stays.
    Compute_CSG_BBox(csg);
    Expect_Box(csg->Bounding_Box, {0, 0, 0}, {1, 1, 1}, "kept smaller box");
    Destroy_Object_List(csg);

    CSG* long_one = Make_CSG(
        Op::Merge, {Boxed_Probe({0, 0, 0}, {2e6, 1, 1}), Boxed_Probe({0, 2, 0}, {2e6, 1, 1})});
    Expect_Box(long_one->Bounding_Box, INFINITE_LOWER, INFINITE_LENGTHS, "2e6 long");
    Destroy_Object_List(long_one);
}

TEST(CSGBounds, IntersectionsTakeTheOverlapOfTheirBoundingChildren) {
    Warning_Capture warnings;
    // A cylinder along x bounded within the overlap of the others, a plane
    // x < 1.5, and two children that bound nothing: an inverted one and a
    // height field.
    Quadric* cylinder = Create_Quadric();
    cylinder->Squared_Coefficients = {0, 1, 1};
    cylinder->Constant_Coefficient = -1;
    Plane* plane = Create_Plane();
    plane->Unit_Normal = {1, 0, 0};
    plane->Plane_Offset = -1.5;
    Probe* inverted = Boxed_Probe({10, 10, 10}, {1, 1, 1});
    // Its box from 10 to 11 lies apart from the others. If it counted, the overlap would be empty
    // and a warning would be raised; the height field's box at 20 works the same way.
    inverted->Flags |= FLAG_INVERTED;
    Object height_field;
    Init_Object_Header(&height_field, &HField_Methods);
    height_field.Bounding_Box = {{20, 20, 20}, {1, 1, 1}};
    CSG* csg = Make_CSG(Op::Intersection,
                        {Boxed_Probe({-2, -3, -3}, {6, 6, 6}), cylinder, plane, inverted});
    height_field.Sibling = csg->Children;
    csg->Children = &height_field;
    // Make_CSG has already shrunk the box, and a larger box never replaces a smaller one, so
    // without this reset the second computation could pass on the old result.
    Make_Infinite_BBox(csg->Bounding_Box);
    Compute_CSG_BBox(csg);
    // Along x the probe starts at -2 and the plane ends the overlap at 1.5, a length of 3.5. Along
    // y and z the unit cylinder is narrower than the probe, giving -1 to 1.
    Expect_Box(csg->Bounding_Box, {-2, -1, -1}, {3.5, 2, 2}, "overlap");
    EXPECT_EQ(cylinder->Has_Own_Bounds, 1);
    EXPECT_TRUE(warnings.Texts().empty());
    csg->Children = height_field.Sibling;  // its table has no slots to destroy it with
    Destroy_Object_List(csg);
}

TEST(CSGBounds, DisjointIntersectionWarnsAndKeepsTheInfiniteBox) {
    Warning_Capture warnings;
    CSG* csg = Make_CSG(Op::Intersection,
                        {Make_Sphere({{-3, 0, 0}, 1}), Make_Sphere({{3, 0, 0}, 1})});
    // The spheres' boxes cover x from -4 to -2 and from 2 to 4, so the overlap would run from 2
    // back to -2. Such a box would hide the node, hence the infinite one stays.
    Expect_Box(csg->Bounding_Box, INFINITE_LOWER, INFINITE_LENGTHS, "disjoint");
    const std::vector<std::string> texts = warnings.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(Ends_With(texts[0], "Warning: Degenerate CSG bounding box (not used!)."))
        << texts[0];
    Destroy_Object_List(csg);
}

// A CSG intersection's box must hold its solid, not only the surfaces of
// its children: a quadric whose solid is the outside of its bounded surface
// (a negated ellipsoid, the outside of a cone ...) bounds nothing.
TEST(CSGBounds, IntersectionBoxesHoldEveryPointOfTheSolid) {
    struct Case {
        const char* name;
        // The solid is where squared.p^2 + linear.p + constant is not positive. With squares -1
        // and constant 1 that reads 1 - |p|^2 <= 0, the outside of the unit ball.
        Vector squared, linear;
        double constant;
        Vector half;
    };
    // Each within the box -half..half.
    const Vector cube_half{3, 3, 3}, short_x{1, 3, 3}, short_y{3, 1, 3};
    const Case cases[] = {
        {"negated unit sphere: the box minus the ball", {-1, -1, -1}, {0, 0, 0}, 1, cube_half},
        {"negated cylinder along z", {-1, -1, 0}, {0, 0, 0}, 1, cube_half},
        {"outside of a cone along x", {1, -1, -1}, {0, 0, 0}, 0, short_x},
        {"outside of a hyperboloid along x", {1, -1, -1}, {0, 0, 0}, 0.5, short_x},
        {"negated hyperboloid along y", {-1, 1, -1}, {0, 0, 0}, 1, short_y},
        {"outside of a paraboloid along x", {0, -1, -1}, {1, 0, 0}, 0, cube_half},
        {"negated paraboloid along z", {-1, -1, 0}, {0, 0, 1}, 0, cube_half},
        {"unit sphere", {1, 1, 1}, {0, 0, 0}, -1, cube_half},
        {"inside of a cone along x", {-1, 1, 1}, {0, 0, 0}, 0, short_x},
        {"inside of a paraboloid along z", {1, 1, 0}, {0, 0, -1}, 0, cube_half},
    };
    auto cube = [](const Vector& half) {
        Box* box = Create_Box();
        box->Corner1 = VScale(half, -1);
        box->Corner2 = half;
        Compute_Box_BBox(box);
        return box;
    };
    // A local generator with a fixed seed keeps the sample points independent of the draws made by
    // other tests.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (const Case& c : cases) {
        Quadric* quadric = Create_Quadric();
        quadric->Squared_Coefficients = c.squared;
        quadric->Linear_Coefficients = c.linear;
        quadric->Constant_Coefficient = c.constant;
        Compute_Quadric_BBox(quadric, {-2e10, -2e10, -2e10}, {2e10, 2e10, 2e10});
        CSG* csg = Make_CSG(Op::Intersection, {cube(c.half), quadric});
        const BBox& box = csg->Bounding_Box;
        int inside = 0, outside_box = 0;
        for (int i = 0; i < 20000; i++) {
            const Vector point{c.half.x * unit(random), c.half.y * unit(random),
                               c.half.z * unit(random)};
            if (!Inside_Object(point, csg)) continue;
            inside++;
            // The upper side is added up in double so that float rounding of the sum cannot push a
            // point out of the box. The break counts a point once even if it is outside on several
            // axes.
            for (int k = 0; k < 3; k++)
                if (point[k] < box.Lower[k] ||
                    point[k] > static_cast<double>(box.Lower[k]) + box.Lengths[k]) {
                    outside_box++;
                    break;
                }
        }
        // Guards against a solid so small that the box check proves nothing. The unit sphere fills
        // about 4.19 of the cube's 216, so some 390 of the 20000 points should fall inside.
        EXPECT_GT(inside, 100) << c.name;
        EXPECT_EQ(outside_box, 0) << c.name;
        Destroy_Object_List(csg);
    }

    // The box minus the unit ball, seen from (-10, 2, 2) along +x: the hit at
    // x = -3 lies in the box.
    Quadric* ball = Create_Quadric();
    ball->Squared_Coefficients = {-1, -1, -1};
    ball->Constant_Coefficient = 1;
    Compute_Quadric_BBox(ball, {-2e10, -2e10, -2e10}, {2e10, 2e10, 2e10});
    CSG* csg = Make_CSG(Op::Intersection, {cube(cube_half), ball});
    // At y = z = 2 the ray passes the ball, since 4 + 4 > 1, and also misses a box cut down to the
    // ball's -1..1. Only a box that holds the whole solid lets it find the face at x = -3.
    const Ray ray = Make_Ray({-10, 2, 2}, {1, 0, 0});
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, csg, &ray));
    EXPECT_NEAR(hit.Point.x, -3, 1e-9);
    EXPECT_LE(csg->Bounding_Box.Lower.x, -3.0f);
    Destroy_Object_List(csg);
}

// ---- Inversion, copies and transforms ----

TEST(CSGStructure, InversionSwapsTheTable) {
    CSG* csg = Make_CSG(Op::Union, {Create_Probe(1), Create_Probe(2)});
    Invert_Object(csg);
    EXPECT_EQ(csg->Methods, &CSG_Intersection_Methods);
    EXPECT_TRUE(csg->Flags & FLAG_INVERTED);
    Invert_Object(csg);
    // Inverting twice does not restore the union: an intersection always turns into a merge. The
    // solid is the same, but the surfaces inside other children no longer count as hits.
    EXPECT_EQ(csg->Methods, &CSG_Merge_Methods);
    EXPECT_FALSE(csg->Flags & FLAG_INVERTED);
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling)
        EXPECT_EQ(As_Probe(child)->Calls[PROBE_INVERT], 2);
    Invert_Object(csg);
    EXPECT_EQ(csg->Methods, &CSG_Intersection_Methods);
    Destroy_Object_List(csg);
}

TEST(CSGStructure, CopiesOwnTheirChildrenInOrder) {
    CSG* inner = Make_CSG(Op::Merge, {Create_Probe(3), Create_Probe(4)});
    CSG* csg = Make_CSG(Op::Union, {Create_Probe(1), inner, Create_Probe(2)});
    // Values set by hand so that the copy has something to preserve; with the light group bit in
    // Type it must still use the union's table.
    csg->Split_Flag = 0;
    csg->Type |= KIND_LIGHT_GROUP;
    CSG* copy = static_cast<CSG*>(Copy_Object(csg));
    EXPECT_EQ(copy->Methods, &CSG_Union_Methods);
    EXPECT_EQ(copy->Split_Flag, 0);
    std::vector<int> ids;
    Object* source_child = csg->Children;
    // Walks both lists in step, so each copied child is compared with the source child at the same
    // place.
    for (Object* child = copy->Children; child != nullptr; child = child->Sibling) {
        EXPECT_NE(child, source_child);
        if (child->Methods == &Probe_Methods) ids.push_back(As_Probe(child)->Id);
        source_child = source_child->Sibling;
    }
    // Written as 1, inner, 2, so the list runs 2, inner, 1 and the ids without the nested node are
    // 2 and 1. The same reversal puts probe 4 at the head of the nested list.
    EXPECT_EQ(ids, (std::vector<int>{2, 1}));
    CSG* inner_copy = static_cast<CSG*>(copy->Children->Sibling);
    EXPECT_EQ(inner_copy->Methods, &CSG_Merge_Methods);
    EXPECT_NE(inner_copy, inner);
    EXPECT_EQ(As_Probe(inner_copy->Children)->Id, 4);
    // The counter runs on across tests, so only the difference from this value is meaningful.
    const int destroyed = Probes_Destroyed;
    Destroy_Object_List(csg);
    EXPECT_EQ(Probes_Destroyed - destroyed, 4);
    // Destroying the copy after its source works only if they share no child. Each tree holds four
    // probes, two of them in the nested node, which makes eight in all.
    Destroy_Object_List(copy);
    EXPECT_EQ(Probes_Destroyed - destroyed, 8);
}

TEST(CSGStructure, TransformsReachEveryChildAndMoveTheBox) {
    CSG* csg = Make_CSG(Op::Union, {Boxed_Probe({0, 0, 0}, {1, 1, 1}), Create_Probe(7)});
    Transform move;
    Translation_Transform(&move, {1, 2, 3});
    Translate_Object(csg, {1, 2, 3}, &move);
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        EXPECT_EQ(As_Probe(child)->Calls[PROBE_TRANSLATE], 1);
        EXPECT_EQ(As_Probe(child)->Last_Vector.z, 3.0);
    }
    Expect_Box(csg->Bounding_Box, {1, 2, 3}, {1, 1, 1}, "moved");
    Transform scale;
    Scaling_Transform(&scale, {2, 2, 2});
    Scale_Object(csg, {2, 2, 2}, &scale);
    // The angles are zero but the transform passed is the scaling, so the box doubles here too.
    // This shows that the node applies the given transform and not the vector.
    Rotate_Object(csg, {0, 0, 0}, &scale);
    Transform_Object(csg, &scale);
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        EXPECT_EQ(As_Probe(child)->Calls[PROBE_SCALE], 1);
        EXPECT_EQ(As_Probe(child)->Calls[PROBE_ROTATE], 1);
        EXPECT_EQ(As_Probe(child)->Calls[PROBE_TRANSFORM], 1);
    }
    // Three doublings multiply the moved box by 8: the corner (1, 2, 3) becomes (8, 16, 24) and
    // the unit lengths become 8.
    Expect_Box(csg->Bounding_Box, {8, 16, 24}, {8, 8, 8}, "scaled three times");
    Destroy_Object_List(csg);
}

// ---- Multi-texture ----

Quadric* Textured_Sphere(const Sphere_Data& s, Texture* texture) {
    Quadric* sphere = Quadric_Sphere(s);
    sphere->Surface_Texture = texture;
    return sphere;
}

TEST(CSGTextures, TexturesOfTheChildrenContainingThePoint) {
    Texture* a = Create_Texture();
    Texture* b = Create_Texture();
    Texture* c = Create_Texture();
    Texture* d = Create_Texture();
    // Written order: a sphere textured a at the origin, an untextured one,
    // a nested intersection textured c and d, and a sphere textured b.
    CSG* nested = Make_CSG(Op::Intersection, {Textured_Sphere({{0, 0, 0}, 5}, c),
                                              Textured_Sphere({{3, 0, 0}, 1}, d)});
    CSG* csg = Make_CSG(Op::Intersection, {Textured_Sphere({{0, 0, 0}, 10}, a),
                                           Quadric_Sphere({{0, 0, 0}, 10}), nested,
                                           Textured_Sphere({{0, 0, 0}, 10}, b)});
    CSG* hollow = Make_CSG(Op::Difference, {Textured_Sphere({{0, 0, 0}, 2}, Create_Texture()),
                                            Textured_Sphere({{0, 0, 0}, 1}, Create_Texture())});
    // The base was written first and so ends up last in the list, behind the inverted sphere.
    Texture* hollow_base = hollow->Children->Sibling->Surface_Texture;

    struct Case {
        const char* name;
        CSG* csg;
        Vector point;
        // At (3, 0, 0) the list order is b, then the nested node with d before c, then a. At (-3,
        // 0, 0) the sphere textured c does contain the point, but the nested intersection does
        // not, so neither of its textures is taken.
        std::vector<Texture*> textures;  // in list order
    } cases[] = {
        {"inside everything", csg, {3, 0, 0}, {b, d, c, a}},
        {"outside the nested node", csg, {-3, 0, 0}, {b, a}},
        {"a difference takes its base only", hollow, {1.5, 0, 0}, {hollow_base}},
    };
    // Has to run before the two pointers below are read, because it sets up the storage they refer
    // to; they must not be used after Free_Shading_Storage.
    Init_Shading_Storage();
    Texture** textures = Texture_List;
    double* weights = Weight_List;
    for (const Case& k : cases) {
        // Starts at a wrong value so that the call has to set the count itself and cannot merely
        // add to it.
        int count = -1;
        Collect_CSG_Textures(k.csg, k.point, count, textures, weights);
        ASSERT_EQ(count, static_cast<int>(k.textures.size())) << k.name;
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(textures[i], k.textures[i]) << k.name << " " << i;
            // The textures share the weight equally, so four of them get 0.25 each and two get
            // 0.5.
            EXPECT_EQ(weights[i], 1.0 / count) << k.name << " " << i;
        }
    }

    const std::string text = vyr_test::Fatal_Text_Of([&] {
        int count;
        // The point lies outside the base of radius 2. The inverted inner sphere contains it, but
        // in a difference only the base supplies textures, so nothing is collected and the call
        // ends in the fatal error.
        Collect_CSG_Textures(hollow, {5, 0, 0}, count, textures, weights);
    });
    EXPECT_TRUE(Ends_With(text, "No textures in multi-texture CSG object.")) << text;
    Free_Shading_Storage();
    Destroy_Object_List(csg);
    Destroy_Object_List(hollow);
}

}  // namespace
