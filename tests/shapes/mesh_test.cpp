// Triangle meshes: merging of repeated values, triangle set-up, the tree walk
// against testing every triangle and against an independent ray-triangle
// test, the inside test of a closed cube, shared data of copies, smooth
// normals against the smooth triangle, uv and corner-texture weights against
// barycentric coordinates, transforms.
//
// The mesh statements do not exist yet, so Build_Mesh (mesh_builder.h) makes
// a mesh the way the "mesh" statement does, and the tests read hits, inside
// and extents as the scene's trace, inside, min_extent and max_extent would
// print them.
#include "shapes/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/triangle.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "mesh_builder.h"
#include "shapes_test_support.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "support/test_support.h"

namespace {

using mesh_builder::Build_Mesh;
using mesh_builder::Build_Options;
using mesh_builder::Item;

// Sets up the queue of the frame around each test.
class Mesh_Test : public ::testing::Test {
protected:
    void SetUp() override { New_Mesh_Queue(); }
    void TearDown() override {
        // The fixture owns what was passed to Keep, so a test must not destroy such a mesh itself.
        // The objects go before the queue is freed.
        for (Object* mesh : meshes_) Destroy_Object_List(mesh);
        Free_Mesh_Queue();
        Free_Mesh_Queue();  // a second call does nothing
    }
    // Returns its argument so that a build can be wrapped in place. The mesh is then destroyed
    // even when a failed ASSERT leaves the test early.
    Mesh* Keep(Mesh* mesh) {
        meshes_.push_back(mesh);
        return mesh;
    }
    std::vector<Object*> meshes_;
};

// smooth stays false, so the zero normals of the item are never read.
Item Flat(const Vector& a, const Vector& b, const Vector& c) {
    Item item;
    item.corners[0] = a;
    item.corners[1] = b;
    item.corners[2] = c;
    return item;
}

// The twelve triangles of the cube [-1, 1]^3.
std::vector<Item> Cube() {
    std::vector<Item> items;
    for (int axis = 0; axis < 3; axis++)
        for (double side : {-1.0, 1.0}) {
            // u and v are the other two axes in cyclic order: for axis 2 they are 0 and 1. Both
            // sides use the same corner order, so opposite faces do not both wind outwards; the
            // mesh set-up evens out the winding.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            Vector c[4];
            const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; k++) {
                c[k][axis] = side;
                c[k][u] = corners[k][0];
                c[k][v] = corners[k][1];
            }
            // The two triangles of a face share the diagonal from c[0] to c[2]. A ray meant to
            // cross a face exactly once must stay off that line.
            items.push_back(Flat(c[0], c[1], c[2]));
            items.push_back(Flat(c[0], c[2], c[3]));
        }
    return items;
}

// A triangle soup of n triangles in the unit cube around the origin.
std::vector<Item> Soup(int n, unsigned seed) {
    // Reseeding the shared generator makes the soup depend on n and seed alone. It also disturbs
    // later draws, so a test that draws after this call seeds again.
    Random_Generator().seed(seed);
    std::vector<Item> items;
    while (static_cast<int>(items.size()) < n) {
        const Vector centre{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        Item item;
        // Corners lie within 0.1 of the centre on each axis, so the soup reaches at most 1.1 from
        // the origin. The braces matter: they fix the order in which the random components are
        // drawn.
        for (Vector& corner : item.corners)
            corner = VAdd(centre, Vector{Uniform(-0.1, 0.1), Uniform(-0.1, 0.1), Uniform(-0.1, 0.1)});
        items.push_back(item);
    }
    return items;
}

// Möller-Trumbore on the single-precision corners: the depth, or -1 for a
// miss; near is set when the hit lies within 1e-7 of an edge (where the two
// tests may differ).
double Reference_Hit(const Ray& ray, const Item& item, bool* near_edge) {
    Vector c[3];
    // The mesh stores its vertices as floats, so the same rounding is applied here. With the
    // double corners the two tests would be looking at slightly different triangles.
    for (int k = 0; k < 3; k++) c[k] = VFromFloat(VToFloat(item.corners[k]));
    const Vector e1 = VSub(c[1], c[0]), e2 = VSub(c[2], c[0]);
    const Vector p = VCross(ray.Direction, e2);
    const double det = VDot(e1, p);
    // A ray parallel to the plane, or a triangle without area, leaves before the divisions below.
    if (std::fabs(det) < 1e-14) return -1;
    const Vector s = VSub(ray.Origin, c[0]);
    // u and v are the weights of corners 1 and 2, and 1 - u - v is that of corner 0. For the
    // triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) and a ray from (0.25, 0.25, -3) along z, u and v
    // are 0.25 and t is 3.
    const double u = VDot(s, p) / det;
    const Vector q = VCross(s, e1);
    const double v = VDot(ray.Direction, q) / det;
    const double t = VDot(e2, q) / det;
    const double margin = 1e-7;
    // The flag is only set, never cleared, so one variable can gather the answer over a whole
    // soup. It is also set when a weight is near zero but the ray misses elsewhere on that edge's
    // line, and when the depth is close to the lower limit of 1e-6.
    if (std::fabs(u) < margin || std::fabs(v) < margin || std::fabs(1 - u - v) < margin ||
        std::fabs(t - 1e-6) < 1e-9)
        *near_edge = true;
    if (u < 0 || v < 0 || u + v > 1 || t < 1e-6 || t > 1e7) return -1;
    return t;
}

// The box holds a lower corner and lengths. Casting the first operand makes each sum a double, so
// adding them brings in no further single-precision rounding.
Vector Upper_Corner(const Object* object) {
    const BBox& box = object->Bounding_Box;
    return Vector{static_cast<double>(box.Lower.x) + box.Lengths.x,
                  static_cast<double>(box.Lower.y) + box.Lengths.y,
                  static_cast<double>(box.Lower.z) + box.Lengths.z};
}

TEST_F(Mesh_Test, OneTriangleIsHitWithItsFaceNormal) {
    Mesh* mesh = Keep(Build_Mesh({Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}));
    const Ray ray = Ray_Along_Z(0.25, 0.25);
    Intersection hit;
    ASSERT_EQ(Intersect_Object(&hit, mesh, &ray), 1);
    EXPECT_TRUE(Near(hit.Point, Vector{0.25, 0.25, 0}, 1e-12));
    Vector normal;
    Object_Normal(normal, mesh, &hit);
    EXPECT_TRUE(Near(normal, Vector{0, 0, -1}, 1e-12));
    EXPECT_TRUE(Near(VFromFloat(mesh->Bounding_Box.Lower), Vector{0, 0, 0}, 0));
    EXPECT_TRUE(Near(Upper_Corner(mesh), Vector{1, 1, 0}, 0));
    // Without an inside vector no point counts as inside.
    EXPECT_EQ(Inside_Object(Vector{0.25, 0.25, 0.5}, mesh), 0);
    // A ray parallel to the plane, one leaving the surface, one beside it.
    const Ray parallel = Make_Ray({-1, 0.25, 0}, {1, 0, 0});
    // This ray starts on the triangle, so its crossing has depth 0 and must not be reported.
    const Ray leaving = Make_Ray({0.25, 0.25, 0}, {0, 0, 1});
    // The point (0.6, 0.6) is within the bounding box but beyond the long edge, as 0.6 + 0.6 is
    // more than 1. Rejecting it takes the triangle test, not just the box.
    const Ray beside = Ray_Along_Z(0.6, 0.6);
    for (const Ray* miss : {&parallel, &leaving, &beside})
        EXPECT_EQ(Intersect_Object(&hit, mesh, miss), 0);
}

TEST_F(Mesh_Test, BuildingMergesRepeatedValuesAndDropsDegenerateItems) {
    std::vector<Item> items = {Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                               // Shares two corners, one only beyond single precision.
                               Flat({1, 0, 0}, {1, 1, 0}, {0, 1 + 1e-12, 0}),
                               Flat({0, 0, 0}, {1, 1, 1}, {2, 2, 2})};  // collinear
    Mesh* mesh = Keep(Build_Mesh(items));
    EXPECT_EQ(mesh->Data->Number_Of_Triangles, 2);
    // The first two items have six corners, two of them shared: 1 + 1e-12 becomes 1 as a float.
    // The collinear item adds nothing, not even (1, 1, 1) and (2, 2, 2).
    EXPECT_EQ(mesh->Data->Number_Of_Vertices, 4);
    EXPECT_EQ(mesh->Data->Number_Of_Normals, 1) << "both faces have normal (0, 0, -1)";
    EXPECT_EQ(mesh->Data->Number_Of_UVs, 1);

    // 300 distinct vertices grow the array from 256 to 512 entries; values
    // that all fall into bucket 0 still merge correctly.
    Create_Mesh_Hash_Tables();
    int32_t count = 0, size = 256;
    Float_Vector* array = static_cast<Float_Vector*>(VYR_MALLOC(256 * sizeof(Float_Vector), "test"));
    // The second round must find each vertex again at its old index, so the count stays at 300.
    // The largest x, 299e-6, scaled by 326 is about 0.097 and truncates to 0, which puts all 300
    // into one chain while they remain 1e-6 apart.
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 300; i++)
            EXPECT_EQ(Add_Mesh_Vertex(count, size, array, Vector{i * 1e-6, 0, 0}), i);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(size, 512);
    // A null array with size 0 is a valid start; the first added pair allocates it.
    UV_Vector* uvs = nullptr;
    int32_t uv_count = 0, uv_size = 0;
    EXPECT_EQ(Add_Mesh_UV(uv_count, uv_size, uvs, UV_Vector{0.5, 0.25}), 0);
    // 1e-9 exceeds the tolerance of 1e-10 and makes a new entry, while 1e-11 on the next line
    // falls back to entry 0.
    EXPECT_EQ(Add_Mesh_UV(uv_count, uv_size, uvs, UV_Vector{0.5, 0.25 + 1e-9}), 1);
    EXPECT_EQ(Add_Mesh_UV(uv_count, uv_size, uvs, UV_Vector{0.5, 0.25 + 1e-11}), 0);
    Destroy_Mesh_Hash_Tables();
    // The arrays belong to the caller, and destroying the hash tables does not free them.
    VYR_FREE(array);
    VYR_FREE(uvs);

    Texture** textures = nullptr;
    int32_t texture_count = 0, texture_size = 0;
    // A null texture is not stored: the result is -1 and the count stays at 0.
    EXPECT_EQ(Add_Mesh_Texture(texture_count, texture_size, textures, nullptr), -1);
    EXPECT_EQ(texture_count, 0);
}

// Merging as the mesh statement's description gives it: 1000 bucket chains
// keyed by the truncated scaled components XORed, newest node first, a
// match within 1e-10 on every component (as floats for vertices and
// normals, as doubles for uv pairs).
template <class Component, int N>
class Reference_Merge {
public:
    // Returns the index of a matching earlier key, or stores the key under the next index. Indices
    // run in order of first appearance over all buckets, as positions in the mesh's arrays do.
    int32_t Add(const Component* key) {
        const double factors[3] = {326.0, 694.7, 1423.6};
        uint32_t hash = 0;
        // For the key (0.01, 0.01, 0) the scaled parts 3.26, 6.947 and 0 truncate to 3, 6 and 0,
        // and 3 XOR 6 gives bucket 5. Two keys closer than 1e-10 but on either side of a
        // truncation step can land in different buckets and then do not merge.
        for (int i = 0; i < N; i++) hash ^= static_cast<uint32_t>(Int_Of_Whole_Part(key[i] * factors[i]));
        std::vector<Node>& chain = buckets_[hash % 1000];
        // The order decides the index, because closeness does not carry over. With 0 stored first
        // and 1.5e-10 second, 0.8e-10 is close enough to both and must get the second one's index.
        for (size_t k = chain.size(); k-- > 0;) {
            bool equal = true;
            // A NaN component fails the comparison, and so do two equal infinities, whose
            // difference is NaN. Such keys get a new index each time.
            for (int i = 0; i < N; i++) equal = equal && std::fabs(chain[k].key[i] - key[i]) < 1e-10;
            if (equal) return chain[k].index;
        }
        Node node;
        for (int i = 0; i < N; i++) node.key[i] = key[i];
        node.index = count_;
        chain.push_back(node);
        return count_++;
    }

private:
    struct Node {
        Component key[N];
        int32_t index;
    };
    std::vector<Node> buckets_[1000];
    int32_t count_ = 0;
};

// Vectors that merge or not in every way: half of them drawn anew, half an
// earlier one moved on each component by nothing, by less than 1e-10, by
// just more, or by a few units in the last place. Components lie on either
// side of a truncation step of the bucket key or of a power of two, near
// zero (where floats 1e-10 apart exist), far out, at infinity or NaN.
class Merge_Test_Vectors {
public:
    Vector Next() {
        static const double bases[] = {0.0, -0.0, 1e-30, 3e-12, 2e-4, -7e-4, 1.0 / 326, 1.0 / 694.7,
                                       1.0 / 1423.6, -2.0 / 326, 1.0 / 512, 0.5, 1.0, 3.0, 100.25,
                                       1048576.0, 1e7, -4.5e9, 3e38, 1e300, HUGE_VAL, NAN,
                                       3.0 / 268435456, 0.25 / 268435456};
        static const double steps[] = {0.0, 0.0, 0.0, 1e-11, -1e-11, 5e-11, -9.9e-11, 1.01e-10,
                                       -1.5e-10, 3e-10, 1e-9, -4e-9, 1e-7, 2e-5};
        std::uniform_int_distribution<size_t> base(0, sizeof bases / sizeof bases[0] - 1);
        std::uniform_int_distribution<size_t> step(0, sizeof steps / sizeof steps[0] - 1);
        std::uniform_int_distribution<int> choice(0, 3);
        Vector v;
        // The first call has nothing to go back to and draws a new vector.
        const bool again = !drawn_.empty() && choice(random_) < 2;
        const Vector earlier = again ? drawn_[std::uniform_int_distribution<size_t>(0, drawn_.size() - 1)(random_)]
                                     : Vector{};
        for (int i = 0; i < 3; i++) {
            v[i] = again ? earlier[i] : bases[base(random_)];
            // An earlier vector keeps most of its components.
            if (again && choice(random_) != 0) continue;
            v[i] += steps[step(random_)];
            // One component in four that gets here moves to the neighbouring double, up or down.
            // Longer shifts build up when a moved vector is itself picked again later.
            if (choice(random_) == 3) v[i] = std::nextafter(v[i], choice(random_) < 2 ? HUGE_VAL : -HUGE_VAL);
        }
        // Moved vectors are stored too, so chains of near neighbours form, where the search order
        // within a bucket matters.
        drawn_.push_back(v);
        return v;
    }

private:
    // A generator of its own with a fixed seed keeps this sequence independent of the shared
    // Random_Generator. The distributions may still give other values under another standard
    // library.
    std::mt19937 random_{47};
    std::vector<Vector> drawn_;
};

TEST_F(Mesh_Test, MergingGivesTheIndicesOfTheBucketChains) {
    Merge_Test_Vectors vectors;
    Create_Mesh_Hash_Tables();
    Reference_Merge<float, 3> vertices, normals;
    Reference_Merge<double, 2> uvs;
    // All three arrays start as null with size 0, so growth from nothing is covered as well.
    int32_t counts[3] = {}, sizes[3] = {};
    Float_Vector* vertex_array = nullptr;
    Float_Vector* normal_array = nullptr;
    UV_Vector* uv_array = nullptr;
    int merged = 0;
    for (int n = 0; n < 30000; n++) {
        const Vector v = vectors.Next();
        // Vertices and normals are hashed and compared as floats, so the reference gets the
        // rounded key while the mesh function gets the double vector.
        const float key[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        const int32_t expected = vertices.Add(key);
        // An index below the current count means that an earlier entry was reused. This has to be
        // read before the next line, where the call raises counts[0].
        merged += expected < counts[0];
        ASSERT_EQ(Add_Mesh_Vertex(counts[0], sizes[0], vertex_array, v), expected) << n;
        // Normals see only every third vector, so their indices drift away from those of the
        // vertices. Mixing up the two tables would show at once.
        if (n % 3 == 0) {
            ASSERT_EQ(Add_Mesh_Normal(counts[1], sizes[1], normal_array, v), normals.Add(key)) << n;
        }
        // These stay doubles, so steps of 1e-11 near 1, which vanish in a float, still reach the
        // uv comparison.
        const double uv_key[2] = {v.x, v.z};
        ASSERT_EQ(Add_Mesh_UV(counts[2], sizes[2], uv_array, UV_Vector{v.x, v.z}), uvs.Add(uv_key)) << n;
    }
    // Both limits guard the test itself: data that almost never merged, or almost always did,
    // would prove little.
    EXPECT_GT(merged, 8000) << "the data merges often";
    EXPECT_GT(counts[0], 8000) << "and often not";
    Destroy_Mesh_Hash_Tables();
    VYR_FREE(vertex_array);
    VYR_FREE(normal_array);
    VYR_FREE(uv_array);
}

TEST_F(Mesh_Test, ArraysStopGrowingAtTheirLimit) {
    Create_Mesh_Hash_Tables();
    // With count equal to size the array looks full, so adding a normal has to grow it and meets
    // the limit. The array can stay null, as no entry is stored before the error.
    int32_t count = 1073741823, size = 1073741823;
    Float_Vector* array = nullptr;
    EXPECT_PRED2(Ends_With, vyr_test::Fatal_Text_Of([&] {
                     Add_Mesh_Normal(count, size, array, Vector{1, 0, 0});
                 }),
                 "Too many normals/vertices in mesh.");
    Destroy_Mesh_Hash_Tables();
}

TEST_F(Mesh_Test, EitherWindingEndsInTheSameCornerOrder) {
    Mesh* ccw = Keep(Build_Mesh({Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}));
    // The same triangle with its first two corners exchanged. The corners are read back through
    // the indices, so this shows that set-up reorders the indices too.
    Mesh* cw = Keep(Build_Mesh({Flat({1, 0, 0}, {0, 0, 0}, {0, 1, 0})}));
    Vector a[3], b[3];
    Get_Mesh_Triangle_Vertices(ccw->Data, ccw->Data->Triangles, a[0], a[1], a[2]);
    Get_Mesh_Triangle_Vertices(cw->Data, cw->Data->Triangles, b[0], b[1], b[2]);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(Near(a[k], b[k], 0)) << k;

    Mesh_Triangle triangle;
    Reset_Mesh_Triangle(&triangle);
    Vector P1{0, 0, 0}, P2{1, 1, 1}, P3{3, 3, 3}, normal;
    // Collinear corners make the set-up return 0, with the triangle still holding index -1 and no
    // flags.
    EXPECT_EQ(Compute_Mesh_Triangle(&triangle, 0, P1, P2, P3, normal), 0);
    EXPECT_EQ(triangle.Vertex_Index[0], -1);
    EXPECT_EQ(triangle.Flags, 0);
}

TEST_F(Mesh_Test, TreeWalkFindsTheNearestHitOfTestingEveryTriangle) {
    const std::vector<Item> soup = Soup(10000, 5);
    Mesh* tree = Keep(Build_Mesh(soup));
    // Built from the same items, this mesh holds the same triangles and differs only in having no
    // tree.
    Mesh* flat = Keep(Build_Mesh(soup, {nullptr, false}));
    ASSERT_NE(tree->Data->Tree, nullptr);
    ASSERT_EQ(flat->Data->Tree, nullptr);
    // A separate seed keeps the rays independent of the number of draws that the soup took.
    Random_Generator().seed(6);
    Istack* istack = Acquire_Istack();
    int hits = 0, compared = 0;
    for (int i = 0; i < 100000; i++) {
        const Vector origin{Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)};
        const Vector target{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        // The direction has unit length, and aiming at a point among the triangles gives many rays
        // something to hit.
        const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
        Intersection nearest;
        const int found = Intersect_Object(&nearest, tree, &ray);
        // Every 40th ray against testing every triangle, which reports every
        // crossing, and against the reference test (the benchmark compares
        // all of them).
        if (i % 40 != 0) continue;
        // The stack is reused from ray to ray, and old entries would be counted again if Top were
        // not reset.
        istack->Top = 0;
        All_Mesh_Intersections(flat, &ray, istack);
        double best = 1e30;
        for (int k = 0; k < istack->Top; k++) best = std::min(best, istack->Entries[k].Depth);
        ASSERT_EQ(found, istack->Top > 0) << i;
        if (found) {
            // The depths must be equal to the last bit: the tree may change which triangles are
            // tested, but not the result for the nearest one.
            ASSERT_EQ(nearest.Depth, best) << i;
            hits++;
        }
        bool near_edge = false;
        int reference = 0;
        for (const Item& item : soup) reference += Reference_Hit(ray, item, &near_edge) > 0;
        // Close to an edge the two methods may rightly disagree, and at the capacity of the stack
        // the number of entries no longer tells the number of crossings.
        if (near_edge || reference >= Max_Intersections - 1) continue;
        compared++;
        EXPECT_EQ(istack->Top, reference) << i;
    }
    Release_Istack(istack);
    EXPECT_GT(hits, 500);
    // 100000 rays give 2500 samples, so fewer than 100 may be skipped before the test complains.
    EXPECT_GT(compared, 2400);
}

TEST_F(Mesh_Test, ClosedCubeIsInsideOnlyWithItsInsideVector) {
    // No component is zero, so the direction is parallel to no face of the cube.
    const Vector vector{1, 0.31, 0.17};
    for (bool hierarchy : {true, false}) {
        Mesh* cube = Keep(Build_Mesh(Cube(), {&vector, hierarchy}));
        // The same closed shape without an inside vector. It must report every point as outside,
        // even at its centre.
        Mesh* open = Keep(Build_Mesh(Cube(), {nullptr, hierarchy}));
        const Vector points[] = {{0, 0, 0}, {0.9, -0.5, 0.3}, {1.5, 0, 0}, {0, -3, 0.5}, {-1.2, 0.1, 0.1}};
        const int expected[] = {1, 1, 0, 0, 0};
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(Inside_Object(points[i], cube), expected[i]) << i << " " << hierarchy;
            EXPECT_EQ(Inside_Object(points[i], open), 0) << i;
        }
        Invert_Object(cube);
        Invert_Object(open);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(Inside_Object(points[i], cube), 1 - expected[i]) << i;
            // Inverting exchanges inside and outside only for the mesh with an inside vector; the
            // other still answers 0 everywhere.
            EXPECT_EQ(Inside_Object(points[i], open), 0) << i;
        }
        // A mesh with an inside vector reports every crossing, as does one
        // without a tree; the tree walk of an ordinary mesh may stop at the
        // nearest.
        const Ray through = Make_Ray({-3, 0.1, 0.2}, {1, 0, 0});
        EXPECT_EQ(All_Hits(cube, through).size(), 2u);
        if (!hierarchy) {
            EXPECT_EQ(All_Hits(open, through).size(), 2u);
        }
    }
}

TEST_F(Mesh_Test, CopiesShareTheirDataAndKeepItWhenOneIsDestroyed) {
    // Not passed to Keep, because this test destroys the original itself; only the copy is handed
    // over.
    Mesh* mesh = Build_Mesh(Cube());
    Mesh* copy = static_cast<Mesh*>(Copy_Object(mesh));
    EXPECT_EQ(copy->Data, mesh->Data);
    EXPECT_EQ(mesh->Data->References, 2);
    Transform move;
    Translation_Transform(&move, Vector{5, 0, 0});
    Translate_Object(copy, Vector{5, 0, 0}, &move);
    // This must lower the reference count and leave the data alone, since the copy still uses it
    // for the hit below.
    Destroy_Object_List(mesh);
    Keep(copy);
    EXPECT_EQ(copy->Data->References, 1);
    Intersection hit;
    const Ray ray = Make_Ray({5, 0, -3}, {0, 0, 1});
    ASSERT_EQ(Intersect_Object(&hit, copy, &ray), 1);
    // The moved cube spans x from 4 to 6 and z from -1 to 1, so a ray from z = -3 meets its front
    // face at depth 2.
    EXPECT_NEAR(hit.Depth, 2.0, 1e-12);
    EXPECT_TRUE(Near(VFromFloat(copy->Bounding_Box.Lower), Vector{4, -1, -1}, 1e-6));
}

TEST_F(Mesh_Test, TransformedMeshIsHitWhereItsTransformPutsIt) {
    Mesh* mesh = Keep(Build_Mesh({Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}));
    Transform scale, rotate;
    Scaling_Transform(&scale, Vector{2, 3, 1});
    Scale_Object(mesh, Vector{2, 3, 1}, &scale);
    Rotation_Transform(&rotate, Vector{90, 0, 0});
    Rotate_Object(mesh, Vector{90, 0, 0}, &rotate);
    // (x, y, 0) scaled to (2x, 3y, 0), then turned about x: y goes to z.
    const Ray ray = Make_Ray({0.5, -4, 1.2}, {0, 1, 0});
    Intersection hit;
    ASSERT_EQ(Intersect_Object(&hit, mesh, &ray), 1);
    EXPECT_NEAR(hit.Depth, 4.0, 1e-9);
    Vector normal;
    Object_Normal(normal, mesh, &hit);
    // The face normal (0, 0, -1) turns with the mesh: a quarter turn that takes y to z takes -z to
    // y.
    EXPECT_TRUE(Near(normal, Vector{0, 1, 0}, 1e-9)) << normal.x << " " << normal.y << " " << normal.z;
    EXPECT_TRUE(Near(Upper_Corner(mesh), Vector{2, 0, 3}, 1e-5));
}

TEST_F(Mesh_Test, SmoothTriangleNormalsMatchTheSmoothTriangleObject) {
    Random_Generator().seed(9);
    for (int trial = 0; trial < 10; trial++) {
        Item item;
        item.smooth = true;
        for (int k = 0; k < 3; k++) {
            item.corners[k] = Vector{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
            item.normals[k] = Random_Unit();
        }
        Mesh* mesh = Keep(Build_Mesh({item}));
        Smooth_Triangle* reference = Create_Smooth_Triangle();
        reference->Vertex1 = item.corners[0];
        reference->Vertex2 = item.corners[1];
        reference->Vertex3 = item.corners[2];
        reference->Vertex_Normal1 = item.normals[0];
        reference->Vertex_Normal2 = item.normals[1];
        reference->Vertex_Normal3 = item.normals[2];
        // A failed set-up means there is nothing to compare with. The reference is not in the
        // fixture's list, so it must be destroyed on this path as well as at the end of the trial.
        if (!Compute_Triangle(reference, true)) {
            Destroy_Object_List(reference);
            continue;  // normals on both sides of the face
        }
        for (int i = 0; i < 100; i++) {
            double a = Uniform(0, 1), b = Uniform(0, 1);
            // Folds the unit square onto the triangle: a = 0.7 and b = 0.6 become 0.3 and 0.4, so
            // the point stays between the edges without being drawn again.
            if (a + b > 1) a = 1 - a, b = 1 - b;
            Intersection hit{};
            hit.Point = VAdd(item.corners[0], VAdd(VScale(VSub(item.corners[1], item.corners[0]), a),
                                                   VScale(VSub(item.corners[2], item.corners[0]), b)));
            // The hit is made by hand. The mesh needs to know which triangle was struck as well as
            // the point, and here the first triangle is the only one.
            hit.Mesh_Triangle = mesh->Data->Triangles;
            Vector expected, found;
            Object_Normal(expected, reference, &hit);
            Object_Normal(found, mesh, &hit);
            // The tolerance allows for the mesh keeping corners and normals in single precision,
            // where the reference object is given doubles.
            EXPECT_TRUE(Near(found, expected, 1e-5)) << trial << " " << i;
        }
        // At corner 1 the normal is the corner's own.
        Intersection corner{};
        const Mesh_Triangle* triangle = mesh->Data->Triangles;
        // Position and normal are both looked up through the triangle's own indices. Set-up may
        // have exchanged corners, so item.normals[0] need not belong to this corner.
        corner.Point = VFromFloat(mesh->Data->Vertices[triangle->Vertex_Index[0]]);
        corner.Mesh_Triangle = mesh->Data->Triangles;
        Vector found;
        Object_Normal(found, mesh, &corner);
        EXPECT_TRUE(Near(found, VFromFloat(mesh->Data->Normals[triangle->Corner_Normal_Index[0]]), 1e-6));
        Destroy_Object_List(reference);
    }

    // Normals that agree make a flat triangle.
    Item same = Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    same.smooth = true;
    for (Vector& n : same.normals) n = Vector{0, 0, 1};
    Mesh* flat = Keep(Build_Mesh({same}));
    EXPECT_EQ(flat->Data->Triangles[0].Flags & MESH_TRIANGLE_SMOOTH, 0);
    // Corner normals are added only for a triangle that ends up smooth, so this index keeps its
    // reset value.
    EXPECT_EQ(flat->Data->Triangles[0].Corner_Normal_Index[0], -1);
}

TEST_F(Mesh_Test, UVAndCornerWeightsAreBarycentric) {
    Mesh* mesh = Keep(Build_Mesh({Flat({0, 0, 0}, {2, 0, 0}, {0, 1, 1})}));
    Mesh_Data* data = mesh->Data;
    Mesh_Triangle* triangle = data->Triangles;
    // Give each corner its own uv: its position's x and y.
    VYR_FREE(data->UV_Coordinates);
    // The built mesh has the single pair (0, 0), so the array is replaced by one with three
    // entries. It comes from VYR_MALLOC because the mesh data now owns it.
    data->UV_Coordinates = static_cast<UV_Vector*>(VYR_MALLOC(3 * sizeof(UV_Vector), "test"));
    for (int k = 0; k < 3; k++) {
        const Float_Vector& v = data->Vertices[triangle->Vertex_Index[k]];
        // x and y vary linearly over the triangle, so the interpolated uv of any point on it must
        // be the x and y of that point.
        data->UV_Coordinates[k] = UV_Vector{v.x, v.y};
        triangle->UV_Index[k] = k;
    }
    triangle->Flags |= MESH_TRIANGLE_CORNER_TEXTURES;
    Vector V[3];
    // Read back from the mesh, so that V[k] matches the triangle's own corner order and weights[k]
    // can be checked against it.
    Get_Mesh_Triangle_Vertices(data, triangle, V[0], V[1], V[2]);
    Random_Generator().seed(4);
    for (int i = 0; i < 100; i++) {
        double a = Uniform(0.01, 0.98), b = Uniform(0.01, 0.98);
        // Keeps all three weights at about 0.01 or more, away from the corners, where the
        // determinants can vanish. For example, a = 0.8 and b = 0.6 become 0.19 and 0.39.
        if (a + b > 0.99) a = 0.99 - a, b = 0.99 - b;
        const Vector p = VAdd(V[0], VAdd(VScale(VSub(V[1], V[0]), a), VScale(VSub(V[2], V[0]), b)));
        Intersection hit{};
        hit.Point = p;
        hit.Mesh_Triangle = triangle;
        UV_Vector uv;
        Object_UV_Coordinates(uv, mesh, &hit);
        EXPECT_NEAR(uv.u, p.x, 1e-6);
        EXPECT_NEAR(uv.v, p.y, 1e-6);
        double weights[3];
        ASSERT_EQ(Interpolate_Mesh_Textures(weights, p, mesh, triangle), 1);
        EXPECT_NEAR(weights[0], 1 - a - b, 1e-6);
        EXPECT_NEAR(weights[1], a, 1e-6);
        EXPECT_NEAR(weights[2], b, 1e-6);
    }

    testing::internal::CaptureStderr();
    double weights[3];
    // At the first corner itself the weights cannot be solved for. The function prints the
    // message, gives that corner the full weight and still returns 1.
    ASSERT_EQ(Interpolate_Mesh_Textures(weights, V[0], mesh, triangle), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "all determinants too small\n");
    EXPECT_EQ(weights[0], 1.0);
    EXPECT_EQ(weights[1], 0.0);
    EXPECT_EQ(weights[2], 0.0);

    triangle->Flags &= ~MESH_TRIANGLE_CORNER_TEXTURES;
    double untouched[3] = {7, 7, 7};
    // Without the flag the function returns 0 and must not write to the weights, so the sevens
    // survive.
    EXPECT_EQ(Interpolate_Mesh_Textures(untouched, V[1], mesh, triangle), 0);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(Mesh_Test, WalksCountInTheStatistics) {
    Mesh* mesh = Keep(Build_Mesh(Cube()));
    // Clears what earlier tests have counted, so that the numbers below come from the two rays
    // alone.
    Clear_Statistics(Stats);
    const Ray ray = Make_Ray({0, 0, -3}, {0, 0, 1});
    All_Hits(mesh, ray);
    const Ray miss = Make_Ray({5, 5, -3}, {0, 0, 1});
    All_Hits(mesh, miss);
    // The second ray passes the cube at (5, 5) and still counts as a test and as a queue walk, but
    // not as a success. The first crosses two faces and yet counts as one success.
    EXPECT_EQ(Stats[STAT_MESH_TESTS], 2u);
    EXPECT_EQ(Stats[Successes_Of(STAT_MESH_TESTS)], 1u);
    EXPECT_EQ(Stats[STAT_PQUEUE_WALKS], 2u);
}

// A plain texture, letting light through when filtered.
Texture* Plain(bool filtered) {
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    if (filtered) texture->Pigment->Flags |= HAS_FILTER;
    return texture;
}

TEST_F(Mesh_Test, OpacityComesFromTheOwnAndTheTriangleTextures) {
    const struct {
        const char* name;
        int own;  // -1 none, 0 opaque, 1 filtered
        std::vector<bool> filtered;
        // opaque_before is the state of the flag ahead of the call. It differs from the expected
        // state wherever the call has to change it, so doing nothing would not pass.
        bool opaque_before, opaque_after;
    } cases[] = {
        {"no textures", -1, {}, false, true},
        {"opaque triangle textures", -1, {false, false}, false, true},
        {"one filtered triangle texture", -1, {false, true}, true, false},
        {"opaque own, filtered triangle texture", 0, {true}, false, false},
        {"filtered own keeps the flag", 1, {}, true, true},
        {"filtered own keeps it clear", 1, {}, false, false},
    };
    for (const auto& c : cases) {
        Mesh* mesh = Keep(Build_Mesh({Flat({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}));
        if (c.own >= 0) mesh->Surface_Texture = Plain(c.own == 1);
        if (!c.filtered.empty()) {
            // Count, array and flag are set together, so the mesh looks like one that has textures
            // for its triangles.
            mesh->Number_Of_Textures = static_cast<int32_t>(c.filtered.size());
            mesh->Textures = static_cast<Texture**>(
                VYR_MALLOC(mesh->Number_Of_Textures * static_cast<int>(sizeof(Texture*)), "test"));
            for (size_t i = 0; i < c.filtered.size(); i++) mesh->Textures[i] = Plain(c.filtered[i]);
            mesh->Flags |= FLAG_MULTI_TEXTURE;
        }
        if (c.opaque_before) mesh->Flags |= FLAG_OPAQUE;
        Update_Mesh_Opacity_Flag(mesh);
        EXPECT_EQ((mesh->Flags & FLAG_OPAQUE) != 0, c.opaque_after) << c.name;
    }
}

}  // namespace
