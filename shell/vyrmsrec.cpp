// Reception of the engine's control messages.
#include "shell/vyrmsrec.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "parser/parse.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

// Typed reads that report whether the key gave a value; the target is
// touched only then.
bool Read_Int(VYRMSObject* m, VYRMSType key, int* target) {
    int32_t value;
    if (VYRMSObject_GetInt(m, key, &value) != 0) return false;
    *target = value;
    return true;
}

// The wire value is a 32-bit float widened to double, so 3.1 arrives as about 3.0999999. Callers
// that turn it into an integer have to allow for that.
bool Read_Float(VYRMSObject* m, VYRMSType key, double* target) {
    float value;
    if (VYRMSObject_GetFloat(m, key, &value) != 0) return false;
    *target = value;
    return true;
}

// Passes on the raw integer rather than a normalised 0 or 1, so each caller decides what counts as
// true.
bool Read_Bool(VYRMSObject* m, VYRMSType key, int* target) {
    int32_t value;
    if (VYRMSObject_GetBool(m, key, &value) != 0) return false;
    *target = value;
    return true;
}

// The local size goes in as the buffer's capacity. Only a zero result counts as read, and callers
// use that to skip their follow-up handling of the text.
bool Read_String(VYRMSObject* m, VYRMSType key, char* buffer, int32_t size) {
    return VYRMSObject_GetString(m, key, buffer, &size) == 0;
}

// Three outcomes: a missing key leaves the bit as earlier messages set it, exactly 1 sets it, and
// any other value clears it.
void Read_Flag(VYRMSObject* m, VYRMSType key, uint32_t bit) {
    int value;
    if (!Read_Bool(m, key, &value)) return;
    if (value == 1)
        Current_Options.Option_Flags |= bit;
    else
        Current_Options.Option_Flags &= ~bit;
}

// For on/off options stored in their own byte instead of in Option_Flags. The value is narrowed to
// eight bits, and a missing key keeps the old setting.
void Read_Byte(VYRMSObject* m, VYRMSType key, unsigned char* target) {
    int value;
    if (Read_Bool(m, key, &value)) *target = static_cast<unsigned char>(value);
}

// A float value that an int option takes: false for a value that is not
// finite (taken as not given); finite ones are held in the int range.
bool Read_Whole_Float(VYRMSObject* m, VYRMSType key, double* target) {
    double v;
    // A NaN would fail the range tests in the callers and fall into their row, column or frame
    // number branch, so it is stopped here.
    if (!Read_Float(m, key, &v) || !std::isfinite(v)) return false;
    *target = v;
    return true;
}

// "Left" and "Top ": a fraction below 1.0, else a column or row number.
void Read_Window_Start(VYRMSObject* m, VYRMSType key, int* edge, double* fraction) {
    double v;
    if (!Read_Whole_Float(m, key, &v)) return;
    // An edge of -1 marks that the fraction applies. For example, 0.25 gives edge -1 and fraction
    // 0.25, while 1.0 or 120 becomes the edge itself and leaves the fraction untouched.
    if (v >= 0.0 && v < 1.0) {
        *edge = -1;
        *fraction = v;
    } else {
        *edge = Clamp_Double_To_Int(v);
    }
}

// "Righ" and "Bott": 1.0 is the full size unless the start was given as a
// number above 0.
void Read_Window_End(VYRMSObject* m, VYRMSType key, int* edge, double* fraction, int start) {
    double v;
    if (!Read_Whole_Float(m, key, &v)) return;
    if ((v >= 0.0 && v < 1.0) || (v == 1.0 && start <= 0)) {
        *edge = -1;
        *fraction = v;
    } else {
        *edge = Clamp_Double_To_Int(v);
    }
}

// Both bounds are exclusive here, unlike the window edges: 0 and 1 are frame numbers, and only
// values strictly between them, such as 0.5, are fractions. Only one of the two targets is
// written, and the frame gets no marker value when a fraction arrives.
void Read_Subset(VYRMSObject* m, VYRMSType key, int* frame, double* fraction) {
    double v;
    if (!Read_Whole_Float(m, key, &v)) return;
    if (v > 0.0 && v < 1.0)
        *fraction = v;
    else
        *frame = Clamp_Double_To_Int(v);
}

int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Keyed by the Histogram_Type numbers that Read_Histogram_Type assigns, so the two switches must
// be kept in step. Types 1 and 3 share the .tga extension.
const char* Histogram_Extension(int type) {
    switch (type) {
        case 0: return ".csv";
        case 1: return ".tga";
        case 2: return ".ppm";
        case 3: return ".tga";
        case 4: return ".png";
        default: return "";
    }
}

// Sets type and format together from one letter in either case. Current_Options.Histogram must be
// up to date before the call, since the default file name depends on it.
void Read_Histogram_Type(VYRMSObject* m) {
    int letter;
    if (!Read_Int(m, VYRMS_Code("HFTy"), &letter)) return;
    Render_Options& o = Current_Options;
    const char* extension = nullptr;
    switch (letter) {
        case 'C': case 'c': o.Histogram_Type = 0; o.Histogram_Format = 0; extension = ".csv"; break;
        case 'N': case 'n': o.Histogram_Type = 4; o.Histogram_Format = 0x100; extension = ".png"; break;
        case 'P': case 'p': o.Histogram_Type = 2; o.Histogram_Format = 0x80; extension = ".ppm"; break;
        case 'S': case 's': o.Histogram_Type = 1; o.Histogram_Format = 4; extension = ".tga"; break;
        case 'T': case 't': o.Histogram_Type = 3; o.Histogram_Format = 0x10; extension = ".tga"; break;
        // An unknown letter falls back to the same type and format as 'T', but extension stays
        // null, so no default name is made below.
        default:
            o.Histogram_Type = 3;
            o.Histogram_Format = 0x10;
            Warning(0, "Unknown histogram output type '%c'.", letter);
            break;
    }
    // A name that is already present is kept; the default is filled in only when histograms are on
    // and the name is empty.
    if (o.Histogram && o.Histogram_Name[0] == '\0' && extension)
        std::snprintf(o.Histogram_Name, FILE_NAME_LENGTH, "histgram%s", extension);
}

// Appends to the paths already held, so directories from earlier messages stay in front. Entries
// that are empty, unreadable or already known are skipped, and the rest of the list is still
// processed.
void Read_Library_Paths(VYRMSObject* m) {
    VYRMSAttrList list;
    if (VYRMSObject_Get(m, VYRMS_Code("LibP"), &list) != 0) return;
    Render_Options& o = Current_Options;
    int32_t count = 0;
    VYRMSAttrList_Count(&list, &count);
    // List positions count from 1, so the loop runs up to and including count.
    for (int32_t i = 1; i <= count; i++) {
        VYRMSAttr item;
        VYRMSAttr_New(&item);
        int32_t size = 0;
        // The size includes the terminating zero, so a size of 1 is an empty string.
        if (VYRMSAttrList_GetNth(&list, i, &item) != 0 || VYRMSAttr_Size(&item, &size) != 0 || size <= 1) {
            VYRMSAttr_Delete(&item);
            continue;
        }
        // The item and the list are released before Error, because the code after this block
        // relies on Error not returning: the append below has no bounds test of its own.
        if (o.Library_Path_Count == MAX_LIBRARIES) {
            VYRMSAttr_Delete(&item);
            VYRMSAttrList_Delete(&list);
            Error("Too many library directories specified.");
        }
        char* path = static_cast<char*>(VYR_MALLOC(size, "library paths"));
        int32_t capacity = size;
        if (VYRMSAttr_Get(&item, VYRMS_TYPE_CSTR, path, &capacity) != 0) {
            VYR_FREE(path);
            VYRMSAttr_Delete(&item);
            continue;
        }
        // Guarantees termination before strcmp, whatever the attribute's bytes held.
        path[size - 1] = '\0';
        VYRMSAttr_Delete(&item);
        bool known = false;
        for (int k = 0; k < o.Library_Path_Count && !known; k++)
            known = std::strcmp(o.Library_Paths[k], path) == 0;
        if (known || path[0] == '\0') {
            VYR_FREE(path);
        } else {
            // The table takes ownership of the allocated string here; the branch above frees it
            // instead.
            o.Library_Paths[o.Library_Path_Count++] = path;
        }
    }
    VYRMSAttrList_Delete(&list);
}

// Rebuilds Stream_Options from nothing, so stream settings from an earlier message do not carry
// over. The object must already exist, which Receive_RenderOptions ensures before calling this.
void Read_Stream_Options(VYRMSObject* m) {
    static const VYRMSType console_keys[] = {VYRMS_Code("DCon"), VYRMS_Code("FCon"), VYRMS_Code("RCon"),
                                             VYRMS_Code("SCon"), VYRMS_Code("WCon")};
    // Entry i of this table belongs to entry i of default_names, so additions and reordering must
    // be made in both, and the loop bound of 6 must follow.
    static const VYRMSType name_keys[] = {VYRMS_Code("DFNa"), VYRMS_Code("FFNa"), VYRMS_Code("RFNa"),
                                          VYRMS_Code("SFNa"), VYRMS_Code("WFNa"), VYRMS_Code("AFNa")};
    static const char* const default_names[] = {"debug.out", "fatal.out", "render.out",
                                                "stats.out", "warning.out", "alltext.out"};
    VYRMSObject_Delete(&Stream_Options);
    VYRMSObject_New(&Stream_Options, VYRMS_Code("****"));
    int all;
    // The setting for all consoles goes first so that single ones can override it. With "ACon" 1
    // and "DCon" 0, all five keys are set to 1 and then "DCon" is changed to 0.
    if (Read_Bool(m, VYRMS_Code("ACon"), &all)) {
        VYRMSObject_SetBool(&Stream_Options, VYRMS_Code("ACon"), all);
        for (VYRMSType key : console_keys) VYRMSObject_SetBool(&Stream_Options, key, all);
    }
    for (VYRMSType key : console_keys) {
        int value;
        if (Read_Bool(m, key, &value)) VYRMSObject_SetBool(&Stream_Options, key, value);
    }
    for (int i = 0; i < 6; i++) {
        int32_t length = 0;
        if (VYRMSObject_GetStringLength(m, name_keys[i], &length) != 0 || length <= 1) continue;
        char* name = static_cast<char*>(VYR_MALLOC(length, "stream name"));
        int32_t size = length;
        if (VYRMSObject_GetString(m, name_keys[i], name, &size) == 0) {
            // The text can be a switch or a file name. A true word selects the default name, a
            // false word leaves the key unset, and anything else is used as the name.
            if (Is_True_String(name))
                VYRMSObject_SetString(&Stream_Options, name_keys[i], default_names[i]);
            else if (!Is_False_String(name))
                VYRMSObject_SetString(&Stream_Options, name_keys[i], name);
        }
        VYR_FREE(name);
    }
}

void Read_Quality(VYRMSObject* m) {
    int quality;
    if (!Read_Int(m, VYRMS_Code("Qual"), &quality)) return;
    // The two retired settings are mapped to 9 with a warning instead of being refused, so 10
    // gives quality 9, while 12 or -1 ends in Error. This must happen before Quality indexes
    // Quality_Values.
    if (quality == 10 || quality == 11) {
        Warning(0, "Quality settings 10 and 11 are no longer valid.");
        quality = 9;
    }
    if (quality < 0 || quality > 11) Error("Illegal Quality setting.");
    Current_Options.Quality = quality;
    Current_Options.Quality_Flags = Quality_Values[quality];
}

}  // namespace

// Compares only up to the end of the shorter string, so "y", "YES" and "yes please" all match
// "yes", and an empty text matches any word. The word must be given in lower case, since only the
// text is folded.
bool Prefix_Match_Nocase(const char* word, const char* text) {
    for (; *word && *text; word++, text++)
        if (*word != std::tolower(static_cast<unsigned char>(*text))) return false;
    return true;
}

bool Is_True_String(const char* text) {
    return Prefix_Match_Nocase("on", text) || Prefix_Match_Nocase("true", text) ||
           Prefix_Match_Nocase("yes", text) || Prefix_Match_Nocase("1", text);
}

bool Is_False_String(const char* text) {
    return Prefix_Match_Nocase("off", text) || Prefix_Match_Nocase("false", text) ||
           Prefix_Match_Nocase("no", text) || Prefix_Match_Nocase("0", text);
}

// Returns 0 or the code of the first read that failed. Without "ComS" the command is left
// unchanged; without a readable "RAct" the new text is stored but Inverse and Ret keep their old
// values.
int Read_Command_Object(VYRMSObject* message, VYRMSType key, Shellout_Command* command) {
    VYRMSObject object;
    int result = VYRMSObject_Get(message, key, &object);
    if (result != 0) return result;
    char text[250];
    int32_t size = sizeof text;
    result = VYRMSObject_GetString(&object, VYRMS_Code("ComS"), text, &size);
    if (result == 0) {
        std::memcpy(command->Command, text, std::strlen(text) + 1);
        int32_t action;
        result = VYRMSObject_GetInt(&object, VYRMS_Code("RAct"), &action);
        if (result == 0) {
            // The sign carries the inversion and the magnitude carries the letter. In ASCII, -81
            // gives Inverse 1 and 'Q', thus QUIT_RET, while 81 gives the same action with Inverse
            // 0.
            command->Inverse = action < 0 ? 1 : 0;
            // Any number may arrive: the letter is taken without overflow.
            const int64_t letter = action < 0 ? -static_cast<int64_t>(action) : action;
            switch (letter) {
                case 'I': case 'i': command->Ret = IGNORE_RET; break;
                case 'Q': case 'q': command->Ret = QUIT_RET; break;
                case 'U': case 'u': command->Ret = USER_RET; break;
                case 'F': case 'f': command->Ret = FATAL_RET; break;
                case 'S': case 's': command->Ret = SKIP_ONCE_RET; break;
                case 'A': case 'a': command->Ret = ALL_SKIP_RET; break;
                // An unknown letter leaves Ret as it was, although Inverse has already been
                // updated.
                default: break;
            }
        }
    }
    // The key's value may be any attribute (an int, a list), not only an
    // object: its copy is freed as an attribute.
    VYRMSAttr_Delete(&object);
    return result;
}

// Accepted only in state 1; otherwise it returns -1 before touching anything. Most keys are
// optional and keep their current value when missing, so messages can be applied one after
// another. The order of the reads matters where one option decides how another is taken.
int32_t Receive_RenderOptions(VYRMSObject* m, VYRMSObject* reply, int32_t, void*) {
    if (Engine_State != 1) return -1;
    Render_Options& o = Current_Options;
    // Created once, on the first options message, so that Read_Stream_Options has an object to
    // delete.
    if (!Stream_Options_Made) {
        VYRMSObject_New(&Stream_Options, VYRMS_Code("****"));
        Stream_Options_Made = true;
    }
    VYRMSAttr reference;
    if (VYRMSObject_Get(m, VYRMS_Code("PRef"), &reference) == 0) {
        int32_t size = 4;
        VYRMSAttr_Get(&reference, VYRMS_Code("****"), o.Private_Reference, &size);
        VYRMSAttr_Delete(&reference);
    }
    Read_Int(m, VYRMS_Code("WLev"), &o.Warning_Level);
    Read_Int(m, VYRMS_Code("Heig"), &Parsed_Scene.Screen_Height);
    Read_Int(m, VYRMS_Code("Widt"), &Parsed_Scene.Screen_Width);
    // The renderer cannot work on an empty image: refuse it before rendering.
    if (Parsed_Scene.Screen_Width < 1 || Parsed_Scene.Screen_Height < 1)
        Error("Illegal image size %d x %d.", Parsed_Scene.Screen_Width, Parsed_Scene.Screen_Height);
    // Each start is read before its end, because Read_Window_End interprets 1.0 by the start's
    // value.
    Read_Window_Start(m, VYRMS_Code("Left"), &o.Start_Column, &o.Start_Column_Fraction);
    Read_Window_End(m, VYRMS_Code("Righ"), &o.End_Column, &o.End_Column_Fraction, o.Start_Column);
    Read_Window_Start(m, VYRMS_Code("Top "), &o.Start_Row, &o.Start_Row_Fraction);
    Read_Window_End(m, VYRMS_Code("Bott"), &o.End_Row, &o.End_Row_Fraction, o.Start_Row);
    Read_Flag(m, VYRMS_Code("TstA"), EXITENABLE);
    Read_Int(m, VYRMS_Code("TsAC"), &o.Test_Abort_Countdown);
    Read_Flag(m, VYRMS_Code("ConT"), CONTINUE_TRACE);
    Read_String(m, VYRMS_Code("CIni"), o.Create_Ini_Name, FILE_NAME_LENGTH);
    Read_Float(m, VYRMS_Code("Clck"), &o.Clock);
    Read_Int(m, VYRMS_Code("IFrm"), &o.Initial_Frame);
    Read_Int(m, VYRMS_Code("FFrm"), &o.Final_Frame);
    Read_Float(m, VYRMS_Code("IClk"), &o.Initial_Clock);
    Read_Float(m, VYRMS_Code("FClk"), &o.Final_Clock);
    Read_Subset(m, VYRMS_Code("SStF"), &o.Subset_Start_Frame, &o.Subset_Start_Fraction);
    Read_Subset(m, VYRMS_Code("SEnF"), &o.Subset_End_Frame, &o.Subset_End_Fraction);
    Read_Flag(m, VYRMS_Code("CylA"), CYCLIC_ANIMATION);
    Read_Byte(m, VYRMS_Code("FldR"), &o.Field_Render);
    Read_Byte(m, VYRMS_Code("OddF"), &o.Odd_Field);
    Read_Flag(m, VYRMS_Code("PWDo"), PROMPTEXIT);
    Read_Flag(m, VYRMS_Code("Verb"), VERBOSE);
    Read_Flag(m, VYRMS_Code("DrVi"), DRAW_VISTAS);
    Read_Flag(m, VYRMS_Code("Disp"), DISPLAY);
    int letter;
    if (Read_Int(m, VYRMS_Code("VMod"), &letter)) o.Video_Mode = static_cast<char>(std::toupper(letter));
    if (Read_Int(m, VYRMS_Code("Palt"), &letter)) o.Palette = static_cast<char>(std::toupper(letter));
    double gamma;
    // Zero and negative gammas are ignored, and the previous value stays.
    if (Read_Float(m, VYRMS_Code("DGam"), &gamma) && gamma > 0.0) o.Display_Gamma = static_cast<float>(gamma);
    Read_Int(m, VYRMS_Code("PStS"), &o.Preview_Start_Size);
    Read_Int(m, VYRMS_Code("PEnS"), &o.Preview_End_Size);
    Read_Flag(m, VYRMS_Code("OToF"), DISKWRITE);
    // The file type has to be settled before the depth keys below, as it selects their meaning and
    // range. A "BPCo" of 75 is stored as 75 for type 'j' but held to 16 for other types.
    if (Read_Int(m, VYRMS_Code("OFTy"), &letter)) o.Output_File_Type = static_cast<char>(std::tolower(letter));
    int depth;
    // JPEG quality: "OFCo", or else the number of the +FJ switch under "BPCo".
    if (o.Output_File_Type == 'j' &&
        (Read_Int(m, VYRMS_Code("OFCo"), &depth) || Read_Int(m, VYRMS_Code("BPCo"), &depth))) {
        o.Bits_Per_Colour = Clamp(depth, 0, 100);
    }
    Read_Flag(m, VYRMS_Code("OAlp"), OUTPUT_ALPHA);
    if (o.Output_File_Type != 'j' && Read_Int(m, VYRMS_Code("BPCo"), &depth)) o.Bits_Per_Colour = Clamp(depth, 5, 16);
    if (Read_String(m, VYRMS_Code("OFNa"), o.Output_File_Name, FILE_NAME_LENGTH)) {
        // "-" and "stdout" are made the same name, so later code needs to know only one spelling,
        // and the flag records that the output is a stream.
        if (std::strcmp(o.Output_File_Name, "-") == 0 || std::strcmp(o.Output_File_Name, "stdout") == 0) {
            std::strcpy(o.Output_File_Name, "stdout");
            o.Option_Flags |= TO_STDOUT;
        }
    }
    o.Create_Ini_Name[0] = '\0';
    Read_String(m, VYRMS_Code("CIni"), o.Create_Ini_Name, FILE_NAME_LENGTH);
    int histogram;
    // Must come before the type and name are read, as both create a default name only when the
    // histogram is on.
    if (Read_Bool(m, VYRMS_Code("CHis"), &histogram)) o.Histogram = histogram ? 1 : 0;
    Read_Histogram_Type(m);
    // A name that arrives empty wipes any default made by Read_Histogram_Type, so it is built
    // again here from the stored type. If the key is missing, the earlier name stands.
    if (Read_String(m, VYRMS_Code("HFNa"), o.Histogram_Name, FILE_NAME_LENGTH) && o.Histogram &&
        o.Histogram_Name[0] == '\0')
        std::snprintf(o.Histogram_Name, FILE_NAME_LENGTH, "histgram%s", Histogram_Extension(o.Histogram_Type));
    Read_Int(m, VYRMS_Code("HGSX"), &o.Histogram_Grid_X);
    Read_Int(m, VYRMS_Code("HGSY"), &o.Histogram_Grid_Y);
    // The results are ignored on purpose of the key being optional: a message without a given
    // command leaves that shell-out as it was.
    Read_Command_Object(m, VYRMS_Code("PrSC"), &o.Shellouts[PRE_SCENE_SHL]);
    Read_Command_Object(m, VYRMS_Code("PrFC"), &o.Shellouts[PRE_FRAME_SHL]);
    Read_Command_Object(m, VYRMS_Code("PoSc"), &o.Shellouts[POST_SCENE_SHL]);
    Read_Command_Object(m, VYRMS_Code("PoFC"), &o.Shellouts[POST_FRAME_SHL]);
    Read_Command_Object(m, VYRMS_Code("UAbC"), &o.Shellouts[USER_ABORT_SHL]);
    Read_Command_Object(m, VYRMS_Code("FErC"), &o.Shellouts[FATAL_SHL]);
    if (Read_String(m, VYRMS_Code("IFNa"), o.Input_File_Name, FILE_NAME_LENGTH)) {
        if (std::strcmp(o.Input_File_Name, "-") == 0 || std::strcmp(o.Input_File_Name, "stdin") == 0) {
            std::strcpy(o.Input_File_Name, "stdin");
            o.Option_Flags |= FROM_STDIN;
        }
    }
    Read_Library_Paths(m);
    double version;
    // The version is kept in hundredths. A float 3.1 times 100 is about 309.99999, so adding 0.5
    // keeps it at 310 once the fraction is dropped.
    if (Read_Whole_Float(m, VYRMS_Code("Vers"), &version)) o.Language_Version = Clamp_Double_To_Int(version * 100.0 + 0.5);
    Read_Stream_Options(m);
    Read_Quality(m);
    Read_Byte(m, VYRMS_Code("Boun"), &o.Bounding);
    int threshold;
    if (Read_Int(m, VYRMS_Code("BdTh"), &threshold)) {
        if (threshold < 1) {
            Warning(0, "Too small bounding threshold adjusted to its minimum of one.");
            threshold = 1;
        }
        o.Bounding_Threshold = threshold;
    }
    Read_Flag(m, VYRMS_Code("LBuf"), USE_LIGHT_BUFFER);
    Read_Flag(m, VYRMS_Code("VBuf"), USE_VISTA_BUFFER);
    // A result of 0 means the key is present. Its value is not read; the user is only told where
    // the setting belongs.
    if (VYRMSObject_Exist(m, VYRMS_Code("Radi")) == 0)
        Warning(0, "Radiosity commandline/INI switch is not needed in Vyr-Lux 3.5.\n"
                   "Add a radiosity{}-block to your scene to turn on radiosity.");
    Read_Flag(m, VYRMS_Code("RmBd"), REMOVE_BOUNDS);
    Read_Flag(m, VYRMS_Code("SplU"), SPLIT_UNION);
    Read_Flag(m, VYRMS_Code("Anti"), ANTIALIAS);
    Read_Int(m, VYRMS_Code("AASM"), &o.Sampling_Method);
    Read_Float(m, VYRMS_Code("AATh"), &o.Antialias_Threshold);
    if (Read_Int(m, VYRMS_Code("AADe"), &depth)) o.Antialias_Depth = Clamp(depth, 1, 9);
    Read_Flag(m, VYRMS_Code("AAJi"), JITTER);
    // Read after "AAJi" so that an amount of zero or less switches jitter off even when that flag
    // has just set it.
    if (Read_Float(m, VYRMS_Code("AAJA"), &o.Jitter_Amount) && o.Jitter_Amount <= 0.0) o.Option_Flags &= ~JITTER;
    // When the key is present the old header is cleared first, so a value that cannot be read as a
    // string leaves no header instead of the previous one.
    if (VYRMSObject_Exist(m, VYRMS_Code("IncH")) == 0) {
        o.Include_Header[0] = '\0';
        Read_String(m, VYRMS_Code("IncH"), o.Include_Header, FILE_NAME_LENGTH);
    }
    VYRMSAttrList declarations;
    if (VYRMSObject_Get(m, VYRMS_Code("Decl"), &declarations) == 0) {
        // The new list replaces the old constants rather than extending them. The old list is
        // freed first, and the copied handle then belongs to Declared_Constants, so declarations
        // must not be deleted here.
        VYRMSAttrList_Delete(&Declared_Constants);
        Declared_Constants = declarations;
    }
    // The reply is built last so that it reports the options after clamping and defaults. A sender
    // that wants no answer passes no reply object.
    if (reply) Build_Options_Object(reply);
    return 0;
}

// Only moves the state from 1 to 2 and keeps the window from the options. From then on, further
// options and render requests are refused with -1.
int32_t Receive_RenderAll(VYRMSObject*, VYRMSObject*, int32_t, void*) {
    if (Engine_State != 1) return -1;
    Engine_State = 2;
    return 0;
}

int32_t Receive_RenderArea(VYRMSObject* m, VYRMSObject*, int32_t, void*) {
    if (Engine_State != 1) return -1;
    int32_t left, right, top, bottom;
    // All four edges are read before any is stored, so a message lacking one returns its error
    // code and leaves both the window and the state unchanged.
    int result = VYRMSObject_GetInt(m, VYRMS_Code("Left"), &left);
    if (result == 0) result = VYRMSObject_GetInt(m, VYRMS_Code("Righ"), &right);
    if (result == 0) result = VYRMSObject_GetInt(m, VYRMS_Code("Top "), &top);
    if (result == 0) result = VYRMSObject_GetInt(m, VYRMS_Code("Bott"), &bottom);
    if (result != 0) return result;
    Current_Options.Start_Column = left;
    Current_Options.End_Column = right;
    Current_Options.Start_Row = top;
    Current_Options.End_Row = bottom;
    Engine_State = 2;
    return 0;
}

// What a stop does depends on the state. In state 1 it moves directly to 4; in state 2 the state
// stays and Stop_Count is set to 1 as the request. Any other state gives -1.
int32_t Receive_RenderStop(VYRMSObject*, VYRMSObject*, int32_t, void*) {
    switch (Engine_State) {
        case 1: Engine_State = 4; return 0;
        case 2: Stop_Count = 1; return 0;
        default: return -1;
    }
}
