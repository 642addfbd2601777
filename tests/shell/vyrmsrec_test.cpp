// What the "ROpt" handler makes of the option object's keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser/parse.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsrec.h"
#include "support/test_support.h"

namespace {

// Receives one option object in the idle state, after fresh defaults.
class OptionReception : public ::testing::Test {
protected:
    // The defaults are global, so they are set again for each test. State 1 is the one in which
    // the handler accepts options; with 2 it refuses them.
    void SetUp() override {
        Init_Options();
        Engine_State = 1;
        VYRMSObject_New(&message_, VYRMS_Code("ROpt"));
    }
    void TearDown() override {
        VYRMSObject_Delete(&message_);
        // The path strings are owned by the options and freed one by one. The count must then go
        // to 0, because TearDown runs again after Fresh and would otherwise free the same strings
        // twice.
        for (int i = 0; i < Current_Options.Library_Path_Count; i++) VYR_FREE(Current_Options.Library_Paths[i]);
        Current_Options.Library_Path_Count = 0;
        Engine_State = 0;
    }
    // Starts again from fresh defaults and an empty message.
    void Fresh() {
        TearDown();
        SetUp();
    }
    // Calls the handler directly, so neither a context nor a queue takes part in these tests.
    int Receive() { return Receive_RenderOptions(&message_, nullptr, 1, nullptr); }
    // Builds the nested object that a command key carries: the text under "ComS" and the action
    // under "RAct". It is not deleted here once it has been put into the message, which TearDown
    // deletes.
    void Add_Command(const char (&key)[5], const char* text, int action) {
        VYRMSObject command;
        VYRMSObject_New(&command, VYRMS_Code("Comm"));
        VYRMSObject_SetString(&command, VYRMS_Code("ComS"), text);
        VYRMSObject_SetInt(&command, VYRMS_Code("RAct"), action);
        VYRMSObject_Set(&message_, &command, VYRMS_Code(key));
    }
    void Add_Library_Paths(std::initializer_list<const char*> paths) {
        VYRMSAttrList list;
        VYRMSAttrList_New(&list);
        for (const char* path : paths) {
            VYRMSAttr item;
            VYRMSAttr_New(&item);
            // The size includes the terminating zero, so an empty path is sent as one byte and not
            // as an empty value.
            VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, path, static_cast<int32_t>(std::strlen(path) + 1));
            VYRMSAttrList_Append(&list, &item);
        }
        VYRMSObject_Set(&message_, &list, VYRMS_Code("LibP"));
    }
    std::string Stream_Name(const char (&key)[5]) {
        char name[64];
        // Holds the room available on entry. A key that is absent gives "(none)", which tells an
        // unset stream from one with a name.
        int32_t size = sizeof name;
        if (VYRMSObject_GetString(&Stream_Options, VYRMS_Code(key), name, &size) != 0) return "(none)";
        return name;
    }
    VYRMSObject message_;
};

}  // namespace

TEST_F(OptionReception, RenderWindowEdges) {
    struct Case {
        float left, right;
        int start_column, end_column;
        double start_fraction, end_fraction;
    } cases[] = {
        {0.25f, 1.0f, -1, -1, 0.25, 1.0},
        {1.0f, 1.0f, 1, 1, 0.0, 1.0},
        {-3.0f, 0.5f, -3, -1, 0.0, 0.5},
        {10.0f, 1.0f, 10, 1, 0.0, 1.0},
        {0.0f, 1.0f, -1, -1, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        // Without this, a column set by one case would still be there in the next, whose edge may
        // touch only the fraction.
        Fresh();
        VYRMSObject_SetFloat(&message_, VYRMS_Code("Left"), c.left);
        VYRMSObject_SetFloat(&message_, VYRMS_Code("Righ"), c.right);
        ASSERT_EQ(Receive(), 0);
        EXPECT_EQ(Current_Options.Start_Column, c.start_column) << c.left << " " << c.right;
        EXPECT_EQ(Current_Options.End_Column, c.end_column) << c.left << " " << c.right;
        EXPECT_DOUBLE_EQ(Current_Options.Start_Column_Fraction, c.start_fraction);
        EXPECT_DOUBLE_EQ(Current_Options.End_Column_Fraction, c.end_fraction);
    }
}

TEST_F(OptionReception, ClampsTypesAndFileNames) {
    // The letter's case is normalised in both directions: the file type becomes lower case, the
    // video mode upper case.
    VYRMSObject_SetInt(&message_, VYRMS_Code("OFTy"), 'J');
    // 150 is cut to 100. The 3 sent as "BPCo" does not show in the result because "OFCo" is
    // present.
    VYRMSObject_SetInt(&message_, VYRMS_Code("OFCo"), 150);
    VYRMSObject_SetInt(&message_, VYRMS_Code("BPCo"), 3);
    // A lone dash selects standard output, which changes the name and also sets a flag.
    VYRMSObject_SetString(&message_, VYRMS_Code("OFNa"), "-");
    // 12 is above the limit and becomes 9.
    VYRMSObject_SetInt(&message_, VYRMS_Code("AADe"), 12);
    // An amount of zero switches jitter off altogether, so the flag is what gets checked.
    VYRMSObject_SetFloat(&message_, VYRMS_Code("AAJA"), 0.0f);
    // The version is kept as a whole number of hundredths: 3.5 becomes 350.
    VYRMSObject_SetFloat(&message_, VYRMS_Code("Vers"), 3.5f);
    VYRMSObject_SetInt(&message_, VYRMS_Code("VMod"), 'a');
    ASSERT_EQ(Receive(), 0);
    EXPECT_EQ(Current_Options.Output_File_Type, 'j');
    EXPECT_EQ(Current_Options.Bits_Per_Colour, 100);
    EXPECT_STREQ(Current_Options.Output_File_Name, "stdout");
    EXPECT_TRUE(Current_Options.Option_Flags & TO_STDOUT);
    EXPECT_EQ(Current_Options.Antialias_Depth, 9);
    EXPECT_FALSE(Current_Options.Option_Flags & JITTER);
    EXPECT_EQ(Current_Options.Language_Version, 350);
    EXPECT_EQ(Current_Options.Video_Mode, 'A');

    Fresh();
    // The same 3 as before, now without "OFCo" and without the JPEG type: it is raised to 5.
    VYRMSObject_SetInt(&message_, VYRMS_Code("BPCo"), 3);
    ASSERT_EQ(Receive(), 0);
    EXPECT_EQ(Current_Options.Bits_Per_Colour, 5);
}

TEST_F(OptionReception, JPEGQualityFromTheOutputSwitch) {
    // +FJ90 sends its number as "BPCo"; "OFCo", when present, wins.
    const struct {
        int bpco, ofco;  // -1: not sent
        // For JPEG the number is a quality and not a bit count, so 3 stays 3 where other types
        // raise it to 5. The upper limit of 100 still holds, as the case with 150 shows.
        int quality;
    } cases[] = {{90, -1, 90}, {150, -1, 100}, {3, -1, 3}, {90, 40, 40}};
    for (const auto& c : cases) {
        Fresh();
        VYRMSObject_SetInt(&message_, VYRMS_Code("OFTy"), 'J');
        if (c.bpco >= 0) VYRMSObject_SetInt(&message_, VYRMS_Code("BPCo"), c.bpco);
        if (c.ofco >= 0) VYRMSObject_SetInt(&message_, VYRMS_Code("OFCo"), c.ofco);
        ASSERT_EQ(Receive(), 0);
        EXPECT_EQ(Current_Options.Bits_Per_Colour, c.quality) << c.bpco << " " << c.ofco;
    }
}

TEST_F(OptionReception, QualitySettingsAndTheirFeatureBits) {
    struct Case {
        int given, quality, flags;
    } cases[] = {{0, 0, 3}, {4, 4, 6}, {8, 8, 124}, {10, 9, 252}, {11, 9, 252}};
    for (const Case& c : cases) {
        Fresh();
        Current_Options.Quality = 2;  // so that the defaults cannot pass for the result
        Current_Options.Quality_Flags = 2;
        VYRMSObject_SetInt(&message_, VYRMS_Code("Qual"), c.given);
        ASSERT_EQ(Receive(), 0) << c.given;
        EXPECT_EQ(Current_Options.Quality, c.quality) << c.given;
        EXPECT_EQ(Current_Options.Quality_Flags, c.flags) << c.given;
    }
    // The values just outside the accepted range of 0 to 11. They are fatal, whereas 10 and 11 are
    // quietly lowered.
    for (int illegal : {-1, 12}) {
        Fresh();
        VYRMSObject_SetInt(&message_, VYRMS_Code("Qual"), illegal);
        EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { Receive(); }), "Init Error: Illegal Quality setting.");
    }
}

TEST_F(OptionReception, CommandsLibraryPathsAndStreams) {
    // A negative action means the inverse of the letter's condition, so this is "q" with Inverse
    // set. The letter's case does not matter, as the "F" in the next command shows.
    Add_Command("PrFC", "render %n.png", -'q');
    Add_Command("PoSc", "echo done", 'F');
    // The smallest 32-bit integer has no positive counterpart of the same type, so it cannot
    // simply be negated. It must come out as inverse with no known letter, which means ignore.
    Add_Command("UAbC", "beep", INT32_MIN);  // no letter, however negated
    // The empty path and the repeated one are dropped, leaving 2 of 4 in their original order.
    Add_Library_Paths({"/lib/a", "", "/lib/b", "/lib/a"});
    // "ACon" acts on all the console streams: "DCon" is never sent and still ends up as 1. An
    // explicit "WCon" of 0 wins over it.
    VYRMSObject_SetBool(&message_, VYRMS_Code("ACon"), 1);
    VYRMSObject_SetBool(&message_, VYRMS_Code("WCon"), 0);
    // A word for true selects the default file name of the stream, a word for false leaves it
    // without one, and other text is the name itself.
    VYRMSObject_SetString(&message_, VYRMS_Code("DFNa"), "on");
    VYRMSObject_SetString(&message_, VYRMS_Code("FFNa"), "Off");
    VYRMSObject_SetString(&message_, VYRMS_Code("RFNa"), "offline.txt");
    VYRMSObject_SetString(&message_, VYRMS_Code("SFNa"), "out.txt");
    ASSERT_EQ(Receive(), 0);
    const Shellout_Command& pre_frame = Current_Options.Shellouts[PRE_FRAME_SHL];
    EXPECT_STREQ(pre_frame.Command, "render %n.png");
    EXPECT_EQ(pre_frame.Ret, QUIT_RET);
    EXPECT_EQ(pre_frame.Inverse, 1);
    EXPECT_EQ(Current_Options.Shellouts[POST_SCENE_SHL].Ret, FATAL_RET);
    EXPECT_EQ(Current_Options.Shellouts[USER_ABORT_SHL].Ret, IGNORE_RET);
    EXPECT_EQ(Current_Options.Shellouts[USER_ABORT_SHL].Inverse, 1);
    ASSERT_EQ(Current_Options.Library_Path_Count, 2);
    EXPECT_STREQ(Current_Options.Library_Paths[0], "/lib/a");
    EXPECT_STREQ(Current_Options.Library_Paths[1], "/lib/b");
    EXPECT_EQ(Stream_Name("DFNa"), "debug.out");
    EXPECT_EQ(Stream_Name("FFNa"), "(none)");
    EXPECT_EQ(Stream_Name("RFNa"), "(none)");  // "off" begins the name
    EXPECT_EQ(Stream_Name("SFNa"), "out.txt");
    // Neither expected value, so a failed lookup cannot pass for a result.
    int32_t value = -1;
    VYRMSObject_GetBool(&Stream_Options, VYRMS_Code("DCon"), &value);
    EXPECT_EQ(value, 1);
    VYRMSObject_GetBool(&Stream_Options, VYRMS_Code("WCon"), &value);
    EXPECT_EQ(value, 0);
}

// A command key holding no command object sets nothing; the copy of its
// value is freed whatever its type (LeakSanitizer watches).
TEST_F(OptionReception, CommandKeysOfOtherTypesAreIgnoredAndFreed) {
    // A plain number needs no freeing, so it only checks that the key is ignored. The list below
    // holds an allocated string and would show up as a leak.
    VYRMSObject_SetInt(&message_, VYRMS_Code("PrSC"), 5);
    VYRMSAttrList list;
    VYRMSAttrList_New(&list);
    VYRMSAttr item;
    VYRMSAttr_New(&item);
    VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, "x", 2);
    VYRMSAttrList_Append(&list, &item);
    VYRMSObject_Set(&message_, &list, VYRMS_Code("PoFC"));
    ASSERT_EQ(Receive(), 0);
    // An empty command is the default, so the wrong types must not have changed it.
    EXPECT_STREQ(Current_Options.Shellouts[PRE_SCENE_SHL].Command, "");
    EXPECT_STREQ(Current_Options.Shellouts[POST_FRAME_SHL].Command, "");
}

TEST_F(OptionReception, TooManyLibraryPathsIsFatal) {
    std::vector<std::string> names;
    // One more than the limit. All names are distinct, as repeated paths are dropped and would not
    // count towards it.
    for (int i = 0; i < 26; i++) names.push_back("/lib/" + std::to_string(i));
    VYRMSAttrList list;
    VYRMSAttrList_New(&list);
    for (const std::string& name : names) {
        VYRMSAttr item;
        VYRMSAttr_New(&item);
        VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, name.c_str(), static_cast<int32_t>(name.size() + 1));
        VYRMSAttrList_Append(&list, &item);
    }
    VYRMSObject_Set(&message_, &list, VYRMS_Code("LibP"));
    EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { Receive(); }), "Init Error: Too many library directories specified.");
    // The 25 paths accepted before the fatal error stay in the options, and the count stays right,
    // so TearDown can free exactly those.
    EXPECT_EQ(Current_Options.Library_Path_Count, 25);
}

TEST_F(OptionReception, StatesAndTheRenderArea) {
    // In state 2 new work is refused with -1. A stop request is accepted and counted, to be acted
    // on later.
    Engine_State = 2;
    EXPECT_EQ(Receive(), -1);
    EXPECT_EQ(Receive_RenderAll(&message_, nullptr, 1, nullptr), -1);
    Stop_Count = 0;
    EXPECT_EQ(Receive_RenderStop(&message_, nullptr, 1, nullptr), 0);
    EXPECT_EQ(Stop_Count, 1);
    // The fixture does not reset this global, so the test has to.
    Stop_Count = 0;

    Engine_State = 1;
    VYRMSObject_SetInt(&message_, VYRMS_Code("Left"), 3);
    VYRMSObject_SetInt(&message_, VYRMS_Code("Righ"), 7);
    VYRMSObject_SetInt(&message_, VYRMS_Code("Top "), 2);
    // All four edges are required. With one missing the request is refused and the state must stay
    // at 1, so no render begins on a half-set area.
    EXPECT_EQ(Receive_RenderArea(&message_, nullptr, 1, nullptr), -1);  // "Bott" missing
    EXPECT_EQ(Engine_State, 1);
    VYRMSObject_SetInt(&message_, VYRMS_Code("Bott"), 9);
    // With "Bott" added the same message is accepted and moves the engine from state 1 to 2.
    EXPECT_EQ(Receive_RenderArea(&message_, nullptr, 1, nullptr), 0);
    EXPECT_EQ(Engine_State, 2);
    EXPECT_EQ(Current_Options.End_Row, 9);
    Engine_State = 1;
    // A stop in state 1 changes the state to 4 at once, where in state 2 it was counted.
    EXPECT_EQ(Receive_RenderStop(&message_, nullptr, 1, nullptr), 0);
    EXPECT_EQ(Engine_State, 4);
}

TEST(TruthWords, PrefixesInAnyCase) {
    EXPECT_TRUE(Is_True_String("ON"));
    EXPECT_TRUE(Is_True_String("Yes please"));
    // The empty text counts as true, so a switch given without a word turns its feature on.
    EXPECT_TRUE(Is_True_String(""));
    EXPECT_FALSE(Is_True_String("maybe"));
    // Only the beginning is compared, so this file name counts as false. A single letter is enough
    // too, but "out.txt" shares just the "o" with "off" and does not match.
    EXPECT_TRUE(Is_False_String("offline.txt"));
    EXPECT_TRUE(Is_False_String("N"));
    EXPECT_FALSE(Is_False_String("out.txt"));
}
