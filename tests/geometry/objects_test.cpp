// The generic object operations watched through the probe kind: transforms
// reaching bound and clip lists once, copies repairing the common part,
// destruction of whole lists, inside tests through clip lists, bound tests
// and the nearest hit of one object.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "geometry_test_helpers.h"
#include "probe_object.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "support/test_support.h"

namespace {


// A sibling-linked list of probes with the given ids.
Object* Probe_List(std::initializer_list<int> ids) {
    Object* head = nullptr;
    // tail holds the address of the link to fill next, at first head itself and then the newest
    // probe's Sibling. No first-element case is needed, and an empty id list returns null.
    Object** tail = &head;
    for (int id : ids) {
        *tail = Create_Probe(id);
        tail = &(*tail)->Sibling;
    }
    return head;
}

std::vector<int> Ids_Of(Object* list) {
    std::vector<int> ids;
    for (Object* o = list; o != nullptr; o = o->Sibling) ids.push_back(As_Probe(o)->Id);
    return ids;
}

// Follows Sibling links only. Calls received by objects on a member's own bound or clip list are
// not added.
int Calls_In_List(Object* list, Probe_Slot slot) {
    int calls = 0;
    for (Object* o = list; o != nullptr; o = o->Sibling) calls += As_Probe(o)->Calls[slot];
    return calls;
}

TEST(GenericTransforms, ReachBoundAndClipListsOnceAndComposeTheUvTransform) {
    struct Case {
        const char* name;
        bool shared_lists;
        bool uv_mapping;
    };
    const Case cases[] = {
        {"separate lists", false, false}, {"shared list", true, false}, {"uv mapped", false, true}};
    for (const Case& c : cases) {
        Probe* object = Create_Probe();
        object->Bound_List = Probe_List({1, 2});
        // In the shared case both pointers name one list, so a transform that walked each pointer
        // separately would leave counts of 2 where 1 is expected below.
        object->Clip_List = c.shared_lists ? object->Bound_List : Probe_List({3});
        if (c.uv_mapping) object->Flags |= FLAG_UV_MAPPING;

        Transform translate, scale;
        const Vector offset{1, 0, 0}, factors{2, 2, 2};
        Translation_Transform(&translate, offset);
        Scaling_Transform(&scale, factors);
        Translate_Object(object, offset, &translate);
        Scale_Object(object, factors, &scale);

        EXPECT_EQ(object->Calls[PROBE_TRANSLATE], 1) << c.name;
        EXPECT_EQ(object->Calls[PROBE_SCALE], 1) << c.name;
        // Scaling came last, so the probe must hold the factors (x = 2) and no longer the offset
        // (x = 1).
        EXPECT_EQ(object->Last_Vector.x, 2.0) << c.name;
        for (Object* list : {object->Bound_List, object->Clip_List})
            for (Object* o = list; o != nullptr; o = o->Sibling) {
                EXPECT_EQ(As_Probe(o)->Calls[PROBE_TRANSLATE], 1) << c.name;
                EXPECT_EQ(As_Probe(o)->Calls[PROBE_SCALE], 1) << c.name;
            }
        // The uv transform applies the translation first, then the scaling,
        // whether or not the textures follow.
        ASSERT_NE(object->UV_Transform, nullptr) << c.name;
        Vector origin{0, 0, 0};
        Transform_Point(origin, origin, object->UV_Transform);
        // The origin moves to x = 1 and is then doubled to 2. Scaling first would leave it at 0
        // and the translation would then give 1, so this value tells the two orders apart.
        EXPECT_EQ(origin.x, 2.0) << c.name;
        EXPECT_EQ(origin.y, 0.0) << c.name;

        Transform_Object(object, &scale);
        // The matrix passed here is not a rotation. That does no harm, because from here on only
        // the numbers of calls are checked.
        Rotate_Object(object, Vector{0, 0, 90}, &translate);
        EXPECT_EQ(object->Calls[PROBE_TRANSFORM], 1) << c.name;
        EXPECT_EQ(object->Calls[PROBE_ROTATE], 1) << c.name;
        // Two probes with one call each make 2. A shared list walked twice would make 4.
        EXPECT_EQ(Calls_In_List(object->Bound_List, PROBE_TRANSFORM), 2) << c.name;
        Destroy_Object_List(object);
    }
    // A null object is accepted by every generic transform.
    Transform t;
    Translation_Transform(&t, Vector{1, 1, 1});
    Translate_Object(nullptr, Vector{1, 1, 1}, &t);
    Rotate_Object(nullptr, Vector{1, 1, 1}, &t);
    Scale_Object(nullptr, Vector{1, 1, 1}, &t);
    Transform_Object(nullptr, &t);
    Invert_Object(nullptr);
}

TEST(CopyObject, RepairsTheCommonPartAndCopiesListsOnce) {
    for (bool shared : {false, true}) {
        Probe* source = Create_Probe(7);
        source->Bound_List = Probe_List({1, 2, 3});
        source->Clip_List = shared ? source->Bound_List : Probe_List({4, 5});
        // The sibling and the light group pointer are given non-null values so that the null
        // checks on the copy prove they were cleared and not merely never set.
        source->Sibling = Create_Probe(99);
        source->Light_Group_Lights = reinterpret_cast<Light_Source*>(source);
        source->Type = KIND_TEXTURED | KIND_CSG_CHILD;
        source->Flags = FLAG_NO_SHADOW | FLAG_HOLLOW;
        source->Bounding_Box.Lower = {-3, -4, -5};
        Transform t;
        Translation_Transform(&t, Vector{0, 5, 0});
        // Besides moving the probe, this gives the source a UV_Transform, so the copy has one to
        // duplicate. The checks below want a separate allocation with the same contents.
        Translate_Object(source, Vector{0, 5, 0}, &t);

        Object* copy = Copy_Object(source);
        EXPECT_NE(copy, source);
        EXPECT_EQ(As_Probe(copy)->Id, 7);
        EXPECT_EQ(copy->Methods, &Probe_Methods);
        EXPECT_EQ(copy->Type, source->Type);
        EXPECT_EQ(copy->Flags, source->Flags);
        EXPECT_EQ(copy->Bounding_Box.Lower.z, -5.0f);
        EXPECT_EQ(copy->Sibling, nullptr);
        EXPECT_EQ(copy->Light_Group_Lights, nullptr);
        ASSERT_NE(copy->UV_Transform, nullptr);
        EXPECT_NE(copy->UV_Transform, source->UV_Transform);
        // Row 3 of the matrix holds the translation, so column 1 is the y offset of 5.
        EXPECT_EQ(copy->UV_Transform->matrix[3][1], 5.0);

        EXPECT_NE(copy->Bound_List, source->Bound_List);
        EXPECT_EQ(Ids_Of(copy->Bound_List), (std::vector<int>{1, 2, 3}));
        if (shared) {
            // Sharing must survive the copy: both pointers name the one new list, neither the
            // source's list nor two separate copies of it.
            EXPECT_EQ(copy->Clip_List, copy->Bound_List);
        } else {
            EXPECT_NE(copy->Clip_List, source->Clip_List);
            EXPECT_EQ(Ids_Of(copy->Clip_List), (std::vector<int>{4, 5}));
        }

        // Each list is destroyed once (a shared list freed twice would be a
        // double free); the source's sibling is not the copy's business.
        const int before = Probes_Destroyed;
        Destroy_Object_List(copy);
        // Shared: the copy and its three list members make 4. Separate: the copy, three bounds and
        // two clips make 6. A sibling carried over from the source would add one more.
        EXPECT_EQ(Probes_Destroyed - before, shared ? 4 : 6);
        // The source still heads its own list, so this also destroys probe 99.
        Destroy_Object_List(source);
    }
    EXPECT_EQ(Copy_Object(nullptr), nullptr);
    EXPECT_EQ(Copy_Object_List(nullptr), nullptr);
}

TEST(ObjectLists, CopyKeepsTheOrderAndUnlinkRelinks) {
    Object* list = Probe_List({1, 2, 3});
    Object* copy = Copy_Object_List(list);
    EXPECT_EQ(Ids_Of(copy), (std::vector<int>{1, 2, 3}));

    const int before = Probes_Destroyed;
    // The argument is the address of the link, not the object, so the call can rewrite it: the
    // first probe's Sibling goes from 2 to 3. Passing &list below moves the head in the same way,
    // from 1 to 3.
    Unlink_And_Destroy_Object(&list->Sibling);  // removes 2
    EXPECT_EQ(Ids_Of(list), (std::vector<int>{1, 3}));
    Unlink_And_Destroy_Object(&list);  // removes 1
    EXPECT_EQ(Ids_Of(list), (std::vector<int>{3}));
    EXPECT_EQ(Probes_Destroyed - before, 2);

    Destroy_Object_List(list);
    Destroy_Object_List(copy);
    Destroy_Object_List(nullptr);
    // Two probes were unlinked, one was left in the list and three were in the copy, which makes
    // 6. The null list adds nothing.
    EXPECT_EQ(Probes_Destroyed - before, 6);
}

TEST(InsideTests, ClipListsCountAndNestedClipListsApply) {
    Probe* object = Create_Probe();
    object->Inside_Below_X = 10;
    EXPECT_EQ(Inside_Clip_List(Vector{100, 0, 0}, nullptr), 1) << "an empty list contains all";

    Probe* clip = Create_Probe();
    clip->Inside_Below_X = 5;
    Probe* clip_of_clip = Create_Probe();
    clip_of_clip->Inside_Below_X = 2;
    clip->Clip_List = clip_of_clip;
    object->Clip_List = clip;

    struct Case {
        double x;
        int inside;
    };
    // The limits on x are 10 for the object, 5 for its clip and 2 for the clip's own clip. x = 1
    // is below all three, 3 fails only the innermost, 7 fails both clips and 12 fails everything.
    for (const Case& c : {Case{1, 1}, Case{3, 0}, Case{7, 0}, Case{12, 0}})
        EXPECT_EQ(Inside_Object(Vector{c.x, 0, 0}, object), c.inside) << "x = " << c.x;

    // One test per clip object reached, one success per object passed.
    const uint64_t tests = Stats[STAT_CLIPPING_OBJECT_TESTS];
    const uint64_t successes = Stats[Successes_Of(STAT_CLIPPING_OBJECT_TESTS)];
    EXPECT_EQ(Inside_Clip_List(Vector{3, 0, 0}, object->Clip_List), 0);
    // x = 3 passes clip itself and fails on its nested clip, yet the count rises by one:
    // consulting the nested list is not counted as a further test.
    EXPECT_EQ(Stats[STAT_CLIPPING_OBJECT_TESTS] - tests, 1u);
    EXPECT_EQ(Stats[Successes_Of(STAT_CLIPPING_OBJECT_TESTS)] - successes, 0u);
    EXPECT_EQ(Inside_Clip_List(Vector{1, 0, 0}, object->Clip_List), 1);
    EXPECT_EQ(Stats[Successes_Of(STAT_CLIPPING_OBJECT_TESTS)] - successes, 1u);

    // x = 1 was inside above, so setting the flag alone must turn the answer to 0.
    object->Flags |= FLAG_INVERTED;
    EXPECT_EQ(Inside_Object(Vector{1, 0, 0}, object), 0);
    Destroy_Object_List(object);
}

TEST(RayPassesBounds, NeedsAHitOrAnOriginInsideEveryBound) {
    static const double hit_depths[] = {2.0};
    struct Case {
        const char* name;
        bool hits;
        bool origin_inside;
        int passes;
    };
    const Case cases[] = {{"hit", true, false, 1},
                          {"origin inside", false, true, 1},
                          {"neither", false, false, 0}};
    const Ray ray = Make_Ray(Vector{0, 0, 0}, Vector{1, 0, 0});
    EXPECT_EQ(Ray_Passes_Bounds(&ray, nullptr), 1);
    for (const Case& c : cases) {
        Probe* bound = Create_Probe();
        if (c.hits) {
            bound->Depths = hit_depths;
            bound->Depth_Count = 1;
        }
        // The ray starts at x = 0, which is below a limit of 1 and not below -1. The limit
        // therefore decides whether the origin is inside, independently of the hit depths.
        bound->Inside_Below_X = c.origin_inside ? 1.0 : -1.0;
        const uint64_t tests = Stats[STAT_BOUNDING_OBJECT_TESTS];
        const uint64_t successes = Stats[Successes_Of(STAT_BOUNDING_OBJECT_TESTS)];
        EXPECT_EQ(Ray_Passes_Bounds(&ray, bound), c.passes) << c.name;
        EXPECT_EQ(Stats[STAT_BOUNDING_OBJECT_TESTS] - tests, 1u) << c.name;
        EXPECT_EQ(Stats[Successes_Of(STAT_BOUNDING_OBJECT_TESTS)] - successes,
                  static_cast<uint64_t>(c.passes))
            << c.name;

        // An object behind a failing bound is never intersected.
        Probe* object = Create_Probe();
        object->Depths = hit_depths;
        object->Depth_Count = 1;
        // The bound now belongs to the object and is destroyed with it at the end of the loop. The
        // counter checks come before this because Intersect_Object tests the bound again.
        object->Bound_List = bound;
        Intersection hit;
        EXPECT_EQ(Intersect_Object(&hit, object, &ray), c.passes) << c.name;
        EXPECT_EQ(object->Calls[PROBE_ALL_INTERSECTIONS], c.passes) << c.name;
        Destroy_Object_List(object);
    }
}

TEST(IntersectObject, ReturnsTheNearestAndTheLaterOfEqualDepths) {
    struct Case {
        const char* name;
        std::vector<double> depths;
        int found;
        int index;  // Private_Int_1 of the hit returned
    };
    // Depths are listed in the order they are committed, and index is the position of the winner.
    // In 4, 2, 9, 2, 6 the smallest depth stands at 1 and 3, and 3 is expected. Infinity, like
    // NaN, must not count as a hit.
    const Case cases[] = {
        {"nearest of several", {5.0, 2.0, 7.0, 3.0}, 1, 1},
        {"equal depths: last committed", {4.0, 2.0, 9.0, 2.0, 6.0}, 1, 3},
        {"no hits", {}, 0, -1},
        // Depths that are not a number never win; with nothing else there is
        // no hit rather than an unset one.
        {"not a number beside a depth", {NAN, 3.0, NAN}, 1, 1},
        {"not a number only", {NAN, INFINITY}, 0, -1},
    };
    const Ray ray = Make_Ray(Vector{0, 0, 0}, Vector{0, 0, 1});
    for (const Case& c : cases) {
        Probe* probe = Create_Probe();
        // The probe is given a pointer into the case's vector, which outlives it because the probe
        // is destroyed within the same iteration.
        probe->Depths = c.depths.data();
        probe->Depth_Count = static_cast<int>(c.depths.size());
        Intersection hit;
        // The preset of -1 matches the index of the cases without a hit, so those also check that
        // this field is left untouched when 0 is returned.
        hit.Private_Int_1 = -1;
        EXPECT_EQ(Intersect_Object(&hit, probe, &ray), c.found) << c.name;
        EXPECT_EQ(hit.Private_Int_1, c.index) << c.name;
        if (c.found) {
            EXPECT_EQ(hit.Hit_Object, probe) << c.name;
            // The ray leaves the origin along unit z, so the z of the hit point equals its depth
            // exactly.
            EXPECT_EQ(hit.Point.z, hit.Depth) << c.name;
        }
        Destroy_Object_List(probe);
    }
    Intersection hit;
    EXPECT_EQ(Intersect_Object(&hit, nullptr, &ray), 0);
}

// A fatal error raised while a shape is intersected gives the stack back to
// the pool; it is not lost.
TEST(IntersectObject, AFatalErrorGivesTheStackBack) {
    // A local copy of the method table changes one entry for this probe alone and leaves
    // Probe_Methods as it is for the other tests. It has to outlive its use by the probe.
    Object_Methods failing = Probe_Methods;
    failing.All_Intersections = [](Object*, const Ray*, Istack*) -> int {
        Error("Shape failed.");
    };
    Probe* probe = Create_Probe();
    probe->Methods = &failing;
    // Makes sure the pool holds at least one stack. With an empty pool, a newly made stack that
    // was lost would leave Istack_Pool null before and after, and the comparison would pass
    // wrongly.
    Release_Istack(Acquire_Istack());
    Istack* pooled = Istack_Pool;
    const Ray ray = Make_Ray(Vector{0, 0, 0}, Vector{0, 0, 1});
    Intersection hit;
    EXPECT_NE(vyr_test::Fatal_Text_Of([&] { Intersect_Object(&hit, probe, &ray); }).find("Shape failed."),
              std::string::npos);
    EXPECT_EQ(Istack_Pool, pooled);
    // The probe goes back to the shared table before it is destroyed, so it no longer depends on
    // the local one.
    probe->Methods = &Probe_Methods;
    Destroy_Object_List(probe);
}

TEST(DefaultUvCoordinates, AreTheHitPointsXAndY) {
    Intersection hit;
    hit.Point = {1.5, -2.5, 9.0};
    UV_Vector uv;
    // The object is null because the coordinates come from the hit point alone; its z of 9 plays
    // no part.
    Default_UV_Coordinates(uv, nullptr, &hit);
    EXPECT_EQ(uv.u, 1.5);
    EXPECT_EQ(uv.v, -2.5);
}

}  // namespace
