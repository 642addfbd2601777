// Loops of the parse whose length comes from the scene (subdivisions,
// precomputed tables, height fields and function images, searches of trace())
// look for a stop request while they run: a stop that arrives during one
// ends the parse there, with nothing of the half-made shape left allocated.
// A server peer's stop and a signal reach them through Check_User_Abort,
// which asks the test-abort hook; here the hook is the stop.
#include <gtest/gtest.h>

#include <string>

#include "functions/fnvyrfpu.h"
#include "geometry/istack.h"
#include "parser/parser_test_support.h"
#include "render/statistics.h"
#include "shell/platform_hooks.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

namespace {

int Hook_Calls = 0;

// One stop request, at the first look.
int Stop_At_First_Look() { return ++Hook_Calls == 1 ? 1 : 0; }

class ParseStop : public vyr_test::ParsedSceneTest {
protected:
    ParseStop() : saved_hook_(Test_Abort_Hook) { VM_Init(); }
    ~ParseStop() override {
        Free_Parsed_Scene();
        // What the engine's shutdown frees: the function machine, the
        // intersection stacks a trace left in use.
        VM_Terminate();
        Destroy_Istack_Pool();
        Test_Abort_Hook = saved_hook_;
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
    }
    // Parses the scene with the stop armed: the scenes are far shorter than
    // the tokens between the tokenizer's own looks, so any look comes from
    // the loop under test. Returns the fatal text ("" for a stop).
    std::string Parse_With_Stop(const std::string& scene) {
        Test_Abort_Hook = Stop_At_First_Look;
        Hook_Calls = 0;
        Current_Options.Test_Abort_Countdown = 1;
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
        for (auto& counter : Stats) counter = 0;
        const std::string fatal = Parse(scene);
        Test_Abort_Hook = saved_hook_;
        return fatal;
    }

private:
    int (*saved_hook_)();
};

TEST_F(ParseStop, LongLoopsOfTheParseEndAtAStop) {
    const std::string net =
        " <0,0,0>,<1,0,0>,<2,0,0>,<3,0,0>,<0,1,0>,<1,1,1>,<2,1,1>,<3,1,0>,"
        "<0,2,0>,<1,2,1>,<2,2,1>,<3,2,0>,<0,3,0>,<1,3,0>,<2,3,0>,<3,3,0> }";
    struct Case {
        const char* what;
        std::string scene;
        unsigned long long full_calls;  // function calls of the whole loop, 0 when it runs none
    } cases[] = {
        // 2^20 sub-patches of a tree built at parse time.
        {"bicubic tree", "bicubic_patch { type 1 u_steps 10 v_steps 10" + net, 0},
        // 2^19 leaves of four corners in three coordinates.
        {"parametric precompute",
         "parametric { function { u } function { v } function { u * v } <0, 0>, <1, 1>"
         " precompute 20 x y z }",
         (1ull << 19) * 12},
        {"function height field", "height_field { function 1500, 1500 { x * y } }", 1500ull * 1500},
        {"function image",
         "plane { y, 0 pigment { image_map { function 1500, 1500 { x } } } }", 1500ull * 1500},
        // A search that no slope bound can shorten, down to a tiny accuracy.
        {"trace of an isosurface",
         "#declare S = isosurface { function { -x } max_gradient 1e300 accuracy 1e-300"
         " contained_by { box { -1, 1 } } }\n#declare P = trace(S, <-5, 0, 0>, x);",
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse_With_Stop(c.scene), "") << c.what;
        EXPECT_EQ(Hook_Calls, 1) << c.what;
        EXPECT_EQ(Stop_Count, 1) << c.what;
        if (c.full_calls != 0) {
            EXPECT_LT(Stats[STAT_FUNCTION_VM_CALLS], c.full_calls / 10) << c.what;
        }
    }
}

}  // namespace
