// The engine's status messages: each is a new object whose class is the
// message identifier (start-up information, render started and render done
// use "****"), filled with its keys and sent to the output context.
#include "shell/vyrmsend.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "geometry/bbox.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/file_locate.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

#ifndef VYR_BUILD_DESCRIPTION
// A build may define its own text here. Send_InitInfo prints it directly behind the version number
// without a separator, so the text has to bring its own leading space.
#define VYR_BUILD_DESCRIPTION ""
#endif

// Elapsed seconds, on the scale of Seconds_Since_Start, at which Send_ProgressUpdate last let an
// update through. Send_Progress sets it back to 0. It is not a clock time, so it loses its meaning
// when Start_Time changes.
double Last_Progress_Time;

namespace {

constexpr VYRMSType ANY_CLASS = VYRMS_Code("****");
// The message class of the status messages sent here, except the start-up information, which goes
// out under "Misc".
constexpr VYRMSType OUTPUT = VYRMS_Code("Outp");

const char* const Primary_Developers[] = {"The Vyr-Lux developers"};
const char* const Contributors[] = {"The Vyr-Lux contributors"};

const char Notice_Text[] =
    "Vyr-Lux is a ray tracer for the GP2X handheld and Linux, driven by its own\n"
    "scene description language. This build is not an official release; report\n"
    "problems with it to whoever made it, not to the Vyr-Lux developers.";

// Builds the string in a local attribute and moves it into the list. The size includes the NUL, so
// "abc" is stored as 4 bytes. The text must not be null, because strlen reads it before anything
// is checked.
int Append_String(VYRMSAttrList* list, const char* text) {
    VYRMSAttr item;
    VYRMSAttr_New(&item);
    int result = VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(std::strlen(text) + 1));
    if (result == 0) result = VYRMSAttrList_Append(list, &item);
    // After a successful append the list owns the value, so the local attribute is freed on
    // failure alone.
    if (result != 0) VYRMSAttr_Delete(&item);
    return result;
}

// Stores a list of strings under the key; the list is consumed.
int Set_String_List(VYRMSObject* object, VYRMSType key, const char* const* texts, int count) {
    VYRMSAttrList list;
    VYRMSAttrList_New(&list);
    int result = 0;
    // Stops at the first string that fails. The partly filled list is then deleted below and
    // nothing is stored in the object.
    for (int i = 0; i < count && result == 0; i++) result = Append_String(&list, texts[i]);
    if (result == 0) result = VYRMSObject_Set(object, &list, key);
    if (result != 0) VYRMSAttrList_Delete(&list);
    return result;
}

// Puts a nested object with three phase times and their total, in whole seconds, under the key of
// the parent. The total is passed in rather than added up here, because the callers round it
// differently.
int Build_Time_Object(VYRMSObject* parent, VYRMSType key, int parse, int photon, int render, int total) {
    VYRMSObject time;
    int result = VYRMSObject_New(&time, VYRMS_Code("RTim"));
    if (result == 0) result = VYRMSObject_SetInt(&time, VYRMS_Code("ParT"), parse);
    if (result == 0) result = VYRMSObject_SetInt(&time, VYRMS_Code("PhoT"), photon);
    if (result == 0) result = VYRMSObject_SetInt(&time, VYRMS_Code("TraT"), render);
    if (result == 0) result = VYRMSObject_SetInt(&time, VYRMS_Code("TotT"), total);
    if (result == 0) result = VYRMSObject_Set(parent, &time, key);
    // Once set, the time object belongs to the parent, so it is deleted here only when a step
    // failed.
    if (result != 0) VYRMSObject_Delete(&time);
    return result;
}

// Turns one table row into an object and moves it to the end of the list. The row holds indices,
// not counts: stat_test_id and stat_suc_id select the two values from the counters passed in.
int Build_Intersection_Row(VYRMSAttrList* list, const Intersection_Stats_Info& row,
                           const Render_Statistics counters) {
    VYRMSObject entry;
    int result = VYRMSObject_New(&entry, VYRMS_Code("OISt"));
    if (result == 0) result = VYRMSObject_SetString(&entry, VYRMS_Code("ONam"), row.name);
    if (result == 0) result = VYRMSObject_SetInt(&entry, VYRMS_Code("OIde"), row.id);
    if (result == 0) result = Set_Counter_Long(&entry, VYRMS_Code("ITst"), counters[row.stat_test_id]);
    if (result == 0) result = Set_Counter_Long(&entry, VYRMS_Code("ISuc"), counters[row.stat_suc_id]);
    if (result == 0) result = VYRMSAttrList_Append(list, &entry);
    if (result != 0) VYRMSObject_Delete(&entry);
    return result;
}

// Seconds since Start_Time, recording End_Time. The options clear
// Start_Time, so until the first phase is timed nothing has elapsed (not the
// whole age of the system clock).
double Seconds_Since_Start() {
    End_Time = Current_Time_Seconds();
    return Start_Time > 0.0 ? End_Time - Start_Time : 0.0;
}

// Cuts off the fraction, so 59.9 seconds are reported as 59.
int Elapsed_Seconds() { return static_cast<int>(Seconds_Since_Start()); }

// Adds the elapsed time and then the keys that belong to the kind of progress. Send_Progress and
// Send_ProgressUpdate both use it, so a phase reports the same keys in either message. A kind
// without a case gets the elapsed time alone.
int Build_Progress_Extras(VYRMSObject* object, int kind) {
    const Render_Options& o = Current_Options;
    int result = VYRMSObject_SetInt(object, VYRMS_Code("TotT"), Elapsed_Seconds());
    // The cases below may assign result without testing it first, which is right only because it
    // is known to be 0 from here on.
    if (result != 0) return result;
    switch (kind) {
        case PROGRESS_BUILDING_PHOTON_MAPS:
            // The same code names the statistic to ask for and the key to store it under, so a
            // code added here must be known to Get_Photon_Statistic.
            for (VYRMSType key : {VYRMS_Code("TPCn"), VYRMS_Code("OPCn"), VYRMS_Code("MPCn"),
                                  VYRMS_Code("PXSa"), VYRMS_Code("PYSa")})
                if (result == 0) result = VYRMSObject_SetInt(object, key, Get_Photon_Statistic(key));
            break;
        case PROGRESS_SORTING_PHOTONS:
            for (VYRMSType key : {VYRMS_Code("CPCn"), VYRMS_Code("TPCn")})
                if (result == 0) result = VYRMSObject_SetInt(object, key, Get_Photon_Statistic(key));
            break;
        // Frames are counted from 1 within the range. With initial frame 5, current frame 7 and
        // final frame 10, CurF is 3 and FCnt is 6, while AbsF keeps the real number 7.
        case PROGRESS_PROCESSING_FRAME:
            // Frame differences in 64 bits: the options (a peer's too) may
            // hold any frame numbers.
            result = VYRMSObject_SetInt(object, VYRMS_Code("CurF"),
                                        Clamp_To_Int(static_cast<long long>(o.Current_Frame) - o.Initial_Frame + 1));
            if (result == 0)
                result = VYRMSObject_SetInt(object, VYRMS_Code("FCnt"),
                                            Clamp_To_Int(static_cast<long long>(o.Final_Frame) - o.Initial_Frame + 1));
            if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("AbsF"), o.Current_Frame);
            if (result == 0) result = VYRMSObject_SetFloat(object, VYRMS_Code("FirC"), static_cast<float>(o.Initial_Clock));
            if (result == 0) result = VYRMSObject_SetFloat(object, VYRMS_Code("CurC"), static_cast<float>(o.Clock));
            if (result == 0) result = VYRMSObject_SetFloat(object, VYRMS_Code("LasC"), static_cast<float>(o.Final_Clock));
            break;
        case PROGRESS_PARSING:
            result = VYRMSObject_SetLong(object, VYRMS_Code("CurT"), Total_Token_Count);
            break;
        // Rows are counted relative to the area being rendered. With Start_Row 100, End_Row 200
        // and Render_Row 149, CurL is 50, LCnt is 100 and AbsL is 149.
        case PROGRESS_RENDERING:
            // Row differences in 64 bits: a peer's area may hold any rows.
            result = VYRMSObject_SetInt(object, VYRMS_Code("CurL"),
                                        Clamp_To_Int(static_cast<long long>(Render_Row) - o.Start_Row + 1));
            if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("AbsL"), Render_Row);
            if (result == 0)
                result = VYRMSObject_SetInt(object, VYRMS_Code("LCnt"),
                                            Clamp_To_Int(static_cast<long long>(o.End_Row) - o.Start_Row));
            // The branches below assign result afresh, which would hide an error from the row keys
            // if the case did not end here.
            if (result != 0) break;
            // Phases 0 and 1 report sample counts, and those only for the features switched on.
            // From phase 2 on, the phase number itself is sent as MPSi instead.
            if (Progress_Phase < 2) {
                if (o.Option_Flags & ANTIALIAS)
                    result = VYRMSObject_SetInt(object, VYRMS_Code("SSCn"), Refined_Pixel_Count);
                // This is the count for the current frame: 1500 samples computed with 1200 at the
                // frame's start give 300. Build_Statistics_Object sends the same key without
                // subtracting the start value.
                if (result == 0 && o.Radiosity_Settings.Enabled)
                    result = VYRMSObject_SetInt(object, VYRMS_Code("RGCt"),
                                                Radiosity_Samples_Computed - Radiosity_Samples_At_Frame_Start);
            } else {
                result = VYRMSObject_SetInt(object, VYRMS_Code("MPSi"), Progress_Phase);
            }
            break;
        default:
            break;
    }
    return result;
}

int Build_Statistics_Object(VYRMSObject* object, Render_Statistics counters) {
    // Pairs a message key with the index of its counter, so that a plain counter can be added to
    // the message by adding a table line.
    struct Counter_Key {
        VYRMSType key;
        int index;
    };
    static const Counter_Key first_counters[] = {
        {VYRMS_Code("Pixe"), STAT_PIXELS}, {VYRMS_Code("PixS"), STAT_SAMPLES}, {VYRMS_Code("Rays"), STAT_RAYS}, {VYRMS_Code("RSav"), STAT_RAYS_SAVED}};
    static const Counter_Key middle_counters[] = {
        {VYRMS_Code("ShdT"), STAT_SHADOW_RAY_TESTS}, {VYRMS_Code("ShdS"), STAT_SHADOW_RAYS_SUCCEEDED},
        {VYRMS_Code("IFRo"), STAT_ISOSURFACE_ROOTS}, {VYRMS_Code("FVMC"), STAT_FUNCTION_VM_CALLS},
        {VYRMS_Code("FVMI"), STAT_FUNCTION_VM_INSTRUCTIONS}, {VYRMS_Code("PnmT"), STAT_POLYNOMIALS_SOLVED},
        {VYRMS_Code("REli"), STAT_ROOTS_ELIMINATED}, {VYRMS_Code("CTNo"), STAT_CALLS_TO_NOISE},
        {VYRMS_Code("CTDN"), STAT_CALLS_TO_DNOISE}, {VYRMS_Code("MeSa"), STAT_MEDIA_SAMPLES},
        {VYRMS_Code("MeIn"), STAT_MEDIA_INTERVALS}, {VYRMS_Code("RflR"), STAT_REFLECTED_RAYS},
        {VYRMS_Code("IReR"), STAT_INTERNAL_REFLECTIONS}, {VYRMS_Code("RfrT"), STAT_REFRACTED_RAYS},
        {VYRMS_Code("TraR"), STAT_TRANSMITTED_RAYS}, {VYRMS_Code("IStO"), STAT_ISTACK_OVERFLOWS}};
    static const Counter_Key photon_counters[] = {
        {VYRMS_Code("PSho"), STAT_PHOTONS_SHOT}, {VYRMS_Code("PSto"), STAT_SURFACE_PHOTONS_STORED},
        {VYRMS_Code("GPSt"), STAT_GLOBAL_PHOTONS_STORED}, {VYRMS_Code("MPSt"), STAT_MEDIA_PHOTONS_STORED},
        {VYRMS_Code("PPQI"), STAT_PHOTON_PQ_INSERTS}, {VYRMS_Code("PPQR"), STAT_PHOTON_PQ_REMOVES},
        {VYRMS_Code("GPCn"), STAT_GATHER_CALLS}, {VYRMS_Code("GECn"), STAT_GATHER_EXPANSIONS}};
    int result = VYRMSObject_SetInt(object, VYRMS_Code("Heig"), Parsed_Scene.Screen_Height);
    if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("Widt"), Parsed_Scene.Screen_Width);
    for (const Counter_Key& c : first_counters)
        if (result == 0) result = Set_Counter_Long(object, c.key, counters[c.index]);
    if (result == 0) {
        // One entry per line of the intersection table, whose end is marked by a null name. The
        // finished list moves into the object under OISt, the code that also serves as the class
        // of its entries.
        VYRMSAttrList rows;
        VYRMSAttrList_New(&rows);
        for (int i = 0; Intersection_Statistics_Table[i].name && result == 0; i++)
            result = Build_Intersection_Row(&rows, Intersection_Statistics_Table[i], counters);
        if (result == 0) result = VYRMSObject_Set(object, &rows, VYRMS_Code("OISt"));
        if (result != 0) VYRMSAttrList_Delete(&rows);
    }
    for (const Counter_Key& c : middle_counters)
        if (result == 0) result = Set_Counter_Long(object, c.key, counters[c.index]);
    if (result == 0) {
        // The memory figures are not counted during rendering like the others. They are asked for
        // at this moment and stored in the counters first, so they describe the time of sending
        // whichever set of counters was passed.
        counters[STAT_SMALLEST_ALLOC] = mem_usage_smallest();
        counters[STAT_LARGEST_ALLOC] = mem_usage_largest();
        result = Set_Counter_Long(object, VYRMS_Code("MinA"), counters[STAT_SMALLEST_ALLOC]);
        if (result == 0) result = Set_Counter_Long(object, VYRMS_Code("MaxA"), counters[STAT_LARGEST_ALLOC]);
        counters[STAT_PEAK_MEMORY] = mem_usage_peak();
        if (result == 0) result = Set_Counter_Long(object, VYRMS_Code("PMUs"), counters[STAT_PEAK_MEMORY]);
    }
    if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("TLev"), Deepest_Trace_Level);
    if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("MaxL"), Max_Trace_Level);
    if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("RGCt"), Radiosity_Samples_Computed);
    if (result == 0) result = VYRMSObject_SetInt(object, VYRMS_Code("RRCt"), Radiosity_Samples_Reused);
    for (const Counter_Key& c : photon_counters)
        if (result == 0) result = Set_Counter_Long(object, c.key, counters[c.index]);
    return 0;
}

// Makes a new message object of the class and sends it after fill has run;
// returns fill's first error or the sending result.
template <class Fill>
int Send_New_Message(VYRMSType object_class, VYRMSType identifier, Fill fill) {
    VYRMSObject message;
    int result = VYRMSObject_New(&message, object_class);
    if (result != 0) return result;
    // Until the sending call below, the message belongs to this function. An error from fill
    // therefore has to delete it here, along with the keys already set.
    result = fill(&message);
    if (result != 0) {
        VYRMSObject_Delete(&message);
        return result;
    }
    return Send_Output_Message(&message, OUTPUT, identifier);
}

}  // namespace

// Addresses the message to the output context and sends it without asking for a reply. It consumes
// the message whether or not it succeeds, so a caller must not delete or reuse it afterwards.
int Send_Output_Message(VYRMSObject* message, VYRMSType message_class, VYRMSType identifier) {
    int result = VYRMSMessage_SetClass(message, message_class);
    if (result == 0) result = VYRMSMessage_SetIdentifier(message, identifier);
    if (result == 0) result = VYRMSMessage_SetDestination(message, Get_Output_Context_Address());
    if (result == 0) result = VYRMS_Send_Message(Render_Context, message, nullptr, VYRMS_MODE_NO_REPLY);
    // Also reached when one of the setters failed and the message was not sent. In that case the
    // keys are still in it and are freed here.
    VYRMSObject_Delete(message);
    return result;
}

// Returns nothing: a failure while building or sending ends up as a line on stderr, and the caller
// goes on.
void Send_InitInfo() {
    VYRMSObject message;
    int result = VYRMSObject_New(&message, ANY_CLASS);
    if (result == 0) result = VYRMSObject_SetString(&message, VYRMS_Code("Plat"), "Unix");
    if (result == 0)
        result = Set_Format_String(&message, VYRMS_Code("Core"), "Vyrantis(tm) Ray Tracer Version %s%s",
                                   "3.6.1", VYR_BUILD_DESCRIPTION);
    if (result == 0) result = VYRMSObject_SetString(&message, VYRMS_Code("ETxt"), Notice_Text);
    if (result == 0) result = VYRMSObject_SetBool(&message, VYRMS_Code("Offi"), 0);
    // The count is given by hand and must match the array, here and for Contributors below.
    if (result == 0) result = Set_String_List(&message, VYRMS_Code("Prim"), Primary_Developers, 1);
    if (result == 0) result = Set_String_List(&message, VYRMS_Code("Cont"), Contributors, 1);
    if (result == 0) {
        // The libraries array further down merely points into these buffers, so the list has to be
        // built inside this block. snprintf cuts a line that is too long and still ends it with a
        // NUL.
        char zlib_line[256], png_line[256], jpeg_line[256];
        std::snprintf(zlib_line, sizeof zlib_line,
                      "ZLib %s, Copyright 1995-2012 Jean-loup Gailly and Mark Adler",
                      Extract_Version_Number(zlibVersion()));
        // zlib and libpng are asked for the version in use at run time, which may differ from the
        // headers this was compiled with. The JPEG line below uses a fixed text.
        std::snprintf(png_line, sizeof png_line,
                      "LibPNG %s, Copyright 1998-2012 Glenn Randers-Pehrson",
                      Extract_Version_Number(png_get_libpng_ver(nullptr)));
        std::snprintf(jpeg_line, sizeof jpeg_line,
                      "LibJPEG %s, Copyright 1991-1998 Thomas G. Lane, Independent JPEG Group",
                      Extract_Version_Number("6b  27-Mar-1998"));
        const char* const libraries[] = {zlib_line, png_line, jpeg_line,
                                         "LibTIFF is not included in this release of VyrLux."};
        result = Set_String_List(&message, VYRMS_Code("ILVe"), libraries, 4);
    }
    if (result == 0) {
        result = Send_Output_Message(&message, VYRMS_Code("Misc"), VYRMS_Code("InIn"));
    } else {
        // Needed only on this path, because Send_Output_Message has already consumed the message
        // on the other.
        VYRMSObject_Delete(&message);
    }
    if (result != 0)
        std::fprintf(stderr, "VYRMS_ASSERT failed in %s line %d: %s\n", "vyrmsend", 0, "Sending InitInfo failed!");
}

// Announces a phase with a text; ProS is false here and true in Send_ProgressUpdate.
int Send_Progress(const char* text, int kind) {
    // The next update then measures its pause from 0. At 300 elapsed seconds with a minimum of 1,
    // it goes out at once.
    Last_Progress_Time = 0.0;
    return Send_New_Message(VYRMS_Code("Prog"), VYRMS_Code("Prog"), [&](VYRMSObject* m) {
        int result = VYRMSObject_SetString(m, VYRMS_Code("ETxt"), text);
        if (result == 0) result = VYRMSObject_SetBool(m, VYRMS_Code("ProS"), 0);
        if (result == 0) result = Build_Progress_Extras(m, kind);
        return result;
    });
}

// Sends progress without a text, at most once per minimum_seconds; 0 switches the limit off. The
// result 0 means either sent or skipped, and the caller cannot tell which.
int Send_ProgressUpdate(int kind, int minimum_seconds) {
    double elapsed = Seconds_Since_Start();
    double since = elapsed - Last_Progress_Time;
    // With the last update at 12.0 and 12.6 seconds elapsed, a minimum of 1 skips this one. The
    // distance is taken without its sign because a new Start_Time can make elapsed fall back: from
    // 300 to 2 gives 298 and is sent, where -298 would silence updates until 300 was passed again.
    if (minimum_seconds != 0 && (since < 0 ? -since : since) < minimum_seconds) return 0;
    // Set before sending, so an update that fails to go out also starts a new pause.
    Last_Progress_Time = elapsed;
    return Send_New_Message(VYRMS_Code("Prog"), VYRMS_Code("Prog"), [&](VYRMSObject* m) {
        int result = VYRMSObject_SetBool(m, VYRMS_Code("ProS"), 1);
        if (result == 0) result = Build_Progress_Extras(m, kind);
        return result;
    });
}

int Send_FrameStatistics() {
    return Send_New_Message(VYRMS_Code("FSta"), VYRMS_Code("FSta"), [](VYRMSObject* m) {
        // The total is added up before the fraction is cut off. Three phases of 2.6 seconds are
        // sent as 2, 2 and 2 with a total of 7, so a receiver must not expect the parts to add up.
        int result = Build_Time_Object(m, VYRMS_Code("FTim"), static_cast<int>(Last_Parse_Time),
                                       static_cast<int>(Last_Photon_Time), static_cast<int>(Last_Render_Time),
                                       static_cast<int>(Last_Parse_Time + Last_Photon_Time + Last_Render_Time));
        if (result == 0)
            result = Build_Time_Object(m, VYRMS_Code("ATim"), static_cast<int>(Total_Parse_Time),
                                       static_cast<int>(Total_Photon_Time), static_cast<int>(Total_Render_Time),
                                       static_cast<int>(Total_Parse_Time + Total_Photon_Time + Total_Render_Time));
        return result;
    });
}

int Send_ParseStatistics() {
    return Send_New_Message(VYRMS_Code("PSta"), VYRMS_Code("PSta"), [](VYRMSObject* m) {
        int result = VYRMSObject_SetInt(m, VYRMS_Code("FiOb"), Number_Of_Finite_Objects);
        if (result == 0) result = VYRMSObject_SetInt(m, VYRMS_Code("InOb"), Number_Of_Infinite_Objects);
        if (result == 0) result = VYRMSObject_SetInt(m, VYRMS_Code("LiSo"), Number_Of_Light_Sources);
        return result;
    });
}

int Send_RenderStarted(bool continue_trace) {
    VYRMSObject message;
    // Sending consumes the message, so the stream options are copied and stay usable for later.
    // Without them the message starts as a new object that carries just ConT and the address keys.
    int result = Stream_Options_Made ? VYRMSObject_Copy(&Stream_Options, &message)
                                     : VYRMSObject_New(&message, ANY_CLASS);
    if (result != 0) return result;
    result = VYRMSObject_SetBool(&message, VYRMS_Code("ConT"), continue_trace ? 1 : 0);
    if (result != 0) {
        VYRMSObject_Delete(&message);
        return result;
    }
    return Send_Output_Message(&message, OUTPUT, VYRMS_Code("RRun"));
}

int Send_RenderDone() {
    return Send_New_Message(ANY_CLASS, VYRMS_Code("REnd"), [](VYRMSObject* m) {
        int parse = static_cast<int>(Total_Parse_Time);
        // A total below one second counts as not yet recorded, and the running time of the phase
        // is used instead. With a total of 0.4 and 3.7 seconds so far, 3 is sent. Photon and
        // render times follow the same rule.
        if (Total_Parse_Time < 1) parse = static_cast<int>(Parse_Time_So_Far);
        int photon = static_cast<int>(Total_Photon_Time);
        if (Total_Photon_Time < 1) photon = static_cast<int>(Photon_Time_So_Far);
        int render = static_cast<int>(Total_Render_Time);
        if (Total_Render_Time < 1) {
            // With no render time at all, the time since the start stands in for it. The value is
            // written to the global, so later readers see it too.
            if (Render_Time_So_Far == 0.0) Render_Time_So_Far = Seconds_Since_Start();
            render = static_cast<int>(Render_Time_So_Far);
        }
        // Adds the values already cut to whole seconds, so here the total equals the sum of its
        // parts, unlike in Send_FrameStatistics.
        return Build_Time_Object(m, VYRMS_Code("ATim"), parse, photon, render, parse + photon + render);
    });
}

int Send_RenderOptions() {
    return Send_New_Message(VYRMS_Code("ROpt"), VYRMS_Code("ROpt"),
                            [](VYRMSObject* m) { return Build_Options_Object(m); });
}

int Send_RenderStatistics(int totals) {
    return Send_New_Message(VYRMS_Code("RSta"), VYRMS_Code("RSta"), [&](VYRMSObject* m) {
        // Exactly 1 selects the totals; another value, even a non-zero one, selects Stats.
        return Build_Statistics_Object(m, totals == 1 ? Totalstats : Stats);
    });
}

int Build_Command_Object(VYRMSObject* parent, VYRMSType key, const Shellout_Command* command) {
    // Indexed by the command's Ret value, so the order of the letters must follow the numbering of
    // Ret.
    static const char letters[] = "IQUFSA";
    VYRMSObject object;
    int result = VYRMSObject_New(&object, VYRMS_Code("Comm"));
    if (result == 0) result = VYRMSObject_SetString(&object, VYRMS_Code("ComS"), command->Command);
    if (result == 0) {
        // Ret 3 gives 'F', sent as its character code 70, or as -70 when Inverse is 1. A Ret
        // outside 0 to 5 gives 0, which has no inverted form.
        int letter = (command->Ret >= 0 && command->Ret <= 5) ? letters[command->Ret] : 0;
        if (command->Inverse == 1) letter = -letter;
        result = VYRMSObject_SetInt(&object, VYRMS_Code("RAct"), letter);
    }
    if (result == 0) result = VYRMSObject_Set(parent, &object, key);
    // The parent owns the object after a successful set, so it is freed here only on failure.
    if (result != 0) VYRMSObject_Delete(&object);
    return result;
}

// Message integers are signed while the counters are not. A counter above 2^63 - 1 arrives as a
// negative number, and a receiver gets it back by converting to uint64_t.
int Set_Counter_Long(VYRMSObject* object, VYRMSType key, uint64_t counter) {
    return VYRMSObject_SetLong(object, key, static_cast<int64_t>(counter));
}
