// Pattern fields (initialisation, copies, transforms) and pattern
// evaluation: the dispatcher, frequency, phase and wave forms, the closed
// forms and the noise-driven patterns.
#include "texture/pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "functions/fnvyrfpu.h"
#include "geometry/istack.h"
#include "geometry/matrices.h"
#include "geometry/objects.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/noise.h"
#include "texture/pigment.h"
#include "texture/warps.h"
#include "texture_test_support.h"

using texture_test::Noise_Frame;
using texture_test::Pattern_Of_Kind;
using texture_test::Render_Fatal_Text;

namespace {

// Appends a turbulence warp at the tail of the pattern's list and returns it, still linked, so a
// test can compare or pass it on. The cast requires kind to be one whose warp really is a
// Turbulence_Warp. Fields other than the strength keep the values Create_Warp gave them.
Turbulence_Warp* Append_Turbulence(TPattern& pattern, int kind, Vector strength) {
    Turbulence_Warp* warp = static_cast<Turbulence_Warp*>(Create_Warp(kind));
    warp->Turbulence_Vector = strength;
    // link points at the slot holding the next pointer, not at a node, so an empty list needs no
    // special case: the slot is then pattern.Warps itself and previous stays null.
    Warp** link = &pattern.Warps;
    Warp* previous = nullptr;
    while (*link != nullptr) {
        previous = *link;
        link = &(*link)->Next;
    }
    *link = warp;
    // The list is doubly linked, so the back link must be set as well as the forward one.
    warp->Previous = previous;
    return warp;
}

}  // namespace

// Fields ----------------------------------------------------------------------

TEST(PatternFields, InitialisedBlock) {
    TPattern pattern;
    // Filling the block with a non-zero byte first makes the zero and null checks below
    // meaningful: a field that initialisation skipped would still hold 0x5a bytes. The cast to
    // void* tells the compiler that the raw overwrite is intended.
    std::memset(static_cast<void*>(&pattern), 0x5a, sizeof pattern);
    Init_TPat_Fields(&pattern);
    EXPECT_EQ(pattern.Type, 0);
    EXPECT_EQ(pattern.Wave_Type, 0);
    EXPECT_EQ(pattern.Flags, 0);
    EXPECT_EQ(pattern.References, 1);
    EXPECT_EQ(pattern.Frequency, 1.0f);
    EXPECT_EQ(pattern.Phase, 0.0f);
    EXPECT_EQ(pattern.Exponent, 1.0f);
    EXPECT_EQ(pattern.Warps, nullptr);
    EXPECT_EQ(pattern.Next, nullptr);
    EXPECT_EQ(pattern.Blend_Map, nullptr);
    EXPECT_EQ(pattern.Type_Data.Crackle.Cache, nullptr);
}

// The turbulence is appended before any transform, so finding the transform warp at the head shows
// that it is inserted in front of existing warps. The list length of two shows that the second and
// third transform were merged into the first warp instead of adding their own.
TEST(PatternFields, TransformsAccumulateInOneWarpAheadOfTheTurbulence) {
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Append_Turbulence(pattern.pattern, CLASSIC_TURB_WARP, Vector{1, 1, 1});
    const Vector offset = {1, 2, 3}, degrees = {0, 0, 90}, scale = {2, 2, 2};
    Translate_TPat(&pattern.pattern, &offset);
    Rotate_TPat(&pattern.pattern, &degrees);
    Scale_TPat(&pattern.pattern, &scale);

    const Warp* head = pattern.pattern.Warps;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Kind, TRANSFORM_WARP);
    EXPECT_EQ(head->Previous, nullptr);
    ASSERT_NE(head->Next, nullptr);
    EXPECT_EQ(head->Next->Kind, CLASSIC_TURB_WARP);
    EXPECT_EQ(head->Next->Previous, head);
    EXPECT_EQ(head->Next->Next, nullptr);

    // The one warp holds translate, then rotate, then scale.
    Transform steps[3];
    Translation_Transform(&steps[0], offset);
    Rotation_Transform(&steps[1], degrees);
    Scaling_Transform(&steps[2], scale);
    const Vector world = {0.7, -1.3, 2.9};
    Vector expected = world;
    // Undoing a chain runs backwards: scale first, then rotation, then translation. The scale step
    // turns (0.7, -1.3, 2.9) into (0.35, -0.65, 1.45), and the translation finally subtracts (1,
    // 2, 3). The same vector is both input and output, so the inverse must read its input before
    // overwriting it.
    for (int i = 2; i >= 0; i--) Inverse_Transform_Point(expected, expected, &steps[i]);
    Vector actual;
    // The single accumulated transform must give the same point as the three separate inverses.
    // The comparison allows 1e-14 because multiplying matrices rounds differently from applying
    // them one by one.
    Inverse_Transform_Point(actual, world,
                            &static_cast<const Transform_Warp*>(head)->Warp_Transform);
    EXPECT_NEAR(actual.x, expected.x, 1e-14);
    EXPECT_NEAR(actual.y, expected.y, 1e-14);
    EXPECT_NEAR(actual.z, expected.z, 1e-14);

    // With a null pattern each of the four calls has to return without touching memory; the other
    // argument is valid, so the pattern pointer alone is under test.
    Transform_TPat(nullptr, &steps[0]);
    Translate_TPat(nullptr, &offset);
    Rotate_TPat(nullptr, &degrees);
    Scale_TPat(nullptr, &scale);
}

TEST(PatternFields, LastTurbulenceWarpIsOnlyATrailingClassicOne) {
    Pattern_Of_Kind pattern(MARBLE_PATTERN);
    EXPECT_EQ(Last_Turbulence_Warp(pattern.pattern.Warps), nullptr);
    Turbulence_Warp* classic =
        Append_Turbulence(pattern.pattern, CLASSIC_TURB_WARP, Vector{1, 0, 0});
    EXPECT_EQ(Last_Turbulence_Warp(pattern.pattern.Warps), classic);
    // The classic warp is still in the list but no longer at its end, so the lookup now gives null
    // instead of searching backwards for it.
    Append_Turbulence(pattern.pattern, EXTRA_TURB_WARP, Vector{1, 0, 0});
    EXPECT_EQ(Last_Turbulence_Warp(pattern.pattern.Warps), nullptr);

    Turbulence_Warp* made = Create_Turbulence();
    EXPECT_EQ(made->Octaves, 6);
    EXPECT_EQ(made->Omega, 0.5f);
    EXPECT_EQ(made->Lambda, 2.0f);
    EXPECT_EQ(VLength(made->Turbulence_Vector), 0.0);
    // This warp was never linked into a pattern, so the test has to free it itself.
    VYR_FREE(made);
}

TEST(PatternFields, CopyDuplicatesOwnedPartsAndSharesCountedOnes) {
    Noise_Frame frame;
    Blend_Map* map = static_cast<Blend_Map*>(VYR_CALLOC(1, sizeof(Blend_Map), "test map"));
    // This count stands for the reference held by the crackle pattern. Copying the pattern shares
    // the map and raises the count to 2 instead of duplicating the map.
    map->Users = 1;
    map->Map_Type = COLOUR_MAP;

    Pattern_Of_Kind crackle(CRACKLE_PATTERN);
    crackle.pattern.Blend_Map = map;
    crackle.pattern.Type_Data.Crackle.Form = Vector{-1, 1, 0};
    crackle.pattern.Type_Data.Crackle.Metric = Vector{2, 2, 2};
    Append_Turbulence(crackle.pattern, CLASSIC_TURB_WARP, Vector{0.5, 0.5, 0.5});
    crackle.at(0.5, 0.5, 0.5);  // fills the source's cache
    ASSERT_NE(crackle.pattern.Type_Data.Crackle.Cache, nullptr);

    Pattern_Of_Kind copy(NO_PATTERN);
    Copy_TPat_Fields(&copy.pattern, &crackle.pattern);
    EXPECT_EQ(copy.pattern.Type, CRACKLE_PATTERN);
    EXPECT_EQ(copy.pattern.Blend_Map, map);
    EXPECT_EQ(map->Users, 2);
    ASSERT_NE(copy.pattern.Warps, nullptr);
    // Different list nodes with equal contents show a deep copy: changing or freeing one pattern's
    // warps leaves the other's intact.
    EXPECT_NE(copy.pattern.Warps, crackle.pattern.Warps);
    EXPECT_EQ(static_cast<Turbulence_Warp*>(copy.pattern.Warps)->Turbulence_Vector.x, 0.5);
    const Crackle_Data& copied = copy.pattern.Type_Data.Crackle;
    EXPECT_NE(copied.Cache, crackle.pattern.Type_Data.Crackle.Cache);
    // The copy starts with a cache of its own that is marked as holding no cell, so its first
    // evaluation has to compute the cell afresh. The next line checks that this gives exactly the
    // value of the source, whose cache is already filled.
    EXPECT_EQ(copied.Cached_Key, CRACKLE_NO_CELL);
    EXPECT_EQ(copy.at(0.5, 0.5, 0.5), crackle.at(0.5, 0.5, 0.5));

    // The function id is copied with a reference of its own; the evaluation
    // context stays shared.
    VM_Init();
    // A two-instruction program: load the constant 0.25 into register 0, then return. The constant
    // must be added while the instruction is built, because the instruction stores its index and
    // not its value. VM_Init comes before any constant or function is added.
    CompiledFunction compiled = {};
    compiled.Program = static_cast<uint32_t*>(VYR_MALLOC(2 * sizeof(uint32_t), "fn: program"));
    compiled.Program[0] = VM_Instruction(OP_LOADI, 0, 0, VM_Add_Constant(0.25));
    compiled.Program[1] = VM_Instruction(OP_RTS, 0, 0, 0);
    compiled.Program_Size = 2;
    FunctionID id = VM_Add_Function(&compiled);
    {
        // The inner scope makes both function patterns release their references before the count
        // is checked again and before VM_Terminate ends the machine those references belong to.
        Pattern_Of_Kind function(FUNCTION_PATTERN);
        function.pattern.Type_Data.Function.Function = Copy_Function_ID(&id);
        EXPECT_EQ(function.at(1, 2, 3), 0.25);
        ASSERT_NE(function.pattern.Type_Data.Function.Context, nullptr);
        Pattern_Of_Kind function_copy(NO_PATTERN);
        Copy_TPat_Fields(&function_copy.pattern, &function.pattern);
        const Function_Data& f = function_copy.pattern.Type_Data.Function;
        EXPECT_NE(f.Function, function.pattern.Type_Data.Function.Function);
        EXPECT_EQ(*f.Function, id);
        EXPECT_EQ(f.Context, function.pattern.Type_Data.Function.Context);
        // Three references: one from VM_Add_Function, one from Copy_Function_ID and one from
        // Copy_TPat_Fields. Leaving the scope drops the last two, which is why the count below is
        // back at 1.
        EXPECT_EQ(VM_Get_Function(id)->Reference_Count, 3);
    }
    EXPECT_EQ(VM_Get_Function(id)->Reference_Count, 1);
    VM_Terminate();

    // A pigment pattern owns its pigment.
    Pattern_Of_Kind pigment_pattern(PIGMENT_PATTERN);
    // The pigment is allocated on the heap because the pattern takes it over. The copy must
    // therefore have a pigment of its own, or both patterns would release the same block.
    Pigment* pigment = static_cast<Pigment*>(VYR_CALLOC(1, sizeof(Pigment), "test pigment"));
    Init_TPat_Fields(pigment);
    pigment->Type = PLAIN_PATTERN;
    pigment->Colour_Value = Colour{1, 1, 1, 0, 0};
    pigment_pattern.pattern.Type_Data.Pigment = pigment;
    Pattern_Of_Kind pigment_copy(NO_PATTERN);
    Copy_TPat_Fields(&pigment_copy.pattern, &pigment_pattern.pattern);
    EXPECT_NE(pigment_copy.pattern.Type_Data.Pigment, pigment);
    EXPECT_EQ(pigment_copy.at(0, 0, 0), pigment_pattern.at(0, 0, 0));
}

namespace {

// A test kind: the ball of radius 1 about the origin.
int Ball_Inside(const Vector& point, Object*) { return VLength(point) < 1.0; }

Object* Ball_Copy(Object* object) {
    // The structure assignment also carries over the method table pointer, so the copy answers
    // inside tests and is destroyed through the same Ball functions. The allocation pairs with
    // VYR_FREE in Ball_Destroy.
    Object* copy = static_cast<Object*>(VYR_MALLOC(sizeof(Object), "test ball"));
    *copy = *object;
    return copy;
}

void Ball_Destroy(Object* object) { VYR_FREE(object); }

// The table is filled by position: the inside test is in slot 2, copy in slot 5 and destroy in
// slot 11. The remaining slots are null, so a test using the ball must not reach any other object
// method.
const Object_Methods Ball_Methods = {nullptr, Ball_Inside, nullptr, nullptr, Ball_Copy,   nullptr,
                                     nullptr, nullptr,     nullptr, nullptr, Ball_Destroy};

}  // namespace

TEST(PatternFields, ObjectPatternOwnsACopyOfItsObject) {
    Pattern_Of_Kind object(OBJECT_PATTERN);
    // Frequency 0 skips the scaling and phase, leaving the plain inside answer of 1 or 0.
    object.pattern.Frequency = 0;
    Object* ball = static_cast<Object*>(VYR_MALLOC(sizeof(Object), "test ball"));
    Init_Object_Header(ball, &Ball_Methods);
    object.pattern.Type_Data.Object = ball;
    // The first point is about 0.54 from the origin and so inside the ball; the second is about
    // 1.27 away and outside.
    EXPECT_EQ(object.at(0.2, 0.3, -0.4), 1.0);
    EXPECT_EQ(object.at(0.9, 0.9, 0), 0.0);

    Pattern_Of_Kind copy(NO_PATTERN);
    Copy_TPat_Fields(&copy.pattern, &object.pattern);
    EXPECT_NE(copy.pattern.Type_Data.Object, ball);
    EXPECT_EQ(copy.at(0.2, 0.3, -0.4), 1.0);
    EXPECT_EQ(copy.at(0.9, 0.9, 0), 0.0);
}

// Evaluation ------------------------------------------------------------------

TEST(EvaluatePattern, ClosedFormsAtChosenPoints) {
    Noise_Frame frame;
    // Checker cases add the floored coordinates and test for an even sum: (-1.5, 2.5, 7.5) gives
    // -2 + 2 + 7 = 7, odd, so 1, while z = 6.5 gives 6 and so 0. The cases at -0.0005 and -0.0015
    // show that the cell edge lies slightly below zero, which keeps rounding noise on a face at 0
    // from flipping the colour.
    struct Case {
        int kind;
        Vector point;
        // The value after the default frequency stage. For onion at (3, 4, 0) the radius is 5, and
        // fmod(5, 1.00001) alone would give 0.99996; the expected 0 shows that the pattern takes
        // the fractional part itself first. Planar, spherical, boxed and cylindrical are one minus
        // a distance, held at 0 from distance 1 outwards: boxed takes the largest coordinate, 1 -
        // 0.6 = 0.4.
        double expected;
    } cases[] = {
        {CHECKER_PATTERN, {-0.0005, 0, 0}, 0.0},
        {CHECKER_PATTERN, {-0.0015, 0, 0}, 1.0},
        {CHECKER_PATTERN, {1.5, 1.5, 0.5}, 0.0},
        {CHECKER_PATTERN, {-1.5, 2.5, 7.5}, 1.0},
        {CHECKER_PATTERN, {-1.5, 2.5, 6.5}, 0.0},
        {CHECKER_PATTERN, {3e9, 0.5, 0.5}, 0.0},  // an even cell beyond int32
        {CHECKER_PATTERN, {3e9 + 1, 0.5, 0.5}, 1.0},
        {RADIAL_PATTERN, {0, 5, 0}, 0.25},
        {RADIAL_PATTERN, {1, 0, 0}, 1.0},  // fmod(1.0, 1.00001) keeps 1.0
        {RADIAL_PATTERN, {0, 0, 1}, 0.75},
        {RADIAL_PATTERN, {-1, 0, 0}, 0.5},
        {ONION_PATTERN, {3, 4, 0}, 0.0},
        {ONION_PATTERN, {0, 0, 2.25}, 0.25},
        {LEOPARD_PATTERN, {M_PI / 2, M_PI / 2, M_PI / 2}, 1.0},
        {LEOPARD_PATTERN, {0, 0, 0}, 0.0},
        {PLANAR_PATTERN, {5, 1, 5}, 0.0},
        {PLANAR_PATTERN, {5, 0, 5}, 1.0},
        {PLANAR_PATTERN, {0, -0.25, 0}, 0.75},
        {SPHERICAL_PATTERN, {0.3, 0.4, 0}, 0.5},
        {SPHERICAL_PATTERN, {2, 0, 0}, 0.0},
        {BOXED_PATTERN, {0.1, -0.6, 0.2}, 0.4},
        {CYLINDRICAL_PATTERN, {0.6, 9, 0.8}, 0.0},
        {CYLINDRICAL_PATTERN, {0.3, 9, 0.4}, 0.5},
        {QUILTED_PATTERN, {0.5, 1.5, -0.5}, 0.0},  // a cell centre
        {SLOPE_PATTERN, {1, 2, 3}, 0.0},           // no hit
        {OBJECT_PATTERN, {0, 0, 0}, 0.0},          // no object
        {FUNCTION_PATTERN, {0, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        // A fresh pattern for each case keeps the default frequency, phase and wave, and no
        // kind-specific data passes from one case to the next.
        Pattern_Of_Kind pattern(c.kind);
        EXPECT_NEAR(pattern.at(c.point.x, c.point.y, c.point.z), c.expected, 1e-12)
            << "kind " << c.kind << " at " << c.point.x << " " << c.point.y << " " << c.point.z;
    }
}

TEST(EvaluatePattern, GradientFoldsOnlyAboveOneAndNegativesInStageTwo) {
    struct Case {
        // Above 1 the gradient folds itself, so 2.5 gives exactly 0.5 and not the 0.49998 of the
        // 1.00001 modulus. Negative values pass through unfolded and are lifted in the later
        // stage: -0.25 becomes 0.75.
        double x, expected;
        // The modulus is 1.00001: -3.75 folds to 1 - (3.75 - 3.00003).
    } cases[] = {{-0.25, 0.75}, {1.0, 1.0}, {2.5, 0.5}, {0.4, 0.4}, {-3.75, 0.25003}, {0.0, 0.0}};
    Pattern_Of_Kind gradient(GRADIENT_PATTERN);
    gradient.pattern.Type_Data.Gradient = Vector{1, 0, 0};
    for (const Case& c : cases) EXPECT_NEAR(gradient.at(c.x, 7, 7), c.expected, 1e-12) << c.x;
    gradient.pattern.Type_Data.Gradient = Vector{0, 0, 0.5};
    // The value is the dot product of point and gradient, 1.5 · 0.5 = 0.75; x and y are multiplied
    // by zero.
    EXPECT_NEAR(gradient.at(9, 9, 1.5), 0.75, 1e-15);
    EXPECT_EQ(gradient.at(0, 0, std::nan("")), 0.0);  // NaN values become 0
}

TEST(EvaluatePattern, FrequencyPhaseAndWaveForms) {
    Pattern_Of_Kind gradient(GRADIENT_PATTERN);
    gradient.pattern.Type_Data.Gradient = Vector{1, 0, 0};
    // The raw value is scaled by the frequency, shifted by the phase, folded and then shaped: 0.3
    // · 2 + 0.1 = 0.7. Of the wave forms at 0.25, sine gives (sin(π/2) + 1) / 2 = 1, scallop
    // sin(π/4), and cubic 3 · 0.0625 - 2 · 0.015625 = 0.15625. The poly wave raises to the
    // exponent: 0.5³ = 0.125.
    struct Case {
        int wave;
        float frequency, phase, exponent;
        double raw, expected;
    } cases[] = {
        {RAMP_WAVE, 1, 0, 1, 0.3, 0.3},
        {RAMP_WAVE, 2, 0.1f, 1, 0.3, 0.7},
        {RAMP_WAVE, 3, 0, 1, 0.5, std::fmod(1.5, 1.00001)},
        {RAMP_WAVE, 0, 0.5f, 1, -0.25, 0.75},  // frequency 0: no phase, only the fold
        {RAMP_WAVE, -1, 0, 1, 0.25, 0.75},
        {SINE_WAVE, 1, 0, 1, 0.25, 1.0},
        {SINE_WAVE, 1, 0, 1, 0.75, 0.0},
        {TRIANGLE_WAVE, 1, 0, 1, 0.25, 0.5},
        {TRIANGLE_WAVE, 1, 0, 1, 0.5, 1.0},
        {SCALLOP_WAVE, 1, 0, 1, 0.25, std::sqrt(0.5)},
        {SCALLOP_WAVE, 1, 0, 1, 0.5, 1.0},
        {CUBIC_WAVE, 1, 0, 1, 0.25, 0.15625},
        {POLY_WAVE, 1, 0, 3, 0.5, 0.125},
        {POLY_WAVE, 1, 0, 0.5f, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        // One pattern serves all the cases, so each round must set all four fields or it would
        // inherit those of the case before. With the gradient along x, the point's x is the raw
        // value.
        gradient.pattern.Wave_Type = static_cast<unsigned short>(c.wave);
        gradient.pattern.Frequency = c.frequency;
        gradient.pattern.Phase = c.phase;
        gradient.pattern.Exponent = c.exponent;
        EXPECT_NEAR(gradient.at(c.raw, 0, 0), c.expected, 1e-6)
            << "wave " << c.wave << " frequency " << c.frequency << " raw " << c.raw;
    }
    gradient.pattern.Wave_Type = 6;
    // A non-zero frequency is needed here, since frequency 0 would bypass the wave form and the
    // unknown type would go unnoticed.
    gradient.pattern.Frequency = 1;
    EXPECT_EQ(Render_Fatal_Text([&] { gradient.at(0.5, 0, 0); }),
              "Rendering Error: Unknown Wave Type 6.");
}

TEST(EvaluatePattern, KindsWithoutAnEvaluationAreFatal) {
    for (int kind : {0, 1, 2, 3, 4, 10, 51, 200}) {
        Pattern_Of_Kind pattern(kind);
        EXPECT_EQ(Render_Fatal_Text([&] { pattern.at(0, 0, 0); }),
                  "Rendering Error: Problem in Evaluate_TPat.")
            << kind;
        pattern.pattern.Type = NO_PATTERN;  // nothing kind-specific to release
    }
}

TEST(EvaluatePattern, PigmentPatternIsTheGreyOfThePigmentsColour) {
    Pattern_Of_Kind pattern(PIGMENT_PATTERN);
    EXPECT_EQ(pattern.at(0, 0, 0), 0.0);  // without a pigment
    Pigment* pigment = static_cast<Pigment*>(VYR_CALLOC(1, sizeof(Pigment), "test pigment"));
    Init_TPat_Fields(pigment);
    pigment->Type = PLAIN_PATTERN;
    // The last two components are non-zero to show that they do not affect the grey: white still
    // gives 1.0.
    pigment->Colour_Value = Colour{1, 1, 1, 0.5f, 0.5f};
    pattern.pattern.Type_Data.Pigment = pigment;
    pattern.pattern.Frequency = 0;  // keep the raw value
    EXPECT_NEAR(pattern.at(0, 0, 0), 1.0, 1e-15);
    pigment->Colour_Value = Colour{0, 1, 0, 0, 0};
    // With green alone at 1, the grey equals the weight of the green channel. The pigment can
    // still be changed through the local pointer because the pattern holds that same block.
    EXPECT_NEAR(pattern.at(0, 0, 0), 0.589, 1e-15);
}

// The slope pattern against the angle of the normal and the height.
TEST(EvaluatePattern, SlopeFromTheHitsNormalAndAltitude) {
    Pattern_Of_Kind slope(SLOPE_PATTERN);
    Slope_Data& s = slope.pattern.Type_Data.Slope;
    s.Slope_Direction = Vector{0, 1, 0};
    s.Slope_Axis = 2;  // +y
    s.Slope_Weight = 1.0;
    slope.pattern.Frequency = 0;
    Intersection hit = {};
    const Vector point = {0, 3, 0};
    // The value is one minus the angle between normal and direction divided by π: 0° gives 1, 45°
    // gives 0.75, 90° gives 0.5 and 180° gives 0. A normal of length 2 would put the cosine
    // outside the domain of acos, hence the clamp.
    struct Case {
        Vector normal;
        double expected;
    } cases[] = {
        {{0, 1, 0}, 0.9999999999},  // exactly 1 is kept below 1
        {{0, -1, 0}, 0.0},         {{1, 0, 0}, 0.5}, {{0, std::sqrt(0.5), std::sqrt(0.5)}, 0.75},
        {{0, 2, 0}, 0.9999999999},  // clamped to 1
    };
    for (const Case& c : cases) {
        hit.Perturbed_Normal = c.normal;
        EXPECT_NEAR(Evaluate_TPat(&slope.pattern, &point, &hit), c.expected, 1e-12) << c.normal.y;
    }
    // Axis code 0 uses the direction; a negative code the negated axis.
    s.Slope_Axis = 0;
    s.Slope_Direction = VNormalize(Vector{1, 1, 0});
    hit.Perturbed_Normal = Vector{1, 0, 0};
    EXPECT_NEAR(Evaluate_TPat(&slope.pattern, &point, &hit), 0.75, 1e-12);
    // Code -1 selects the negated x axis. The normal is still +x from the case above, so the angle
    // is 180° and the value 0, whatever Slope_Direction holds.
    s.Slope_Axis = -1;
    EXPECT_NEAR(Evaluate_TPat(&slope.pattern, &point, &hit), 0.0, 1e-12);

    // Half slope, half altitude over the range 2 .. 6 of y.
    s.Slope_Axis = 2;
    s.Slope_Low = 0.0;
    // A range of 0 leaves the slope part unscaled; it is not used as a divisor.
    s.Slope_Range = 0.0;
    s.Slope_Weight = 0.5;
    s.Altitude_Weight = 0.5;
    s.Altitude_Axis = 2;
    s.Altitude_Low = 2.0;
    s.Altitude_Range = 4.0;
    hit.Perturbed_Normal = Vector{1, 0, 0};
    const Vector high = {0, 5, 0};
    // The perpendicular normal gives a slope of 0.5 and the height (5 - 2) / 4 = 0.75, so the
    // weighted sum is 0.625. The height comes from the point passed in, as the hit carries nothing
    // but a normal here.
    EXPECT_NEAR(Evaluate_TPat(&slope.pattern, &high, &hit), 0.5 * 0.5 + 0.5 * 0.75, 1e-12);
    hit.Perturbed_Normal = Vector{0, 1, 0};
    const Vector top = {0, 6, 0};
    // Both parts reach 1 at the top of the range. The tolerance of 1e-15 is tight enough to tell
    // that the limit is applied to the weighted sum: limiting the slope part alone would give 1 -
    // 0.5e-10.
    EXPECT_NEAR(Evaluate_TPat(&slope.pattern, &top, &hit), 1.0 - 1e-10, 1e-15);
}

// Noise-driven patterns -------------------------------------------------------

TEST(NoisePatterns, MarbleWoodAgateAndSpiralsWithoutTurbulence) {
    Noise_Frame frame;
    Pattern_Of_Kind marble(MARBLE_PATTERN);
    marble.pattern.Wave_Type = TRIANGLE_WAVE;
    EXPECT_NEAR(marble.at(0.25, 3, 4), 0.5, 1e-12);

    Pattern_Of_Kind wood(WOOD_PATTERN);
    EXPECT_EQ(wood.at(0, 0, 5), 0.0);
    EXPECT_NEAR(wood.at(0.3, 0.4, 5), 0.5, 1e-12);

    // Agate whose list ends with another warp depends on z only.
    Pattern_Of_Kind agate(AGATE_PATTERN);
    agate.pattern.Type_Data.Agate_Turbulence = 1.0f;
    Append_Turbulence(agate.pattern, CLASSIC_TURB_WARP, Vector{0, 0, 0});
    Warp* repeat = Create_Warp(REPEAT_WARP);
    // The repeat warp is linked by hand in both directions, since the helper makes turbulence
    // warps. As it is now the last warp, Last_Turbulence_Warp finds none and agate adds no
    // turbulence, although Agate_Turbulence is 1.
    agate.pattern.Warps->Next = repeat;
    repeat->Previous = agate.pattern.Warps;
    const double expected = std::pow((std::sin(2.0 * M_PI * 1.1 * 0.2) + 1.0) * 0.5, 0.77);
    EXPECT_NEAR(agate.at(-3, 8, 0.2), expected, 1e-12);
    EXPECT_NEAR(agate.at(5, -1, 0.2), expected, 1e-12);

    Pattern_Of_Kind spiral1(SPIRAL1_PATTERN), spiral2(SPIRAL2_PATTERN);
    spiral1.pattern.Type_Data.Arms = 3;
    spiral2.pattern.Type_Data.Arms = 3;
    EXPECT_NEAR(spiral1.at(0, 0, 0.3), 0.3, 1e-12);  // on the z axis θ = 0
    // At (0, 1, 0): ρ = 1, θ = π, so spiral1 = 0 + 1 + 3/2.
    spiral1.pattern.Frequency = 0;
    // Frequency 0 keeps the raw 2.5, which the modulus would otherwise reduce to 0.49998.
    EXPECT_NEAR(spiral1.at(0, 1, 0), 2.5, 1e-12);
    // At (-1, 0, 0): θ = 3π/2, u = 1 + 9/4; spiral2 adds the triangle waves.
    spiral2.pattern.Frequency = 0;
    EXPECT_NEAR(spiral2.at(-1, 0, 0), Triangle_Wave(3.25) + Triangle_Wave(1.0), 1e-12);
}

namespace {

// Stage 2 with frequency 1 and phase 0.
double Shaped(double raw) {
    // fmod keeps the sign of its first argument, so a negative value needs the extra lift: -3.5
    // leaves -0.49997, which becomes 0.50003. The modulus just above 1 lets a value of exactly 1
    // stay 1.
    double v = std::fmod(raw, 1.00001);
    return v < 0.0 ? v - std::floor(v) : v;
}

}  // namespace

TEST(NoisePatterns, MarbleAndSpiralAddTheirClassicTurbulence) {
    Noise_Frame frame;
    Pattern_Of_Kind marble(MARBLE_PATTERN), spiral(SPIRAL1_PATTERN);
    const Turbulence_Warp* warp =
        Append_Turbulence(marble.pattern, CLASSIC_TURB_WARP, Vector{0.75, 0, 0});
    Append_Turbulence(spiral.pattern, CLASSIC_TURB_WARP, Vector{0.75, 0, 0});
    for (const Vector& p : {Vector{0.125, 2.5, -1.5}, Vector{-3.2, 0.01, 4.4}}) {
        // The trailing classic warp is not used to move the point. The pattern evaluates at p
        // itself and adds the x strength times the turbulence there. The marble's warp also serves
        // for the spiral's expected value, because both warps were created with the same settings.
        const double t = 0.75 * Turbulence(p, warp, &marble.pattern);
        EXPECT_NEAR(marble.at(p.x, p.y, p.z), Shaped(p.x + t), 1e-12);
        // No arms: u = z + ρ.
        EXPECT_NEAR(spiral.at(p.x, p.y, p.z), Shaped(t + p.z + std::hypot(p.x, p.y)), 1e-12);
    }
}

TEST(NoisePatterns, WavesAndRipplesSumOverTheUsableWaves) {
    const int saved = Number_Of_Waves;
    // The count must be set before Noise_Frame is constructed, as the wave tables are built for
    // the count in force at that moment. The later case of 25 depends on exactly ten waves having
    // been built.
    Number_Of_Waves = 10;
    Noise_Frame frame;
    Pattern_Of_Kind waves(WAVES_PATTERN), ripples(RIPPLES_PATTERN);
    const Vector p = {0.4, -0.2, 1.3};
    for (int count : {10, 3, 1, 25}) {
        Number_Of_Waves = count;
        const int n = count < 10 ? count : 10;  // never more than were built
        double wave_sum = 0, ripple_sum = 0;
        for (int i = 0; i < n; i++) {
            const double d = VDistance(p, Noise_Tables.Wave_Sources[i]);
            const double f = Noise_Tables.Wave_Frequencies[i];
            // Waves weight each sine by 1 / f and use the frequency inside it as well, while
            // ripples ignore the frequency. The two means are then shifted and scaled differently:
            // 0.2 · (mean + 2.5) against 0.5 · (mean + 1).
            wave_sum += std::sin(2 * M_PI * d * f) / f;
            ripple_sum += std::sin(2 * M_PI * d);
        }
        EXPECT_NEAR(waves.at(p.x, p.y, p.z), Shaped(0.2 * (wave_sum / n + 2.5)), 1e-12) << count;
        EXPECT_NEAR(ripples.at(p.x, p.y, p.z), Shaped(0.5 * (ripple_sum / n + 1.0)), 1e-12)
            << count;
    }
    // A point on a wave source uses the distance 1 for that source.
    Number_Of_Waves = 1;
    // The phase enters ripples twice: inside the sine, added to the distance, and again in the
    // frequency stage, which is why the expected value adds 0.1f to the raw one.
    ripples.pattern.Phase = 0.1f;
    const Vector& source = Noise_Tables.Wave_Sources[0];
    const double raw = 0.5 * (std::sin(2 * M_PI * (1.0 + 0.1f)) + 1.0);
    EXPECT_NEAR(ripples.at(source.x, source.y, source.z), Shaped(raw + 0.1f), 1e-12);
    // The count is a global shared with other tests and must be put back. The checks in this test
    // are EXPECTs because a failing ASSERT would return before this line.
    Number_Of_Waves = saved;
}

TEST(NoisePatterns, NoiseSumsStayWithinTheirBounds) {
    Noise_Frame frame;
    Pattern_Of_Kind granite(GRANITE_PATTERN), wrinkles(WRINKLES_PATTERN), dents(DENTS_PATTERN),
        bozo(BOZO_PATTERN);
    for (Pattern_Of_Kind* p : {&granite, &wrinkles, &dents, &bozo}) p->pattern.Frequency = 0;
    // A fixed seed gives the same sample points on each run, so a broken bound can be reproduced.
    Set_Random_Seed(99);
    for (int generator = 1; generator <= 3; generator++) {
        for (Pattern_Of_Kind* p : {&granite, &wrinkles, &dents, &bozo}) {
            texture_test::Set_Generator(p->pattern, generator);
        }
        double granite_max = 0;
        for (int i = 0; i < 3000; i++) {
            // Draws inside braces are evaluated from left to right, so x, y and z take them in a
            // fixed order.
            const Vector q = {(Random_Integer() - 16384) / 300.0,
                              (Random_Integer() - 16384) / 300.0,
                              (Random_Integer() - 16384) / 300.0};
            const double g = granite.at(q.x, q.y, q.z);
            granite_max = std::fmax(granite_max, g);
            // Each granite octave gives at most 0.5 / f: the sum stays below 1.
            ASSERT_LE(g, 0.984375 + 1e-12);
            ASSERT_GE(g, 0.0);
            const double w = wrinkles.at(q.x, q.y, q.z);
            ASSERT_GE(w, 0.0);
            ASSERT_LE(w, 1.0);
            const double n = bozo.at(q.x, q.y, q.z);
            // Dents is the cube of the noise bozo returns at the same point: 0.5 would give 0.125.
            // Frequency 0 on both keeps the comparison on raw values.
            ASSERT_NEAR(dents.at(q.x, q.y, q.z), n * n * n, 1e-15);
        }
        // A pattern that returned 0 everywhere would pass both bounds above; this check demands
        // real variation from each generator.
        EXPECT_GT(granite_max, 0.2) << generator;
    }
}

TEST(NoisePatterns, QuiltedBlendCurveAndCellOffsets) {
    // With both controls 1 the curve is (1 - (1 - t)³) · 1.154700538.
    for (double t : {0.0, 0.1, 0.5, 0.866, 1.0}) {
        EXPECT_NEAR(Quilted_Blend_Curve(t, 1.0, 1.0), (1 - std::pow(1 - t, 3)) * 1.154700538, 1e-15)
            << t;
    }
    // With both controls 0 the curve reduces to t³ times the same factor, here 0.5³ = 0.125.
    EXPECT_NEAR(Quilted_Blend_Curve(0.5, 0.0, 0.0), 0.125 * 1.154700538, 1e-15);

    Pattern_Of_Kind quilted(QUILTED_PATTERN);
    quilted.pattern.Frequency = 0;
    quilted.pattern.Type_Data.Quilted = Quilted_Data{1.0f, 1.0f};
    // At a cell corner every offset is ±0.5 and r = √0.75.
    const double k = Quilted_Blend_Curve(std::sqrt(0.75), 1.0, 1.0);
    EXPECT_NEAR(quilted.at(2, -3, 0), 0.5 * k, 1e-15);
    // The value is the sum of the absolute offsets from the cell centre, scaled by the curve at
    // their length and divided by 3. Here the offsets are 0.25, 0 and 0, giving 0.25 · curve / 3;
    // at the corner above, three halves over 3 leave 0.5.
    EXPECT_NEAR(quilted.at(0.75, 0.5, 0.5), 0.25 * Quilted_Blend_Curve(0.25, 1, 1) / 3.0, 1e-15);
}
