// The message output's layouts: hand-built engine messages dispatched to a
// message output whose eight streams record their text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/messageoutput.h"
#include "shell/vyrms.h"
#include "support/test_support.h"

using vyr_frontend::MessageOutput;

namespace {

// Drives MessageOutput without an engine: a test builds a message key by key, gives it a class and
// an identifier, and dispatches it through the context to the output's handlers. The text lands in
// eight recording buffers, streams 0 to 6 each taking their own kind of report and stream 7 a copy
// of the others. Tests compare that text and the dispatcher's result, which is 0, or negative when
// a handler fails on a missing or oversized value. The records grow with each message, so tests
// with many cases run TearDown and SetUp between them to start empty.
VYRMSType Code(const char* text) {
    // Packs the four characters with the first in the top byte. The step through unsigned char
    // keeps a character above 127 from being sign-extended over the bytes beside it. Four
    // characters are read whatever the text, so a shorter name carries its padding, as "Top "
    // does.
    return static_cast<VYRMSType>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<VYRMSType>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<VYRMSType>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<VYRMSType>(static_cast<unsigned char>(text[3]));
}

// Records the direct text of one stream, and of streams 0 to 6 together in
// the order it was printed (what a console would show).
class Recording_Buffer : public vyr_base::TextStreamBuffer {
public:
    Recording_Buffer(std::string* own, std::string* console)
        : TextStreamBuffer(8192, 80), own_(own), console_(console) {}

protected:
    void OutputLine(const char*, unsigned int) override {}
    void OutputDirect(const char* text, unsigned int length) override {
        own_->append(text, length);
        if (console_) console_->append(text, length);
    }

private:
    std::string* own_;
    std::string* console_;
};

// Puts recorders in place of the eight streams. The base class still decides when streams are
// opened and closed; the overrides note that it asked, then delete or renew the recorders.
class Recording_Output : public MessageOutput {
public:
    explicit Recording_Output(VYRMSContext* context) : MessageOutput(context) { Make_Streams(); }
    ~Recording_Output() override { Delete_Streams(); }

    // Renews the buffers but keeps the recorded text, so what was printed before a render start
    // stays in the record.
    void OpenStreams(bool append) override {
        opens.push_back(append);
        Delete_Streams();
        Make_Streams();
    }
    // Leaves null stream pointers behind; text sent to them before the next OpenStreams is lost.
    void CloseStreams() override {
        closes++;
        Delete_Streams();
    }

    bool On_Console(int stream) const { return StreamOnConsole(stream); }
    const std::string& File_Name(int stream) const { return stream_file_names_[stream]; }
    // The text of the stream; checks that stream 7 got it too.
    std::string Only(int stream) const {
        // Wants the stream's whole text as one unbroken piece of stream 7. An empty record passes,
        // since an empty text is found anywhere.
        EXPECT_NE(text[7].find(text[stream]), std::string::npos) << "stream 7 lacks stream " << stream;
        return text[stream];
    }

    std::string text[8];
    std::string console;
    std::vector<bool> opens;
    int closes = 0;

private:
    void Delete_Streams() {
        for (auto& stream : streams_) {
            delete stream;
            // Nulled so that the destructor after a CloseStreams does not delete the same buffer
            // twice.
            stream = nullptr;
        }
    }
    void Make_Streams() {
        // Stream 7 stays out of the console record: it repeats the others, and their text would
        // show up twice.
        for (int i = 0; i < 8; i++) streams_[i] = new Recording_Buffer(&text[i], i < 7 ? &console : nullptr);
    }
};

// A message built key by key; delivered through the context's dispatcher,
// which turns a handler's throw into the result.
class Message {
public:
    explicit Message(const char* object_class) { VYRMSObject_New(&object_, Code(object_class)); }
    ~Message() { VYRMSObject_Delete(&object_); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    Message& Text(const char* key, const char* text) {
        VYRMSObject_SetString(&object_, Code(key), text);
        return *this;
    }
    Message& Int(const char* key, int32_t value) {
        VYRMSObject_SetInt(&object_, Code(key), value);
        return *this;
    }
    Message& Long(const char* key, int64_t value) {
        VYRMSObject_SetLong(&object_, Code(key), value);
        return *this;
    }
    Message& Float(const char* key, float value) {
        VYRMSObject_SetFloat(&object_, Code(key), value);
        return *this;
    }
    Message& Bool(const char* key, bool value) {
        VYRMSObject_SetBool(&object_, Code(key), value ? 1 : 0);
        return *this;
    }
    Message& Texts(const char* key, std::initializer_list<const char*> texts) {
        VYRMSAttrList list;
        VYRMSAttrList_New(&list);
        for (const char* text : texts) {
            VYRMSAttr item;
            VYRMSAttr_New(&item);
            VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(std::strlen(text) + 1));
            VYRMSAttrList_Append(&list, &item);
        }
        VYRMSObject_Set(&object_, &list, Code(key));
        return *this;
    }
    // Moves the other message's object in.
    Message& Object(const char* key, Message& value) {
        VYRMSObject_Set(&object_, &value.object_, Code(key));
        // The object now belongs to this message. Starting the other one afresh lets its
        // destructor run without deleting what was moved.
        VYRMSAttr_New(&value.object_);
        return *this;
    }
    // The items are emptied like the value in Object: afterwards the Message shells can be deleted
    // while the list keeps their contents.
    Message& Objects(const char* key, std::initializer_list<Message*> items) {
        VYRMSAttrList list;
        VYRMSAttrList_New(&list);
        for (Message* item : items) {
            VYRMSAttrList_Append(&list, &item->object_);
            VYRMSAttr_New(&item->object_);
        }
        VYRMSObject_Set(&object_, &list, Code(key));
        return *this;
    }

    // Class and identifier choose the handler; the banner goes out as class "Misc", the other
    // tests keep the default. The handler has run by the time this returns, so the text can be
    // compared at once, and the object stays with the Message, whose destructor deletes it.
    int Deliver(VYRMSContext* context, const char* identifier, const char* message_class = "Outp") {
        VYRMSMessage_SetClass(&object_, Code(message_class));
        VYRMSMessage_SetIdentifier(&object_, Code(identifier));
        return VYRMS_Dispatch_Message(context, &object_, nullptr, VYRMS_MODE_NO_REPLY);
    }

private:
    VYRMSObject object_;
};

class MessageOutputTest : public ::testing::Test {
protected:
    // The context comes first because the output is built on it; TearDown goes the other way, so
    // the output is gone before its context closes. Both are also called by hand between cases and
    // must leave the fixture ready for the next one.
    void SetUp() override {
        ASSERT_EQ(VYRMS_Open_Context(&context_), 0);
        output_ = new Recording_Output(context_);
    }
    void TearDown() override {
        delete output_;
        VYRMS_Close_Context(context_);
    }
    // Everything recorded, which must all be on the stream (and stream 7).
    void Expect_Only_On(int stream, const std::string& expected) {
        // Stream 7 is left out of this loop and compared exactly at the end: it must hold this
        // text and no more.
        for (int i = 0; i < 7; i++) {
            if (i == stream) continue;
            EXPECT_EQ(output_->text[i], "") << "stream " << i;
        }
        EXPECT_EQ(output_->text[stream], expected);
        EXPECT_EQ(output_->text[7], expected);
    }

    vyr_base::DefaultPlatformBase platform_;  // file context is read through it
    VYRMSContext* context_ = nullptr;
    Recording_Output* output_ = nullptr;
};

// ---- Warnings, errors and debug text

struct Report_Case {
    const char* identifier;
    const char* file;   // null: no "File"
    int line;           // -1: no "Line"
    long long position; // -1: no "FPos"
    const char* text;   // null: no "ETxt"
    int stream;
    const char* expected;
    int result;
};

TEST_F(MessageOutputTest, ReportsGoToTheirStreamWithTheirSourceLine) {
    const Report_Case cases[] = {
        {"Warn", "scene.vyr", 12, -1, "Parse Warning: odd", 6, "File: scene.vyr  Line: 12\nParse Warning: odd\n", 0},
        {"Warn", "scene.vyr", 12, 40, "Parse Warning: odd", 6, "File: scene.vyr  Line: 12\nParse Warning: odd\n", 0},
        {"ErrW", nullptr, -1, -1, "Possible Parse Error: hm", 6, "Possible Parse Error: hm\n", 0},
        {"ErrF", "scene.vyr", 0, -1, "Parse Error: bad", 3, "Parse Error: bad\n", 0},
        {"ErrF", "", 4, -1, "Parse Error: bad", 3, "Parse Error: bad\n", 0},
        {"ErrF", "scene.vyr", 4, -1, "Parse Error: bad", 3, "File: scene.vyr  Line: 4\nParse Error: bad\n", 0},
        {"ErrF", nullptr, 4, -1, "Render Error: gone", 3, "Render Error: gone\n", 0},
        {"Dbug", nullptr, -1, -1, "debug text", 2, "debug text\n", 0},
        // A missing text fails the message after what could be printed.
        {"Warn", "scene.vyr", 3, -1, nullptr, 6, "File: scene.vyr  Line: 3\n", -1},
        {"Dbug", nullptr, -1, -1, nullptr, 2, "", -1},
    };
    for (const Report_Case& c : cases) {
        TearDown();
        SetUp();
        Message message("FPos");
        if (c.file) message.Text("File", c.file);
        if (c.line >= 0) message.Int("Line", c.line);
        if (c.position >= 0) message.Long("FPos", c.position);
        if (c.text) message.Text("ETxt", c.text);
        EXPECT_EQ(message.Deliver(context_, c.identifier), c.result) << c.identifier << " " << c.expected;
        Expect_Only_On(c.stream, c.expected);
    }
}

// The named file has to exist, because the handler reads the context from it. Counting back from
// the position it shows five lines, 3 to 6 and the beginning of 7; " rest" lies behind the
// position and is left out, and a line end is added after "lin".
TEST_F(MessageOutputTest, FatalErrorShowsTheFiveLinesBeforeItsPosition) {
    vyr_test::TempDir dir;
    dir.write("scene.vyr", "line1\nline2\r\nline3\nline4\nline5\nline6\nline7 rest\n");
    const std::string name = dir.file("scene.vyr");
    // A byte offset, with "\r\n" as two bytes: 6 + 7 + 4 * 6 + 3 = 40, just behind "lin".
    const long position = static_cast<long>(std::string("line1\nline2\r\nline3\nline4\nline5\nline6\nlin").size());
    Message message("FPos");
    message.Text("File", name.c_str()).Int("Line", 7).Long("FPos", position).Text("ETxt", "Parse Error: here");
    EXPECT_EQ(message.Deliver(context_, "ErrF"), 0);
    Expect_Only_On(3, "File: " + name + "  Line: 7\nFile Context (5 lines):\n"
                          "line3\nline4\nline5\nline6\nlin\nParse Error: here\n");
}

TEST_F(MessageOutputTest, LongReportsWrapAtEightyColumns) {
    std::string text = "Parse Warning:";
    while (text.size() < 170) text += " word";
    // The text is now 174 characters long, 14 and 32 times " word", which is more than two lines
    // of 80 can hold and so makes three.
    Message message("FPos");
    message.Text("ETxt", text.c_str());
    message.Deliver(context_, "Warn");
    const std::string& shown = output_->text[6];
    size_t start = 0, lines = 0;
    for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1, lines++)
        EXPECT_LE(end - start, 80u) << shown.substr(start, end - start);
    EXPECT_EQ(lines, 3u);
    // start is now just behind the last line end, so equality means that no unfinished line
    // follows.
    EXPECT_EQ(start, shown.size());
}

// ---- Progress

struct Progress_Case {
    std::vector<std::pair<const char*, int64_t>> ints;  // "CurT" goes as INT8
    const char* text;  // null: no "ETxt"
    int rewrite;       // -1: no "ProS"
    const char* expected;
    int result;
};

// A new line begins with "\n", a rewrite with "\r"; both then show "TotT" as hours, minutes and
// seconds, 3725 being 1:02:05. The extras depend on the keys sent along. A line number needs
// "LCnt" beside it, tokens are shown in thousands (12345 as 12K), and a frame count keeps the
// tokens out even when "AbsF" is missing. Photon counts show as "50 of 100" with "CPCn" and with
// the sampling without it, absent sizes being 0.
TEST_F(MessageOutputTest, ProgressLinesCarryTheExtrasOfTheirKind) {
    // Ninety characters are more than the handler takes: the result is -3, where a missing text
    // gives -1.
    const std::string long_text(90, 'x');
    const Progress_Case cases[] = {
        {{{"TotT", 3725}}, "Parsing", 0, "\n  1:02:05 Parsing", 0},
        {{{"TotT", 59}, {"CurT", 12345}}, nullptr, 1, "\r  0:00:59  12K tokens", 0},
        {{{"TotT", 0}, {"CurL", 3}, {"LCnt", 240}, {"SSCn", 10}, {"RGCt", 4}}, "Rendering", 0,
         "\n  0:00:00 Rendering line 3 of 240, 10 supersamples, 4 rad. samples", 0},
        {{{"TotT", 61}, {"CurL", 1}, {"LCnt", 240}, {"MPSi", 8}}, nullptr, 1, "\r  0:01:01  line 1 of 240 at 8x8", 0},
        {{{"TotT", 7}, {"CurL", 1}}, nullptr, 1, "\r  0:00:07 ", 0},
        {{{"TotT", 0}, {"FCnt", 5}, {"AbsF", 2}, {"CurT", 9000}}, "Processing Frame", 0, "\n  0:00:00 Processing Frame 2 of 5", 0},
        {{{"TotT", 0}, {"FCnt", 5}, {"CurT", 9000}}, "Processing Frame", 0, "\n  0:00:00 Processing Frame", 0},
        {{{"TotT", 0}, {"CurT", 0}, {"TPCn", 100}, {"PXSa", 2}, {"PYSa", 3}}, nullptr, 1, "\r  0:00:00  Photons 100 (sampling 2x3)", 0},
        {{{"TotT", 0}, {"TPCn", 100}}, nullptr, 1, "\r  0:00:00  Photons 100 (sampling 0x0)", 0},
        {{{"TotT", 0}, {"TPCn", 100}, {"CPCn", 50}}, "Sorting photons", 0, "\n  0:00:00 Sorting photons 50 of 100", 0},
        // Without "ProS" or "TotT" nothing is printed.
        {{{"TotT", 0}}, "Parsing", -1, "", -1},
        {{}, "Parsing", 0, "", -1},
        // A new line without a readable text prints only the extras, then fails.
        {{{"TotT", 0}, {"CurL", 2}, {"LCnt", 4}}, nullptr, 0, " line 2 of 4", -1},
        {{{"TotT", 0}, {"CurL", 2}, {"LCnt", 4}}, long_text.c_str(), 0, " line 2 of 4", -3},
    };
    for (const Progress_Case& c : cases) {
        // A new output also forgets the last progress text, which a rewrite without "ETxt" would
        // otherwise show.
        TearDown();
        SetUp();
        Message message("Prog");
        for (const auto& key : c.ints) {
            if (std::string(key.first) == "CurT")
                message.Long(key.first, key.second);
            else
                message.Int(key.first, static_cast<int32_t>(key.second));
        }
        if (c.text) message.Text("ETxt", c.text);
        if (c.rewrite >= 0) message.Bool("ProS", c.rewrite == 1);
        EXPECT_EQ(message.Deliver(context_, "Prog"), c.result) << c.expected;
        Expect_Only_On(1, c.expected);
    }
}

// The four messages share one output, since a rewrite builds on the text of the message before:
// update has no text and too_long one that does not fit, so both show "Parsing" again.
TEST_F(MessageOutputTest, ProgressUpdatesRewriteTheLastTextAndOtherOutputStartsANewLine) {
    Message start("Prog"), update("Prog"), too_long("Prog"), warning("FPos");
    start.Text("ETxt", "Parsing").Bool("ProS", false).Int("TotT", 0);
    update.Bool("ProS", true).Int("TotT", 2).Long("CurT", 5000);
    const std::string long_text(80, 'y');  // 81 bytes with its end: kept out
    too_long.Text("ETxt", long_text.c_str()).Bool("ProS", true).Int("TotT", 3);
    warning.Text("ETxt", "Parse Warning: w");
    start.Deliver(context_, "Prog");
    update.Deliver(context_, "Prog");
    too_long.Deliver(context_, "Prog");
    warning.Deliver(context_, "Warn");
    // The joint record is compared because the order between streams matters here. The progress
    // line is still open when the warning comes, so a "\n" goes out before it; a warning with no
    // progress before it has none, as the report cases show.
    EXPECT_EQ(output_->console,
              "\n  0:00:00 Parsing\r  0:00:02 Parsing 5K tokens\r  0:00:03 Parsing\nParse Warning: w\n");
}

// ---- Banner

TEST_F(MessageOutputTest, BannerListsNamesFourToALineAndTheLibraries) {
    Message banner("****");
    // The five names fill one line of four and start a second. "Cont" is an empty list, which
    // keeps its heading and prints no names.
    banner.Text("Core", "Vyrantis(tm) Ray Tracer Version 3.6.1 (test)")
        .Text("ETxt", "First notice line.\nSecond notice line.")
        .Texts("Prim", {"Ann", "Bob", "Cy", "Dee", "Eve"})
        .Texts("Cont", {})
        .Texts("ILVe", {"ZLib 1.2", "LibPNG 1.6"});
    // The names are padded to equal columns, the last on a line too, which is why blanks stand
    // before the line ends.
    const std::string head =
        "Vyrantis(tm) Ray Tracer Version 3.6.1 (test)\n"
        "First notice line.\nSecond notice line.\n"
        "\nPrimary Vyr-Lux 3.5/3.6 Developers: (Alphabetically)\n"
        "  Ann                 Bob                 Cy                  Dee               \n"
        "  Eve               \n"
        "\nContributing Authors: (Alphabetically)\n"
        "\nOther contributors are listed in the documentation.\n\n";
    EXPECT_EQ(banner.Deliver(context_, "InIn", "Misc"), 0);
    Expect_Only_On(0, head + "Support libraries used by Vyr-Lux:\n  ZLib 1.2\n  LibPNG 1.6\n");

    TearDown();
    SetUp();
    // Without "ILVe" the message fails, but only after the whole head is out. "Cont" is missing
    // here as well and gives the same text as the empty list.
    Message without_libraries("****");
    without_libraries.Text("Core", "Vyrantis(tm) Ray Tracer Version 3.6.1 (test)")
        .Text("ETxt", "First notice line.\nSecond notice line.")
        .Texts("Prim", {"Ann", "Bob", "Cy", "Dee", "Eve"});
    EXPECT_EQ(without_libraries.Deliver(context_, "InIn", "Misc"), -1);
    Expect_Only_On(0, head);
}

// ---- Option summary

// The options a default render at 320 by 240 reports, as the engine fills them.
void Fill_Default_Options(Message& options) {
    // A complete set, so that a case can change one option and know the other lines. Setting a key
    // again replaces its value; the cases below rely on that.
    options.Text("IFNa", "scene.vyr").Float("Vers", 3.6f).Bool("RmBd", true)
        .Texts("LibP", {"/usr/share/vyrlux-3.6/include", "lib"})
        .Int("Widt", 320).Int("Heig", 240).Float("Left", 0).Float("Righ", 320).Float("Top ", 0)
        .Float("Bott", 240).Bool("OToF", true).Int("OFTy", 'n').Int("BPCo", 8).Bool("OAlp", false)
        .Text("OPat", "out/").Text("OFNa", "scene.png").Bool("Disp", false).Int("PStS", 1)
        .Int("PEnS", 1).Bool("CHis", false).Bool("ConT", false).Int("Qual", 9).Bool("Boun", true)
        .Int("BdTh", 25).Bool("LBuf", true).Bool("VBuf", true).Bool("DrVi", false)
        .Bool("Anti", true).Int("AASM", 1).Float("AATh", 0.3f).Int("AADe", 3).Float("AAJA", 1.0f)
        .Int("IFrm", 1).Int("FFrm", 1).Float("Clck", 0).Float("IClk", 0).Float("FClk", 1);
}

// Several lines are worked out from the options. Version 3.6 prints as 3.60, 8 bits in each of
// three colours give 24 bpp, and "Top " 0 and "Left" 0 become row and column 1. The preview is off
// because both pixel sizes are 1, and the animation because there is one frame and the clock is 0.
TEST_F(MessageOutputTest, OptionSummaryOfADefaultRender) {
    Message options("ROpt");
    Fill_Default_Options(options);
    EXPECT_EQ(options.Deliver(context_, "ROpt"), 0);
    Expect_Only_On(4,
                   "Parsing Options\n"
                   "  Input file: scene.vyr (compatible to version 3.60)\n"
                   "  Remove bounds........On \n"
                   "  Split unions.........Off\n"
                   "  Library paths:\n"
                   "    /usr/share/vyrlux-3.6/include\n"
                   "    lib\n"
                   "Output Options\n"
                   "  Image resolution 320 by 240 (rows 1 to 240, columns 1 to 320).\n"
                   "  Output file: out/scene.png, 24 bpp PNG\n"
                   "  Graphic display......Off\n"
                   "  Mosaic preview.......Off\n"
                   "  CPU usage histogram..Off\n"
                   "  Continued trace......Off\n"
                   "Tracing Options\n"
                   "  Quality:  9\n"
                   "  Bounding boxes.......On   Bounding threshold: 25\n"
                   "  Light Buffer.........On \n"
                   "  Vista Buffer.........On   Draw Vista Buffer....Off\n"
                   "  Antialiasing.........On  (Method 1, Threshold 0.300, Depth 3, Jitter 1.00)\n"
                   "  Clock value:    0.000  (Animation off)\n");
}

struct Summary_Case {
    std::function<void(Message&)> change;
    std::string expected_line;  // a whole line of the summary; "!" + text: text must be absent
};

// Bits for a pixel come from "BPCo" and the alpha channel: 16 gives 48, and 8 with alpha gives 32.
// JPEG stays at 8 bits when 16 are asked, and its quality is held at 100, so 150 prints as 100%.
// The histogram needs a type as well as its switch: "CHis" alone reads Off. The draw option of the
// vista buffer appears only while that buffer is on.
TEST_F(MessageOutputTest, OptionSummaryLinesFollowTheirOptions) {
    // Fractions in the image bounds are cut off, with 1 added to the starts: "Top " 0.5 gives row
    // 1, "Bott" 120.9 row 120, "Left" 9.99 column 10. A clock other than 0, a last frame of 10 or
    // a first frame of 2 is each enough to end the "Animation off" line.
    const Summary_Case cases[] = {
        {[](Message& m) { m.Int("BPCo", 16); }, "  Output file: out/scene.png, 48 bpp PNG\n"},
        {[](Message& m) { m.Int("OFTy", 't').Bool("OAlp", true); }, "  Output file: out/scene.png, 32 bpp with alpha Targa\n"},
        {[](Message& m) { m.Int("OFTy", 'c'); }, "  Output file: out/scene.png, 24 bpp RLE Targa\n"},
        {[](Message& m) { m.Int("OFTy", 'p'); }, "  Output file: out/scene.png, 24 bpp PPM\n"},
        {[](Message& m) { m.Int("OFTy", 's'); }, "  Output file: out/scene.png, 24 bpp (system format)\n"},
        {[](Message& m) { m.Int("OFTy", 'x'); }, "  Output file: out/scene.png, 24 bpp (none)\n"},
        {[](Message& m) { m.Int("OFTy", 'j').Int("BPCo", 16).Int("OFCo", 150); },
         "  Output file: out/scene.png, 24 bpp, quality 100% JPEG\n"},
        {[](Message& m) { m.Int("OFTy", 'J').Int("OFCo", 0); }, "  Output file: out/scene.png, 24 bpp, quality 0% JPEG\n"},
        {[](Message& m) { m.Int("OFTy", 'j').Int("OFCo", 99).Bool("OAlp", true); },
         "  Output file: out/scene.png, 32 bpp, quality 99% with alpha JPEG\n"},
        {[](Message& m) { m.Bool("OToF", false); }, "!  Output file:"},
        {[](Message& m) { m.Bool("Disp", true).Float("DGam", 2.2f); }, "  Graphic display......On  (gamma: 2.2)\n"},
        {[](Message& m) { m.Int("PStS", 8).Int("PEnS", 2); }, "  Mosaic preview.......On  (pixel sizes 8 to 2)\n"},
        {[](Message& m) { m.Bool("CHis", true).Int("HFTy", 'c').Text("HFNa", "h.csv").Int("HGSX", 4).Int("HGSY", 3); },
         "  CPU usage histogram..On  (name: h.csv type: CSV, grid: 4x3)\n"},
        {[](Message& m) { m.Bool("CHis", true).Int("HFTy", 'T'); }, "  CPU usage histogram..On  (name:  type: TGA, grid: 0x0)\n"},
        {[](Message& m) { m.Bool("CHis", true); }, "  CPU usage histogram..Off\n"},
        {[](Message& m) { m.Bool("ConT", true); }, "  Continued trace......On \n"},
        {[](Message& m) { m.Bool("Boun", false); }, "  Bounding boxes.......Off\n"},
        {[](Message& m) { m.Bool("VBuf", false).Bool("DrVi", true); }, "  Vista Buffer.........Off\n"},
        {[](Message& m) { m.Bool("DrVi", true); }, "  Vista Buffer.........On   Draw Vista Buffer....On \n"},
        {[](Message& m) { m.Bool("Anti", false); }, "  Antialiasing.........Off\n"},
        {[](Message& m) { m.Float("Top ", 0.5f).Float("Bott", 120.9f).Float("Left", 9.99f); },
         "  Image resolution 320 by 240 (rows 1 to 120, columns 10 to 320).\n"},
        {[](Message& m) { m.Float("Clck", 0.5f); },
         "Animation Options\n"
         "  Initial Frame:        1  Final Frame:        1\n"
         "  Initial Clock:    0.000  Final Clock:    1.000\n"
         "  Cyclic Animation.....Off  Field render.........Off  Odd lines/frames.....Off\n"},
        {[](Message& m) { m.Int("FFrm", 10).Bool("CylA", true).Bool("OddF", true); },
         "  Initial Frame:        1  Final Frame:       10\n"
         "  Initial Clock:    0.000  Final Clock:    1.000\n"
         "  Cyclic Animation.....On   Field render.........Off  Odd lines/frames.....On \n"},
        {[](Message& m) { m.Int("IFrm", 2); }, "!(Animation off)"},
    };
    for (const Summary_Case& c : cases) {
        TearDown();
        SetUp();
        Message options("ROpt");
        Fill_Default_Options(options);
        c.change(options);
        EXPECT_EQ(options.Deliver(context_, "ROpt"), 0);
        const std::string summary = output_->Only(4);
        // With "!" the text must be absent. The other texts are searched with a line end in front,
        // and end with one of their own, so they match whole lines only.
        if (c.expected_line[0] == '!')
            EXPECT_EQ(summary.find(c.expected_line.substr(1)), std::string::npos) << summary;
        else
            EXPECT_NE(summary.find("\n" + c.expected_line), std::string::npos) << c.expected_line << summary;
    }
}

// Options are read with defaults, so an empty object is no failure, unlike a report without its
// text. Rows "1 to 0" come from the 1 added to a start of 0.
TEST_F(MessageOutputTest, OptionSummaryOfAnEmptyObjectPrintsZerosAndDefaults) {
    Message options("ROpt");
    EXPECT_EQ(options.Deliver(context_, "ROpt"), 0);
    const std::string summary = output_->Only(4);
    for (const char* line : {"  Input file:  (compatible to version 0.00)\n",
                             "  Image resolution 0 by 0 (rows 1 to 0, columns 1 to 0).\n",
                             "  Quality:  0\n", "  Clock value:    0.000  (Animation off)\n"})
        EXPECT_NE(summary.find(line), std::string::npos) << line;
}

// ---- Render start

struct Start_Case {
    std::function<void(Message&)> fill;
    // One flag for a stream, 1 for the console. The eighth is not compared as it stands: stream 7
    // is expected off the console in each case.
    std::vector<int> console_flags;
    std::vector<std::string> file_names;  // streams 0 to 7
    bool append;
    std::string summary;
};

// Streams can have their own switch and file. "DCon" and "DFNa" act on stream 2, "WFNa" on 6 and
// "AFNa" on 7, while "ACon" set to false takes streams 0 and 1 off the console and leaves those
// with switches of their own alone. A missing switch counts as on, a missing name as no file.
TEST_F(MessageOutputTest, RenderStartSetsConsoleFlagsAndFilesAndReportsThem) {
    const std::string on = ".On \n", off = ".Off\n";
    const Start_Case cases[] = {
        {[](Message&) {}, {1, 1, 1, 1, 1, 1, 1, 1}, {"", "", "", "", "", "", "", ""}, false,
         "  All Streams to console........." + on + "  Debug Stream to console........" + on +
             "  Fatal Stream to console........" + on + "  Render Stream to console......." + on +
             "  Statistics Stream to console..." + on + "  Warning Stream to console......" + on},
        {[](Message& m) { m.Bool("DCon", false).Bool("ConT", true); }, {1, 1, 0, 1, 1, 1, 1, 1},
         {"", "", "", "", "", "", "", ""}, true,
         "  All Streams to console........." + on + "  Debug Stream to console........" + off +
             "  Fatal Stream to console........" + on + "  Render Stream to console......." + on +
             "  Statistics Stream to console..." + on + "  Warning Stream to console......" + on},
        {[](Message& m) {
             m.Bool("ACon", false).Text("DFNa", "debug.out").Text("AFNa", "all.txt").Text("WFNa", "w.txt");
         },
         {0, 0, 1, 1, 1, 1, 1, 0}, {"", "", "debug.out", "", "", "", "w.txt", "all.txt"}, false,
         "  All Streams to console..........Off  and file all.txt\n"
         "  Debug Stream to console.........On   and file debug.out\n"
         "  Fatal Stream to console........" + on + "  Render Stream to console......." + on +
             "  Statistics Stream to console..." + on +
             "  Warning Stream to console.......On   and file w.txt\n"},
    };
    for (const Start_Case& c : cases) {
        TearDown();
        SetUp();
        for (int i = 0; i < 7; i++) EXPECT_TRUE(output_->On_Console(i)) << "before any render, stream " << i;
        Message start("****");
        c.fill(start);
        EXPECT_EQ(start.Deliver(context_, "RRun"), 0);
        // Compares count and value: one OpenStreams for the message, with append taken from
        // "ConT".
        EXPECT_EQ(output_->opens, std::vector<bool>{c.append});
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(output_->On_Console(i), i < 7 && c.console_flags[i] == 1) << "stream " << i;
            EXPECT_EQ(output_->File_Name(i), c.file_names[i]) << "stream " << i;
        }
        Expect_Only_On(4, "Redirecting Options\n" + c.summary);
    }
}

// ---- Statistics and times

TEST_F(MessageOutputTest, FrameAndTotalTimesInHoursMinutesAndSeconds) {
    Message times("RTim"), frame("FSta");
    // 3725 is 1 hour (3600), 2 minutes (120) and 5 seconds; 3784 is 59 more, which makes 1 hour, 3
    // minutes and 4 seconds.
    times.Int("ParT", 3725).Int("PhoT", 0).Int("TraT", 59).Int("TotT", 3784);
    frame.Object("FTim", times);
    EXPECT_EQ(frame.Deliver(context_, "FSta"), 0);
    Expect_Only_On(5,
                   "Frame Processing Times\n"
                   "  Parse Time:    1 hours  2 minutes  5 seconds (3725 seconds)\n"
                   "  Photon Time:   0 hours  0 minutes  0 seconds (0 seconds)\n"
                   "  Render Time:   0 hours  0 minutes 59 seconds (59 seconds)\n"
                   "  Total Time:    1 hours  3 minutes  4 seconds (3784 seconds)\n");
    EXPECT_EQ(output_->closes, 0);

    // Lines stop at the first missing key, which fails the message.
    TearDown();
    SetUp();
    Message partial("RTim"), frame_without("FSta");
    // Two of the four times: both are printed before the missing "TraT" stops the report.
    partial.Int("ParT", 1).Int("PhoT", 2);
    frame_without.Object("FTim", partial);
    EXPECT_EQ(frame_without.Deliver(context_, "FSta"), -1);
    EXPECT_EQ(output_->Only(5),
              "Frame Processing Times\n"
              "  Parse Time:    0 hours  0 minutes  1 seconds (1 seconds)\n"
              "  Photon Time:   0 hours  0 minutes  2 seconds (2 seconds)\n");
    Message no_times("FSta");
    EXPECT_EQ(no_times.Deliver(context_, "FSta"), -1);
}

// The order is the point: totals sent after CloseStreams would be lost, as the warning further
// down is.
TEST_F(MessageOutputTest, RenderDoneClosesTheStreamsAfterTheTotals) {
    Message times("RTim"), done("****");
    times.Int("ParT", 0).Int("PhoT", 0).Int("TraT", 7200).Int("TotT", 7200);
    done.Object("ATim", times);
    EXPECT_EQ(done.Deliver(context_, "REnd"), 0);
    EXPECT_EQ(output_->closes, 1);
    EXPECT_EQ(output_->text[5],
              "Total Scene Processing Times\n"
              "  Parse Time:    0 hours  0 minutes  0 seconds (0 seconds)\n"
              "  Photon Time:   0 hours  0 minutes  0 seconds (0 seconds)\n"
              "  Render Time:   2 hours  0 minutes  0 seconds (7200 seconds)\n"
              "  Total Time:    2 hours  0 minutes  0 seconds (7200 seconds)\n");

    // Closed until the next render start: this warning is lost.
    Message warning("FPos");
    warning.Text("ETxt", "Parse Warning: lost");
    EXPECT_EQ(warning.Deliver(context_, "Warn"), 0);
    EXPECT_EQ(output_->text[6], "");

    // Without its times the message still closes the streams, then fails.
    Message start("****"), bare_done("****");
    // Gives the output its streams again, so the second "REnd" has something to close.
    start.Deliver(context_, "RRun");
    EXPECT_EQ(bare_done.Deliver(context_, "REnd"), -1);
    EXPECT_EQ(output_->closes, 2);
}

// The counts are all read before printing starts, so a missing "LiSo" leaves no text at all, where
// the time reports keep the lines already out. The total is the sum: 12 + 2 + 3 = 17.
TEST_F(MessageOutputTest, SceneStatisticsNeedAllThreeCounts) {
    Message counts("PSta");
    counts.Int("FiOb", 12).Int("InOb", 2).Int("LiSo", 3);
    EXPECT_EQ(counts.Deliver(context_, "PSta"), 0);
    Expect_Only_On(5,
                   "Scene Statistics\n"
                   "  Finite objects:           12\n"
                   "  Infinite objects:          2\n"
                   "  Light sources:             3\n"
                   "  Total:                    17\n");

    TearDown();
    SetUp();
    Message incomplete("PSta");
    incomplete.Int("FiOb", 12).Int("InOb", 2);
    EXPECT_EQ(incomplete.Deliver(context_, "PSta"), -1);
    Expect_Only_On(5, "");
}

// Makes one table row on the heap; the caller deletes it, which it can do once Objects has taken
// the contents.
Message* Intersection_Row(const char* name, int64_t tests, int64_t successes) {
    Message* row = new Message("OISt");
    row->Text("ONam", name).Long("ITst", tests).Long("ISuc", successes);
    return row;
}

// Counters at 0 can drop their line or their part of it: "Box" has no row, and "IReR" 0 leaves
// "Total Internal" off the reflected rays. The noise calls differ, as "CTDN" prints its 0 beside
// "CTNo". 80000 samples for 76800 pixels give 1.04, and 250 hits in 1000 tests 25.00 percent.
TEST_F(MessageOutputTest, RenderStatisticsShowOnlyTheCountersThatRan) {
    const std::string separator(76, '-');
    Message statistics("RSta");
    Message* rows[] = {Intersection_Row("Sphere", 1000, 250), Intersection_Row("Box", 0, 0),
                       Intersection_Row("Plane", 500, 500)};
    statistics.Int("Widt", 320).Int("Heig", 240).Long("Pixe", 76800).Long("PixS", 80000)
        .Long("Rays", 100000).Long("RSav", 5).Int("TLev", 3).Int("MaxL", 5)
        .Objects("OISt", {rows[0], rows[1], rows[2]})
        .Long("CTNo", 7).Long("CTDN", 0).Long("ShdT", 10).Long("ShdS", 5).Long("RflR", 3)
        .Long("IReR", 0).Long("IFRo", 0).Long("PnmT", 0).Long("MinA", 8).Long("MaxA", 4096)
        .Long("PMUs", 100000).Int("RGCt", 0).Int("RRCt", 0).Long("PSho", 0);
    for (Message* row : rows) delete row;
    EXPECT_EQ(statistics.Deliver(context_, "RSta"), 0);
    Expect_Only_On(5,
                   "Render Statistics\n"
                   "Image Resolution 320 x 240\n" + separator + "\n"
                   "Pixels:            76800   Samples:           80000   Smpls/Pxl: 1.04\n"
                   "Rays:             100000   Saved:                 5   Max Level: 3/5\n" +
                       separator + "\n"
                   "Ray->Shape Intersection          Tests       Succeeded  Percentage\n" +
                       separator + "\n"
                   "Sphere                            1000             250     25.00\n"
                   "Plane                              500             500    100.00\n" +
                       separator + "\n"
                   "Calls to Noise:                   7   Calls to DNoise:               0\n" +
                       separator + "\n"
                   "Shadow Ray Tests:                10   Succeeded:                     5\n"
                   "Reflected Rays:                   3\n" +
                       separator + "\n"
                   "Smallest Alloc:                   8 bytes\n"
                   "Largest  Alloc:                4096 bytes\n"
                   "Peak memory used:            100000 bytes\n");
}

// Missing counters count as 0 and do not fail the message, so a case sends only what its block
// needs. The image is partial when "Pixe" is below width times height: 1000 of 76800 is, 100 of 10
// by 10 is not. Without pixels there is nothing to divide by, and the ratio prints "-". Other
// ratios are 1500 / 1000 = 1.50, 10 media samples in 4 intervals = 2.50, and 30 radiosity samples
// calculated with 10 reused, 30 / 40 = 75.00 %.
TEST_F(MessageOutputTest, RenderStatisticsOptionalBlocks) {
    const std::string separator(76, '-');
    struct Case {
        std::function<void(Message&)> fill;
        // Texts that must show up somewhere on stream 5; a leading separator ties a block to the
        // rule line above it.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {[](Message& m) { m.Int("Widt", 320).Int("Heig", 240); },
         {"Render Statistics (Partial Image Rendered)\n", "Pixels:                0   Samples:               0   Smpls/Pxl: -\n"},
         {"Roots tested", "Media", "Radiosity", "photons", "Total Alloc", "Peak"}},
        {[](Message& m) { m.Int("Widt", 320).Int("Heig", 240).Long("Pixe", 1000).Long("PixS", 1500); },
         {"Render Statistics (Partial Image Rendered)\n", "Smpls/Pxl: 1.50\n"}, {}},
        {[](Message& m) { m.Int("Widt", 10).Int("Heig", 10).Long("Pixe", 100); },
         {"Render Statistics\nImage Resolution 10 x 10\n"}, {"Partial"}},
        {[](Message& m) { m.Long("IFRo", 0).Long("FVMC", 42); },
         {separator + "\nFunction VM calls:               42\n" + separator + "\n"}, {"Isosurface roots"}},
        {[](Message& m) { m.Long("PnmT", 20).Long("REli", 4); },
         {"Roots tested:                    20   eliminated:                    4\n"}, {}},
        {[](Message& m) { m.Long("MeIn", 4).Long("MeSa", 10); },
         {"Media Intervals:                  4   Media Samples:                10 (2.50)\n"}, {}},
        {[](Message& m) { m.Long("RflR", 3).Long("IReR", 1).Long("RfrT", 2).Long("TraR", 5).Long("IStO", 1); },
         {"Reflected Rays:                   3   Total Internal:                1\n"
          "Refracted Rays:                   2\n"
          "Transmitted Rays:                 5\n"
          "I-Stack overflows:                1\n"},
         {}},
        {[](Message& m) { m.Int("RGCt", 30).Int("RRCt", 10); },
         {separator + "\nRadiosity samples calculated:               30 (75.00 %)\n"
                      "Radiosity samples reused:                   10\n"},
         {}},
        {[](Message& m) { m.Long("PSho", 100).Long("PSto", 50).Long("GECn", 2); },
         {separator + "\nNumber of photons shot:             100\n"
                      "Surface photons stored:              50\n"
                      "Gather radius expanded:               2\n"},
         {"Media photons", "Global photons", "Priority queue"}},
        {[](Message& m) { m.Long("CTAl", 9).Long("CTFr", 8); },
         {"Total Alloc calls:                9         Free calls:              8\n"}, {}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        Message statistics("RSta");
        c.fill(statistics);
        EXPECT_EQ(statistics.Deliver(context_, "RSta"), 0);
        const std::string shown = output_->Only(5);
        for (const std::string& text : c.present) EXPECT_NE(shown.find(text), std::string::npos) << text << shown;
        for (const std::string& text : c.absent) EXPECT_EQ(shown.find(text), std::string::npos) << text << shown;
    }
}

}  // namespace
