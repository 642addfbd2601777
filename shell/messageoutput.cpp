// The front end's message output: one member handler per message the engine
// sends to the output context, each printing its layout on its stream.
#include "shell/messageoutput.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "shell/vyrlux.h"

namespace vyr_frontend {

namespace {

// Turns engine messages into the console and file text of a render. The constructor binds each
// message identifier to a member handler; a handler reads keyed values from its message through
// the small helpers below, formats them with Printf, and Print_Text passes the result to the
// chosen stream and to the all-stream. Optional values fall back to defaults, while a missing
// required value is thrown as an int holding the message-system code. The render-start handler
// stores the console flags and file names before it opens the streams, and the render-done handler
// closes them. The handlers share text_buffer_, so a text must be printed before the next one is
// read.
constexpr VYRMSType OUTPUT = VYRMS_Code("Outp");
constexpr int Banner_Text_Size = 1024;
constexpr int Format_Buffer_Size = 1024;  // at most 1023 formatted characters

const char Separator[] =
    "----------------------------------------------------------------------------\n";

// Deletes the copy a Get handed out, whatever it holds.
class Held_Attribute {
public:
    // Initialises the attribute before any Get can fill it, so the destructor can delete it even
    // when the Get failed or was never reached.
    Held_Attribute() { VYRMSAttr_New(&value_); }
    ~Held_Attribute() { VYRMSAttr_Delete(&value_); }
    // Copying is disabled because two holders of the same value would both delete it.
    Held_Attribute(const Held_Attribute&) = delete;
    Held_Attribute& operator=(const Held_Attribute&) = delete;
    // The overloaded operators let a holder stand in for a plain attribute in calls: &held is the
    // out parameter of a Get and *held is the value. As a result, &held gives a VYRMSAttr pointer
    // and not a pointer to the holder.
    VYRMSAttr* operator&() { return &value_; }
    VYRMSAttr& operator*() { return value_; }

private:
    VYRMSAttr value_;
};

// ---- Reading keys: a missing key gives the fallback

int32_t Int_Or(VYRMSObject& message, VYRMSType key, int32_t fallback) {
    int32_t value;
    // The local is read only after a successful call, so it needs no initial value. A failure of
    // any kind, not just a missing key, gives the fallback.
    return VYRMSObject_GetInt(&message, key, &value) == VYRMS_SUCCESS ? value : fallback;
}

float Float_Or(VYRMSObject& message, VYRMSType key, float fallback) {
    float value;
    return VYRMSObject_GetFloat(&message, key, &value) == VYRMS_SUCCESS ? value : fallback;
}

bool Bool_Or(VYRMSObject& message, VYRMSType key, bool fallback) {
    int32_t value;
    return VYRMSObject_GetBool(&message, key, &value) == VYRMS_SUCCESS ? value != 0 : fallback;
}

bool Has_Key(VYRMSObject& message, VYRMSType key) {
    return VYRMSObject_Exist(&message, key) == VYRMS_SUCCESS;
}

// A 64-bit counter as a floating-point number; 0 when missing.
double Counter(VYRMSObject& message, VYRMSType key) {
    int64_t value;
    // A double holds whole numbers exactly up to 2 to the power 53; larger counters are rounded.
    // In exchange, ratios and percentages need no further casts.
    return VYRMSObject_GetLong(&message, key, &value) == VYRMS_SUCCESS ? static_cast<double>(value)
                                                                       : 0.0;
}

// Counters come from whole numbers, so 0.5 separates 0 from 1 without an equality test on doubles.
// Negative values count as zero.
bool Nonzero(double counter) { return counter > 0.5; }

// Copies a CSTR of at most capacity bytes (its NUL included) into buffer,
// always terminated; the result is the message-system code (nothing is
// written on failure).
int32_t Read_Text(const VYRMSAttr& attribute, char* buffer, int32_t capacity) {
    int32_t size = capacity;
    const int32_t result = VYRMSAttr_Get(&attribute, VYRMS_TYPE_CSTR, buffer, &size);
    // The call replaces size with the length it reports. With a capacity of 40, a size of 5 puts
    // the NUL at index 5, while a size of 40 puts it at index 39, the last byte of the buffer.
    if (result == VYRMS_SUCCESS) buffer[size < capacity ? size : capacity - 1] = '\0';
    return result;
}

int32_t Read_Text(VYRMSObject& message, VYRMSType key, char* buffer, int32_t capacity) {
    // The holder must outlive the inner Read_Text, which copies the characters out; the attribute
    // is deleted on return, so callers keep only the buffer.
    Held_Attribute value;
    const int32_t result = VYRMSObject_Get(&message, key, &value);
    return result == VYRMS_SUCCESS ? Read_Text(*value, buffer, capacity) : result;
}

// A text of any length; empty when missing.
std::string String_Or_Empty(VYRMSObject& message, VYRMSType key) {
    int32_t length = 0;
    if (VYRMSObject_GetStringLength(&message, key, &length) != VYRMS_SUCCESS || length <= 0)
        return "";
    // One byte more than the reported length leaves room for the terminator: a length of 12
    // allocates 13 bytes and passes 13 as the capacity.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    if (Read_Text(message, key, text.data(), length + 1) != VYRMS_SUCCESS) return "";
    // The string is built from a C pointer, so it ends at the first NUL and carries no padding
    // from the vector.
    return text.data();
}

// Calls visit with each item of the list under key; the result is the code
// of fetching the list.
template <class Visit>
int32_t For_Each_Item(VYRMSObject& message, VYRMSType key, Visit visit) {
    Held_Attribute list;
    int32_t result = VYRMSObject_Get(&message, key, &list);
    if (result != VYRMS_SUCCESS) return result;
    int32_t count = 0;
    result = VYRMSAttrList_Count(&*list, &count);
    if (result != VYRMS_SUCCESS) return result;
    // List positions start at 1, so the last valid index is count itself. An item that cannot be
    // fetched is skipped and does not change the result.
    for (int32_t index = 1; index <= count; index++) {
        // Declared inside the loop so that each item is deleted before the next is fetched. A
        // visitor must copy what it wants to keep.
        Held_Attribute item;
        if (VYRMSAttrList_GetNth(&*list, index, &item) == VYRMS_SUCCESS) visit(*item);
    }
    return VYRMS_SUCCESS;
}

// The code of the first key of the list that is missing, or 0.
int32_t First_Missing(VYRMSObject& message, std::initializer_list<VYRMSType> keys) {
    for (VYRMSType key : keys) {
        Held_Attribute value;
        // Fetches the value where Has_Key would only test for it, because the caller needs the
        // failure code to throw. The fetched copy is dropped at once.
        const int32_t result = VYRMSObject_Get(&message, key, &value);
        if (result != VYRMS_SUCCESS) return result;
    }
    return VYRMS_SUCCESS;
}

// ---- Names shown in the summaries

const char* Output_Format_Name(int letter) {
    // Upper case only; the caller converts the letter first. 'J' has no case here because the
    // option summary handles JPEG in a branch of its own.
    switch (letter) {
        case 'C': return "RLE Targa";
        case 'N': return "PNG";
        case 'P': return "PPM";
        case 'S': return "(system format)";
        case 'T': return "Targa";
        default: return "(none)";
    }
}

const char* Histogram_Type_Name(int letter) {
    switch (std::toupper(letter)) {
        case 'C': return "CSV";
        case 'N': return "PNG";
        case 'P': return "PPM";
        case 'S': return "(system format)";
        case 'T': return "TGA";
        default: return "(none)";
    }
}

// The console option and the file of each stream's line of the redirection
// summary, in the order shown.
struct Redirection_Row {
    // Used directly as a Printf format, so each text must contain exactly one %s, which receives
    // the On/Off text.
    const char* text;
    VYRMSType console_key;
    int stream;
};

const Redirection_Row Redirection_Rows[] = {
    {"  All Streams to console.........%s", VYRMS_Code("ACon"), ALL_STREAM},
    {"  Debug Stream to console........%s", VYRMS_Code("DCon"), DEBUG_STREAM},
    {"  Fatal Stream to console........%s", VYRMS_Code("FCon"), FATAL_STREAM},
    {"  Render Stream to console.......%s", VYRMS_Code("RCon"), RENDER_STREAM},
    {"  Statistics Stream to console...%s", VYRMS_Code("SCon"), STATISTIC_STREAM},
    {"  Warning Stream to console......%s", VYRMS_Code("WCon"), WARNING_STREAM},
};

// The key of each stream's console flag and file name (streams 0 and 1 have
// neither of their own and never a file).
const VYRMSType Console_Keys[STREAM_COUNT] = {0, 0, VYRMS_Code("DCon"), VYRMS_Code("FCon"),
                                              VYRMS_Code("RCon"), VYRMS_Code("SCon"),
                                              VYRMS_Code("WCon"), 0};
// Both tables are indexed by stream number and must stay in the order of the stream constants. A
// zero key means that there is nothing to look up: the console flag then takes the general ACon
// value and the file name stays empty. The last entry has a file key but no console key for that
// reason.
const VYRMSType File_Name_Keys[STREAM_COUNT] = {0, 0, VYRMS_Code("DFNa"), VYRMS_Code("FFNa"),
                                                VYRMS_Code("RFNa"), VYRMS_Code("SFNa"),
                                                VYRMS_Code("WFNa"), VYRMS_Code("AFNa")};

}  // namespace

// ---- Construction

MessageOutput::MessageOutput(VYRMSContext* context)
    : VYRMS_MessageReceiver(context), console_flags_set_(false) {
    // Null marks a stream as not open. The print and flush methods test for it, so a message that
    // arrives before a stream is open is dropped without harm.
    for (int i = 0; i < STREAM_COUNT; i++) {
        streams_[i] = nullptr;
        console_flags_[i] = 0;
    }
    // Both buffers start as empty strings because they may be printed before a read has succeeded;
    // OnProgress, for one, can print status_text_ after a failed read.
    text_buffer_[0] = '\0';
    status_text_[0] = '\0';

    typedef MemberHandler<MessageOutput> Bound;
    struct Installation {
        VYRMSType message_class;
        VYRMSType identifier;
        Bound::Method method;
    };
    // To handle another message, add a row here with its class, its identifier and a method of the
    // shared handler signature. The banner message is the only one whose class is Misc.
    const Installation installations[] = {
        {VYRMS_Code("Misc"), VYRMS_Code("InIn"), &MessageOutput::OnInitInfo},
        {OUTPUT, VYRMS_Code("ROpt"), &MessageOutput::OnRenderOptions},
        {OUTPUT, VYRMS_Code("RRun"), &MessageOutput::OnRenderStarted},
        {OUTPUT, VYRMS_Code("FSta"), &MessageOutput::OnFrameStatistics},
        {OUTPUT, VYRMS_Code("PSta"), &MessageOutput::OnParseStatistics},
        {OUTPUT, VYRMS_Code("RSta"), &MessageOutput::OnRenderStatistics},
        {OUTPUT, VYRMS_Code("REnd"), &MessageOutput::OnRenderDone},
        {OUTPUT, VYRMS_Code("Prog"), &MessageOutput::OnProgress},
        {OUTPUT, VYRMS_Code("Warn"), &MessageOutput::OnWarning},
        {OUTPUT, VYRMS_Code("ErrW"), &MessageOutput::OnPossibleError},
        {OUTPUT, VYRMS_Code("ErrF"), &MessageOutput::OnFatalError},
        {OUTPUT, VYRMS_Code("Dbug"), &MessageOutput::OnDebug},
    };
    // Each row gets its own heap-allocated handler bound to this object, so the handlers must not
    // be called after the object is gone.
    for (const Installation& i : installations)
        InstallBack(i.message_class, i.identifier, nullptr, new Bound(this, i.method));
}

MessageOutput::~MessageOutput() {}

// ---- Printing

void MessageOutput::Print_Text(int stream, const char* text) {
    // The stream number indexes the array, so values outside 0 to STREAM_COUNT - 1 are ignored
    // before any access.
    if (stream < 0 || stream >= STREAM_COUNT) return;
    if (streams_[stream]) streams_[stream]->Print(text);
    // The all-stream receives a copy of everything sent elsewhere. The first test keeps text
    // addressed to the all-stream itself from being printed twice.
    if (stream != ALL_STREAM && streams_[ALL_STREAM]) streams_[ALL_STREAM]->Print(text);
}

void MessageOutput::Printf(int stream, const char* format, ...) {
    char text[Format_Buffer_Size];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output and still terminates it, so a long path or message loses its
    // tail, including a final newline in the format.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Print_Text(stream, text);
}

// Follows the routing of Print_Text: whatever a print reached, the matching flush reaches too.
void MessageOutput::Flush(int stream) {
    if (stream < 0 || stream >= STREAM_COUNT) return;
    if (streams_[stream]) streams_[stream]->Flush();
    if (stream != ALL_STREAM && streams_[ALL_STREAM]) streams_[ALL_STREAM]->Flush();
}

// Sends an excerpt request to the same pair of streams as Print_Text. The streams do the file
// reading; position and lines are handed on unchanged.
void MessageOutput::PrintFileContext(int stream, const char* file_name, long position, int lines) {
    if (stream < 0 || stream >= STREAM_COUNT) return;
    if (streams_[stream]) streams_[stream]->PrintFileContext(file_name, position, lines);
    if (stream != ALL_STREAM && streams_[ALL_STREAM])
        streams_[ALL_STREAM]->PrintFileContext(file_name, position, lines);
}

// Both results are four characters long and start with a dot, so they continue the dotted leader
// of a summary line and keep what follows aligned.
const char* MessageOutput::OnOffText(VYRMSObject& message, VYRMSType key, bool default_value) {
    return Bool_Or(message, key, default_value) ? ".On " : ".Off";
}

// Until OnRenderStarted has stored the flags, every valid stream below ALL_STREAM counts as shown
// on the console, so early output is not hidden. The all-stream and numbers out of range give
// false.
bool MessageOutput::StreamOnConsole(int stream) const {
    if (stream < 0 || stream >= ALL_STREAM) return false;
    return !console_flags_set_ || console_flags_[stream] != 0;
}

// Handlers call this before printing to another stream, so that pending status and debug text
// comes out ahead of the new text.
void MessageOutput::Flush_Status_And_Debug() {
    Flush(STATUS_STREAM);
    Flush(DEBUG_STREAM);
}

// Prints an optional location, then the required text. Without a File value both the line number
// and the excerpt are left out; without ETxt the code is thrown, after any location has been
// printed.
void MessageOutput::PrintMessageText(int stream, VYRMSObject& message) {
    if (Read_Text(message, VYRMS_Code("File"), text_buffer_, Text_Buffer_Size) == VYRMS_SUCCESS) {
        int32_t line;
        if (VYRMSObject_GetInt(&message, VYRMS_Code("Line"), &line) == VYRMS_SUCCESS &&
            text_buffer_[0] != '\0' && line > 0)
            Printf(stream, "File: %s  Line: %d\n", text_buffer_, line);
        int64_t position;
        // Only fatal errors show the surrounding source, and only when the message carries a file
        // position. This test is separate from the one for the line number, so either part can
        // appear alone.
        if (VYRMSObject_GetLong(&message, VYRMS_Code("FPos"), &position) == VYRMS_SUCCESS &&
            stream == FATAL_STREAM) {
            Printf(stream, "File Context (%d lines):\n", 5);
            PrintFileContext(stream, text_buffer_, static_cast<long>(position), -5);
            Printf(stream, "\n");
        }
    }
    // Overwrites the file name in text_buffer_, which is why the location must be finished before
    // this read.
    const int32_t result = Read_Text(message, VYRMS_Code("ETxt"), text_buffer_, Text_Buffer_Size);
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
    Printf(stream, "%s\n", text_buffer_);
}

// ---- Banner

void MessageOutput::OnInitInfo(VYRMSObject& message, VYRMSObject*, int32_t) {
    // The lambdas below reuse this one buffer for each item, so every text is printed before the
    // next is read.
    char* text = text_buffer_;
    for (VYRMSType key : {VYRMS_Code("Core"), VYRMS_Code("ETxt")})
        if (Read_Text(message, key, text, Banner_Text_Size) == VYRMS_SUCCESS)
            Printf(BANNER_STREAM, "%s\n", text);

    // Lays names out four to a row in 18-character columns. Six names give a row of four and a row
    // of two; the line after the loop ends the short row. With eight names column is back at 0, so
    // no blank line is added.
    auto print_names = [&](VYRMSType key) {
        int column = 0;
        For_Each_Item(message, key, [&](const VYRMSAttr& item) {
            // This returns from the visitor only: an unreadable name takes no column and the list
            // goes on.
            if (Read_Text(item, text, Banner_Text_Size) != VYRMS_SUCCESS) return;
            Printf(BANNER_STREAM, "  %-18s", text);
            if (++column == 4) {
                Printf(BANNER_STREAM, "\n");
                column = 0;
            }
        });
        if (column != 0) Printf(BANNER_STREAM, "\n");
    };
    Printf(BANNER_STREAM, "\nPrimary Vyr-Lux 3.5/3.6 Developers: (Alphabetically)\n");
    print_names(VYRMS_Code("Prim"));
    Printf(BANNER_STREAM, "\nContributing Authors: (Alphabetically)\n");
    print_names(VYRMS_Code("Cont"));
    Printf(BANNER_STREAM, "\nOther contributors are listed in the documentation.\n\n");

    // The heading waits for the first item, so an empty library list prints nothing at all.
    bool heading_printed = false;
    const int32_t result = For_Each_Item(message, VYRMS_Code("ILVe"), [&](const VYRMSAttr& item) {
        if (!heading_printed) Printf(BANNER_STREAM, "Support libraries used by Vyr-Lux:\n");
        heading_printed = true;
        if (Read_Text(item, text, Banner_Text_Size) == VYRMS_SUCCESS)
            Printf(BANNER_STREAM, "  %s\n", text);
    });
    // The library list is required, unlike the two name lists above, whose results are ignored.
    // The rest of the banner is already printed when this throws.
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
}

// ---- Option summary

void MessageOutput::OnRenderOptions(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush_Status_And_Debug();
    const int S = RENDER_STREAM;
    // The parameter accepts only literals of four characters plus the NUL, so shorter codes must
    // be padded, as in "Top " below.
    auto key = [](const char(&code)[5]) { return VYRMS_Code(code); };

    Printf(S, "Parsing Options\n");
    Printf(S, "  Input file: %s (compatible to version %1.2f)\n",
           String_Or_Empty(message, key("IFNa")).c_str(), Float_Or(message, key("Vers"), 0.0f));
    Printf(S, "  Remove bounds.......%s\n  Split unions........%s\n",
           OnOffText(message, key("RmBd"), false), OnOffText(message, key("SplU"), false));
    Printf(S, "  Library paths:\n");
    // The result is ignored: without any library paths the heading simply stands alone.
    For_Each_Item(message, key("LibP"), [&](const VYRMSAttr& item) {
        if (Read_Text(item, text_buffer_, Text_Buffer_Size) == VYRMS_SUCCESS)
            Printf(S, "    %s\n", text_buffer_);
    });

    Printf(S, "Output Options\n");
    // Top and Left are zero-based and become one-based by adding 1, while Bott and Righ are
    // printed as they are. Top 0 and Bott 480 therefore read as rows 1 to 480.
    Printf(S, "  Image resolution %d by %d (rows %d to %d, columns %d to %d).\n",
           Int_Or(message, key("Widt"), 0), Int_Or(message, key("Heig"), 0),
           Clamp_Double_To_Int(Float_Or(message, key("Top "), 0.0f) + 1),
           Clamp_Double_To_Int(Float_Or(message, key("Bott"), 0.0f)),
           Clamp_Double_To_Int(Float_Or(message, key("Left"), 0.0f) + 1),
           Clamp_Double_To_Int(Float_Or(message, key("Righ"), 0.0f)));

    if (Bool_Or(message, key("OToF"), false)) {
        // The mask keeps the value between 0 and 255, the range that toupper accepts besides EOF.
        const int letter = std::toupper(Int_Or(message, key("OFTy"), 0) & 0xFF);
        const bool alpha = Bool_Or(message, key("OAlp"), false);
        // JPEG is shown with 8 bits per colour whatever the message says. Three channels then give
        // 24 bpp, and four with alpha give 32.
        const int bits_per_colour = letter == 'J' ? 8 : Int_Or(message, key("BPCo"), 0);
        const int bits_per_pixel = bits_per_colour * (alpha ? 4 : 3);
        const char* alpha_text = alpha ? " with alpha" : "";
        const std::string path = String_Or_Empty(message, key("OPat"));
        const std::string name = String_Or_Empty(message, key("OFNa"));
        if (letter == 'J') {
            int quality = Int_Or(message, key("OFCo"), 0);
            // Values below 1 are shown as 0 and values above 99 as 100; 1 to 99 stay as they are.
            if (quality < 1) quality = 0;
            if (quality > 99) quality = 100;
            Printf(S, "  Output file: %s%s, %d bpp, quality %d%s%s %s\n", path.c_str(), name.c_str(),
                   bits_per_pixel, quality, "%", alpha_text, "JPEG");
        } else {
            Printf(S, "  Output file: %s%s, %d bpp%s %s\n", path.c_str(), name.c_str(),
                   bits_per_pixel, alpha_text, Output_Format_Name(letter));
        }
    }

    if (Bool_Or(message, key("Disp"), false))
        Printf(S, "  Graphic display......On  (gamma: %g)\n",
               static_cast<double>(Float_Or(message, key("DGam"), 0.0f)));
    else
        Printf(S, "  Graphic display......Off\n");

    const int preview_start = Int_Or(message, key("PStS"), 0);
    // A start size of 0 or 1 means no mosaic, since blocks of one pixel are the final image. A
    // missing key reads as 0 and also gives Off.
    if (preview_start >= 2)
        Printf(S, "  Mosaic preview.......On  (pixel sizes %d to %d)\n", preview_start,
               Int_Or(message, key("PEnS"), 0));
    else
        Printf(S, "  Mosaic preview.......Off\n");

    // The histogram needs both its flag and a file type; a flag without HFTy is reported as Off.
    if (Bool_Or(message, key("CHis"), false) && Has_Key(message, key("HFTy")))
        Printf(S, "  CPU usage histogram..On  (name: %s type: %s, grid: %dx%d)\n",
               String_Or_Empty(message, key("HFNa")).c_str(),
               Histogram_Type_Name(Int_Or(message, key("HFTy"), 0)),
               Int_Or(message, key("HGSX"), 0), Int_Or(message, key("HGSY"), 0));
    else
        Printf(S, "  CPU usage histogram..Off\n");

    Printf(S, "  Continued trace.....%s\n", OnOffText(message, key("ConT"), false));

    Printf(S, "Tracing Options\n");
    Printf(S, "  Quality: %2d\n", Int_Or(message, key("Qual"), 0));
    if (Bool_Or(message, key("Boun"), false))
        Printf(S, "  Bounding boxes.......On   Bounding threshold: %d\n",
               Int_Or(message, key("BdTh"), 0));
    else
        Printf(S, "  Bounding boxes.......Off\n");
    Printf(S, "  Light Buffer........%s\n", OnOffText(message, key("LBuf"), false));
    // Printed without a newline so that the Draw Vista Buffer setting can join the same row when
    // the buffer is on; the newline after it ends the row in both cases.
    Printf(S, "  Vista Buffer........%-3s", OnOffText(message, key("VBuf"), false));
    if (Bool_Or(message, key("VBuf"), false))
        Printf(S, "  Draw Vista Buffer...%s", OnOffText(message, key("DrVi"), false));
    Printf(S, "\n");
    if (Bool_Or(message, key("Anti"), false))
        Printf(S, "  Antialiasing.........On  (Method %d, Threshold %.3f, Depth %d, Jitter %.2f)\n",
               Int_Or(message, key("AASM"), 0),
               static_cast<double>(Float_Or(message, key("AATh"), 0.0f)),
               Int_Or(message, key("AADe"), 0),
               static_cast<double>(Float_Or(message, key("AAJA"), 0.0f)));
    else
        Printf(S, "  Antialiasing.........Off\n");

    // Missing frame numbers default to 1 and a missing clock to 0, so a message without these keys
    // is reported as a still image.
    const int initial_frame = Int_Or(message, key("IFrm"), 1);
    const int final_frame = Int_Or(message, key("FFrm"), 1);
    const float clock = Float_Or(message, key("Clck"), 0.0f);
    // All three must have their still-image values. A single frame with a clock of 0.5 is listed
    // under the animation options, and so is a range of frames 1 to 10 at clock 0.
    if (initial_frame == 1 && final_frame == 1 && clock == 0.0f) {
        Printf(S, "  Clock value: %8.3f  (Animation off)", static_cast<double>(clock));
        Printf(S, "\n");
        return;
    }
    Printf(S, "Animation Options\n");
    Printf(S, "  Initial Frame: %8d  Final Frame: %8d\n", initial_frame, final_frame);
    Printf(S, "  Initial Clock: %8.3f  Final Clock: %8.3f\n",
           static_cast<double>(Float_Or(message, key("IClk"), 0.0f)),
           static_cast<double>(Float_Or(message, key("FClk"), 0.0f)));
    Printf(S, "  Cyclic Animation....%s  Field render........%s  Odd lines/frames....%s",
           OnOffText(message, key("CylA"), false), OnOffText(message, key("FldR"), false),
           OnOffText(message, key("OddF"), false));
    Printf(S, "\n");
}

// ---- Render start: console flags, stream files, redirection summary

void MessageOutput::OnRenderStarted(VYRMSObject& message, VYRMSObject*, int32_t) {
    // Console output is on unless the message turns it off. This value also serves the streams
    // that have no console key of their own.
    const bool all = Bool_Or(message, VYRMS_Code("ACon"), true);
    for (int i = 0; i < STREAM_COUNT; i++)
        console_flags_[i] = Console_Keys[i] ? Bool_Or(message, Console_Keys[i], true) : all;
    // From here on StreamOnConsole answers from the stored flags and no longer says yes to every
    // stream.
    console_flags_set_ = true;

    // Every entry is assigned, so names left over from an earlier render cannot survive into this
    // one.
    for (int i = 0; i < STREAM_COUNT; i++)
        stream_file_names_[i] = File_Name_Keys[i] ? String_Or_Empty(message, File_Name_Keys[i]) : "";

    // Flags and file names must be in place before this call, and the summary must follow it so
    // that it also reaches the newly opened streams. ConT is the continued-trace option, off when
    // missing.
    OpenStreams(Bool_Or(message, VYRMS_Code("ConT"), false));
    Flush_Status_And_Debug();

    Printf(RENDER_STREAM, "Redirecting Options\n");
    for (const Redirection_Row& row : Redirection_Rows) {
        // The default of true matches the one used for the flags above, so the summary agrees with
        // them when a key is missing.
        Printf(RENDER_STREAM, row.text, OnOffText(message, row.console_key, true));
        const std::string& name = stream_file_names_[row.stream];
        if (!name.empty())
            Printf(RENDER_STREAM, "  and file %s\n", name.c_str());
        else
            Printf(RENDER_STREAM, "\n");
    }
}

// ---- Statistics and times

void MessageOutput::Print_Times(VYRMSObject& message, VYRMSType key, const char* heading) {
    Flush_Status_And_Debug();
    // The heading goes out before the times are fetched, so it appears even when the fetch then
    // fails and throws.
    Printf(STATISTIC_STREAM, "%s", heading);
    Held_Attribute times;
    int32_t result = VYRMSObject_Get(&message, key, &times);
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);

    const struct {
        const char* format;
        VYRMSType key;
    } lines[] = {
        {"  Parse Time:  %3d hours %2d minutes %2d seconds (%d seconds)\n", VYRMS_Code("ParT")},
        {"  Photon Time: %3d hours %2d minutes %2d seconds (%d seconds)\n", VYRMS_Code("PhoT")},
        {"  Render Time: %3d hours %2d minutes %2d seconds (%d seconds)\n", VYRMS_Code("TraT")},
        {"  Total Time:  %3d hours %2d minutes %2d seconds (%d seconds)\n", VYRMS_Code("TotT")},
    };
    // All four times are required. The first one missing ends the method by a throw, with the
    // earlier lines already printed.
    for (const auto& line : lines) {
        int32_t seconds;
        result = VYRMSObject_GetInt(&*times, line.key, &seconds);
        if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
        const int hours = seconds / 3600;
        // Minutes are the total minutes less those in full hours: 3725 seconds give 1 hour, 62 -
        // 60 = 2 minutes and 5 seconds, followed by the total of 3725.
        Printf(STATISTIC_STREAM, line.format, hours, seconds / 60 - hours * 60, seconds % 60, seconds);
    }
}

void MessageOutput::OnFrameStatistics(VYRMSObject& message, VYRMSObject*, int32_t) {
    Print_Times(message, VYRMS_Code("FTim"), "Frame Processing Times\n");
}

// Delays a failure of Print_Times until the streams are closed, then throws the same code again.
// Without the catch, a message lacking its times would leave the streams open after the render.
void MessageOutput::OnRenderDone(VYRMSObject& message, VYRMSObject*, int32_t) {
    int result = VYRMS_SUCCESS;
    try {
        Print_Times(message, VYRMS_Code("ATim"), "Total Scene Processing Times\n");
    } catch (int code) {
        result = code;
    }
    CloseStreams();
    if (result != VYRMS_SUCCESS) throw result;
}

void MessageOutput::OnParseStatistics(VYRMSObject& message, VYRMSObject*, int32_t) {
    const VYRMSType finite = VYRMS_Code("FiOb"), infinite = VYRMS_Code("InOb"),
                    lights = VYRMS_Code("LiSo");
    // All three counts are checked before anything is printed, so a message that lacks one
    // produces no half-finished table.
    const int32_t missing = First_Missing(message, {finite, infinite, lights});
    if (missing != VYRMS_SUCCESS) throw static_cast<int>(missing);
    Flush_Status_And_Debug();
    const int32_t counts[3] = {Int_Or(message, finite, 0), Int_Or(message, infinite, 0),
                               Int_Or(message, lights, 0)};
    const int S = STATISTIC_STREAM;
    Printf(S, "Scene Statistics\n");
    Printf(S, "  Finite objects:   %10d\n", counts[0]);
    Printf(S, "  Infinite objects: %10d\n", counts[1]);
    Printf(S, "  Light sources:    %10d\n", counts[2]);
    Printf(S, "  Total:            %10d\n", counts[0] + counts[1] + counts[2]);
}

// Prints a fixed skeleton of resolution, pixels, rays, intersections, noise calls and allocations.
// The other groups appear only when their leading counter is above zero, so features the scene did
// not use take no space. Missing counters read as 0 and nothing here throws for them.
void MessageOutput::OnRenderStatistics(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush_Status_And_Debug();
    const int S = STATISTIC_STREAM;
    auto count = [&](const char(&code)[5]) { return Counter(message, VYRMS_Code(code)); };
    // Prints the line when its counter is nonzero.
    auto counter_line = [&](const char* format, const char(&code)[5]) {
        const double value = count(code);
        if (Nonzero(value)) Printf(S, format, value);
    };

    const int width = Int_Or(message, VYRMS_Code("Widt"), 0);
    const int height = Int_Or(message, VYRMS_Code("Heig"), 0);
    const double pixels = count("Pixe");
    // Fewer pixels than the full image means a partial render: 800 x 600 is 480000, so 240000
    // pixels select the partial heading. Multiplying as doubles avoids integer overflow for large
    // images.
    if (static_cast<double>(width) * height > pixels)
        Printf(S, "Render Statistics (Partial Image Rendered)\n");
    else
        Printf(S, "Render Statistics\n");
    Printf(S, "Image Resolution %d x %d\n", width, height);
    Printf(S, "%s", Separator);

    const double samples = count("PixS");
    // Guards the division: with no pixels the ratio is shown as a dash. For 480000 pixels and
    // 960000 samples it is 2.00.
    if (Nonzero(pixels))
        Printf(S, "Pixels:  %15.0f   Samples: %15.0f   Smpls/Pxl: %.2f\n", pixels, samples,
               samples / pixels);
    else
        Printf(S, "Pixels:  %15.0f   Samples: %15.0f   Smpls/Pxl: -\n", pixels, samples);
    Printf(S, "Rays:    %15.0f   Saved:   %15.0f   Max Level: %d/%d\n", count("Rays"),
           count("RSav"), Int_Or(message, VYRMS_Code("TLev"), 0),
           Int_Or(message, VYRMS_Code("MaxL"), 0));
    Printf(S, "%s", Separator);
    Printf(S, "Ray->Shape Intersection          Tests       Succeeded  Percentage\n");
    Printf(S, "%s", Separator);

    // Each item is itself an object with its own counters, so the helpers read it like a message.
    // Without the list the table stays empty under its heading.
    For_Each_Item(message, VYRMS_Code("OISt"), [&](VYRMSAttr& row) {
        const double tests = Counter(row, VYRMS_Code("ITst"));
        // Skips shapes that were never tested, which also keeps the percentage from dividing by
        // zero. With 200 tests and 50 successes it is 25.00.
        if (!Nonzero(tests)) return;
        const double successes = Counter(row, VYRMS_Code("ISuc"));
        // Starts empty so that a row whose name cannot be read still prints its numbers.
        char name[40] = "";
        Read_Text(row, VYRMS_Code("ONam"), name, sizeof name);
        Printf(S, "%-22s  %14.0f  %14.0f  %8.2f\n", name, tests, successes,
               100.0 * successes / tests);
    });

    // The separator is printed here only if at least one of the two lines will follow it.
    if (Nonzero(count("IFRo")) || Nonzero(count("FVMC"))) {
        Printf(S, "%s", Separator);
        counter_line("Isosurface roots:   %15.0f\n", "IFRo");
        counter_line("Function VM calls:  %15.0f\n", "FVMC");
    }
    Printf(S, "%s", Separator);

    if (Nonzero(count("PnmT")))
        Printf(S, "Roots tested:       %15.0f   eliminated:      %15.0f\n", count("PnmT"),
               count("REli"));
    Printf(S, "Calls to Noise:     %15.0f   Calls to DNoise: %15.0f\n", count("CTNo"),
           count("CTDN"));
    Printf(S, "%s", Separator);

    const double intervals = count("MeIn");
    // The same test decides whether the line appears and protects the samples-per-interval
    // division: 200 intervals with 900 samples show 4.50.
    if (Nonzero(intervals))
        Printf(S, "Media Intervals:    %15.0f   Media Samples:   %15.0f (%4.2f)\n", intervals,
               count("MeSa"), count("MeSa") / intervals);
    if (Nonzero(count("ShdT")))
        Printf(S, "Shadow Ray Tests:   %15.0f   Succeeded:       %15.0f\n", count("ShdT"),
               count("ShdS"));
    if (Nonzero(count("RflR"))) {
        if (count("IReR") > 0)
            Printf(S, "Reflected Rays:     %15.0f   Total Internal:  %15.0f\n", count("RflR"),
                   count("IReR"));
        else
            Printf(S, "Reflected Rays:     %15.0f\n", count("RflR"));
    }
    counter_line("Refracted Rays:     %15.0f\n", "RfrT");
    counter_line("Transmitted Rays:   %15.0f\n", "TraR");
    counter_line("I-Stack overflows:  %15.0f\n", "IStO");

    const int computed = Int_Or(message, VYRMS_Code("RGCt"), 0);
    // Reuse is reported only if samples were computed, which also keeps the divisor above zero.
    // With 300 computed and 100 reused, the share is 75.00 %. The cast makes the sum a double, so
    // two large counts cannot overflow an int.
    if (computed > 0) {
        const int reused = Int_Or(message, VYRMS_Code("RRCt"), 0);
        Printf(S, "%s", Separator);
        Printf(S, "Radiosity samples calculated:  %15d (%.2f %%)\n", computed,
               100.0 * computed / (static_cast<double>(computed) + reused));
        Printf(S, "Radiosity samples reused:      %15d\n", reused);
    }

    // The shot count opens the whole photon group; without it the stored and gathered counters are
    // not shown even if present.
    if (Nonzero(count("PSho"))) {
        Printf(S, "%s", Separator);
        Printf(S, "Number of photons shot: %15.0f\n", count("PSho"));
        counter_line("Surface photons stored: %15.0f\n", "PSto");
        counter_line("Media photons stored:   %15.0f\n", "MPSt");
        counter_line("Global photons stored:  %15.0f\n", "GPSt");
        counter_line("Priority queue insert:  %15.0f\n", "PPQI");
        counter_line("Priority queue remove:  %15.0f\n", "PPQR");
        counter_line("Gather function called: %15.0f\n", "GPCn");
        counter_line("Gather radius expanded: %15.0f\n", "GECn");
    }

    Printf(S, "%s", Separator);
    Printf(S, "Smallest Alloc:     %15.0f bytes\n", count("MinA"));
    Printf(S, "Largest  Alloc:     %15.0f bytes\n", count("MaxA"));
    if (Nonzero(count("CTAl")))
        Printf(S, "Total Alloc calls:  %15.0f         Free calls:%15.0f\n", count("CTAl"),
               count("CTFr"));
    counter_line("Peak memory used:   %15.0f bytes\n", "PMUs");
}

// ---- Progress

void MessageOutput::OnProgress(VYRMSObject& message, VYRMSObject*, int32_t) {
    // The rewrite flag and the elapsed seconds are both required and are checked before any
    // output, so a bad message leaves the status line as it was.
    int32_t rewrite, seconds;
    int32_t result = VYRMSObject_GetBool(&message, VYRMS_Code("ProS"), &rewrite);
    if (result == VYRMS_SUCCESS) result = VYRMSObject_GetInt(&message, VYRMS_Code("TotT"), &seconds);
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
    Flush(DEBUG_STREAM);

    // Reads into a member and not a local, because the text must last between messages: a rewrite
    // without a new text repeats the previous one beside the new time.
    const int32_t text_result = Read_Text(message, VYRMS_Code("ETxt"), status_text_, Status_Text_Size);
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 - hours * 60;
    const int S = STATUS_STREAM;
    // A rewrite starts with a carriage return and draws over the current line; otherwise a newline
    // starts a fresh one. 3725 seconds are shown as 1:02:05.
    if (rewrite)
        Printf(S, "\r%3d:%02d:%02d %s", hours, minutes, seconds % 60, status_text_);
    else if (text_result == VYRMS_SUCCESS)
        Printf(S, "\n%3d:%02d:%02d %s", hours, minutes, seconds % 60, status_text_);

    auto has = [&](const char(&code)[5]) { return Has_Key(message, VYRMS_Code(code)); };
    auto get = [&](const char(&code)[5]) { return Int_Or(message, VYRMS_Code(code), 0); };
    int64_t tokens = 0;
    // The kinds of progress exclude each other and the first match wins: frames, then tokens, then
    // lines, then photons. A message with FCnt but no AbsF adds nothing and does not fall through
    // to the others.
    if (has("FCnt")) {
        if (has("AbsF")) Printf(S, " %d of %d", get("AbsF"), get("FCnt"));
    } else if (VYRMSObject_GetLong(&message, VYRMS_Code("CurT"), &tokens) == VYRMS_SUCCESS &&
               tokens > 0) {
        // Integer division drops the remainder: 12500 tokens show as 12K, and fewer than 1000 as
        // 0K.
        Printf(S, " %ldK tokens", static_cast<long>(tokens / 1000));
    } else if (has("CurL")) {
        if (has("LCnt")) Printf(S, " line %d of %d", get("CurL"), get("LCnt"));
        if (has("MPSi")) Printf(S, " at %dx%d", get("MPSi"), get("MPSi"));
        if (has("SSCn")) Printf(S, ", %d supersamples", get("SSCn"));
        if (has("RGCt")) Printf(S, ", %d rad. samples", get("RGCt"));
    } else if (has("TPCn")) {
        // With a current count the pair is shown as progress towards a total; without one TPCn is
        // shown as the photon count with its sampling grid.
        if (has("CPCn")) {
            Printf(S, " %d of %d", get("CPCn"), get("TPCn"));
        } else {
            Printf(S, " Photons %d", get("TPCn"));
            Printf(S, " (sampling %dx%d)", get("PXSa"), get("PYSa"));
        }
    }

    // A message that starts a new line must bring a text; a rewrite may omit it. The throw comes
    // last, so the progress figures are still printed.
    if (!rewrite && text_result != VYRMS_SUCCESS) throw static_cast<int>(text_result);
}

// ---- Reports

void MessageOutput::OnWarning(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush_Status_And_Debug();
    PrintMessageText(WARNING_STREAM, message);
}

// Shares the warning stream and layout with OnWarning; only the message identifier tells the two
// apart.
void MessageOutput::OnPossibleError(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush_Status_And_Debug();
    PrintMessageText(WARNING_STREAM, message);
}

// Passing FATAL_STREAM is what turns on the source excerpt in PrintMessageText.
void MessageOutput::OnFatalError(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush_Status_And_Debug();
    PrintMessageText(FATAL_STREAM, message);
}

// Flushes only the status stream, since the text goes to the debug stream itself and keeps its
// order there. It prints the bare text with no file location, and a missing text is thrown.
void MessageOutput::OnDebug(VYRMSObject& message, VYRMSObject*, int32_t) {
    Flush(STATUS_STREAM);
    const int32_t result = Read_Text(message, VYRMS_Code("ETxt"), text_buffer_, Text_Buffer_Size);
    if (result != VYRMS_SUCCESS) throw static_cast<int>(result);
    Printf(DEBUG_STREAM, "%s\n", text_buffer_);
}

}  // namespace vyr_frontend
