// The render front end: the render request and its state machine, the
// console stream buffers with their stream files, and the help pages (data
// in Help_Pages).
#include "shell/renderfrontend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/unix.h"

namespace vyr_frontend {

namespace {

// Sends render requests as control messages and follows their progress through a state that
// changes on each request and again when the engine's answers arrive. The default front end adds
// text streams, each with a buffer that can write to stderr and to an optional file that the
// buffer owns. Its constructor opens the streams, OpenStreams can be called again once file names
// are set, and CloseStreams finishes the files and reports write errors. The help pages are plain
// tables printed through the banner stream. This constant caps how many characters of one piece of
// text a buffer passes on.
constexpr int Console_Line_Limit = 120;
constexpr int Text_File_Type = 14;
// Thrown for a request the current state does not allow.
constexpr int Wrong_State = 2;

// ---- Help pages. Each page is its heading and its lines; an empty line
// separates the groups of switches.

struct Help_Page {
    // Printed by PrintUsage with an empty line before and after it, so the text itself needs no
    // line breaks.
    const char* heading;
    const char* const* lines;  // ends with null
};

// Page 0, shown first when all pages are printed. The part numbers in its table are indexes into
// Help_Pages, so a page that is added or moved must be renumbered here too. The lines are printed
// through "%s", which means a per cent sign in them needs no doubling.
const char* const Usage_Lines[] = {
    "  Example: VYRLUX scene.ini +Iscene.vyr +Oscene.tga +FT +W320 +H200",
    "  Example: VYRLUX +Iscene.vyr +Oscene.tga +FT +W160 +H200 +V -D +X",
    "",
    "In the options below, n stands for a whole number and n.n for a number with",
    "a fraction (0.n for a fraction of the whole); what is shown in brackets [ ]",
    "may be left out.",
    "",
    "To see the options of one part only, give -? or -help followed directly by",
    "the number of the part (from the table below) as the only argument; -? or",
    "-help alone shows every part.",
    "",
    "E.g. use -?5 or -help5 to see the help screen about the tracing",
    "options.",
    "",
    "  Number  Part",
    "    1     Parsing Options",
    "    2     Output Options",
    "    3     Output Options - display related",
    "    4     Output Options - file related",
    "    5     Tracing Options",
    "    6     Animation Options",
    "    7     Redirecting Options",
    nullptr};

const char* const Parsing_Lines[] = {
    "  Iname   = input (scene) file name",
    "  HIname  = header include file name",
    "  Lpath   = library path prefix, searched for input files",
    "  MVn.n   = scene language version n.n",
    "  SU      = split bounded unions",
    "  UR      = remove unnecessary bounding objects",
    nullptr};

// The row and column switches take either a pixel number or a fraction, the same pair that the
// option record keeps as an integer edge and its fraction.
const char* const Output_Lines[] = {
    "  Hn      = image height of n pixels",
    "  Wn      = image width of n pixels",
    "",
    "  SRn     = start row n, or the fraction SR0.n of the height",
    "  ERn     = end row n, or the fraction ER0.n of the height",
    "  SCn     = start column n, or the fraction SC0.n of the width",
    "  ECn     = end column n, or the fraction EC0.n of the width",
    "",
    "  C       = continue an aborted render",
    "  P       = pause before exit",
    "  V       = verbose messages",
    "  WLn     = warning level n",
    "  X[n]    = early exit by key, tested every n pixels",
    nullptr};

const char* const Display_Lines[] = {
    "  D[xy]   = display, with display-mode letter x and palette letter y",
    "  SPn     = mosaic preview start grid size of n pixels",
    "  EPn     = mosaic preview end grid size of n pixels",
    "  UD      = draw vista rectangles",
    nullptr};

const char* const File_Lines[] = {
    "  B[n]    = output buffer, of n KB",
    "  F[xn]   = output file, with format letter x and n bits per colour:",
    "            FC    - Compressed Targa with 24 or 32 bpp",
    "            FN[n] - PNG with n bits per colour (5 to 16, default 8)",
    "            FP    - PPM",
    "            FS    - the system's own format (Targa)",
    "            FT    - Uncompressed Targa with 24 or 32 bpp",
    "  Oname   = output file name",
    "",
    "  HTx     = histogram, with type letter x:",
    "            HTC   - comma separated values (CSV)",
    "            HTN   - PNG grey scale",
    "            HTP   - PPM height field",
    "            HTS   - the system's own format (Targa)",
    "            HTT   - Uncompressed Targa height field",
    "            HTX   - no histogram output",
    "  HNname  = histogram file name",
    "  HSx.y   = histogram grid of x by y cells",
    nullptr};

const char* const Tracing_Lines[] = {
    "  MB[n]   = bounding, when there are more than n objects",
    "  Qn      = quality n, from 0 (rough) to 9 (full)",
    "",
    "  A[0.n]  = antialiasing, with threshold 0.n",
    "  AMn     = sampling method n: 1 non-adaptive, 2 adaptive",
    "  J[n.n]  = jitter, with amount n.n",
    "  Rn      = antialiasing depth (n by n rays)",
    "",
    "  UA      = alpha channel",
    "  UL      = light buffer",
    "  UV      = vista buffer",
    nullptr};

const char* const Animation_Lines[] = {
    "  Kn.n    = frame clock value n.n",
    "  KFIn    = initial frame number n",
    "  KFFn    = final frame number n",
    "  KIn.n   = initial clock value n.n",
    "  KFn.n   = final clock value n.n",
    "  SFn     = start subset at frame n, or at the fraction SF0.n of the sequence",
    "  EFn     = end subset at frame n, or at the fraction EF0.n of the sequence",
    "  KC      = cyclic animation clock",
    "",
    "  UF      = field rendering",
    "  UO      = odd lines in odd frames",
    nullptr};

const char* const Redirecting_Lines[] = {
    "  GIname  = write all options to the INI file name",
    "  Gx[name]= text stream x to the console, with a copy in the file name:",
    "            GA    - all text streams",
    "            GD    - debug stream",
    "            GF    - fatal stream",
    "            GR    - render stream",
    "            GS    - statistics stream",
    "            GW    - warning stream",
    nullptr};

// The order is part of the interface: the index is the number a user types after -? or -help.
// Tracing has to stay at index 5, as the usage text promises it for -?5.
const Help_Page Help_Pages[] = {
    {"Usage: VYRLUX [+/-]Option1 [+/-]Option2 ... (-h or -? for help)", Usage_Lines},
    {"Parsing options", Parsing_Lines},
    {"Output options", Output_Lines},
    {"Output options - display related", Display_Lines},
    {"Output options - file related", File_Lines},
    {"Tracing options", Tracing_Lines},
    {"Animation options", Animation_Lines},
    {"Redirecting options", Redirecting_Lines},
};
// Derived from the table, so a new page is included in the range check and in PrintAllUsage
// without a further change. With the eight entries above, valid pages are 0 to 7.
constexpr int Help_Page_Count = sizeof Help_Pages / sizeof Help_Pages[0];

}  // namespace

// ---- RenderFrontend

RenderFrontend::RenderFrontend(VYRMSContext* context, VYRMSAddress render_context_address)
    : MessageOutput(context), render_context_address_(render_context_address),
      output_context_(context), state_(IDLE) {
    // Both handlers are bound to this object and move state_ when the engine reports: "RRun" marks
    // the start and "REnd" the end. The start handler goes to the front of the handlers and the
    // end handler to the back. The bound handler objects are handed over here and are not deleted
    // by this class.
    typedef MemberHandlerOO<RenderFrontend> Bound;
    InstallFront(VYRMS_Code("Outp"), VYRMS_Code("RRun"),
                 new Bound(this, &RenderFrontend::OnRenderStarted), nullptr);
    InstallBack(VYRMS_Code("Outp"), VYRMS_Code("REnd"),
                new Bound(this, &RenderFrontend::OnRenderDone), nullptr);
}

RenderFrontend::~RenderFrontend() { state_ = DESTROYED; }

// Addresses the message to the render context and sends it without waiting for a reply. Sending
// also clears the message, so each request needs a freshly built one.
void RenderFrontend::Send_Control(VYRMS_Message& message) {
    message.SetDestination(render_context_address_);
    VYRMS_SendAndClear(output_context_, message, nullptr, VYRMS_MODE_NO_REPLY);
}

// Allowed only while idle; otherwise it throws before anything is sent. The caller's options are
// merged into a new message, so the object passed in stays unchanged.
void RenderFrontend::RequestRender(const VYRMS_Object& options) {
    if (state_ != IDLE) throw Wrong_State;
    VYRMS_Message options_message(VYRMS_Code("ROpt"), VYRMS_Code("Ctrl"), VYRMS_Code("ROpt"));
    options_message.Merge(options);
    VYRMS_Message render_all(VYRMS_Code("****"), VYRMS_Code("Ctrl"), VYRMS_Code("RAll"));
    // The options have to go out before "RAll", which starts the render with whatever options the
    // engine holds by then.
    Send_Control(options_message);
    Send_Control(render_all);
    // Set last, so an exception from building or sending a message leaves the front end idle and
    // the request can be repeated.
    state_ = START_REQUESTED;
}

void RenderFrontend::RequestStop() {
    // Relies on the order of the state values: those after IDLE stand for a request under way, and
    // IDLE and those before it leave nothing to stop. A state added to the enumeration has to be
    // placed with this in mind.
    if (state_ <= IDLE) throw Wrong_State;
    VYRMS_Message stop(VYRMS_Code("****"), VYRMS_Code("Ctrl"), VYRMS_Code("RSto"));
    Send_Control(stop);
    // Asking is not stopping: the front end is not idle again until OnRenderDone has run, and
    // RequestRender throws until then.
    state_ = STOP_REQUESTED;
}

void RenderFrontend::OnRenderStarted(VYRMS_Message&, VYRMS_Message&, int32_t) { state_ = RENDERING; }

// Brings the state back to IDLE, after which a new RequestRender is accepted.
void RenderFrontend::OnRenderDone(VYRMS_Message&, VYRMS_Message&, int32_t) { state_ = IDLE; }

// ---- DefaultStreamBuffer

DefaultRenderFrontend::DefaultStreamBuffer::DefaultStreamBuffer(vyr_base::OStream* file,
                                                                bool line_console, bool quiet)
    : TextStreamBuffer(8192, 80), file_(file), line_console_(line_console), quiet_(quiet) {}

// The buffer owns its file from construction on, and a null file is fine for delete. Code that
// passes a stream in must not delete it as well.
DefaultRenderFrontend::DefaultStreamBuffer::~DefaultStreamBuffer() { delete file_; }

// Separate from the destructor because a destructor cannot return a result; CloseStreams calls
// this first to learn whether the text really reached the file.
bool DefaultRenderFrontend::DefaultStreamBuffer::Finish_File() { return vyr_base::Finish_Output_Stream(file_); }

void DefaultRenderFrontend::DefaultStreamBuffer::OutputLine(const char* text, unsigned int length) {
    if (!line_console_ || quiet_) return;
    // The length is passed explicitly, so the text need not end in a zero. A line of 150
    // characters is cut to 120, and the newline is added afterwards in either case.
    std::fwrite(text, 1, std::min(length, static_cast<unsigned int>(Console_Line_Limit)), stderr);
    std::fputc('\n', stderr);
}

void DefaultRenderFrontend::DefaultStreamBuffer::OutputDirect(const char* text, unsigned int length) {
    // Limited once before both outputs, so console and file receive the same characters.
    length = std::min(length, static_cast<unsigned int>(Console_Line_Limit));
    if (!line_console_ && !quiet_) std::fwrite(text, 1, length, stderr);
    // The quiet flag silences only the console; a stream with a file is still recorded. Flushing
    // after each piece keeps the file current should the process end abruptly.
    if (file_) {
        file_->Write(text, length);
        file_->Flush();
    }
}

// ---- DefaultRenderFrontend

DefaultRenderFrontend::DefaultRenderFrontend(VYRMSContext* context,
                                             VYRMSAddress render_context_address)
    : RenderFrontend(context, render_context_address) {
    // Gives every stream a buffer at once, so messages sent before any option is read have
    // somewhere to go.
    OpenStreams(false);
}

DefaultRenderFrontend::~DefaultRenderFrontend() { CloseStreams(); }

// Rebuilds all buffers from the current stream file names. With append set, existing files are
// continued instead of started anew. A file that cannot be opened costs only the copy: its stream
// still gets a buffer.
void DefaultRenderFrontend::OpenStreams(bool append) {
    std::vector<std::string> refused;
    for (int i = 0; i < STREAM_COUNT; i++) {
        // The old buffer goes first, which closes its file before the same name may be opened
        // again below.
        delete streams_[i];
        streams_[i] = nullptr;
        vyr_base::OStream* file = nullptr;
        const std::string& name = stream_file_names_[i];
        if (!name.empty()) {
            // A name is refused either by this check or by a failed open; both leave file null and
            // end in the same warning. An empty name means no file was asked for and gives no
            // warning.
            if (UNIX_file_writable(name.c_str()))
                file = vyr_base::New_OStream(name.c_str(), Text_File_Type, append);
            if (!file) refused.push_back(name);
        }
        const bool all_text = i == ALL_STREAM;
        // The stream for all text is always quiet, so its buffer feeds only its file and does not
        // repeat on the console what other streams show. For example, a stream with
        // StreamOnConsole true gets false, false, and OutputDirect then writes to stderr.
        streams_[i] = new DefaultStreamBuffer(file, all_text, all_text || !StreamOnConsole(i));
    }
    // Reported once every stream exists, so that the warnings reach the
    // new warning stream and its file.
    for (const std::string& name : refused)
        Warning(0, append ? "Could not append stream to file %s." : "Could not write stream to file %s.",
                name.c_str());
}

void DefaultRenderFrontend::CloseStreams() {
    for (int i = 0; i < STREAM_COUNT; i++) {
        // The cast holds because OpenStreams puts nothing but DefaultStreamBuffer objects into
        // this array.
        auto* stream = static_cast<DefaultStreamBuffer*>(streams_[i]);
        if (stream && !stream->Finish_File()) {
            // Goes straight to stderr, since the warning stream may itself be closed already in
            // this loop. The name is used here before it is cleared below.
            std::fprintf(stderr, "Cannot write stream to file %s.\n", stream_file_names_[i].c_str());
            stream_file_failed_ = true;
        }
        delete streams_[i];
        streams_[i] = nullptr;
        // With the names gone, a later OpenStreams opens no files until new names are set.
        stream_file_names_[i].clear();
    }
}

void DefaultRenderFrontend::PrintBanner(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Cuts longer text to 1023 characters and always ends it with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument, not as a format, so a "50%" in it is printed as
    // it stands.
    Printf(BANNER_STREAM, "%s", text);
}

void DefaultRenderFrontend::FlushBanner() { Flush(BANNER_STREAM); }

// Page 0 is the general usage text. A number outside the table prints no page, but text already
// waiting in the banner stream is still flushed.
void DefaultRenderFrontend::PrintUsage(int page) {
    if (page >= 0 && page < Help_Page_Count) {
        Printf(BANNER_STREAM, "\n%s\n\n", Help_Pages[page].heading);
        for (const char* const* line = Help_Pages[page].lines; *line; line++)
            Printf(BANNER_STREAM, "%s\n", *line);
    }
    Flush(BANNER_STREAM);
}

// Flushes first so that earlier banner text is out before the pages begin; PrintUsage then flushes
// after each page.
void DefaultRenderFrontend::PrintAllUsage() {
    Flush(BANNER_STREAM);
    for (int page = 0; page < Help_Page_Count; page++) PrintUsage(page);
}

}  // namespace vyr_frontend
