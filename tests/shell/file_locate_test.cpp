// File location and checked opening: the search order over extensions and
// library paths with real files, the permission checks on the way to a
// stream, and the small utilities of the unit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/file_locate.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;
using vyr_test::TempDir;

namespace {

// Resolves symbolic links so that root is the path the system itself reports. The refusal messages
// checked below name files by absolute path although they were opened relative to "work", so a
// root reached through a link would not match them. A path that cannot be resolved gives a marker
// text, not an empty root.
std::string Real_Path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "(unresolved)";
}

// A working directory "work" and library directories "lib1" and "lib2"
// under a fresh temporary root.
class LocateFile : public ::testing::Test {
protected:
    // The old working directory is saved before the change to "work", since TearDown goes back to
    // it. The library paths are global options, so the list is emptied here as well as in
    // TearDown, and no test searches directories left by an earlier one.
    void SetUp() override {
        root = Real_Path(dir.path());
        for (const char* sub : {"/work", "/lib1", "/lib2"}) ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        Free_Library_Paths();
        Current_Options.Library_Path_Count = 0;
    }

    void TearDown() override {
        Free_Library_Paths();
        Current_Options.Library_Path_Count = 0;
        UNIX_free_config();
        ASSERT_EQ(chdir(saved_cwd), 0);
    }

    // Replaces the whole list: the old entries are freed first, then each path is stored as its
    // own mem_strdup copy for the next Free_Library_Paths to release. The count is set last, once
    // every slot below it is filled.
    void Library_Paths(std::initializer_list<std::string> paths) {
        Free_Library_Paths();
        int count = 0;
        for (const std::string& path : paths) Current_Options.Library_Paths[count++] = mem_strdup(path.c_str());
        Current_Options.Library_Path_Count = count;
    }

    // Files named relative to the root; a name ending in "/" is a directory.
    void Create(const std::set<std::string>& files) {
        // Each file holds its own relative name as its content, so a test can tell which one was
        // opened. A failed mkdir leaves only this helper, because ASSERT returns from the function
        // it stands in; the calling test goes on.
        for (const std::string& file : files) {
            if (file.back() == '/')
                ASSERT_EQ(mkdir((root + "/" + file).c_str(), 0755), 0) << file;
            else
                dir.write(file, file);
        }
    }

    // Locate_File_Name hands over a heap string, so the text is copied before it is freed. A null
    // result becomes "(none)", which lets the tables hold misses as plain strings.
    std::string Located(const char* name, unsigned int type) {
        char* found = Locate_File_Name(name, type, false);
        std::string result = found ? found : "(none)";
        std::free(found);
        return result;
    }

    // Builds the configuration in memory instead of reading one. Its single entry is not writable
    // (the 0 argument), which the write checks rely on. Use it once per test: it overwrites
    // Current_Config, and TearDown frees just the current one.
    void Restrict_Reading_To(const std::string& directory) {
        Current_Config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
        Current_Config->permitted_paths =
            static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
        Current_Config->file_io = FILE_IO_RESTRICTED;
        Current_Config->conf = "/etc/test.conf";
        UNIX_add_permitted_path(Current_Config->permitted_paths, UNIX_strdup((directory + "/").c_str()), 0, 1);
    }

    vyr_base::DefaultPlatformBase platform;
    TempDir dir;
    std::string root;
    char saved_cwd[PATH_MAX];
};

}  // namespace

// A hit in the working directory comes back as the bare relative name, while a library hit carries
// its library path. The rows with both "stones.tga" and "stones.TGA" need a file system that tells
// case apart; otherwise the two would be one file.
TEST_F(LocateFile, SearchOrder) {
    const std::string lib1 = root + "/lib1", lib2 = root + "/lib2";
    struct Case {
        std::set<std::string> files;
        std::string name;
        unsigned int type;
        std::string found;
    } cases[] = {
        // Extensions in table order, then the bare name, then each library.
        {{"work/stones.tga", "work/stones.TGA", "work/stones", "lib1/stones.tga"}, "stones", FT_TGA, "stones.tga"},
        {{"work/stones.TGA", "work/stones", "lib1/stones.tga"}, "stones", FT_TGA, "stones.TGA"},
        {{"work/stones", "lib1/stones.tga"}, "stones", FT_TGA, "stones"},
        {{"lib1/stones.tga", "lib1/stones.TGA", "lib1/stones", "lib2/stones.tga"}, "stones", FT_TGA, lib1 + "/stones.tga"},
        {{"lib1/stones.TGA", "lib1/stones", "lib2/stones.tga"}, "stones", FT_TGA, lib1 + "/stones.TGA"},
        {{"lib1/stones", "lib2/stones.tga"}, "stones", FT_TGA, lib1 + "/stones"},
        {{"lib2/stones.TGA"}, "stones", FT_TGA, lib2 + "/stones.TGA"},
        {{}, "stones", FT_TGA, "(none)"},
        {{"work/pic.JPEG", "work/pic.jpeg"}, "pic", FT_JPEG, "pic.jpeg"},
        {{"work/pic.JPEG"}, "pic", FT_JPEG, "pic.JPEG"},
        // A name with an extension gets no other one.
        {{"work/stones.png.tga", "work/stones.tga", "lib2/stones.png"}, "stones.png", FT_TGA, lib2 + "/stones.png"},
        {{"work/stones.png.tga"}, "stones.png", FT_TGA, "(none)"},
        // Types without extensions, and types outside the table.
        {{"work/data.txt", "lib2/data"}, "data", FT_DATA, lib2 + "/data"},
        {{"work/data.txt", "work/data.ttf", "work/data"}, "data", 99, "data"},
        {{"work/f.ttf"}, "f", FT_FONT, "f.ttf"},
        {{"work/m.df3"}, "m", FT_DENSITY, "m.df3"},
        {{}, std::string(5000, 'n'), FT_SCENE, "(none)"},
        // A directory of the name is no file: the search goes on.
        {{"work/colors/", "lib1/colors.inc"}, "colors", FT_INCLUDE, lib1 + "/colors.inc"},
        {{"work/stones/", "lib1/stones/", "lib2/stones"}, "stones", FT_DATA, lib2 + "/stones"},
        {{"work/scene.vyr/"}, "scene.vyr", FT_SCENE, "(none)"},
    };
    Library_Paths({lib1, lib2});
    for (const Case& c : cases) {
        // The trace shows at most 40 characters of the name, as one case searches for a name of
        // 5000.
        SCOPED_TRACE(c.name.substr(0, 40) + " type " + std::to_string(c.type));
        Create(c.files);
        EXPECT_EQ(Located(c.name.c_str(), c.type), c.found);
        // The cases share the directories and often the name "stones", so each must clear its
        // files. The row expecting "(none)" for "stones" would otherwise find lib2/stones.TGA from
        // the row before it. On POSIX, remove also deletes the empty directories.
        for (const std::string& file : c.files) std::remove((root + "/" + file).c_str());
    }
}

TEST_F(LocateFile, LibraryPathJoining) {
    Create({"lib1/s.inc", "work/C:s.inc"});
    // A path ending in ":" is joined without "/"; any other gets one.
    Library_Paths({"C:"});
    // Here "C:" is an ordinary text prefix: joined to "s.inc" it names the file "C:s.inc" in the
    // working directory.
    EXPECT_EQ(Located("s", FT_INCLUDE), "C:s.inc");
    Library_Paths({root + "/lib1/"});
    // The slash is added even after a path that already ends in one. The system treats "//" as
    // "/", so the file is found, and the result keeps both slashes.
    EXPECT_EQ(Located("s", FT_INCLUDE), root + "/lib1//s.inc");
    // A library path too long for the candidate buffers is passed over.
    Library_Paths({std::string(4094, '/'), root + "/lib1"});
    // 4094 slashes, the joining slash and "s.inc" make 4100 characters. Such an entry must not end
    // the search, so the next library is still tried.
    EXPECT_EQ(Located("s", FT_INCLUDE), root + "/lib1/s.inc");
}

TEST_F(LocateFile, OpensWhatItFinds) {
    Create({"lib1/scene.vyr"});
    Library_Paths({root + "/lib1"});

    char found[vyr_base::Path_Buffer_Size] = "untouched";
    vyr_base::IStream* stream = Locate_File("scene", FT_SCENE, found, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::string(found), root + "/lib1/scene.vyr");
    char text[32] = "";
    // Reads exactly the 14 characters of the content. The buffer was zero-filled, so the text is
    // terminated for the comparison.
    stream->Read(text, std::strlen("lib1/scene.vyr"));
    EXPECT_STREQ(text, "lib1/scene.vyr");
    delete stream;

    // A miss returns null and leaves the name buffer alone, which is why the earlier path is still
    // expected two lines on. The buffer itself is optional and may be null.
    EXPECT_EQ(Locate_File("missing", FT_SCENE, found, true), nullptr);
    EXPECT_EQ(Locate_File("missing", FT_DATA, nullptr, true), nullptr);
    EXPECT_EQ(std::string(found), root + "/lib1/scene.vyr");
    EXPECT_EQ(Locate_File(nullptr, FT_SCENE, found, false), nullptr);
}

TEST_F(LocateFile, CheckedOpeningAsksThePermission) {
    Create({"lib1/a.inc", "work/b.inc"});
    Library_Paths({root + "/lib1"});
    Restrict_Reading_To(root + "/lib1");

    vyr_base::IStream* stream = nullptr;
    EXPECT_EQ(Fatal_Text_Of([&] { stream = Locate_File("a", FT_INCLUDE, nullptr, false); }), "(no fatal error)");
    EXPECT_NE(stream, nullptr);
    delete stream;

    // Found, but refused: the search leaves nothing behind.
    const std::string fatal = Fatal_Text_Of([&] { stream = Locate_File("b", FT_INCLUDE, nullptr, false); });
    // The search finds "b.inc" by its relative name, but the message gives the absolute path. Only
    // this part of the text is looked for, so whatever surrounds it may vary.
    EXPECT_NE(fatal.find("Error: Reading from '" + root + "/work/b.inc' is not permitted.  "
                         "Check the configuration in '/etc/test.conf'."),
              std::string::npos)
        << fatal;
    EXPECT_EQ(Open_Checked_Input(nullptr, FT_INCLUDE), nullptr);

    // Writing under "read-only" needs a writable entry.
    Current_Config->file_io = FILE_IO_READ_ONLY;
    EXPECT_NE(Fatal_Text_Of([&] { Open_Checked_Output("out.txt", FT_TEXT_STREAM, false); })
                  .find("Writing to '" + root + "/work/out.txt' is not permitted."),
              std::string::npos);
    // The refusal has to come before the file is opened for writing, or an empty out.txt would be
    // left behind.
    EXPECT_FALSE(dir.exists("work/out.txt"));
    UNIX_add_permitted_path(Current_Config->permitted_paths, UNIX_strdup((root + "/work/").c_str()), 1, 0);
    for (bool append : {false, true}) {
        vyr_base::OStream* out = Open_Checked_Output("out.txt", FT_TEXT_STREAM, append);
        ASSERT_NE(out, nullptr);
        out->Printf("line %d;", append ? 2 : 1);
        delete out;
    }
    EXPECT_EQ(dir.read("work/out.txt"), "line 1;line 2;");
    EXPECT_EQ(Open_Checked_Output(nullptr, FT_TEXT_STREAM, false), nullptr);
}

TEST(FileLocateUtilities, HighestPowerOfTwo) {
    // Zero has no power of two below it and stays zero. The last row assumes a 32-bit unsigned,
    // where doubling 1u << 31 once more would wrap to zero.
    const unsigned cases[][2] = {{0, 0}, {1, 1}, {3, 2}, {7, 4}, {8, 8}, {1024, 1024}, {1025, 1024}, {UINT_MAX, 1u << 31}};
    for (const auto& c : cases) EXPECT_EQ(Highest_Power_Of_Two(c[0]), c[1]) << c[0];
}

// Seconds are cut to tenths, not rounded: 3725.46 leaves 125.46 after one hour and 5.46 after two
// minutes, giving 5.4. Cutting also keeps 59.99 from becoming 60.0 seconds. Hours run past a day
// (90061 is 25 h 1 min 1 s), and a negative time gives zeros.
TEST(FileLocateUtilities, SplitTime) {
    struct {
        double time;
        unsigned hours, minutes;
        double seconds;
    } cases[] = {
        {3725.46, 1, 2, 5.4}, {0.0, 0, 0, 0.0},     {0.09, 0, 0, 0.0},   {59.99, 0, 0, 59.9},
        {60.0, 0, 1, 0.0},    {3600.0, 1, 0, 0.0}, {86399.95, 23, 59, 59.9}, {90061.0, 25, 1, 1.0},
        {-5.0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        // The start values match no expected result, so an output left unwritten fails even in the
        // all-zero rows.
        unsigned hours = 99, minutes = 99;
        double seconds = -1.0;
        Split_Time(c.time, &hours, &minutes, &seconds);
        EXPECT_EQ(hours, c.hours) << c.time;
        EXPECT_EQ(minutes, c.minutes) << c.time;
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.time;
    }
}

// The version starts at the first digit, so "v.1.0" loses its leading dot, and runs over digits
// and dots up to the first other character. It is cut at ten characters, even just after a dot, as
// in "1.2.3.4.5.". Text without digits and a null pointer both give an empty string.
TEST(FileLocateUtilities, ExtractVersionNumber) {
    struct {
        const char* text;
        const char* version;
    } cases[] = {
        {"version 1.2.8 beta", "1.2.8"}, {"6b  27-Mar-1998", "6"},    {"1.2.13", "1.2.13"},
        {"v.1.0", "1.0"},                {"12345678901234", "1234567890"}, {"1.2.3.4.5.6.7", "1.2.3.4.5."},
        {"no digits", ""},               {"", ""},                    {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(Extract_Version_Number(c.text), c.version) << (c.text ? c.text : "NULL");
}

TEST(FileLocateUtilities, FormattedStringAttribute) {
    VYRMSObject object{VYRMS_TYPE_NULL, 0, nullptr};
    ASSERT_EQ(VYRMSObject_New(&object, VYRMS_Code("Misc")), 0);
    const VYRMSType key = VYRMS_Code("Core");
    char text[2048];
    int32_t size = sizeof text;

    EXPECT_EQ(Set_Format_String(&object, key, "Version %s%s", "3.6.1", " (gcc)"), 0);
    ASSERT_EQ(VYRMSObject_GetString(&object, key, text, &size), 0);
    EXPECT_STREQ(text, "Version 3.6.1 (gcc)");

    // A longer text is cut after 1023 characters.
    const std::string long_text(1500, 'y');
    EXPECT_EQ(Set_Format_String(&object, key, "%s", long_text.c_str()), 0);
    // The size is passed by pointer, so it is set back to the full capacity before the second
    // read.
    size = sizeof text;
    ASSERT_EQ(VYRMSObject_GetString(&object, key, text, &size), 0);
    EXPECT_EQ(std::string(text), long_text.substr(0, 1023));

    // The store's own result comes back.
    EXPECT_EQ(Set_Format_String(nullptr, key, "x"), VYRMSObject_SetString(nullptr, key, "x"));
    VYRMSObject_Delete(&object);
}

// Both suffixes are four characters long, ".On " through its trailing space. Anything but a stored
// true boolean gives ".Off": false, a missing key, or another type. "Widt" holds the integer 1 to
// show that a nonzero value is not enough.
TEST(FileLocateUtilities, BoolOptionSuffix) {
    VYRMSObject object{VYRMS_TYPE_NULL, 0, nullptr};
    ASSERT_EQ(VYRMSObject_New(&object, VYRMS_Code("ROpt")), 0);
    ASSERT_EQ(VYRMSObject_SetBool(&object, VYRMS_Code("Disp"), 1), 0);
    ASSERT_EQ(VYRMSObject_SetBool(&object, VYRMS_Code("Verb"), 0), 0);
    ASSERT_EQ(VYRMSObject_SetInt(&object, VYRMS_Code("Widt"), 1), 0);
    EXPECT_STREQ(Bool_Option_Suffix(&object, VYRMS_Code("Disp")), ".On ");
    EXPECT_STREQ(Bool_Option_Suffix(&object, VYRMS_Code("Verb")), ".Off");
    EXPECT_STREQ(Bool_Option_Suffix(&object, VYRMS_Code("Miss")), ".Off");
    EXPECT_STREQ(Bool_Option_Suffix(&object, VYRMS_Code("Widt")), ".Off");  // not a boolean
    VYRMSObject_Delete(&object);
}
