// The frame walk's fast paths (children tested together from their rows,
// plain spheres tested without a stack) against the walk built from the
// one-by-one queue functions and Intersect_Object: the same hits, bit for
// bit, and the same counters, on random rays and on rays along the axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "frame_test_fixture.h"

namespace {

struct Walk_Result {
    int found;
    Object* object;
    Intersection best;
    uint64_t counts[6];
};

const int COUNTED[6] = {STAT_BBOX_TESTS,   Successes_Of(STAT_BBOX_TESTS),
                        STAT_SPHERE_TESTS, Successes_Of(STAT_SPHERE_TESTS),
                        STAT_PQUEUE_INSERTIONS, STAT_CLIPPING_OBJECT_TESTS};

template <typename Walk>
Walk_Result Counted(Walk walk, double limit) {
    Walk_Result result;
    uint64_t before[6];
    for (int i = 0; i < 6; i++) before[i] = Stats[COUNTED[i]];
    std::memset(&result.best, 0, sizeof result.best);
    result.best.Depth = limit;
    result.object = nullptr;
    result.found = walk(&result.best, &result.object);
    for (int i = 0; i < 6; i++) result.counts[i] = Stats[COUNTED[i]] - before[i];
    return result;
}

// The walk as the queue functions and Intersect_Object make it.
int Reference_Walk(const Ray& ray, Intersection* best, Object** object, Priority_Queue* queue) {
    Ray_Info info;
    Init_Ray_Info(&ray, &info);
    queue->Count = 0;
    int result = 0;
    Test_And_Enqueue_Node(queue, Scene_BBox_Root, Scene_BBox_Root->Box, &info);
    while (queue->Count > 0) {
        double depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &depth, &node);
        if (best->Depth < depth) break;
        for (int i = 0; i < node->Entries; i++)
            Test_And_Enqueue_Node(queue, Node_Children(node)[i], Node_Children(node)[i]->Box, &info);
        if (node->Entries > 0) continue;
        Object* candidate = Node_Object(node);
        if (!Object_Is_Visible(candidate, 0)) continue;
        Intersection local;
        if (Intersect_Object(&local, candidate, &ray) && local.Depth < best->Depth) {
            *best = local;
            *object = candidate;
            result = 1;
        }
    }
    return result;
}

// A frame tree of any size.
class FrameWalk : public Frame_Test {
protected:
    FrameWalk() : Frame_Test(1) {}

    // Builds the frame's tree over the objects and shoots random rays (every
    // tenth along an axis or in an axis plane, every fifth with a nearer
    // limit) through the frame walk and the one-by-one walk: the same hits,
    // bit for bit, and the same counts.
    void Expect_The_Walks_Agree(const std::vector<Object*>& objects, std::mt19937_64& random, int rays) {
        std::uniform_real_distribution<double> unit(-1, 1);
        for (size_t i = 0; i + 1 < objects.size(); i++) objects[i]->Sibling = objects[i + 1];
        Parsed_Scene.Objects = objects.front();
        Create_Frame_Queue();
        Build_Frame_BBox_Tree(&Scene_BBox_Root);
        ASSERT_NE(Scene_BBox_Root, nullptr);
        Priority_Queue* reference_queue = Create_Priority_Queue(16);
        const Vector axis_directions[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6, 0.8, 0}};
        for (int r = 0; r < rays; r++) {
            Ray ray;
            ray.Origin = {std::round(unit(random) * 10), unit(random) * 10, unit(random) * 10};
            if (r % 10 == 0) {
                ray.Direction = axis_directions[(r / 10) % 4];
            } else {
                Vector d;
                do d = {unit(random), unit(random), unit(random)};
                while (VLength(d) < 0.1);
                ray.Direction = VNormalize(d);
            }
            Initialize_Ray_Interior_Stack(&ray, 0);
            const double limit = r % 5 == 0 ? 6.0 : INFINITY;
            const Walk_Result fast = Counted(
                [&](Intersection* best, Object** object) {
                    return Intersect_BBox_Tree(Scene_BBox_Root, &ray, best, object, 0);
                },
                limit);
            const Walk_Result reference = Counted(
                [&](Intersection* best, Object** object) {
                    return Reference_Walk(ray, best, object, reference_queue);
                },
                limit);
            ASSERT_EQ(fast.found, reference.found) << "ray " << r;
            ASSERT_EQ(fast.object, reference.object) << "ray " << r;
            for (int i = 0; i < 6; i++)
                ASSERT_EQ(fast.counts[i], reference.counts[i]) << "ray " << r << ", counter " << i;
            if (!fast.found) continue;
            EXPECT_EQ(std::memcmp(&fast.best.Depth, &reference.best.Depth, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&fast.best.Point, &reference.best.Point, sizeof(Vector)), 0);
            EXPECT_EQ(fast.best.Hit_Object, reference.best.Hit_Object);
            EXPECT_EQ(fast.best.UV.u, reference.best.UV.u);
            EXPECT_EQ(fast.best.UV.v, reference.best.UV.v);
        }
        Destroy_Priority_Queue(reference_queue);
    }
};

TEST_F(FrameWalk, FastPathsMatchTheOneByOneWalk) {
    std::mt19937_64 random(38);
    std::uniform_real_distribution<double> unit(-1, 1);
    // Spheres on a coarse grid of centres and radii (equal entry depths and
    // touching boxes), every seventh clipped, and two infinite planes.
    std::vector<Object*> objects;
    for (int i = 0; i < 600; i++) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = {std::round(unit(random) * 8), std::round(unit(random) * 8),
                          std::round(unit(random) * 8)};
        sphere->Radius = 0.5 + 0.25 * (i % 3);
        Compute_Sphere_BBox(sphere);
        if (i % 7 == 0) {
            Plane* clip = Create_Plane();
            clip->Unit_Normal = {0, 1, 0};
            clip->Plane_Offset = sphere->Centre.y;
            sphere->Clip_List = clip;
        }
        objects.push_back(sphere);
    }
    for (double offset : {-10.0, -11.0}) {
        Plane* plane = Create_Plane();
        plane->Unit_Normal = {0, 0, 1};
        plane->Plane_Offset = offset;
        plane->Flags |= FLAG_INFINITE;
        objects.push_back(plane);
    }
    Expect_The_Walks_Agree(objects, random, 3000);
}

// Coincident spheres (equal hits, decided by the order of the walk), so
// many that the build keeps them in one node of more children than a
// queued reference counts, below scattered spheres and no infinite object.
TEST_F(FrameWalk, CoincidentSpheresInAWideNodeMatchTheOneByOneWalk) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Object*> objects;
    for (int i = 0; i < 200; i++) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = i < 40 ? Vector{2, 2, 2}
                                : Vector{unit(random) * 9, unit(random) * 9, unit(random) * 9};
        sphere->Radius = i < 40 ? 1.5 : 0.75;
        Compute_Sphere_BBox(sphere);
        objects.push_back(sphere);
    }
    Expect_The_Walks_Agree(objects, random, 3000);
    // The 40 coincident spheres are one node's children.
    int widest = 0;
    std::vector<const BBox_Node*> nodes{Scene_BBox_Root};
    while (!nodes.empty()) {
        const BBox_Node* node = nodes.back();
        nodes.pop_back();
        widest = std::max(widest, static_cast<int>(node->Entries));
        for (int i = 0; i < node->Entries; i++) nodes.push_back(Node_Children(node)[i]);
    }
    EXPECT_EQ(widest, 40);
    EXPECT_LT(Scene_BBox_Root->Entries, 40);
}

}  // namespace
