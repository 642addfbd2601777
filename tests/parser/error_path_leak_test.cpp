// Statements of every kind cut short or broken at each token: whatever
// fatal error the parse ends in (a stop request included), the parse and
// the end of its frame leave nothing allocated in the engine's allocator;
// AddressSanitizer's leak check sees the rest of the heap at exit.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "shapes/fractal.h"
#include "shapes/truetype.h"
#include "shell/platform_hooks.h"

namespace {

// Turns a seed scene into a family of damaged ones and parses them one after another, comparing
// the engine allocator's byte count before and after. Check_Seeds drives the work: it warms up on
// the intact seed, cuts it with Split_Tokens, rebuilds the text around one token at a time and
// hands the result to Parse_And_Measure. The fixture's constructor supplies the data files the
// seeds name, the function machine and a stop hook, and its destructor gives them back. The parser
// keeps its state in globals, so the stop counters are reset before a parse and the scene is freed
// before the count is read. The four tests differ in nothing but their list of seeds.
const std::string NO_FATAL = "(no fatal error)";

// The scene text split into tokens (words, numbers, strings and single
// characters), each with the blanks before it.
std::vector<std::string> Split_Tokens(const std::string& text) {
    // Joining the tokens gives the text back, except for blanks at its very end, so a caller can
    // cut or replace one token and leave its neighbours as they were. For "cone { 0, 1" the pieces
    // are "cone", " {", " 0", "," and " 1".
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        // Marks the place before the blanks, so that substr below takes them along with the token;
        // without them the words on either side of a removed token could run together.
        const size_t start = i;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
        // Blanks at the end belong to no token; leaving here also keeps text[i] below within the
        // string.
        if (i == text.size()) break;
        const char c = text[i];
        // A '#' starts a word, so a directive such as #declare is removed or replaced as one
        // piece. The cast to unsigned char is needed because isalpha is undefined for negative
        // values.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
            i++;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) i++;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            // Letters and dots are taken in along with digits, so 0.25 is one token. A sign ends
            // the run: 1e-4 falls into "1e", "-" and "4". Since a dot may also start the run, .red
            // after a call is one token.
            i++;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.')) i++;
        } else if (c == '"') {
            // The string runs to the next quote and keeps both quotes. Backslashes get no special
            // treatment, so a seed with an escaped quote inside a string would be split there.
            i++;
            while (i < text.size() && text[i] != '"') i++;
            // An unclosed string reaches the end of the text, where there is no quote to step
            // over.
            if (i < text.size()) i++;
        } else {
            // Braces, commas, operators and signs stand alone, so -1 is two tokens and the number
            // can be replaced while its sign stays.
            i++;
        }
        // Each branch above moves i on by at least one, so the token is not empty and the loop
        // ends.
        tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Fixture whose constructor and destructor bracket one group of seeds. What it sets up outlives
// the single parses: the function machine, the stop hook and the data files serve the whole list,
// while Parse_And_Measure clears away what one parse leaves.
class ErrorPathLeaks : public vyr_test::ParsedSceneTest {
protected:
    ErrorPathLeaks() {
        // A plain-text image of 3 by 3 samples for the seeds that name h.pgm, among them the
        // height fields, image maps and bump maps.
        dir_.write("h.pgm", "P2 3 3 255\n0 128 255\n64 192 32\n255 0 128\n");
        // A float, a vector and a string, matching the variables A, B and C that one seed fills in
        // a single #read; another seed reads the file in a loop for as long as F is defined.
        dir_.write("d.txt", "1, <1, 2, 3>, \"s\"\n");
        // The length is given because the data holds zero bytes: built from the literal alone, the
        // string would stop at the first of them. The octal escape \10 is a single byte, which
        // makes 14.
        dir_.write("d.df3", std::string("\0\2\0\2\0\2\1\2\3\4\5\6\7\10", 14));
        // Seeds with function blocks need the function machine during their parse, so it is
        // started here and kept until the destructor, not restarted for each variant.
        VM_Init();
        // A broken loop may run for ever: a stop request ends a parse that
        // has read far more tokens than any of these scenes holds.
        saved_hook_ = Test_Abort_Hook;
        // The hook is a plain function pointer, so the lambda can capture nothing; it gets by with
        // a global counter and a static constant. At 20000 tokens it still answers 0, at 20001 it
        // answers 1 and asks for the stop.
        Test_Abort_Hook = [] { return Total_Token_Count > TOKEN_BUDGET ? 1 : 0; };
    }
    ~ErrorPathLeaks() override {
        // The hook is a global that outlives the fixture, so the earlier value goes back before
        // anything is torn down.
        Test_Abort_Hook = saved_hook_;
        Free_Parsed_Scene();
        VM_Terminate();
        Free_Iteration_Stack();
        // Parse_And_Measure leaves the font cache alone, so this is where its memory goes back;
        // otherwise the font loaded by the text seed would still be held at exit.
        ReleaseFontCache();
    }

    // Must stay well above what an intact seed reads, loops included, or good scenes would be
    // stopped too. A larger value makes endless variants take longer to end.
    static constexpr int64_t TOKEN_BUDGET = 20000;
    // Holds the hook found by the constructor until the destructor puts it back.
    int (*saved_hook_)() = nullptr;

    // Parses the text and frees what the end of its frame frees; the fatal
    // text, and the bytes left in the engine's allocator.
    long long Parse_And_Measure(const std::string& text, std::string& fatal) {
        // Taken before the parse, so the result is a difference, and memory held by earlier parses
        // or by the function machine does not count.
        const long long before = mem_usage_current();
        // The stop counters are globals: a variant ended by the token budget may leave them set,
        // and the next parse would then begin with a stop already in progress.
        Current_Options.Test_Abort_Countdown = 0;
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
        // Parse returns the fatal text and does not let the error through, so the cleanup below
        // runs after a broken scene as well as after a good one.
        fatal = Parse(text);
        // The releases from here on must come before the second reading of the count, since what
        // they free would otherwise be reported as left over.
        Free_Parsed_Scene();
        // Radiosity and photon settings name files and set up maps that are kept outside the
        // parsed scene, hence their own calls.
        Free_Radiosity_File_Names();
        Free_Photon_Maps();
        // A parse that broke off leaves its input open where it stopped, so the tokenizer is
        // closed before another text comes in.
        Close_Tokenizer();
        // Julia fractals leave their iteration stacks with the engine and not with the scene;
        // without this call their bytes would show up in the difference.
        Free_Iteration_Stack();
        // Both readings are signed when subtracted. A parse that frees more than it allocated then
        // gives a negative number, for example 60 - 100 = -40, which the comparisons with 0 in
        // Check_Seeds catch as well.
        return static_cast<long long>(mem_usage_current()) - before;
    }

    // The seed parses; then each of its tokens in turn ends the text, is
    // taken out or replaced by an undeclared name, a brace, a number, or
    // (for a number) by values outside the ranges statements check.
    void Check_Seeds(const std::vector<const char*>& seeds) {
        // One seed is worked through completely before the next. The seed torus { 1, 0.25 sturm }
        // has 7 tokens, 2 of them numbers, and so gives 5 * 7 + 4 * 2 = 43 variants besides its
        // two intact parses.
        for (const char* seed_text : seeds) {
            // Done before the split, so the variants carry the same file names as the intact seed.
            const std::string seed = In_Directory(seed_text);
            std::string fatal;
            // The first parse grows what stays between parses (the function
            // machine, the font cache).
            Parse_And_Measure(seed, fatal);
            // By the second parse of the same text the lasting tables have grown to what it needs,
            // so a difference of even one byte counts as a failure.
            EXPECT_EQ(Parse_And_Measure(seed, fatal), 0) << seed;
            // A seed with a mistake in it would break at the same place in many variants and leave
            // the statements behind it untried, so the intact text has to parse without a fatal
            // error.
            EXPECT_EQ(fatal, NO_FATAL) << seed;
            const std::vector<std::string> tokens = Split_Tokens(seed);
            std::string head;
            // The comma in the step appends token i to head before i moves on, so in the body head
            // is tokens 0 to i - 1. Swapping the two parts would append the wrong token and read
            // past the end on the last round.
            for (size_t i = 0; i < tokens.size(); head += tokens[i], i++) {
                // What follows the current token. With the tokens "a", " b", " c" and i = 1, head
                // is "a" and tail is " c", which gives "a b", "a c", "a foo  c", "a }  c" and "a 1
                // c".
                std::string tail;
                for (size_t j = i + 1; j < tokens.size(); j++) tail += tokens[j];
                // On the last token the first of these is the whole seed, and others may be valid
                // scenes too, so the variants are not required to fail.
                std::vector<std::string> variants = {head + tokens[i], head + tail, head + " foo " + tail,
                                                     head + " } " + tail, head + " 1 " + tail};
                // The token carries its leading blanks, so the test for a digit has to look past
                // them. The replacement numbers have blanks on both sides and cannot fuse with a
                // neighbour; behind a minus sign in the seed, " -1 " gives a double sign.
                const size_t first = tokens[i].find_first_not_of(" \t\n");
                if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(tokens[i][first])))
                    for (const char* number : {" 0 ", " -1 ", " 1000 ", " 0.5 "})
                        variants.push_back(head + number + tail);
                for (const std::string& variant : variants) {
                    // The fatal text is fetched for the message below; which error a variant ends
                    // in is not checked.
                    const long long left = Parse_And_Measure(variant, fatal);
                    // ADD_FAILURE lets the loop go on, so one run lists the leaking variants
                    // together, and the text in brackets can be parsed by itself to find the leak.
                    if (left != 0) ADD_FAILURE() << left << " bytes left by [" << variant << "]: " << fatal;
                }
            }
        }
    }
};

// Shapes, CSG and object modifiers.
const std::vector<const char*> SHAPE_SEEDS = {
    "sphere { <0,1,0>, 2 texture { pigment { rgb <1,0,0> } } scale 2 rotate 30*y translate x }",
    "box { <-1,-1,-1>, <1,1,1> pigment { checker rgb 1 rgb 0 } }",
    "cone { 0, 1, y, 0.5 open }",
    "cylinder { 0, y, 1 open }",
    "plane { y, -1 pigment { rgb 1 } }",
    "torus { 1, 0.25 sturm }",
    "disc { 0, y, 1, 0.5 }",
    "quadric { <1,1,1>, <0,0,0>, <0,0,0>, -1 }",
    "poly { 2, <1,0,0,0,1,0,0,1,0,-1> sturm }",
    "superellipsoid { <0.5, 0.5> }",
    "lathe { linear_spline 4, <0,0>, <1,0>, <1,1>, <0,1> sturm }",
    "lathe { bezier_spline 4, <0,0>, <1,0>, <1,1>, <0,1> }",
    "sor { 5, <0,0>, <1,0>, <1,1>, <0.5,2>, <0,3> open }",
    "prism { linear_sweep linear_spline 0, 1, 4, <0,0>, <1,0>, <1,1>, <0,0> }",
    "prism { conic_sweep cubic_spline 0, 1, 7, <0,1>, <0,0>, <1,0>, <1,1>, <0,1>, <0,0>, <1,0> open }",
    "prism { bezier_spline 0, 1, 8, <0,0>, <1,0>, <1,1>, <0,1>, <0,1>, <-1,1>, <-1,0>, <0,0> }",
    "sphere_sweep { linear_spline 3, <0,0,0>, 0.5, <1,0,0>, 0.5, <1,1,0>, 0.25 }",
    "sphere_sweep { cubic_spline 4, <0,0,0>, 0.5, <1,0,0>, 0.5, <1,1,0>, 0.25, <0,1,0>, 0.1 tolerance 1e-4 }",
    "bicubic_patch { type 1 flatness 0.1 u_steps 2 v_steps 2 <0,0,0>, <1,0,0>, <2,0,0>, <3,0,0>, <0,1,0>, "
    "<1,1,1>, <2,1,1>, <3,1,0>, <0,2,0>, <1,2,1>, <2,2,1>, <3,2,0>, <0,3,0>, <1,3,0>, <2,3,0>, <3,3,0> }",
    "blob { threshold 0.5 sphere { 0, 1, 1 } cylinder { 0, x, 0.5, 1 } component 1, 1, <0,1,0> sturm }",
    "height_field { pgm \"@h.pgm\" smooth water_level 0.1 }",
    "julia_fractal { <-0.083,0,-0.83,-0.025> quaternion sqr max_iteration 8 precision 15 }",
    "julia_fractal { <0.1,0.2,0.3,0.4> hypercomplex exp max_iteration 5 slice <0,0,0,1>, 0 }",
    "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> } smooth_triangle { <0,0,0>, y, <1,0,0>, y, <0,0,1>, y } "
    "inside_vector y }",
    "#declare Tx = texture { pigment { rgb 1 } } mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { Tx } } "
    "hierarchy off }",
    "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> } normal_vectors { 3, y, y, y } "
    "uv_vectors { 3, <0,0>, <1,0>, <0,1> } texture_list { 1, texture { pigment { rgb 1 } } } "
    "face_indices { 1, <0,1,2>, 0 } normal_indices { 1, <0,1,2> } uv_indices { 1, <0,1,2> } uv_mapping }",
    "isosurface { function { x*x + y*y + z*z - 1 } contained_by { box { -2, 2 } } max_gradient 4 "
    "accuracy 0.001 open }",
    "isosurface { function { sqrt(x*x + y*y) - 0.5 } contained_by { sphere { 0, 2 } } threshold 0.1 "
    "evaluate 1, 2, 0.5 }",
    "parametric { function { u } function { v } function { 0 } <0,0>, <1,1> contained_by { box { -1, 2 } } "
    "precompute 10 x,y,z }",
    "triangle { <0,0,0>, <1,0,0>, <0,1,0> }",
    "smooth_triangle { <0,0,0>, y, <1,0,0>, y, <0,1,0>, y }",
    "polygon { 4, <0,0>, <1,0>, <1,1>, <0,0> }",
    "union { sphere { 0, 1 } box { 0, 1 } split_union off }",
    "intersection { sphere { 0, 1 } box { 0, 1 } inverse }",
    "difference { sphere { 0, 1 } box { 0, 1 } bounded_by { sphere { 0, 2 } } clipped_by { plane { y, 0 } } }",
    "merge { sphere { 0, 1 } sphere { x, 1 } }",
    "text { ttf \"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\" \"Hi\" 0.5, <0.1, 0, 0> }",
    "sphere { 0, 1 no_image no_reflection inverse }",
    "height_field { function 8, 8 { x * y } water_level 0 hierarchy off }",
    "height_field { pgm \"@h.pgm\" } object { height_field { pgm \"@h.pgm\" } }",
    "blob { threshold 0.6 sphere { <0,0,0>, 1, 2 texture { pigment { rgb 1 } } } "
    "cylinder { 0, y, 0.5, 1 scale 2 } hierarchy on }",
    "mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0> } "
    "face_indices { 2, <0,1,2>, <1,3,2> } inside_vector z }",
    "#declare Pf = function { pattern { bozo } } isosurface { function { Pf(x, y, z) } "
    "contained_by { box { -1, 1 } } max_trace 3 all_intersections }",
};

// Textures, pigments, normals, finishes, patterns, maps, warps, interiors and media.
const std::vector<const char*> TEXTURE_SEEDS = {
    "sphere { 0, 1 texture { pigment { gradient y color_map { [0 rgb 0] [1 rgb 1] } turbulence 0.5 octaves 3 } "
    "normal { bumps 0.5 scale 0.1 } finish { ambient 0.1 diffuse 0.7 phong 1 specular 0.5 "
    "reflection { 0.1, 0.5 fresnel } irid { 0.3 thickness 0.5 } } } }",
    "sphere { 0, 1 texture { checker texture { pigment { rgb 1 } } texture { pigment { rgb 0 } } } }",
    "sphere { 0, 1 texture { gradient x texture_map { [0 pigment { rgb 1 }] [1 pigment { rgb 0 }] } } }",
    "sphere { 0, 1 pigment { image_map { pgm \"@h.pgm\" interpolate 2 once map_type 1 filter all 0.5 } } }",
    "sphere { 0, 1 normal { bump_map { pgm \"@h.pgm\" bump_size 2 } } }",
    "sphere { 0, 1 pigment { bozo warp { turbulence 0.5 } warp { repeat x offset y flip z } "
    "warp { black_hole 0, 1 strength 2 } } }",
    "sphere { 0, 1 pigment { function { x } color_map { [0 rgb 0] [1 rgb 1] } } }",
    "sphere { 0, 1 pigment { pigment_pattern { checker } pigment_map { [0 rgb 0] [1 rgb 1] } } }",
    "sphere { 0, 1 normal { gradient x slope_map { [0 <0,1>] [1 <1,0>] } } }",
    "sphere { 0, 1 normal { gradient x normal_map { [0 bumps] [1 dents] } } }",
    "sphere { 0, 1 texture { pigment { rgb 1 } } texture { pigment { rgbt <0,0,0,0.5> } } "
    "interior_texture { pigment { rgb 0 } } }",
    "sphere { 0, 1 material { texture { pigment { rgb 1 } } interior { ior 1.5 } } }",
    "sphere { 0, 1 pigment { rgbt 1 } interior { ior 1.5 caustics 1 dispersion 1.1 fade_distance 1 "
    "fade_power 2 media { emission 0.1 density { spherical density_map { [0 rgb 0] [1 rgb 1] } } } } hollow }",
    "sphere { 0, 1 uv_mapping pigment { uv_mapping checker } }",
    "#default { texture { pigment { rgb 1 } } } #default { finish { ambient 0.2 } }",
    "sphere { 0, 1 photons { target 0.5 refraction on reflection off collect off pass_through } }",
    "sphere { 0, 1 texture { pigment { brick rgb 1, rgb 0 brick_size <1,2,3> mortar 0.1 } } }",
    "sphere { 0, 1 pigment { hexagon rgb 1, rgb 0, rgb 0.5 } normal { hexagon 0.5 } }",
    "sphere { 0, 1 pigment { object { sphere { 0, 0.5 } rgb 1, rgb 0 } } }",
    "sphere { 0, 1 pigment { spiral1 3 color_map { [0 rgb 0] [0.5 rgb 1] [1 rgb 0] } frequency 2 phase 0.5 "
    "ramp_wave } }",
    "sphere { 0, 1 pigment { mandel 20 exterior 1, 1 interior 0, 1 color_map { [0 rgb 0] [1 rgb 1] } } }",
    "sphere { 0, 1 pigment { crackle metric 2 offset 0.1 solid form <1, 0, 0> } }",
    "sphere { 0, 1 pigment { density_file df3 \"@d.df3\" interpolate 1 } }",
    "sphere { 0, 1 pigment { average pigment_map { [1 rgb 1] [2 checker] } } }",
    "sphere { 0, 1 pigment { quilted control0 0.5 control1 0.5 poly_wave 2 } }",
    "sphere { 0, 1 pigment { slope { y, 0, 1 altitude y, 0, 2 } } }",
    "sphere { 0, 1 pigment { cells turbulence <1,2,3> lambda 2 omega 0.5 octaves 4 } }",
    "sphere { 0, 1 pigment { granite color_map { [0 rgb 0] [1 rgb 1] } scale 2 warp { cylindrical } "
    "warp { spherical orientation y dist_exp 1 } warp { toroidal major_radius 2 } warp { planar } } }",
    "sphere { 0, 1 finish { ambient rgb <0.1, 0.2, 0.3> diffuse 0.6 brilliance 2 crand 0.1 metallic 1 "
    "roughness 0.05 phong_size 40 conserve_energy reflection { rgb 0.1, rgb 0.5 falloff 2 exponent 1 metallic 1 } } }",
    "sphere { 0, 1 texture { material_map { pgm \"@h.pgm\" texture { pigment { rgb 1 } } "
    "texture { pigment { rgb 0 } } } } }",
    "sphere { 0, 1 texture { tiles { texture { pigment { rgb 1 } } tile2 texture { pigment { rgb 0 } } } } }",
    "sphere { 0, 1 normal { bumps 0.5 bump_size 2 accuracy 0.01 } normal { function { x } 0.5 } }",
    "sphere { 0, 1 normal { average normal_map { [1 bumps 0.5] [1 dents] } } }",
    "sphere { 0, 1 pigment { image_pattern { pgm \"@h.pgm\" } color_map { [0 rgb 0] [1 rgb 1] } } }",
    "sphere { 0, 1 pigment { image_map { function 4, 4 { x * y } } } }",
    "sphere { 0, 1 interior { media { absorption rgb 1 scattering { 2, rgb 0.5 } density { boxed } "
    "density { bozo color_map { [0 rgb 0] [1 rgb 1] } } method 2 jitter 0.5 aa_level 3 aa_threshold 0.1 } } "
    "hollow pigment { rgbt 1 } }",
    "#declare Ts = array[2] { texture { pigment { rgb 1 } }, texture { pigment { rgb 0 } } } "
    "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> texture_list { Ts[0] Ts[1] Ts[0] } } }",
    "#declare Tx = texture { pigment { rgb 1 } } #default { pigment { rgb 0.5 } normal { bumps } } "
    "sphere { 0, 1 texture { Tx } }",
    "sphere { 0, 1 pigment { rgb 1 } scale <1, 2, 3> rotate <10, 20, 30> translate <1, 2, 3> "
    "matrix <1,0,0, 0,1,0, 0,0,1, 0,0,0> transform { rotate 10 } }",
};

// Lights, cameras, atmosphere and global settings.
const std::vector<const char*> SCENE_SEEDS = {
    "light_source { <1,2,3> rgb 1 spotlight point_at 0 radius 10 falloff 20 tightness 5 }",
    "light_source { <1,2,3> rgb 1 area_light x, y, 3, 3 adaptive 1 jitter circular orient fade_distance 2 "
    "fade_power 2 media_interaction off }",
    "light_source { 0, 1 looks_like { sphere { 0, 0.1 } } projected_through { sphere { 0, 1 } } }",
    "light_group { light_source { 0, 1 } sphere { 0, 1 } global_lights on }",
    "camera { perspective location <0,0,-5> look_at 0 angle 60 right x*4/3 up y sky y focal_point 0 "
    "aperture 0.1 blur_samples 4 }",
    "camera { orthographic location -z direction z normal { bumps 0.1 } }",
    "camera { fisheye angle 180 } camera { cylinder 1 } camera { spherical angle 180, 90 }",
    "fog { distance 10 rgb 1 fog_type 2 fog_offset 0 fog_alt 1 turbulence 0.1 }",
    "rainbow { angle 42 width 5 distance 1000 direction -z jitter 0.01 color_map { [0 rgbt 1] [1 rgbt 1] } }",
    "sky_sphere { pigment { gradient y color_map { [0 rgb 1] [1 rgb 0] } } }",
    "background { rgb <0,0,1> }",
    "media { scattering { 5, rgb 0.1 eccentricity 0.5 extinction 0.9 } intervals 3 samples 2, 4 method 3 }",
    "global_settings { assumed_gamma 1 max_trace_level 5 adc_bailout 0.01 ambient_light 1 "
    "irid_wavelength <0.25,0.18,0.14> number_of_waves 10 noise_generator 2 }",
    "global_settings { radiosity { count 35 error_bound 1.8 recursion_limit 2 brightness 1 } }",
    "global_settings { photons { count 100 autostop 0 jitter 0.4 media 100 } }",
    "light_source { <0, 10, 0> color rgb <1, 1, 1> cylinder point_at 0 radius 5 falloff 8 parallel "
    "shadowless photons { refraction on reflection on area_light } }",
    "light_source { 0, 1 area_light <1,0,0>, <0,1,0>, 2, 2 fade_power 1 fade_distance 2 }",
    "camera { perspective location <0, 1, -5> direction 1.5*z right 4/3*x look_at 0 rotate 10*y "
    "translate x scale 1 }",
    "global_settings { radiosity { pretrace_start 0.08 pretrace_end 0.04 count 50 nearest_count 5 "
    "error_bound 1 recursion_limit 1 low_error_factor 0.5 gray_threshold 0 minimum_reuse 0.015 "
    "brightness 1 adc_bailout 0.01 normal on media on save_file \"@r.txt\" always_sample off } }",
    "global_settings { photons { spacing 0.1 count 1000 gather 20, 100 max_trace_level 5 adc_bailout 0.01 "
    "expand_thresholds 0.2, 40 radius 0.5, 1, 0.5 save_file \"@p.ph\" } }",
    "global_settings { max_intersections 64 hf_gray_16 on charset ascii }",
    "fog { fog_type 1 distance 5 rgbf <1,1,1,0.5> octaves 3 omega 0.4 lambda 2 up y } "
    "fog { distance 3 color rgb 0.5 }",
};

// Declarations of every kind, expressions, functions, splines, arrays, strings and directives.
const std::vector<const char*> LANGUAGE_SEEDS = {
    "#declare S = sphere { 0, 1 } object { S scale 2 no_shadow double_illuminate hollow }",
    "#declare T = transform { rotate 30 scale 2 translate x } sphere { 0, 1 transform T }",
    "#declare F = function { x + y*2 } #declare G = function(a, b) { a*b + F(a, b, 0) } "
    "#declare V = G(1, 2);",
    "#declare Fp = function { pigment { checker } } #declare V = Fp(1, 2, 3).red;",
    "#declare S = spline { linear_spline 0, <0,0,0>, 1, <1,1,1> } #declare V = S(0.5);",
    "#declare A = array[2][2] { {1, 2}, {3, 4} } #declare B = A[1][0];",
    "#declare C = color rgb <1,0,0>; #declare P = pigment { C } #declare N = normal { bumps } "
    "#declare Fi = finish { phong 1 } #declare Tx = texture { pigment { P } normal { N } finish { Fi } }",
    "#declare I = interior { ior 1.3 } #declare M = material { interior { I } } "
    "#declare Cm = color_map { [0 rgb 0] [1 rgb 1] } #declare Pm = pigment_map { [0 rgb 1] } "
    "#declare Nm = normal_map { [0 bumps] } #declare Sm = slope_map { [0 <0,1>] } "
    "#declare Dm = density_map { [0 rgb 0] } #declare Md = media { emission 1 }",
    "#declare Cam = camera { location -z } #declare Fg = fog { distance 5 rgb 1 } "
    "#declare Sk = sky_sphere { pigment { rgb 1 } } #declare L = light_source { 0, 1 }",
    "#declare Str = concat(\"a\", str(1, 0, 2), chr(65), substr(\"hello\", 1, 2), strupr(\"a\"), "
    "strlwr(\"B\"), vstr(3, <1,2,3>, \",\", 0, 1));",
    "#if (1) sphere { 0, 1 } #else #end #ifdef (X) #end #ifndef (Y) #end",
    "#switch (2) #case (1) #break #range (2, 3) sphere { 0, 1 } #break #else #end",
    "#declare I = 0; #declare J = 0; #while (I < 3) #declare J = J + 1; #if (J > 9) #error \"runaway\" #end "
    "#declare I = I + 1; #end",
    "#macro M(A, B) #local L = A + B; sphere { 0, L } #end M(1, 2)",
    "#fopen F \"@w.txt\" write #write(F, \"x\", 1, <1,2,3>) #fclose F",
    "#fopen F \"@d.txt\" read #read(F, A, B, C)",
    "#version 3.6; #debug \"x\" #warning \"w\" #declare X = 1; #undef X",
    "#version 2.2; sphere { 0, 1 texture { color red 1 phong 1 checker color red 1 color blue 1 bumps 0.5 "
    "ambient 0.2 reflection 0.1 } }",
    "#declare Fn = function(x, y, z, a) { select(a, x, y, z) + abs(x) + max(x, y) + min(y, z) + "
    "pow(x, 2) + exp(y) + log(abs(z) + 1) + sin(x) * cos(y) * tan(0.1) + atan2(x, 1) + sqrt(abs(x)) } "
    "#declare V = Fn(1, 2, 3, 0);",
    "#declare Vf = function { transform { rotate 30 } } #declare P = Vf(1, 2, 3);",
    "#declare Sf = function { spline { cubic_spline 0, <0,0,0>, 1, <1,1,1>, 2, <2,0,2>, 3, <3,1,3> } } "
    "#declare Q = Sf(1.5);",
    "#declare S = spline { natural_spline -1, <0,0,0>, 0, <1,0,0>, 1, <1,1,0>, 2, <0,1,0> } "
    "#declare S2 = spline { S } #declare V = S2(0.3, quadratic_spline);",
    "#declare A = array[3] #declare A[0] = 1; #declare B = array[2] { \"a\", \"b\" } "
    "#declare C = dimension_size(A, 1) + dimensions(B);",
    "#declare Cam = camera { location -5*z } camera { Cam }",
    "#declare M = media { emission rgb 0.1 } media { M } media { scattering { 1, 0.1 } }",
    "#declare P = pigment { checker } #declare P2 = pigment { P scale 2 } "
    "#declare Tx = texture { P }",
    "#declare O = object { sphere { 0, 1 } } #declare U = union { object { O } object { O translate x } } "
    "#declare E = min_extent(U) + max_extent(U);",
    "#declare Ob = sphere { 0, 1 } #declare N = <0, 0, 0>; #declare Pt = trace(Ob, <0, 0, -5>, z, N);",
    "#declare Ob = sphere { 0, 1 } #declare T = inside(Ob, <0, 0, 0>) + vlength(vnormalize(<1,2,3>)) + "
    "vdot(vcross(x, y), z) + vrotate(x, <0, 90, 0>).z + vaxis_rotate(x, y, 90).z + vturbulence(2, 0.5, 6, <1,2,3>).x;",
    "#declare R = seed(42); #declare V = rand(R) + int(3.7) + div(7, 2) + mod(7, 2) + floor(1.5) + ceil(1.5) "
    "+ radians(180) + degrees(pi) + cosh(1) + asinh(1) + atanh(0.5);",
    "#declare S = str(1.5, 0, 3); #declare L = strlen(S) + asc(S) + val(\"2\") + strcmp(S, \"1\"); "
    "#declare F = file_exists(\"@h.pgm\");",
    "#declare I = 0; #while (I < 2) #switch (I) #case (0) #declare A = 1; #break #case (1) #declare B = 1; "
    "#break #end #declare I = I + 1; #end",
    "#macro Rec(N) #if (N > 0) Rec(N - 1) #end #end Rec(3) #macro V(A) <A, A, A> #end #declare W = V(2);",
    "#macro Ref(A) #declare A = A + 1; #end #declare X = 1; Ref(X)",
    "#fopen F \"@d.txt\" read #while (defined(F)) #read(F, V) #end",
    "#declare A = 1; #declare B = <1,2,3>; #declare C = rgb <1,0,0>; #declare D = \"s\"; #declare E = A; "
    "#declare F = B * 2 + <A, A, A>; #local G = 2;",
    "#declare Fn = function { internal(1) } "
    "#declare Fi = function(x, y, z) { Fn(x, y, z, 1, 1, 1, 1, 1) + sum(i, 1, 3, i * x) + prod(i, 1, 2, y) }",
    "#declare Obj = sphere { 0, 1 } #declare Ob2 = Obj #declare Ob3 = object { Obj material { "
    "texture { pigment { rgb 1 } } } }",
    "#ifdef (Xundef) #else sphere { 0, 1 } #end #if (0) this is skipped { #end",
    "#declare C = color red 1 green 0.5 blue 0.2 filter 0.1 transmit 0.2; #declare C2 = rgbft <0.1, 0.1, 0.1, 0, 0>;",
    "#declare Tr = transform { matrix <1,0,0, 0,1,0, 0,0,1, 0,0,0> inverse } "
    "#declare Tr2 = transform { Tr scale 2 }",
};

// Shapes contain textures, bounding objects, functions and image files, so a break deep in a
// statement has to unwind several half-built things at once. The test gets a fixture of its own
// and can be run alone.
TEST_F(ErrorPathLeaks, ShapesBrokenAtEveryToken) { Check_Seeds(SHAPE_SEEDS); }

// Nesting is the point here: map entries hold pigments and textures hold layers, so an error in an
// inner block must release the unfinished outer ones too.
TEST_F(ErrorPathLeaks, TexturesBrokenAtEveryToken) { Check_Seeds(TEXTURE_SEEDS); }

// The radiosity and photon seeds with a save_file are the reason Parse_And_Measure frees file
// names and photon maps separately from the scene.
TEST_F(ErrorPathLeaks, LightsCamerasAtmosphereAndSettingsBrokenAtEveryToken) { Check_Seeds(SCENE_SEEDS); }

TEST_F(ErrorPathLeaks, DeclarationsAndDirectivesBrokenAtEveryToken) { Check_Seeds(LANGUAGE_SEEDS); }

}  // namespace
