// The engine as the front end meets it: options, render requests, stops,
// status messages, fatal errors and signals, through the message system.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "parser/parse.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

using vyr_test::EngineHarness;

namespace {

constexpr VYRMSType ROPT = VYRMS_Code("ROpt");

// Runs in a temporary working directory holding an empty scene file.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        getcwd(saved_cwd_, sizeof saved_cwd_);
        chdir(dir_.path().c_str());
        dir_.write("scene.vyr", "// empty\n");
        GP2X_Reset_Record();
    }
    void TearDown() override { chdir(saved_cwd_); }

    // Starts the engine, sends the options (consumed) and a render request,
    // and steps the engine until it is done.
    // after_startup runs once the engine has started (its hooks installed).
    static void Render(EngineHarness& engine, VYRMSObject* options, void (*after_startup)() = nullptr) {
        engine.Run(1);
        if (after_startup) after_startup();
        engine.Send(ROPT, options);
        engine.Send(VYRMS_Code("RAll"));
        engine.Run();
    }

    // Options naming the scene file; the caller adds keys.
    static void New_Options(VYRMSObject* options) {
        VYRMSObject_New(options, ROPT);
        VYRMSObject_SetString(options, VYRMS_Code("IFNa"), "scene.vyr");
        VYRMSObject_SetInt(options, VYRMS_Code("Widt"), 100);
        VYRMSObject_SetInt(options, VYRMS_Code("Heig"), 100);
    }

    vyr_test::TempDir dir_;
    char saved_cwd_[4096];
};

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string> Texts_Drawn_At(int y) {
    std::vector<std::string> texts;
    for (const GP2X_Drawn_Text& t : GP2X_Recorded().texts)
        if (t.y == y) texts.push_back(t.text);
    return texts;
}

int raised_signals[2];
int Raise_Signals_Once() {
    for (int& s : raised_signals) {
        if (s) raise(s);
        s = 0;
    }
    return 0;
}

}  // namespace

TEST_F(EngineTest, StubRenderRunsFromRenderAllToRenderDone) {
    EngineHarness engine;
    GP2X_Script_Buttons({0, 0, GP2X_BUTTON_B});
    VYRMSObject options;
    New_Options(&options);
    Render(engine, &options);
    EXPECT_EQ(Engine_State, -1);

    std::vector<std::string> ids = engine.Identifiers();
    std::vector<std::string> expected_order = {"InIn", "RRun", "ROpt", "PSta", "RSta", "REnd"};
    auto position = ids.begin();
    for (const std::string& id : expected_order) {
        position = std::find(position, ids.end(), id);
        EXPECT_NE(position, ids.end()) << id << " missing or out of order";
    }
    std::vector<std::string> progress = engine.Texts(VYRMS_Code("Prog"));
    for (const char* text : {"Parsing", "Creating bounding slabs", "Rendering", "Done Tracing"})
        EXPECT_TRUE(Contains(progress, text)) << text;
    EXPECT_FALSE(Contains(progress, "Processing Frame"));  // a single frame

    // One flip per row put out, then the post-render screen: one pass with
    // the overlay, then B.
    EXPECT_EQ(Texts_Drawn_At(0), std::vector<std::string>{"Image Resolution: 100x100\n"});
    EXPECT_EQ(Texts_Drawn_At(230), std::vector<std::string>{"'B' to quit.\n"});
    EXPECT_EQ(GP2X_Recorded().flips, 100 + 1);

    // The start-up tuning went to the device layer's register block only.
    const auto& writes = GP2X_Recorded().register_writes;
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].offset, 0x0924u);
    EXPECT_EQ(writes[0].value, 0x8A00);
    EXPECT_EQ(writes[1].value, 0xFFE7);
    EXPECT_EQ(writes[2].offset, 0x0404u);
    EXPECT_EQ(writes[4].offset, 0x3804u);
    EXPECT_EQ(writes[4].value, 0x0530);

    // The statistics carry every intersection row.
    VYRMSObject* statistics = engine.Last(VYRMS_Code("RSta"));
    ASSERT_NE(statistics, nullptr);
    VYRMSAttrList rows;
    ASSERT_EQ(VYRMSObject_Get(statistics, VYRMS_Code("OISt"), &rows), 0);
    int32_t count = 0;
    VYRMSAttrList_Count(&rows, &count);
    EXPECT_EQ(count, 45);
    auto row_name = [&](int index) {
        VYRMSObject row;
        VYRMSAttrList_GetNth(&rows, index, &row);
        char name[64];
        int32_t size = sizeof name;
        VYRMSObject_GetString(&row, VYRMS_Code("ONam"), name, &size);
        VYRMSObject_Delete(&row);
        return std::string(name);
    };
    EXPECT_EQ(row_name(1), "Bezier Patch");
    EXPECT_EQ(row_name(45), "Vista Buffer");
    VYRMSAttrList_Delete(&rows);
}

TEST_F(EngineTest, ButtonAHidesTheOverlay) {
    EngineHarness engine;
    GP2X_Script_Buttons({0, GP2X_BUTTON_A, GP2X_BUTTON_B});
    VYRMSObject options;
    New_Options(&options);
    Render(engine, &options);
    EXPECT_TRUE(Texts_Drawn_At(0).empty());
    EXPECT_EQ(GP2X_Recorded().flips, 100 + 1);
    Stats_Overlay_Shown = 1;
}

namespace {

int Int_Key(const VYRMSObject* object, const char (&key)[5]) {
    int32_t value = -1;
    VYRMSObject_GetInt(const_cast<VYRMSObject*>(object), VYRMS_Code(key), &value);
    return value;
}

// The seconds of the total render time an "REnd" reports.
int Reported_Render_Seconds(EngineHarness& engine) {
    VYRMSObject* done = engine.Last(VYRMS_Code("REnd"));
    if (!done) return -1;
    VYRMSObject times;
    if (VYRMSObject_Get(done, VYRMS_Code("ATim"), &times) != 0) return -1;
    int seconds = Int_Key(&times, "TraT");
    VYRMSObject_Delete(&times);
    return seconds;
}

}  // namespace

TEST_F(EngineTest, StopWhileIdleEndsWithoutRendering) {
    EngineHarness engine;
    engine.Run(1);
    engine.Send(VYRMS_Code("RSto"));
    engine.Run();
    std::vector<std::string> ids = engine.Identifiers();
    EXPECT_TRUE(Contains(ids, "REnd"));
    EXPECT_FALSE(Contains(ids, "RRun"));
    EXPECT_EQ(Reported_Render_Seconds(engine), 0);  // nothing was timed
}

// A render left before its first frame has timed nothing: its progress texts
// and its totals show no elapsed time.
TEST_F(EngineTest, AbortBeforeTheFirstFrameReportsNoTime) {
    EngineHarness engine;
    VYRMSObject options;
    New_Options(&options);
    VYRMSObject command;
    VYRMSObject_New(&command, VYRMS_Code("Comm"));
    VYRMSObject_SetString(&command, VYRMS_Code("ComS"), "false");
    VYRMSObject_SetInt(&command, VYRMS_Code("RAct"), 'U');
    VYRMSObject_Set(&options, &command, VYRMS_Code("PrSC"));
    Render(engine, &options);
    int progress = 0;
    for (const vyr_test::Received_Message& m : engine.Messages()) {
        if (m.identifier != VYRMS_Code("Prog")) continue;
        progress++;
        EXPECT_EQ(Int_Key(&m.object, "TotT"), 0) << m.text;
    }
    EXPECT_EQ(progress, 3);  // the shell-out, "Aborting render!", "User abort"
    EXPECT_EQ(Reported_Render_Seconds(engine), 0);
}

TEST_F(EngineTest, OptionFaultsAreReported) {
    struct Case {
        VYRMSType key;
        int value;
        const char* warning;  // or null
        const char* fatal;    // or null
    } cases[] = {
        {VYRMS_Code("Qual"), 10, "Init Warning: Quality settings 10 and 11 are no longer valid.", nullptr},
        {VYRMS_Code("Qual"), 12, nullptr, "Init Error: Illegal Quality setting."},
        {VYRMS_Code("PStS"), 6, "Init Warning: Preview_Start_Size must be a power of 2. Changing to 4.", nullptr},
        {VYRMS_Code("BdTh"), 0, "Init Warning: Too small bounding threshold adjusted to its minimum of one.", nullptr},
        {VYRMS_Code("Widt"), 0, nullptr, "Init Error: Illegal image size 0 x 100."},
    };
    for (const Case& c : cases) {
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        VYRMSObject_SetInt(&options, c.key, c.value);
        Render(engine, &options);
        EXPECT_EQ(Engine_State, -1) << vyr_test::Code_Text(c.key);
        if (c.warning) {
            EXPECT_TRUE(Contains(engine.Texts(VYRMS_Code("Warn")), c.warning)) << vyr_test::Code_Text(c.key);
        }
        if (c.fatal) {
            EXPECT_EQ(engine.Texts(VYRMS_Code("ErrF")), std::vector<std::string>{c.fatal});
            EXPECT_FALSE(Contains(engine.Identifiers(), "RRun"));
        }
        EXPECT_TRUE(Contains(engine.Identifiers(), "REnd"));
    }
}

TEST_F(EngineTest, NewerSceneVersionAndMissingSceneAreFatal) {
    {
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        VYRMSObject_SetFloat(&options, VYRMS_Code("Vers"), 3.62f);
        Render(engine, &options);
        EXPECT_EQ(engine.Texts(VYRMS_Code("ErrF")),
                  std::vector<std::string>{"Init Error: Your scene file requires Vyr-Lux version 3.62 or later! "});
    }
    {
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        VYRMSObject_SetString(&options, VYRMS_Code("IFNa"), "missing");
        Render(engine, &options);
        EXPECT_EQ(engine.Texts(VYRMS_Code("ErrW")),
                  std::vector<std::string>{"Possible Scene File Parser Initialization Error: Could not find file 'missing.vyr'"});
        EXPECT_EQ(engine.Texts(VYRMS_Code("ErrF")),
                  std::vector<std::string>{"Scene File Parser Initialization Error: Cannot open input file."});
        EXPECT_EQ(Engine_State, -1);
    }
}

TEST_F(EngineTest, SignalsDuringTheRenderPass) {
    {
        EngineHarness engine;
        raised_signals[0] = SIGINT;
        raised_signals[1] = 0;
        VYRMSObject options;
        New_Options(&options);
        Render(engine, &options, [] { Test_Abort_Hook = Raise_Signals_Once; });
        EXPECT_EQ(engine.Texts(VYRMS_Code("ErrW")), std::vector<std::string>{"Possible Rendering Error: Got 1 SIGINT."});
        std::vector<std::string> progress = engine.Texts(VYRMS_Code("Prog"));
        EXPECT_TRUE(Contains(progress, "Aborting render!"));
        EXPECT_TRUE(Contains(progress, "User abort"));
        EXPECT_FALSE(Contains(progress, "Done Tracing"));
        EXPECT_TRUE(Contains(engine.Identifiers(), "REnd"));
        // The aborted frame's teardown restores the default actions, as a
        // finished frame does.
        for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
            struct sigaction action;
            sigaction(signal, nullptr, &action);
            EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
        }
    }
    {
        EngineHarness engine;
        raised_signals[0] = SIGINT;
        raised_signals[1] = SIGTERM;
        VYRMSObject options;
        New_Options(&options);
        Render(engine, &options, [] { Test_Abort_Hook = Raise_Signals_Once; });
        // Two stop requests before the next check: the first one ends it.
        EXPECT_EQ(engine.Texts(VYRMS_Code("ErrW")),
                  (std::vector<std::string>{"Possible Rendering Error: Got 1 SIGINT.",
                                            "Possible Rendering Error: Got 2 SIGTERM."}));
        const std::vector<std::string> progress = engine.Texts(VYRMS_Code("Prog"));
        EXPECT_EQ(std::count(progress.begin(), progress.end(), "Aborting render!"), 1);
        EXPECT_FALSE(Contains(progress, "Done Tracing"));
        EXPECT_EQ(Engine_Aborted, 1);
    }
    {
        // A window of no columns still looks for a stop on every row.
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        VYRMSObject_SetFloat(&options, VYRMS_Code("Righ"), 0.0f);
        Render(engine, &options, [] { Test_Abort_Hook = [] { return 1; }; });
        EXPECT_TRUE(Contains(engine.Texts(VYRMS_Code("Prog")), "Aborting render!"));
        EXPECT_FALSE(Contains(engine.Texts(VYRMS_Code("Prog")), "Done Tracing"));
    }
    {
        // A stop count left from an earlier render does not stop the next.
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        Render(engine, &options, [] { Stop_Count = 1; });
        EXPECT_TRUE(Contains(engine.Texts(VYRMS_Code("Prog")), "Done Tracing"));
    }
    struct sigaction action;
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// The handler only records; the engine's flow reports each of the first four
// counted signals once, with its count and name, and counts the rest silently.
int Throw_Bad_Alloc() { throw std::bad_alloc(); }

// A block of the system allocator that the machine cannot give (a library
// container sized by the scene) ends the render with the engine allocator's
// fatal error, as a refused engine block does, instead of leaving the
// engine loop.
TEST_F(EngineTest, ASystemAllocationThatFailsIsTheOutOfMemoryError) {
    EngineHarness engine;
    VYRMSObject options;
    New_Options(&options);
    Render(engine, &options, [] { Test_Abort_Hook = Throw_Bad_Alloc; });
    EXPECT_EQ(engine.Texts(VYRMS_Code("ErrF")), std::vector<std::string>{"Rendering Error: Out of memory."});
    EXPECT_EQ(Engine_Aborted, 1);
    EXPECT_EQ(Engine_State, -1);
    EXPECT_TRUE(Contains(engine.Identifiers(), "REnd"));
}

TEST_F(EngineTest, EachOfTheFirstFourSignalsIsReportedOnce) {
    EngineHarness engine;
    engine.Run(1);
    Current_Stage = STAGE_RENDERING;
    for (int n : {SIGPIPE, SIGTERM, SIGINT, 99, SIGINT}) UNIX_signal_handler(n);
    UNIX_signal_handler(0);
    Pump_Messages(2);
    Pump_Messages(2);
    EXPECT_EQ(engine.Texts(VYRMS_Code("ErrW")),
              (std::vector<std::string>{"Possible Rendering Error: Got 1 SIGPIPE.",
                                        "Possible Rendering Error: Got 2 SIGTERM.",
                                        "Possible Rendering Error: Got 3 SIGINT.",
                                        "Possible Rendering Error: Got 4 unknown signal (99)."}));
    EXPECT_EQ(Stop_Count, 5);
    Stop_Count = 0;
    Reset_Caught_Signals();
}

TEST(RenderOptions, DefaultsEchoedInAnOptionObject) {
    Test_Abort_Interval = 0;  // as at program start
    Init_Options();
    VYRMSObject object;
    VYRMSObject_New(&object, ROPT);
    ASSERT_EQ(Build_Options_Object(&object), 0);
    auto get_int = [&](const char (&key)[5]) {
        int32_t value = -99;
        EXPECT_EQ(VYRMSObject_GetInt(&object, VYRMS_Code(key), &value), 0) << key;
        return value;
    };
    auto get_float = [&](const char (&key)[5]) {
        float value = -99;
        EXPECT_EQ(VYRMSObject_GetFloat(&object, VYRMS_Code(key), &value), 0) << key;
        return value;
    };
    EXPECT_EQ(get_int("IFrm"), 1);
    EXPECT_EQ(get_int("FFrm"), 1);
    EXPECT_EQ(get_int("SStF"), 1);
    EXPECT_EQ(get_int("SEnF"), 1);
    EXPECT_FLOAT_EQ(get_float("FClk"), 1.0f);
    EXPECT_FLOAT_EQ(get_float("Left"), 0.0f);
    EXPECT_FLOAT_EQ(get_float("Righ"), 1.0f);
    EXPECT_FLOAT_EQ(get_float("Vers"), 3.61f);
    EXPECT_EQ(get_int("OFTy"), 'n');
    EXPECT_EQ(Current_Options.Test_Abort_Countdown, 0);  // the first defaults
    Init_Options();
    EXPECT_EQ(Current_Options.Test_Abort_Countdown, 1);
    VYRMSObject_Delete(&object);
}

namespace {

float Float_Key(VYRMSObject* object, const char (&key)[5]) {
    float value = -1;
    VYRMSObject_GetFloat(object, VYRMS_Code(key), &value);
    return value;
}

}  // namespace

TEST_F(EngineTest, AnimationFramesClocksAndSkippedFrames) {
    EngineHarness engine;
    VYRMSObject options;
    New_Options(&options);
    VYRMSObject_SetInt(&options, VYRMS_Code("IFrm"), 1);
    VYRMSObject_SetInt(&options, VYRMS_Code("FFrm"), 3);
    VYRMSObject_SetFloat(&options, VYRMS_Code("IClk"), 0.0f);
    VYRMSObject_SetFloat(&options, VYRMS_Code("FClk"), 1.0f);
    VYRMSObject command;
    VYRMSObject_New(&command, VYRMS_Code("Comm"));
    VYRMSObject_SetString(&command, VYRMS_Code("ComS"), "test %n != 2");
    VYRMSObject_SetInt(&command, VYRMS_Code("RAct"), 'S');
    VYRMSObject_Set(&options, &command, VYRMS_Code("PrFC"));
    Render(engine, &options);

    std::vector<float> frame_clocks;
    int parses = 0, frame_statistics = 0, render_statistics = 0;
    for (const vyr_test::Received_Message& m : engine.Messages()) {
        if (m.text == "Processing Frame") frame_clocks.push_back(Float_Key(const_cast<VYRMSObject*>(&m.object), "CurC"));
        if (m.text == "Parsing") parses++;
        if (m.identifier == VYRMS_Code("FSta")) frame_statistics++;
        if (m.identifier == VYRMS_Code("RSta")) render_statistics++;
    }
    EXPECT_EQ(frame_clocks, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(parses, 2);              // frame 2 was skipped by its pre-frame command
    EXPECT_EQ(frame_statistics, 3);    // ... but still reported
    EXPECT_EQ(render_statistics, 3);   // two frames and the totals
}

// Frames 1 to 10 over the clock 0 to 1: nine steps end on the final clock; a
// cyclic animation takes ten, so that its last frame stops short of it.
TEST_F(EngineTest, TenFramesEndOnTheFinalClockUnlessCyclic) {
    for (bool cyclic : {false, true}) {
        EngineHarness engine;
        VYRMSObject options;
        New_Options(&options);
        VYRMSObject_SetInt(&options, VYRMS_Code("Widt"), 8);
        VYRMSObject_SetInt(&options, VYRMS_Code("Heig"), 8);
        VYRMSObject_SetInt(&options, VYRMS_Code("IFrm"), 1);
        VYRMSObject_SetInt(&options, VYRMS_Code("FFrm"), 10);
        VYRMSObject_SetFloat(&options, VYRMS_Code("IClk"), 0.0f);
        VYRMSObject_SetFloat(&options, VYRMS_Code("FClk"), 1.0f);
        VYRMSObject_SetBool(&options, VYRMS_Code("CylA"), cyclic);
        Render(engine, &options);
        std::vector<float> clocks;
        for (const vyr_test::Received_Message& m : engine.Messages())
            if (m.text == "Processing Frame")
                clocks.push_back(Float_Key(const_cast<VYRMSObject*>(&m.object), "CurC"));
        ASSERT_EQ(clocks.size(), 10u) << cyclic;
        EXPECT_FLOAT_EQ(clocks[0], 0.0f) << cyclic;
        EXPECT_FLOAT_EQ(clocks[9], cyclic ? 0.9f : 1.0f) << cyclic;
    }
}
