// The engine's option record with its defaults, and its echo into a message
// object.
#include "shell/render_options.h"

#include <cstring>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "parser/parse.h"
#include "render/photons.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"
#include "texture/pigment.h"

// Keeps the one option record that the engine works from, resets it together with the per-render
// globals, and echoes it into a message object. Init_Options has to run first: static storage
// leaves the record all zero, which differs from the defaults, for instance in End_Column, where 0
// is a real column and -1 means that none was given. Build_Options_Object then reads the record
// and Parsed_Scene without changing either, so it can be called at whatever point the effective
// settings are wanted. Declared_Constants is remade by each reset, so declarations have to be
// added after it.
Render_Options Current_Options;
int Test_Abort_Interval = 0;
VYRMSObject Stream_Options;
bool Stream_Options_Made = false;
VYRMSAttrList Declared_Constants;

// Each entry is a sum of the Quality_Flags bits. Settings 0 and 1 give 3 (unlit, quick colour), 4
// gives 6 (quick colour 2 + shadows 4), 5 adds area lights for 14, 6 and 7 give 28 (4 + 8 +
// refraction 16, with quick colour gone), 8 adds reflection and normals for 124, and 9 adds media
// for 252. The index must stay within 0 to 9.
const int Quality_Values[10] = {3, 3, 2, 2, 6, 14, 28, 28, 124, 252};

namespace {

// Tells a reset whether Declared_Constants already holds a list. It starts false so that the first
// Init_Options does not delete a list that was never made.
bool declared_constants_made = false;

// Fills the radiosity part of the record for Init_Options. Enabled is 0, so these numbers are only
// starting values that a scene or option may override. The two file pointers are overwritten with
// null and whatever they pointed to is not released here.
void Set_Radiosity_Defaults(Radiosity_Settings_Rec& r) {
    r.Brightness = 1.0;
    r.Count = 35;
    r.Distance_Maximum = 0.0;
    r.Error_Bound = 1.8;
    r.Gray_Threshold = 0.0;
    r.Low_Error_Factor = 0.5;
    r.Minimum_Reuse = 0.015;
    r.Nearest_Count = 5;
    r.Recursion_Limit = 3;
    r.Cache_Reload_On_Continue = 1;
    r.Cache_Write_While_Rendering = 1;
    r.Cache_Reload_Always = 0;
    r.Cache_Keep_On_Abort = 1;
    r.Cache_Keep_Always = 0;
    r.Max_Sample = -1.0;
    r.Adc_Bailout = 0.01;
    r.Normal = 0;
    r.Media = 0;
    r.Load_File = nullptr;
    r.Save_File = nullptr;
    r.Always_Sample = 1;
    r.Enabled = 0;
    r.Pretrace_Start = 0.08;
    r.Pretrace_End = 0.04;
}

// A window edge: the fraction while the integer field is -1, else the integer.
float Window_Edge(int value, double fraction) {
    // Integers below 16777216 survive the conversion to float exactly. With the defaults the right
    // edge has value -1 and fraction 1.0 and yields 1.0; with End_Column at 319 it yields 319.0
    // and the fraction is ignored.
    return value == -1 ? static_cast<float>(fraction) : static_cast<float>(value);
}

}  // namespace

// Runs before a render's own options are applied, since it overwrites nearly every field. It also
// reaches beyond the record: frame trees, statistics, timers, signals and trace levels are put
// back, so that a second render in the same process does not start from the first one's values.
void Init_Options() {
    Render_Options& o = Current_Options;
    // The countdown takes the old interval before the next line resets that to 1. Swapping the two
    // lines would make the countdown 1 on every call and lose the value left in the interval.
    o.Test_Abort_Countdown = Test_Abort_Interval;
    Test_Abort_Interval = 1;
    o.Bounding_Threshold = 25;
    o.Language_Version = 361;
    Max_Intersections = 64;
    Current_Stage = STAGE_INIT;
    o.Antialias_Depth = 3;
    o.Antialias_Threshold = 0.3;
    Output_Max = 255.0;
    Display_Opened = 0;
    o.Video_Mode = '0';
    o.Start_Column = 0;
    // An end edge of -1 hands the choice to its fraction, here 1.0, so the window covers the full
    // width; End_Row works the same way. The start edges are 0, a real position, so their
    // fractions do not count until the integer is set to -1.
    o.End_Column = -1;
    o.Start_Row = 0;
    o.End_Row = -1;
    o.Start_Column_Fraction = 0.0;
    o.Start_Row_Fraction = 0.0;
    o.End_Column_Fraction = 1.0;
    o.End_Row_Fraction = 1.0;
    Parsed_Scene.Screen_Width = 100;
    Parsed_Scene.Screen_Height = 100;
    o.Jitter_Amount = 1.0;
    o.Preview_Start_Size = 1;
    o.Preview_End_Size = 1;
    // The count alone decides how many slots are read, so zero empties the list even though only
    // the first pointer is cleared below. The strings themselves are not freed here.
    o.Library_Path_Count = 0;
    Destroy_Frame_BBox_Tree();
    Destroy_Istack_Pool();
    o.Library_Paths[0] = nullptr;
    Output_Image = nullptr;

    // The sum of REMOVE_BOUNDS 0x4000, USE_LIGHT_BUFFER 0x1000, USE_VISTA_BUFFER 0x800, JITTER
    // 0x100 and DISKWRITE 0x4. Display, antialiasing and the abort test are therefore off until an
    // option turns them on.
    o.Option_Flags = 0x5904;
    o.Output_File_Type = 'n';
    o.Bits_Per_Colour = 8;
    o.Quality = 9;
    // Must follow Quality: the flags are a looked-up copy, so code that changes one has to set the
    // other as well. Setting 9 gives 252.
    o.Quality_Flags = Quality_Values[9];
    o.Display_Gamma = 2.2f;
    // The reciprocal of Display_Gamma, about 0.4545. The two are stored separately, so a change of
    // the display gamma has to update both.
    o.Gamma_Factor = static_cast<float>(1.0 / 2.2);
    o.Output_File_Format = 0;
    o.Palette = '3';
    o.Output_Frame_Name[0] = '\0';
    o.Output_File_Name[0] = '\0';
    o.Output_Path[0] = '\0';
    o.Include_Header[0] = '\0';
    o.Scene_Name[0] = '\0';
    o.Create_Ini_Name[0] = '\0';
    std::strcpy(o.Input_File_Name, "OBJECT.VYR");

    o.Animation = 0;
    o.Initial_Frame = 1;
    o.Clock = 0.0;
    o.Initial_Clock = 0.0;
    // Not a frame number but the mark for "not given"; the subset frames use -1 in the same way.
    // Build_Options_Object reports such values as frame 1.
    o.Final_Frame = -1;
    o.Digits_Per_Frame_Number = 0;
    o.Final_Clock = 1.0;
    o.Subset_Start_Frame = -1;
    o.Subset_End_Frame = -1;
    o.Subset_Start_Fraction = -1.0;
    o.Subset_End_Fraction = -1.0;
    o.Field_Render = 0;
    o.Odd_Field = 0;

    Set_Radiosity_Defaults(o.Radiosity_Settings);

    o.Histogram = 0;
    o.Histogram_Type = 5;
    o.Histogram_Format = 0;
    o.Histogram_Name[0] = '\0';
    o.Histogram_Grid_X = 0;
    o.Histogram_Grid_Y = 0;

    Clear_Statistics(Stats);
    Clear_Statistics(Totalstats);
    o.Bounding = 1;
    // Shutdown_Modules works at most once per render; clearing this flag lets the teardown run
    // again for the render that starts now.
    Modules_Shut_Down = 0;
    Stop_Count = 0;
    Reset_Caught_Signals();
    Start_Time = End_Time = 0.0;
    Last_Parse_Time = Last_Photon_Time = Last_Render_Time = 0.0;
    Total_Parse_Time = Total_Photon_Time = Total_Render_Time = 0.0;
    Parse_Time_So_Far = Photon_Time_So_Far = Render_Time_So_Far = 0.0;
    Experimental_Features = 0;
    o.Sampling_Method = 1;
    Initialize_Default_Colour_Maps();
    o.Warning_Level = 10;
    o.String_Encoding = 0;
    std::memset(o.Private_Reference, 0, sizeof o.Private_Reference);
    // The old list is deleted before a new one is made over it, otherwise its entries would be
    // lost with no owner.
    if (declared_constants_made) VYRMSAttrList_Delete(&Declared_Constants);
    VYRMSAttrList_New(&Declared_Constants);
    declared_constants_made = true;

    Set_Photon_Defaults();
    Deepest_Trace_Level = 0;
    Trace_Level = 0;
    ADC_Bailout = 1.0 / 255.0;
    Radiosity_Level = 1;
    Render_Row = 0;
    Progress_Phase = 0;
    Refined_Pixel_Count = 0;
}

// Returns at the first failing call, leaving the fields written so far in the object; nothing is
// rolled back, and the object still belongs to the caller. A caller that gets a nonzero result
// should treat the contents as partial.
int Build_Options_Object(VYRMSObject* object) {
    if (!object) return -1;
    const Render_Options& o = Current_Options;
    // The array reference accepts only four-character codes plus the terminator, so a key of the
    // wrong length fails to compile. The bit is reduced to 0 or 1: OUTPUT_ALPHA arrives as 1, not
    // as 0x10000.
    auto set_bool = [&](const char (&key)[5], uint32_t bit) {
        return VYRMSObject_SetBool(object, VYRMS_Code(key), (o.Option_Flags & bit) ? 1 : 0);
    };
    int result = 0;
    // Written out by hand rather than with the macro below, because a failure must delete this
    // attribute before returning. After a successful VYRMSObject_Set it is left alone, as the
    // object has taken it over.
    VYRMSAttr reference;
    VYRMSAttr_New(&reference);
    result = VYRMSAttr_Set(&reference, VYRMS_Code("****"), o.Private_Reference, 4);
    if (result == 0) result = VYRMSObject_Set(object, &reference, VYRMS_Code("PRef"));
    if (result != 0) {
        VYRMSAttr_Delete(&reference);
        return result;
    }
// Evaluates its expression once and returns on error. The do-while makes it a single statement, so
// it also works under an if without braces. Use it only where no local attribute or list is
// waiting to be deleted.
#define VYR_TRY(expression) \
    do {                    \
        result = (expression); \
        if (result != 0) return result; \
    } while (0)
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("Heig"), Parsed_Scene.Screen_Height));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("Widt"), Parsed_Scene.Screen_Width));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Left"), Window_Edge(o.Start_Column, o.Start_Column_Fraction)));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Righ"), Window_Edge(o.End_Column, o.End_Column_Fraction)));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Top "), Window_Edge(o.Start_Row, o.Start_Row_Fraction)));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Bott"), Window_Edge(o.End_Row, o.End_Row_Fraction)));
    VYR_TRY(set_bool("TstA", EXITENABLE));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("TsAC"), o.Test_Abort_Countdown));
    VYR_TRY(set_bool("ConT", CONTINUE_TRACE));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("CIni"), o.Create_Ini_Name));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Clck"), static_cast<float>(o.Clock)));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("IFrm"), o.Initial_Frame > 0 ? o.Initial_Frame : 1));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("FFrm"), o.Final_Frame > 0 ? o.Final_Frame : 1));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("IClk"), static_cast<float>(o.Initial_Clock)));
    // A range of fewer than two frames reports 1.0 whatever Final_Clock holds. With the default
    // Final_Frame of -1 the result is 1.0; with 10 frames it is the stored clock.
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("FClk"), o.Final_Frame < 2 ? 1.0f : static_cast<float>(o.Final_Clock)));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("SStF"), o.Subset_Start_Frame > 0 ? o.Subset_Start_Frame : 1));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("SEnF"), o.Subset_End_Frame > 0 ? o.Subset_End_Frame : 1));
    VYR_TRY(set_bool("CylA", CYCLIC_ANIMATION));
    VYR_TRY(VYRMSObject_SetBool(object, VYRMS_Code("FldR"), o.Field_Render));
    VYR_TRY(VYRMSObject_SetBool(object, VYRMS_Code("OddF"), o.Odd_Field));
    VYR_TRY(set_bool("PWDo", PROMPTEXIT));
    VYR_TRY(set_bool("Verb", VERBOSE));
    VYR_TRY(set_bool("DrVi", DRAW_VISTAS));
    VYR_TRY(set_bool("Disp", DISPLAY));
    // The mode is a character, so its code is sent: the default '0' travels as 48 in ASCII.
    // Palette and output file type are sent the same way.
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("VMod"), o.Video_Mode));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("Palt"), o.Palette));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("DGam"), o.Display_Gamma));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("PStS"), o.Preview_Start_Size));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("PEnS"), o.Preview_End_Size));
    VYR_TRY(set_bool("OToF", DISKWRITE));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("OFTy"), o.Output_File_Type));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("OFCo"), o.Bits_Per_Colour));
    VYR_TRY(set_bool("OAlp", OUTPUT_ALPHA));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("BPCo"), o.Bits_Per_Colour));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("OFNa"), o.Output_File_Name));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("OPat"), o.Output_Path));
    VYR_TRY(VYRMSObject_SetBool(object, VYRMS_Code("CHis"), o.Histogram));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("HFTy"), o.Histogram_Type));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("HFNa"), o.Histogram_Name));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("HGSX"), o.Histogram_Grid_X));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("HGSY"), o.Histogram_Grid_Y));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("PrSC"), &o.Shellouts[PRE_SCENE_SHL]));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("PrFC"), &o.Shellouts[PRE_FRAME_SHL]));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("PoSc"), &o.Shellouts[POST_SCENE_SHL]));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("PoFC"), &o.Shellouts[POST_FRAME_SHL]));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("UAbC"), &o.Shellouts[USER_ABORT_SHL]));
    VYR_TRY(Build_Command_Object(object, VYRMS_Code("FErC"), &o.Shellouts[FATAL_SHL]));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("IFNa"), o.Input_File_Name));
    {
        // The list needs its own error path, since an early return from the macro would leak it.
        // An empty list is still stored when there are no paths.
        VYRMSAttrList paths;
        VYRMSAttrList_New(&paths);
        for (int i = 0; i < o.Library_Path_Count && result == 0; i++) {
            VYRMSAttr path;
            VYRMSAttr_New(&path);
            // A null slot becomes an empty string, so the entries keep their positions.
            const char* text = o.Library_Paths[i] ? o.Library_Paths[i] : "";
            // The length includes the terminating zero: "/inc" is sent as 5 bytes.
            result = VYRMSAttr_Set(&path, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(std::strlen(text) + 1));
            if (result == 0) result = VYRMSAttrList_Append(&paths, &path);
            // A successful append passes the attribute to the list, so only a failed set or append
            // leaves it to be deleted here. The loop condition then ends the loop.
            if (result != 0) VYRMSAttr_Delete(&path);
        }
        if (result == 0) result = VYRMSObject_Set(object, &paths, VYRMS_Code("LibP"));
        if (result != 0) {
            VYRMSAttrList_Delete(&paths);
            return result;
        }
    }
    // Dividing by 100.0 keeps the fraction: 361 becomes 3.61, where an integer division would give
    // 3.
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("Vers"), static_cast<float>(o.Language_Version / 100.0)));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("Qual"), o.Quality));
    VYR_TRY(VYRMSObject_SetBool(object, VYRMS_Code("Boun"), o.Bounding));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("BdTh"), o.Bounding_Threshold));
    VYR_TRY(set_bool("LBuf", USE_LIGHT_BUFFER));
    VYR_TRY(set_bool("VBuf", USE_VISTA_BUFFER));
    VYR_TRY(set_bool("RmBd", REMOVE_BOUNDS));
    VYR_TRY(set_bool("SplU", SPLIT_UNION));
    VYR_TRY(set_bool("Anti", ANTIALIAS));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("AASM"), o.Sampling_Method));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("AATh"), static_cast<float>(o.Antialias_Threshold)));
    VYR_TRY(VYRMSObject_SetInt(object, VYRMS_Code("AADe"), o.Antialias_Depth));
    VYR_TRY(set_bool("AAJi", JITTER));
    VYR_TRY(VYRMSObject_SetFloat(object, VYRMS_Code("AAJA"), static_cast<float>(o.Jitter_Amount)));
    VYR_TRY(VYRMSObject_SetString(object, VYRMS_Code("IncH"), o.Include_Header));
#undef VYR_TRY
    return 0;
}
