// The console front end: renders run through the engine as main runs them,
// the render request's state machine, the stream buffers with their files
// and console modes, and the help pages. Console text is standard error,
// captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/gp2x.h"
#include "shell/renderfrontend.h"
#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"

using vyr_frontend::DefaultRenderFrontend;
using vyr_frontend::RenderFrontend;

namespace {

// Sends standard error to a temporary file while it lives.
class Stderr_Capture {
public:
    // Flushing first sends text that is still buffered to the old destination. The descriptor is
    // then duplicated before dup2 replaces it, because the destructor needs that copy to give
    // standard error back.
    Stderr_Capture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    // The flush has to come before descriptor 2 is restored, or text still buffered would land on
    // the real console instead of in the capture. Closing the temporary file also removes it.
    ~Stderr_Capture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    // A copy would restore and close the same saved descriptor a second time, so copying is ruled
    // out.
    Stderr_Capture(const Stderr_Capture&) = delete;
    Stderr_Capture& operator=(const Stderr_Capture&) = delete;

    // Everything written so far.
    std::string Text() const {
        // Brings text that stdio still holds into the file, so that the read below sees it.
        std::fflush(stderr);
        std::string text;
        char block[4096];
        ssize_t got;
        // After dup2 the file and descriptor 2 share one file offset. pread takes its own position
        // and leaves that offset alone, so Text can be called in the middle of a capture and later
        // output still lands at the end.
        for (off_t at = 0; (got = pread(fileno(file_), block, sizeof block, at)) > 0; at += got)
            text.append(block, static_cast<size_t>(got));
        return text;
    }

private:
    // The original standard error, held open under another number while descriptor 2 points at the
    // temporary file.
    int saved_;
    std::FILE* file_;
};

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty part matches at each position and gives the text's length plus one.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text's lines without the empty ones; a carriage return ends a line.
std::vector<std::string> Nonempty_Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each terminator ends a piece and pieces of no length are dropped, so "a\r\nb" gives "a" and
    // "b". A last line without a terminator is kept, because its end is set to the text's size.
    for (size_t end; start < text.size(); start = end + 1) {
        end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Dispatches straight to the receivers of Output_Context, so a test can check the effect as soon
// as the call returns. The result is the dispatch's own error code, which callers expect to be 0.
int Deliver(VYRMS_Message& message) {
    return VYRMS_Dispatch_Message(Output_Context, &*message, nullptr, VYRMS_MODE_NO_REPLY);
}

// The parameter type takes only arrays of five characters, that is four plus the terminator, so a
// literal of another length does not compile.
VYRMS_Message Output_Message(const char (&identifier)[5]) {
    return VYRMS_Message(VYRMS_Code("****"), VYRMS_Code("Outp"), VYRMS_Code(identifier));
}

// "REnd" with zero times.
int Deliver_Render_Done() {
    // This message ends a render for the front end: the stream files can be read complete
    // afterwards and the state returns to idle. The times travel in an object of their own inside
    // it.
    VYRMS_Message done = Output_Message("REnd");
    VYRMS_Object times(VYRMS_Code("RTim"));
    for (VYRMSType key : {VYRMS_Code("ParT"), VYRMS_Code("PhoT"), VYRMS_Code("TraT"), VYRMS_Code("TotT")})
        times.SetInt(key, 0);
    done.Set(VYRMS_Code("ATim"), times);
    return Deliver(done);
}

// ---- Renders through the engine

// The engine and the front end as main sets them up, in a temporary working
// directory holding an empty scene file.
class FrontendRenderTest : public ::testing::Test {
protected:
    // The directory changes before the engine starts, so relative names in the options resolve
    // inside dir_. Render_Context is not opened here; its address can be asked for only once
    // Engine_Init has run.
    void SetUp() override {
        ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        dir_.write("scene.vyr", "// empty\n");
        GP2X_Reset_Record();
        Engine_Init();
        ASSERT_EQ(VYRMS_Open_Context(&Output_Context), 0);
        VYRMSAddress render_address;
        ASSERT_EQ(VYRMS_Get_Context_Address(Render_Context, &render_address), 0);
        frontend_.reset(new DefaultRenderFrontend(Output_Context, render_address));
    }
    // The front end goes first, while the context it was built on is still open. The working
    // directory is restored here because dir_ is destroyed only after TearDown.
    void TearDown() override {
        frontend_.reset();
        Engine_Terminate();
        VYRMS_Close_Context(Output_Context);
        Output_Context = nullptr;
        chdir(saved_cwd_);
    }

    // Smallest set of options the tests start from; each test adds its own keys or overrides
    // these. The size must match the "320 by 240" line that the console test looks for.
    static VYRMS_Object Options() {
        VYRMS_Object options(VYRMS_Code("ROpt"));
        options.SetString(VYRMS_Code("IFNa"), "scene.vyr");
        options.SetInt(VYRMS_Code("Widt"), 320);
        options.SetInt(VYRMS_Code("Heig"), 240);
        return options;
    }

    // Requests the render and steps the engine until the front end is idle
    // again, as main does; the front end's state after the request and
    // after each step.
    std::vector<int> Render(const VYRMS_Object& options) {
        // The request only changes the state and sends messages; the work happens in Engine_Step.
        // That is why the first recorded state is START_REQUESTED.
        frontend_->RequestRender(options);
        std::vector<int> states{frontend_->GetState()};
        // The limit of 1000 steps turns a render that never ends into a failed check on the last
        // state instead of a test that hangs.
        for (int steps = 0; steps < 1000 && frontend_->GetState() != RenderFrontend::IDLE; steps++) {
            Engine_Step();
            states.push_back(frontend_->GetState());
        }
        return states;
    }

    // As a member it exists before SetUp starts the engine and outlives TearDown, which ends it.
    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
    char saved_cwd_[4096];
    std::unique_ptr<DefaultRenderFrontend> frontend_;
};

TEST_F(FrontendRenderTest, RenderPrintsBannerSummariesProgressAndTotalsWithStreamFiles) {
    VYRMS_Object options = Options();
    // One stream gets a file name and the other just "on", which selects the default name: the
    // warnings are expected in warning.out.
    options.SetString(VYRMS_Code("AFNa"), "all.txt");
    options.SetString(VYRMS_Code("WFNa"), "on");
    options.SetBool(VYRMS_Code("ConT"), true);  // nothing to continue: a warning
    Stderr_Capture console;
    // The capture begins before the request, so the banner printed during start-up is part of the
    // text.
    const std::vector<int> states = Render(options);
    const std::string shown = console.Text();

    EXPECT_EQ(states.front(), RenderFrontend::START_REQUESTED);
    EXPECT_EQ(states.back(), RenderFrontend::IDLE);
    // The states are sampled after each step, so this also requires that at least one step ends
    // while the render is still running.
    EXPECT_NE(std::find(states.begin(), states.end(), RenderFrontend::RENDERING), states.end());

    // Stream 7 never reaches the console: everything shows once.
    EXPECT_EQ(Count(shown, "Vyrantis(tm) Ray Tracer Version 3.6.1"), 1u) << shown;
    EXPECT_EQ(Count(shown, "\nPrimary Vyr-Lux 3.5/3.6 Developers: (Alphabetically)\n"), 1u);
    EXPECT_EQ(Count(shown, "Support libraries used by Vyr-Lux:\n  ZLib "), 1u);
    // Each part must appear exactly once; a second copy would mean that two streams print the same
    // text. The leading blank in " Parsing" keeps the heading "Parsing Options" out of the count.
    for (const char* part : {"Redirecting Options\n",
                             "  All Streams to console..........On   and file all.txt\n",
                             "  Warning Stream to console.......On   and file warning.out\n",
                             "  Image resolution 320 by 240 (rows 1 to 240, columns 1 to 320).\n",
                             " Parsing", "Warning: Cannot open continue trace output file.",
                             "Scene Statistics\n", "Render Statistics",
                             "Total Scene Processing Times\n"})
        EXPECT_EQ(Count(shown, part), 1u) << part << "\n" << shown;
    // The rendering progress repeats every second a render takes.
    EXPECT_GE(Count(shown, " Rendering"), 1u);
    // Compares first positions: the options summary lists redirection before parsing, and the
    // statistics precede the total times.
    EXPECT_LT(shown.find("Redirecting Options"), shown.find("Parsing Options"));
    EXPECT_LT(shown.find("Render Statistics"), shown.find("Total Scene Processing Times"));

    // The all-text file holds the lines the console showed from the render
    // start (progress lines each on a line of their own there).
    EXPECT_EQ(Nonempty_Lines(dir_.read("all.txt")), Nonempty_Lines(shown.substr(shown.find("Redirecting Options"))));
    // The warning stream's file must hold the warning but none of the statistics, which belong to
    // another stream.
    const std::string warnings = dir_.read("warning.out");
    EXPECT_TRUE(Contains(warnings, "Warning: Cannot open continue trace output file.")) << warnings;
    EXPECT_FALSE(Contains(warnings, "Statistics"));
}

TEST_F(FrontendRenderTest, FatalErrorOfARenderGoesToTheFatalStreamAndItsFile) {
    VYRMS_Object options = Options();
    // Replaces the scene name from Options with one that does not exist in the directory, so the
    // render fails while it starts to parse.
    options.SetString(VYRMS_Code("IFNa"), "missing.vyr");
    options.SetString(VYRMS_Code("FFNa"), "on");
    Stderr_Capture console;
    // A failed render must still lead back to idle, or no further render could be requested.
    EXPECT_EQ(Render(options).back(), RenderFrontend::IDLE);
    const std::string shown = console.Text();
    const std::string fatal = dir_.read("fatal.out");
    EXPECT_TRUE(Contains(fatal, "Error: ")) << fatal;
    // The whole content of the file must stand once, unbroken, in the console text. An empty file
    // could not pass, since an empty part counts once per position.
    EXPECT_EQ(Count(shown, fatal), 1u) << shown;
    EXPECT_TRUE(Contains(shown, "Total Scene Processing Times\n"));
}

TEST_F(FrontendRenderTest, StreamFileInARefusedPlaceIsReportedWithoutEndingTheRender) {
    // Writing only into permitted directories, and none is permitted.
    Current_Config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
    Current_Config->permitted_paths =
        static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
    // The configuration is put in place after SetUp has started the engine, so only the render
    // itself runs under it.
    Current_Config->file_io = FILE_IO_READ_ONLY;
    VYRMS_Object options = Options();
    options.SetString(VYRMS_Code("WFNa"), "warn.txt");
    options.SetBool(VYRMS_Code("OToF"), false);
    Stderr_Capture console;
    EXPECT_EQ(Render(options).back(), RenderFrontend::IDLE);
    const std::string shown = console.Text();
    // The front end's own warning names the file and comes once, while the text of the refusal
    // itself must stay off the console.
    EXPECT_EQ(Count(shown, "Warning: Could not write stream to file warn.txt.\n"), 1u) << shown;
    EXPECT_FALSE(Contains(shown, "not permitted")) << shown;
    // Statistics on the console show that the render went on to its end after the stream file was
    // refused.
    EXPECT_TRUE(Contains(shown, "Render Statistics"));
    EXPECT_FALSE(dir_.exists("warn.txt"));
}

// Render starts and ends delivered by hand after the engine's start-up.
TEST_F(FrontendRenderTest, StreamFilesAppendWithContinueTraceAndConsoleFlagsSilenceStreams) {
    Stderr_Capture console;
    Engine_Step();  // start-up: banner and default options
    // Stands for the engine's message that a render has started. It carries the debug stream's
    // file name, whether that stream shows on the console, and whether files are continued or
    // rewritten.
    auto start = [&](const char* debug_file, bool debug_console, bool append) {
        VYRMS_Message message = Output_Message("RRun");
        message.SetString(VYRMS_Code("DFNa"), debug_file);
        message.SetBool(VYRMS_Code("DCon"), debug_console);
        message.SetBool(VYRMS_Code("ConT"), append);
        EXPECT_EQ(Deliver(message), 0);
    };
    // Sends one line of debug text by the same path as the engine's output; the front end adds the
    // newline found in the file and on the console.
    auto debug = [&](const char* text) {
        VYRMS_Message message(VYRMS_Code("Dbug"), VYRMS_Code("Outp"), VYRMS_Code("Dbug"));
        message.SetString(VYRMS_Code("ETxt"), text);
        EXPECT_EQ(Deliver(message), 0);
    };

    // No render has set the streams up yet, so this text must reach the console by default.
    debug("before any render");
    // Existing content tells the two modes apart: appending keeps "old", rewriting removes it.
    dir_.write("debug.txt", "old\n");
    start("debug.txt", false, true);
    debug("appended quietly");
    EXPECT_EQ(Deliver_Render_Done(), 0);
    // Read only after the render's end has been delivered, since that is when the streams close.
    EXPECT_EQ(dir_.read("debug.txt"), "old\nappended quietly\n");

    // The same file again, now with the console on and appending off, so both the earlier lines
    // must be gone.
    start("debug.txt", true, false);
    debug("rewritten aloud");
    EXPECT_EQ(Deliver_Render_Done(), 0);
    EXPECT_EQ(dir_.read("debug.txt"), "rewritten aloud\n");

    const std::string unreachable = "none/debug.txt";
    // The directory "none" does not exist, so opening fails in both modes. Each mode has its own
    // wording, "append" or "write", and both are checked below. A failed open must not make the
    // message's delivery fail.
    start(unreachable.c_str(), true, true);
    start(unreachable.c_str(), true, false);
    const std::string shown = console.Text();
    EXPECT_TRUE(Contains(shown, "before any render\n"));
    EXPECT_FALSE(Contains(shown, "appended quietly"));
    EXPECT_TRUE(Contains(shown, "rewritten aloud\n"));
    EXPECT_TRUE(Contains(shown, "Warning: Could not append stream to file " + unreachable + ".\n")) << shown;
    EXPECT_TRUE(Contains(shown, "Warning: Could not write stream to file " + unreachable + ".\n")) << shown;
}

// ---- Render requests and states

class State_Watching_Frontend : public DefaultRenderFrontend {
public:
    using DefaultRenderFrontend::DefaultRenderFrontend;
    // Notes the state before the base class acts, which shows whether the state changed before or
    // after the streams were handled.
    void OpenStreams(bool append) override {
        states_seen.push_back(GetState());
        DefaultRenderFrontend::OpenStreams(append);
    }
    void CloseStreams() override {
        states_seen.push_back(GetState());
        DefaultRenderFrontend::CloseStreams();
    }
    // One entry per opening and one per closing, in order, so a full render adds two.
    std::vector<int> states_seen;
};

// The front end against a stand-in render context that records what arrives.
class FrontendRequestTest : public ::testing::Test {
protected:
    // Opens Render_Context itself instead of starting the engine, so nothing renders and the state
    // moves only through requests and messages delivered by hand. The fixture is passed as the
    // receiver's data, which lets the static Record reach received_.
    void SetUp() override {
        ASSERT_EQ(VYRMS_Open_Context(&Output_Context), 0);
        ASSERT_EQ(VYRMS_Open_Context(&Render_Context), 0);
        VYRMS_Install_Receiver(Render_Context, Record, VYRMS_Code("Ctrl"), VYRMS_ANY_IDENTIFIER, this);
        VYRMSAddress render_address;
        VYRMS_Get_Context_Address(Render_Context, &render_address);
        frontend_.reset(new State_Watching_Frontend(Output_Context, render_address));
    }
    // Both contexts are globals shared with the other tests, so they are set back to null after
    // closing.
    void TearDown() override {
        frontend_.reset();
        VYRMS_Close_Context(Render_Context);
        VYRMS_Close_Context(Output_Context);
        Render_Context = Output_Context = nullptr;
    }

    // Values start at zero and stay so when the message lacks the key; the expected entries for
    // messages without a width therefore carry 0.
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        FrontendRequestTest* self = static_cast<FrontendRequestTest*>(data);
        VYRMSType identifier = 0, object_class = 0;
        VYRMSMessage_GetIdentifier(message, &identifier);
        VYRMSObject_GetType(message, VYRMS_KEY_OCLA, &object_class);
        int32_t width = 0;
        VYRMSObject_GetInt(message, VYRMS_Code("Widt"), &width);
        self->received_.push_back({identifier, object_class, width});
        return 0;
    }
    void Process() {
        while (VYRMS_Process_Messages(Render_Context) == 1) {
        }
    }
    // The front end refuses a request by throwing an int. Returning 0 stands for a request that
    // was accepted without a throw.
    static int Thrown(const std::function<void()>& request) {
        try {
            request();
        } catch (int code) {
            return code;
        }
        return 0;
    }

    struct Received {
        VYRMSType identifier;
        VYRMSType object_class;
        int32_t width;
        // Needed by EXPECT_EQ, which compares whole vectors of these entries.
        bool operator==(const Received& o) const {
            return identifier == o.identifier && object_class == o.object_class && width == o.width;
        }
    };
    std::vector<Received> received_;
    std::unique_ptr<State_Watching_Frontend> frontend_;
};

TEST_F(FrontendRequestTest, RequestsFollowTheStateMachine) {
    Stderr_Capture console;
    VYRMS_Object options(VYRMS_Code("ROpt"));
    options.SetInt(VYRMS_Code("Widt"), 320);
    // The options arrive as a message whose class is their own, while the start and stop commands
    // carry the wildcard class and no width.
    const Received options_sent{VYRMS_Code("ROpt"), VYRMS_Code("ROpt"), 320};
    const Received render_all{VYRMS_Code("RAll"), VYRMS_Code("****"), 0};
    const Received stop{VYRMS_Code("RSto"), VYRMS_Code("****"), 0};

    EXPECT_EQ(frontend_->GetState(), RenderFrontend::IDLE);
    // With no render to stop, the request is refused with code 2 and the state stays idle.
    EXPECT_EQ(Thrown([&] { frontend_->RequestStop(); }), 2);
    frontend_->RequestRender(options);
    EXPECT_EQ(frontend_->GetState(), RenderFrontend::START_REQUESTED);
    // A second request before the first has ended is refused. The queue is processed only
    // afterwards, so finding just one pair of messages shows that the refused request sent
    // nothing.
    EXPECT_EQ(Thrown([&] { frontend_->RequestRender(options); }), 2);
    Process();
    EXPECT_EQ(received_, (std::vector<Received>{options_sent, render_all}));
    EXPECT_TRUE(options.Exist(VYRMS_Code("Widt")));  // the caller's options stay

    // Stopping is allowed as soon as a start has been requested, before the engine reports that it
    // runs.
    frontend_->RequestStop();
    EXPECT_EQ(frontend_->GetState(), RenderFrontend::STOP_REQUESTED);
    Process();
    EXPECT_EQ(received_.back(), stop);

    // Rendering is set before the stream summary of the render start runs;
    // idle only after the totals, when the streams close.
    VYRMS_Message started = Output_Message("RRun");
    // The engine's report overrides the earlier stop request: the state goes from STOP_REQUESTED
    // to RENDERING, and the stop has to be requested again.
    EXPECT_EQ(Deliver(started), 0);
    EXPECT_EQ(frontend_->GetState(), RenderFrontend::RENDERING);
    frontend_->RequestStop();
    EXPECT_EQ(frontend_->GetState(), RenderFrontend::STOP_REQUESTED);
    Process();
    EXPECT_EQ(received_.back(), stop);
    EXPECT_EQ(Deliver_Render_Done(), 0);
    EXPECT_EQ(frontend_->GetState(), RenderFrontend::IDLE);
    // The first entry comes from opening the streams, the second from closing them. The second is
    // still STOP_REQUESTED, so idle is set after the closing.
    EXPECT_EQ(frontend_->states_seen, (std::vector<int>{RenderFrontend::RENDERING, RenderFrontend::STOP_REQUESTED}));
    EXPECT_EQ(Thrown([&] { frontend_->RequestStop(); }), 2);

    // Idle again: a new render may be requested.
    received_.clear();
    frontend_->RequestRender(options);
    Process();
    EXPECT_EQ(received_, (std::vector<Received>{options_sent, render_all}));
}

// ---- Stream buffers

class Exposed_Buffer : public DefaultRenderFrontend::DefaultStreamBuffer {
public:
    using DefaultStreamBuffer::DefaultStreamBuffer;
    using DefaultStreamBuffer::OutputDirect;
    using DefaultStreamBuffer::OutputLine;
};

TEST(DefaultStreamBuffer, ConsoleModesAndTheFileGetAtMost120Characters) {
    vyr_base::DefaultPlatformBase platform;
    vyr_test::TempDir dir;
    std::string piece;
    // The alphabet repeated to 200 characters makes a cut at a wrong place visible: the 120th
    // character has index 119, and 119 % 26 = 15 gives 'p'.
    for (int i = 0; i < 200; i++) piece += static_cast<char>('a' + i % 26);
    const std::string first = piece.substr(0, 120);
    struct Case {
        bool line_console, quiet;
        std::string console_of_direct, console_of_line;
    };
    // A quiet buffer prints nothing whatever the other value is. Otherwise line_console decides
    // which of the two calls reaches the console: OutputDirect when false, OutputLine, with a
    // newline added, when true.
    const Case cases[] = {
        {false, false, first, ""},        // streams 0 to 6
        {true, true, "", ""},             // stream 7
        {true, false, "", first + "\n"},
        {false, true, "", ""},
    };
    for (const Case& c : cases) {
        const std::string name = dir.file("stream.txt");
        std::string direct, line;
        {
            // All four cases use the same file name and expect just the 120 characters, so each
            // opening has to start the file anew.
            Exposed_Buffer buffer(vyr_base::New_OStream(name.c_str(), 14, false), c.line_console, c.quiet);
            {
                // A capture of its own, ended by the block, keeps this text apart from that of
                // OutputLine.
                Stderr_Capture console;
                buffer.OutputDirect(piece.data(), static_cast<unsigned int>(piece.size()));
                direct = console.Text();
            }
            EXPECT_EQ(dir.read("stream.txt"), first);  // flushed at once
            Stderr_Capture console;
            buffer.OutputLine(piece.data(), static_cast<unsigned int>(piece.size()));
            line = console.Text();
        }
        EXPECT_EQ(direct, c.console_of_direct) << c.line_console << c.quiet;
        EXPECT_EQ(line, c.console_of_line) << c.line_console << c.quiet;
        // The buffer has been destroyed by now, so this also shows that closing it adds nothing to
        // the file.
        EXPECT_EQ(dir.read("stream.txt"), first);  // lines never go to the file
    }
}

// ---- Help pages

class HelpPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VYRMS_Open_Context(&Output_Context), 0);
        // Printing help sends nothing to a render context, so a null address is enough.
        frontend_.reset(new DefaultRenderFrontend(Output_Context, VYRMS_NULL_ADDRESS));
    }
    void TearDown() override {
        frontend_.reset();
        VYRMS_Close_Context(Output_Context);
        Output_Context = nullptr;
    }
    // Each call captures separately and so returns the text of that page alone.
    std::string Page(int page) {
        Stderr_Capture console;
        frontend_->PrintUsage(page);
        return console.Text();
    }
    std::unique_ptr<DefaultRenderFrontend> frontend_;
};

std::vector<std::string> Lines_Of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Unlike Nonempty_Lines this keeps empty lines, which the page check needs as group
    // separators. Text after the last newline is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The switch a line describes ("  SRn     = ..." gives SR, a sub-line
// "            FC    - ..." gives FC); an empty line gives "".
std::string Switch_Of(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    size_t end = start;
    // Stops at the first character that is neither a capital nor a digit, so the lower-case
    // placeholder is cut off and "Gx" gives "G".
    while (end < line.size() && ((line[end] >= 'A' && line[end] <= 'Z') || (line[end] >= '0' && line[end] <= '9')))
        end++;
    return line.substr(start, end - start);
}

TEST_F(HelpPagesTest, EachPageListsItsSwitchesInOrderUnderItsHeading) {
    struct Expected_Page {
        const char* heading;
        std::vector<std::string> switches;  // "" for an empty line between groups
    };
    // The index is the page number that PrintUsage takes.
    const Expected_Page pages[] = {
        {"Usage: VYRLUX [+/-]Option1 [+/-]Option2 ... (-h or -? for help)", {}},
        {"Parsing options", {"I", "HI", "L", "MV", "SU", "UR"}},
        {"Output options", {"H", "W", "", "SR", "ER", "SC", "EC", "", "C", "P", "V", "WL", "X"}},
        {"Output options - display related", {"D", "SP", "EP", "UD"}},
        {"Output options - file related",
         {"B", "F", "FC", "FN", "FP", "FS", "FT", "O", "", "HT", "HTC", "HTN", "HTP", "HTS", "HTT", "HTX", "HN", "HS"}},
        {"Tracing options", {"MB", "Q", "", "A", "AM", "J", "R", "", "UA", "UL", "UV"}},
        {"Animation options", {"K", "KFI", "KFF", "KI", "KF", "SF", "EF", "KC", "", "UF", "UO"}},
        {"Redirecting options", {"GI", "G", "GA", "GD", "GF", "GR", "GS", "GW"}},  // G: "Gx"
    };
    std::string all_pages;
    for (int p = 0; p < 8; p++) {
        const std::string text = Page(p);
        all_pages += text;
        const std::vector<std::string> lines = Lines_Of(text);
        // An assertion, since the next checks index the first three lines.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], pages[p].heading);
        EXPECT_EQ(lines[2], "");
        for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
        // Page 0 holds prose and examples instead of switches and is checked by its text further
        // down.
        if (p == 0) continue;
        std::vector<std::string> switches;
        for (size_t i = 3; i < lines.size(); i++) {
            switches.push_back(Switch_Of(lines[i]));
            // Twelve leading blanks mark a sub-line. A shorter line cannot compare equal, so an
            // empty one is not taken for a sub-line.
            const bool sub_line = lines[i].compare(0, 12, std::string(12, ' ')) == 0;
            // Its "" is already in the list as a group separator. Going on would call substr past
            // the end of an empty string, which throws.
            if (lines[i].empty()) continue;
            // Fixes the column of the mark: in "  SRn     = " the sign has index 2 + 3 + 5 = 10,
            // and in "            FC    - " index 12 + 2 + 4 = 18.
            EXPECT_EQ(lines[i].substr(sub_line ? 18 : 10, 2), sub_line ? "- " : "= ") << lines[i];
        }
        EXPECT_EQ(switches, pages[p].switches) << pages[p].heading;
    }

    const std::string usage = Page(0);
    for (const char* line : {"\n  Example: VYRLUX scene.ini +Iscene.vyr +Oscene.tga +FT +W320 +H200\n"
                             "  Example: VYRLUX +Iscene.vyr +Oscene.tga +FT +W160 +H200 +V -D +X\n\n",
                             "\nE.g. use -?5 or -help5 to see the help screen about the tracing\noptions.\n\n"
                             "  Number  Part\n"})
        EXPECT_TRUE(Contains(usage, line)) << usage;
    const char* parts[] = {"Parsing Options", "Output Options", "Output Options - display related",
                           "Output Options - file related", "Tracing Options", "Animation Options",
                           "Redirecting Options"};
    // Rows are numbered from 1 while the array starts at 0, hence p - 1.
    for (int p = 1; p <= 7; p++)
        EXPECT_TRUE(Contains(usage, "    " + std::to_string(p) + "     " + parts[p - 1] + "\n")) << p;

    // Numbers outside 0 to 7 print nothing at all.
    EXPECT_EQ(Page(9), "");
    EXPECT_EQ(Page(-1), "");
    Stderr_Capture console;
    frontend_->PrintAllUsage();
    // all_pages was gathered in the order 0 to 7, so the full help must be the same pages in that
    // order with nothing between them.
    EXPECT_EQ(console.Text(), all_pages);
}

TEST_F(HelpPagesTest, BannerTextWaitsForNothing) {
    Stderr_Capture console;
    frontend_->PrintBanner("%s %d\n", "vyrlux", 36);
    frontend_->PrintBanner("unfinished");
    // The second text has no newline and must be visible already, before the banner is flushed.
    EXPECT_EQ(console.Text(), "vyrlux 36\nunfinished");
    // Flushing ends the unfinished line by adding the newline.
    frontend_->FlushBanner();
    EXPECT_EQ(console.Text(), "vyrlux 36\nunfinished\n");
}

}  // namespace
