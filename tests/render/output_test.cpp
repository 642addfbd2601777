// The road from a finished row to the output file: output naming, opening
// and continuing the frame's file, and the row output to the device screen
// and the file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "imageio/image_file.h"
#include "parser/parse.h"
#include "render/render.h"
#include "shell/file_stream.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

// Gives the path with its symbolic links resolved, for comparison with Output_Path. When realpath
// fails, for example on a path that does not exist, the path comes back as it was given.
std::string Real_Path(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// ---- Naming

struct Naming_Case {
    char type;
    const char* output_name;  // "" for none; relative to the test directory
    int frame;                // 0: no animation; otherwise frame of a 3-digit animation
    const char* file;         // expected frame file name, or the fatal text
    // A nullptr here marks a case that must end in a fatal error; the file field then holds the
    // error's text without its "Init Error: " prefix.
    const char* directory;    // expected directory below the test directory
};

TEST(OutputNaming, NameExtensionDirectoryAndFrameNumber) {
    const Naming_Case cases[] = {
        {'n', "", 0, "glass.png", ""},
        {'n', "pic", 0, "pic.png", ""},
        {'s', "pic", 0, "pic.tga", ""},
        {'C', "pic.old", 0, "pic.old", ""},
        {'p', "pic", 0, "pic.ppm", ""},
        {'j', "pic", 0, "pic.jpg", ""},
        {'n', "out/x.png", 0, "x.png", "out/"},
        {'n', "out/", 0, "glass.png", "out/"},
        {'n', "anim.png", 7, "anim007.png", ""},
        {'n', "anim", 7, "anim007.png", ""},
        {'d', "pic", 0, "Dump format no longer supported.", nullptr},
        {'R', "pic", 0, "Raw format no longer supported.", nullptr},
        {'x', "pic", 0, "Unrecognized output file format x.", nullptr},
    };
    vyr_test::TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    const std::string root = Real_Path(dir.path());
    for (const Naming_Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.output_name);
        // Each case starts from fresh options, so the animation fields and names of an earlier
        // case cannot leak into the next.
        Init_Options();
        Render_Options& o = Current_Options;
        o.Output_File_Type = c.type;
        std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "glass");
        std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "%s", dir.file(c.output_name).c_str());
        // Without a name the option holds only the test directory and a slash, so the file is
        // named after the scene, "glass", and still lands in the test directory.
        if (c.output_name[0] == '\0')
            std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "%s/", dir.path().c_str());
        if (c.frame) {
            o.Animation = 1;
            o.Digits_Per_Frame_Number = 3;
            o.Current_Frame = o.Initial_Frame = c.frame;
        }
        // The order matters: the first call supplies a missing extension, and the second puts the
        // frame number in front of it. With three digits and frame 7, "anim" becomes "anim.png"
        // and then "anim007.png".
        const std::string fatal = vyr_test::Fatal_Text_Of([] {
            Set_Output_File_Name();
            Set_Frame_File_Name();
        });
        if (!c.directory) {
            EXPECT_EQ(fatal, std::string("Init Error: ") + c.file);
            continue;
        }
        EXPECT_EQ(fatal, "(no fatal error)");
        EXPECT_STREQ(o.Output_Frame_Name, c.file);
        EXPECT_EQ(std::string(o.Output_Path), root + "/" + c.directory);
    }
}

TEST(OutputNaming, AnAnimationFrameNeedsAnExtension) {
    Init_Options();
    Render_Options& o = Current_Options;
    std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "anim");
    o.Animation = 1;
    o.Digits_Per_Frame_Number = 2;
    // Set_Output_File_Name is left out here because it would add the extension and the error could
    // not occur.
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Set_Frame_File_Name(); }),
              "Init Error: Illegal file name anim -- no extension.");
}

// ---- Opening and row output, driven in process

class RowOutput : public ::testing::Test {
protected:
    void SetUp() override {
        Init_Options();
        Render_Options& o = Current_Options;
        o.Output_File_Type = 'n';
        std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "scene");
        std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "%s/", dir_.path().c_str());
        Size(4, 3);
    }
    // Some tests have closed the file and freed nothing, others have done both, so both calls must
    // tolerate being repeated.
    void TearDown() override {
        Close_Output_File();
        Free_Renderer_Buffers();
    }

    // The end row and end column are exclusive: a height of 3 means rows 0 to 2. A test that wants
    // another size calls this before Open.
    void Size(int width, int height) {
        Parsed_Scene.Screen_Width = width;
        Parsed_Scene.Screen_Height = height;
        Current_Options.Start_Row = Current_Options.Start_Column = 0;
        Current_Options.End_Row = height;
        Current_Options.End_Column = width;
    }

    // Names and opens the frame's file and sets up the rows.
    std::string Open() {
        // The file is opened under the names set just before it. A fatal error in one step ends
        // the sequence and its text is returned; otherwise the result is "(no fatal error)".
        return vyr_test::Fatal_Text_Of([] {
            Set_Output_File_Name();
            Set_Frame_File_Name();
            Open_Output_File();
            Initialize_Renderer();
        });
    }

    // One entry more than the image is wide, the same length that is filled in Work_Row; the extra
    // entry does not appear in the file.
    std::vector<Colour> Row(Colour c) const { return std::vector<Colour>(Parsed_Scene.Screen_Width + 1, c); }
    std::string File() const { return dir_.file("scene.png"); }

    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
};

TEST_F(RowOutput, EveryKindOpensItsClass) {
    const struct {
        char type;
        const char* file;
        // The TGA starts are built with an explicit length because they begin with zero bytes.
        // Taken as plain C strings they would be empty and match any file.
        std::string start;  // the file's first bytes once it is closed
    } cases[] = {
        {'s', "scene.tga", std::string("\0\0\x02", 3)},
        {'t', "scene.tga", std::string("\0\0\x02", 3)},
        {'c', "scene.tga", std::string("\0\0\x0a", 3)},
        {'p', "scene.ppm", "P6\n4 3\n255\n"},
        {'j', "scene.jpg", "\xff\xd8"},
    };
    for (const auto& c : cases) {
        Current_Options.Output_File_Type = c.type;
        // The directory is set again in each round so that the name completed for the previous
        // type is not reused.
        std::snprintf(Current_Options.Output_File_Name, sizeof Current_Options.Output_File_Name, "%s/",
                      dir_.path().c_str());
        ASSERT_EQ(Open(), "(no fatal error)") << c.type;
        ASSERT_NE(Output_Image, nullptr) << c.type;
        EXPECT_EQ(Output_Image->Width(), 4);
        Close_Output_File();
        Free_Renderer_Buffers();
        EXPECT_EQ(dir_.read(c.file).substr(0, c.start.size()), c.start) << c.type;
    }
}

TEST_F(RowOutput, RowsReachScreenAndFileAsGiven) {
    ASSERT_EQ(Open(), "(no fatal error)");
    ASSERT_NE(Output_Image, nullptr);
    const std::vector<Colour> orange = Row({1.0f, 0.5f, 0.0f, 0.0f, 0.0f});
    const std::vector<Colour> bright = Row({1.5f, -0.5f, 0.25f, 0.0f, 0.0f});
    Output_Line(orange.data(), 0);
    Output_Line(bright.data(), 1);
    Output_Line(bright.data(), 2);
    EXPECT_EQ(orange[0].Red, 1.0f);  // the row handed in is not changed
    EXPECT_EQ(bright[0].Red, 1.5f);
    // The screen holds 5, 6 and 5 bits for red, green and blue. Orange is 255, 127, 0: 31 << 11 is
    // 0xF800 and (127 >> 2) << 5 is 0x03E0, together 0xFBE0.
    EXPECT_EQ(Screen_Image[0], 0xFBE0);
    // Out-of-range colours are clamped first: 1.5 becomes 255 and -0.5 becomes 0. Blue 0.25 gives
    // 63, and 63 >> 3 is 7, hence 0xF807.
    EXPECT_EQ(Screen_Image[SCREEN_IMAGE_WIDTH + 3], 0xF807);
    EXPECT_EQ(GP2X_Draw_Buffer()[3], 0xFBE0);
    Close_Output_File();

    vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(File());
    ASSERT_EQ(png.rows.size(), 3u);
    // Channels are truncated, not rounded: 0.5 * 255 is 127.5 and is stored as 127.
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 127, 0}));
    EXPECT_EQ(png.Pixel(3, 1), (std::vector<int>{255, 0, 63}));
    EXPECT_EQ(png.rows[1], png.rows[2]);
}

TEST_F(RowOutput, AlphaIsTakenOutOfThePremultipliedColour) {
    Current_Options.Option_Flags |= OUTPUT_ALPHA;
    ASSERT_EQ(Open(), "(no fatal error)");
    const Colour pixels[] = {{0.5f, 0.2f, 0.1f, 0.0f, 0.5f},
                             {0.8f, 0.0f, 0.0f, 0.0f, 0.5f},
                             {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
                             {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}};
    std::vector<Colour> row(pixels, pixels + 4);
    row.push_back(pixels[0]);
    Output_Line(row.data(), 0);
    Close_Output_File();
    vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(File());
    EXPECT_EQ(png.colour_type, 6);
    // The opacity is 0.5, so the colour doubles to 1.0, 0.4 and 0.2, which are 255, 102 and 51.
    // Alpha is 255 - floor(127.5) = 128.
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 102, 51, 128}));
    // transmit 1 - 0.8f is 0.19999999: alpha 255 - floor(50.99)
    EXPECT_EQ(png.Pixel(1, 0), (std::vector<int>{255, 0, 0, 205}));
    EXPECT_EQ(png.Pixel(2, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(png.Pixel(3, 0), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(RowOutput, OnlyTheTopLeftOfALargeImageIsShown) {
    Size(640, 480);
    // With no disk output there is no Output_Image, and Output_Line has only the screen to serve.
    Current_Options.Option_Flags &= ~DISKWRITE;
    ASSERT_EQ(Open(), "(no fatal error)");
    EXPECT_EQ(Output_Image, nullptr);
    std::fill(Screen_Image, Screen_Image + SCREEN_IMAGE_WIDTH * SCREEN_IMAGE_HEIGHT, 0);
    const std::vector<Colour> white = Row({1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    // Row 239 is the last one on the screen and row 240 the first below it, so only rows 0 and 239
    // may light pixels.
    for (int y : {0, 239, 240, 479}) Output_Line(white.data(), y);
    int lit = 0;
    for (uint16_t pixel : Screen_Image) lit += pixel == 0xFFFF;
    EXPECT_EQ(lit, 2 * SCREEN_IMAGE_WIDTH);
    EXPECT_EQ(Screen_Image[239 * SCREEN_IMAGE_WIDTH + 319], 0xFFFF);
}

TEST_F(RowOutput, FinishRowPutsOutTheRowAboveFromTheWindowOn) {
    Current_Options.Start_Row = 1;
    ASSERT_EQ(Open(), "(no fatal error)");
    Current_Options.Start_Row = 1;
    auto fill = [](float red) {
        for (int x = 0; x <= Parsed_Scene.Screen_Width; x++) Work_Row[x] = {red, 0.0f, 0.0f, 0.0f, 0.0f};
    };
    fill(0.2f);
    Finish_Row(1);  // the window's first row: nothing goes out yet
    EXPECT_EQ(Prior_Row[0].Red, 0.2f);
    fill(0.6f);
    Finish_Row(2);
    // No later row follows to push the last one out, so it is put out directly from Prior_Row.
    Output_Line(Prior_Row, 2);
    Close_Output_File();
    vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(File());
    ASSERT_EQ(png.rows.size(), 2u);
    // The file's row 0 is image row 1, the window's first: 0.2 * 255 = 51. The next holds 0.6 *
    // 255 = 153.
    EXPECT_EQ(png.Pixel(0, 0)[0], 51);
    EXPECT_EQ(png.Pixel(0, 1)[0], 153);
}

TEST_F(RowOutput, AbortButtonStopsBeforeTheRowIsShownOrWritten) {
    ASSERT_EQ(Open(), "(no fatal error)");
    const std::vector<Colour> white = Row({1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    Output_Line(white.data(), 0);
    // Cleared so that a row 1 shown despite the abort would be noticed.
    Screen_Image[SCREEN_IMAGE_WIDTH] = 0;
    GP2X_Script_Render_Buttons({GP2X_BUTTON_ABORT});
    // An abort ends the call with an empty text, which differs from the "(no fatal error)" of a
    // call that returns normally.
    EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { Output_Line(white.data(), 1); }), "");
    EXPECT_EQ(Screen_Image[SCREEN_IMAGE_WIDTH], 0);
    // The abort state is global, so it is reset before the file is closed and before other tests
    // run.
    Stop_Count = 0;
    User_Abort_In_Progress = 0;
    Close_Output_File();
    EXPECT_EQ(vyr_test::Decode_Png_File(File()).rows.size(), 1u);
}

// Continuing: a missing file gives a warning and a new file; rows read back
// move the window's first row past them.
TEST_F(RowOutput, ContinueResumesAfterTheRowsInTheFile) {
    Current_Options.Option_Flags |= CONTINUE_TRACE;
    ASSERT_EQ(Open(), "(no fatal error)");
    EXPECT_FALSE(Current_Options.Option_Flags & CONTINUE_TRACE);
    const std::vector<Colour> grey = Row({0.5f, 0.5f, 0.5f, 0.0f, 0.0f});
    Output_Line(grey.data(), 0);
    Output_Line(grey.data(), 1);
    Close_Output_File();

    // The first opening cleared this flag when it found no file, so it has to be set again.
    Current_Options.Option_Flags |= CONTINUE_TRACE;
    ASSERT_EQ(vyr_test::Fatal_Text_Of([] {
                  // The names and row buffers from Open are still in place; only the file is
                  // reopened before its rows are read back.
                  Open_Output_File();
                  Resume_Interrupted_Trace();
              }),
              "(no fatal error)");
    EXPECT_EQ(Current_Options.Start_Row, 2);
    // The previous row is restored from the file's bytes, so it holds 127 / 255, about 0.498, and
    // not the original 0.5.
    EXPECT_EQ(Prior_Row[0].Red, static_cast<float>(127 / 255.0));
    Output_Line(Row({1.0f, 1.0f, 1.0f, 0.0f, 0.0f}).data(), 2);
    Close_Output_File();
    vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(File());
    ASSERT_EQ(png.rows.size(), 3u);
    EXPECT_EQ(png.Pixel(0, 1)[0], 127);
    EXPECT_EQ(png.Pixel(0, 2)[0], 255);
    // The continued file must still end in a proper closing chunk after the added row.
    EXPECT_EQ(png.chunks.back().type, "IEND");
}

}  // namespace
