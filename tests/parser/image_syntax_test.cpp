// The picture bodies of pigments, normals and patterns read through
// Parse_Scene: the options each stores in the picture and its owner, the
// refusals, and an image-mapped plane rendered by the program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "geometry/objects.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "support/png_decode.h"
#include "support/test_support.h"
#include "texture/texture_types.h"

namespace {

// A 4-bit palette picture of 15 colours, 32 × 32.
const std::string Palette_Png = std::string(VYR_TEST_DATA) + "/pngsuite/basn3p04.png";

// A true-colour PPM of width × height, every pixel the same grey.
std::string Grey_Ppm(int width, int height) {
    // For 100 × 50 this gives the header "P6", "100 50", "255" and then 15000 bytes of value 128,
    // three for each pixel. The product is formed as int before the cast, which is ample for
    // pictures of this size.
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
           std::string(static_cast<size_t>(width * height * 3), '\x80');
}

// Each test gets its own options scope and a picture in the folder dir_ inherited from the base
// class. Parse then writes a one-plane scene around the given items, and Surface hands back the
// texture that came out of it.
class ImageSyntax : public vyr_test::SceneTextTest {
protected:
    ImageSyntax() : options_(new Parse_Options_Scope) { dir_.write("p.ppm", Grey_Ppm(100, 50)); }
    ~ImageSyntax() override { Free_Parsed_Scene(); }

    // Parses a plane carrying the texture items: the fatal text without the
    // stage prefix, or "(no fatal error)".
    // "p.ppm" names the 100 × 50 picture of the fixture's folder.
    std::string Parse(std::string items) {
        // A test may parse several times, so the previous scene goes first. Pointers taken from
        // Surface or its pigment are dead after this call and must be fetched again.
        Free_Parsed_Scene();
        const std::string path = dir_.file("p.ppm");
        // The inserted path itself ends in "p.ppm". The search therefore resumes behind it;
        // starting again at the same position would find the name inside the path and never
        // finish.
        for (size_t at = items.find("p.ppm"); at != std::string::npos; at = items.find("p.ppm", at + path.size())) {
            items.replace(at, 5, path);
        }
        dir_.write("s.vyr", "plane { y, 0 " + items + " }\n");
        // Parse_Scene takes no argument and finds its input through this option. snprintf cuts a
        // path that is too long for the buffer and still terminates it.
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        std::string fatal = Fatal([] { Parse_Scene(); });
        const std::string prefix = "Parse Error: ";
        // Text without the prefix, such as "(no fatal error)", is passed on unchanged.
        return fatal.compare(0, prefix.size(), prefix) == 0 ? fatal.substr(prefix.size()) : fatal;
    }
    // Reads the first object without a null check, so callers first assert that Parse reported no
    // fatal error.
    const Texture* Surface() const { return Parsed_Scene.Objects->Surface_Texture; }
    // Members are destroyed after the destructor body, so the scene is freed while this scope is
    // still in force.
    std::unique_ptr<Parse_Options_Scope> options_;
};

// This must match the text Fatal returns on success. It is compared with a std::string, hence by
// content and not by address.
const char* const No_Error = "(no fatal error)";

TEST_F(ImageSyntax, RefusalsOfTheBodies) {
    const std::string palette = "png \"" + Palette_Png + "\"";
    // The items are std::string because the palette rows are put together at run time. The palette
    // has 15 colours, registers 0 to 14, so 15 is the first value refused at the upper end and -2
    // is refused at the lower. The "No matching }" rows use a keyword that this kind of body does
    // not know: the option list ends there, and the closing brace is missed.
    struct Case {
        std::string items;
        const char* fatal;  // the start of the message
    } cases[] = {
        {"pigment { image_map { ppm \"p.ppm\" repeat <0, 1> } }", "Zero or Negative Image Repeat Vector."},
        {"normal { bump_map { ppm \"p.ppm\" repeat <1, -2> } }", "Zero or Negative Image Repeat Vector."},
        {"pigment { image_map { pot \"g.gif\" } }", "File type not supported here."},
        {"pigment { image_map { ppm \"p.ppm\" filter 0, 0.5 } }",
         "Keyword 'filter' cannot be used with non color-mapped image."},
        {"pigment { image_map { ppm \"p.ppm\" transmit 1 0.5 } }",
         "Keyword 'transmit' cannot be used with non color-mapped image."},
        {"pigment { image_map { " + palette + " filter 15, 0.5 } }", "FILTER color register value out of range."},
        {"pigment { image_map { " + palette + " transmit -2, 0.5 } }",
         "TRANSMIT color register value out of range."},
        {"pigment { image_map { ppm \"p.ppm\" alpha 0.5 } }", "Expected 'filter or transmit'"},
        {"pigment { image_map { ppm \"p.ppm\" bump_size 2 } }", "No matching } in"},
        {"normal { bump_map { ppm \"p.ppm\" filter all 1 } }", "No matching } in"},
        {"normal { bump_map { ppm \"p.ppm\" use_alpha } }", "No matching } in"},
        {"pigment { image_map { sphere } }", "Expected 'map file spec'"},
    };
    for (const Case& c : cases) {
        const std::string fatal = Parse(c.items);
        // Only the first strlen(c.fatal) characters are compared, because a message may go on with
        // details the table does not fix.
        EXPECT_EQ(fatal.compare(0, std::strlen(c.fatal), c.fatal), 0) << c.items << "\n" << fatal;
    }
}

TEST_F(ImageSyntax, ImageMapOptionsShapeThePicture) {
    ASSERT_EQ(Parse("pigment { image_map { ppm \"p.ppm\" repeat <2, 3> offset <0.5, 0.25> map_type 1"
                    " interpolate 2.9 once } }"),
              No_Error);
    const Pigment* pigment = Surface()->Pigment;
    ASSERT_EQ(pigment->Type, BITMAP_PATTERN);
    const Image* image = pigment->Type_Data.Image;
    EXPECT_EQ(image->Width, 100);
    // Repeat is stored in pixels: 100 wide times 2 gives 200, and 50 high times 3 gives 150.
    EXPECT_FLOAT_EQ(image->Repeat_Width, 200.0f);
    EXPECT_FLOAT_EQ(image->Repeat_Height, 150.0f);
    // The offset is stored in pixels too, with its sign turned: 0.5 of 100 becomes -50 and 0.25 of
    // 50 becomes -12.5. The repeat counts do not enter into it.
    EXPECT_DOUBLE_EQ(image->Offset_U, -50.0);
    EXPECT_DOUBLE_EQ(image->Offset_V, -12.5);
    EXPECT_EQ(image->Map_Type, SPHERICAL_MAP);
    // The fractional 2.9 is accepted and ends up as bilinear interpolation.
    EXPECT_EQ(image->Interpolation_Type, BILINEAR);
    EXPECT_EQ(image->Once_Flag, 1);
    // 1 is what an image_map holds when no use keyword is given. The tests below see 0 after
    // use_index and 2 after use_alpha.
    EXPECT_EQ(image->Use, 1);
    EXPECT_EQ(pigment->Flags & HAS_FILTER, 0);
}

TEST_F(ImageSyntax, BareFileNameIsReadAsTheOutputType) {
    const std::string png = std::string(VYR_TEST_DATA) + "/pngsuite/basn2c08.png";  // 32 × 32
    const std::string tga = std::string(VYR_TEST_DATA) + "/tga/cross_scan_line.tga";  // 2 × 2
    // A file name without a type keyword is read in the format of the output type: PNG for 'n',
    // Targa for 't' and 'c', PPM for 'p'. The last two rows swap the files to show that neither
    // the extension nor the contents can overrule that choice.
    const struct {
        char output_type;
        std::string file;
        int width;  // 0: the reader refuses the file
    } cases[] = {
        {'n', png, 32}, {'t', tga, 2}, {'c', tga, 2}, {'p', "p.ppm", 100}, {'n', tga, 0}, {'t', png, 0},
    };
    for (const auto& c : cases) {
        Current_Options.Output_File_Type = c.output_type;
        const std::string fatal = Parse("pigment { image_map { \"" + c.file + "\" } }");
        if (c.width == 0) {
            EXPECT_NE(fatal, No_Error) << c.output_type << " " << c.file;
            // After a refusal there is no picture whose width could be checked.
            continue;
        }
        ASSERT_EQ(fatal, No_Error) << c.output_type << " " << c.file;
        EXPECT_EQ(Surface()->Pigment->Type_Data.Image->Width, c.width) << c.output_type << " " << c.file;
    }
    // An output type with no reader behind it gives a message of its own, even though the file is
    // a good picture.
    Current_Options.Output_File_Type = 'x';
    EXPECT_EQ(Parse("pigment { image_map { \"p.ppm\" } }"), "Default image type not supported for current output type");
}

TEST_F(ImageSyntax, FilterAndTransmitReachTheRegisters) {
    // On a true-colour picture only the all-value is stored.
    ASSERT_EQ(Parse("pigment { image_map { ppm \"p.ppm\" filter all 0.5 } }"), No_Error);
    EXPECT_DOUBLE_EQ(Surface()->Pigment->Type_Data.Image->All_Filter, 0.5);
    EXPECT_NE(Surface()->Pigment->Flags & HAS_FILTER, 0);

    ASSERT_EQ(Parse("pigment { image_map { png \"" + Palette_Png +
                    "\" transmit all 0.2 filter all 1 transmit 2, 1 filter 3 0.4 } }"),
              No_Error);
    const Pigment* pigment = Surface()->Pigment;
    const Image* image = pigment->Type_Data.Image;
    // Asserted because the loop below takes its bound from the picture: with an empty colour map
    // it would pass without checking anything.
    ASSERT_EQ(image->Colour_Map_Size, 15);
    EXPECT_NE(pigment->Flags & HAS_FILTER, 0);
    EXPECT_DOUBLE_EQ(image->All_Transmit, 0.2);
    // Registers hold 0 to 255. "filter all 1" gives 255 and "filter 3 0.4" gives 0.4 × 255 = 102;
    // "transmit all 0.2" gives 51 and "transmit 2, 1" gives 255. Register 2 thus keeps the general
    // filter, and register 3 the general transmit.
    for (int i = 0; i < image->Colour_Map_Size; i++) {
        EXPECT_EQ(image->Colour_Map[i].Filter, i == 3 ? 102 : 255) << i;
        EXPECT_EQ(image->Colour_Map[i].Transmit, i == 2 ? 255 : 51) << i;
    }
}

TEST_F(ImageSyntax, BumpMapAndImagePatternKeepTheirOwnOptions) {
    ASSERT_EQ(Parse("normal { bump_map { ppm \"p.ppm\" bump_size 3 use_index } }"), No_Error);
    const Tnormal* tnormal = Surface()->Tnormal;
    ASSERT_EQ(tnormal->Type, BITMAP_PATTERN);
    // bump_size belongs to the normal and not to the picture, so it is found in Amount.
    EXPECT_FLOAT_EQ(tnormal->Amount, 3.0f);
    EXPECT_EQ(tnormal->Type_Data.Image->Use, 0);

    ASSERT_EQ(Parse("pigment { image_pattern { ppm \"p.ppm\" use_alpha } color_map { [0 rgb 0] [1 rgb 1] } }"),
              No_Error);
    const Pigment* pigment = Surface()->Pigment;
    ASSERT_EQ(pigment->Type, IMAGE_PATTERN);
    EXPECT_EQ(pigment->Type_Data.Image->Use, 2);
    // An image pattern looks its colours up in the blend map, and its frequency is expected to be
    // 0 here although the text sets none.
    EXPECT_FLOAT_EQ(pigment->Frequency, 0.0f);
    ASSERT_NE(pigment->Blend_Map, nullptr);
}

TEST_F(ImageSyntax, MaterialMapChainsItsTextures) {
    // 18 is the length of "Expected 'texture'"; what was found instead is not compared. At least
    // one texture must follow the picture.
    EXPECT_EQ(Parse("texture { material_map { ppm \"p.ppm\" once } }").compare(0, 18, "Expected 'texture'"), 0);
    EXPECT_EQ(Parse("texture { material_map { ppm \"p.ppm\" use_index texture { } } }"),
              "Expected 'texture', use_index found instead");
    ASSERT_EQ(Parse("texture { material_map { png \"" + Palette_Png +
                    "\" repeat <1, 2> texture { pigment { rgb x } } texture { pigment { rgb y } }"
                    " texture { pigment { rgb z } } } scale 2 }"),
              No_Error);
    const Texture* map = Surface();
    ASSERT_EQ(map->Type, BITMAP_PATTERN);
    // Written out, use_index is refused in a material map, yet the picture comes out with the same
    // value that keyword stores elsewhere.
    EXPECT_EQ(map->Type_Data.Image->Use, 0);
    // The palette picture is 32 pixels high and repeated twice, which gives 64. The scale after
    // the map does not change this number.
    EXPECT_FLOAT_EQ(map->Type_Data.Image->Repeat_Height, 64.0f);
    EXPECT_EQ(map->Material_Count, 3);
    const float greens[] = {0.0f, 1.0f, 0.0f};
    const Texture* material = map->Materials;
    for (float green : greens) {
        // Stops the test before a chain that is too short is followed through null. The check
        // after the loop catches one that is too long.
        ASSERT_NE(material, nullptr);
        EXPECT_FLOAT_EQ(material->Pigment->Colour_Value.Green, green);
        material = material->Next_Material;
    }
    EXPECT_EQ(material, nullptr);
}

// A 2 × 2 picture, red and blue on the diagonals, mapped on the plane z = 0
// seen head-on: each quarter of the image shows its pixel.
TEST(ImageSyntaxRendered, ImageMappedPlaneShowsThePicture) {
    vyr_test::TempDir cwd, home;
    const unsigned char pixels[12] = {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    // The length 12 is given because the pixel data contains zero bytes, at which a plain C string
    // would end.
    cwd.write("p.ppm", std::string("P6\n2 2\n255\n") + std::string(reinterpret_cast<const char*>(pixels), 12));
    // With right x and up y the orthographic view is one unit square around <0.5, 0.5>, just the
    // area one copy of the picture covers. Ambient 1 and diffuse 0 show its colours unchanged
    // without a light source.
    cwd.write("s.vyr",
              "camera { orthographic location <0.5, 0.5, -1> look_at <0.5, 0.5, 0> right x up y }\n"
              "plane { z, 0 pigment { image_map { ppm \"p.ppm\" } } finish { ambient 1 diffuse 0 } }\n");
    vyr_test::RunOptions options;
    options.cwd = cwd.path();
    options.home = home.path();
    const vyr_test::RunResult run = vyr_test::run_vyrlux({"-D", "+W20", "+H20", "+Oout.png", "s.vyr"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd.file("out.png"));
    // Guards the probes below, which reach down to row 15.
    ASSERT_EQ(png.rows.size(), 20u);
    const struct {
        int x, y;
        // At 20 × 20 each pixel of the picture covers a block of 10 × 10, so 5 and 15 lie in the
        // middle of the blocks, away from their edges.
        bool red;
    } probes[] = {{5, 5, true}, {15, 5, false}, {5, 15, false}, {15, 15, true}};
    for (const auto& p : probes) {
        const std::vector<int> pixel = png.Pixel(p.x, p.y);
        EXPECT_EQ(pixel[0], p.red ? 255 : 0) << p.x << "," << p.y;
        EXPECT_EQ(pixel[2], p.red ? 0 : 255) << p.x << "," << p.y;
    }
}

}  // namespace
