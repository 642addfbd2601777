// The render options' keyword and switch tables and the hooks of
// ProcessRenderOptions.
#include "shell/processrenderoptions.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shell/file_locate.h"

namespace vyr_frontend {

using vyr_base::ITextStream;
using vyr_base::OTextStream;
using vyr_base::Option_Bool;
using vyr_base::Option_File;
using vyr_base::Option_Float;
using vyr_base::Option_Int;
using vyr_base::Option_None;
using vyr_base::Option_Parse_Error;
using vyr_base::Option_Special;

// ---- The tables

const vyr_base::ProcessOptions::INI_Parser_Table Render_INI_Options[] = {
    {"All_Console", VYRMS_Code("ACon"), Option_Bool},
    {"All_File", VYRMS_Code("AFNa"), Option_File},
    {"Antialias_Depth", VYRMS_Code("AADe"), Option_Int},
    {"Antialias", VYRMS_Code("Anti"), Option_Bool},
    {"Antialias_Threshold", VYRMS_Code("AATh"), Option_Float},
    {"Bits_Per_Color", VYRMS_Code("BPCo"), Option_Int},
    {"Bits_Per_Colour", VYRMS_Code("BPCo"), Option_Int},
    {"Bounding", VYRMS_Code("Boun"), Option_Bool},
    {"Bounding_Threshold", VYRMS_Code("BdTh"), Option_Int},
    {"Buffer_Output", VYRMS_Code("****"), Option_Bool},
    {"Buffer_Size", VYRMS_Code("****"), Option_Int},
    {"Clock", VYRMS_Code("Clck"), Option_Float},
    {"Continue_Trace", VYRMS_Code("ConT"), Option_Bool},
    {"Create_Histogram", VYRMS_Code("CHis"), Option_Bool},
    {"Create_Ini", VYRMS_Code("CIni"), Option_File},
    {"Cyclic_Animation", VYRMS_Code("CylA"), Option_Bool},
    {"Debug_Console", VYRMS_Code("DCon"), Option_Bool},
    {"Debug_File", VYRMS_Code("DFNa"), Option_File},
    {"Declare", VYRMS_Code("Decl"), Option_Special},
    {"Display", VYRMS_Code("Disp"), Option_Bool},
    {"Display_Gamma", VYRMS_Code("DGam"), Option_Float},
    {"Draw_Vistas", VYRMS_Code("DrVi"), Option_Bool},
    {"End_Column", VYRMS_Code("Righ"), Option_Float},
    {"End_Row", VYRMS_Code("Bott"), Option_Float},
    {"Fatal_Console", VYRMS_Code("FCon"), Option_Bool},
    {"Fatal_Error_Command", VYRMS_Code("FErC"), Option_Special},
    {"Fatal_Error_Return", VYRMS_Code("FErC"), Option_Special},
    {"Fatal_File", VYRMS_Code("FFNa"), Option_File},
    {"Field_Render", VYRMS_Code("FldR"), Option_Bool},
    {"Final_Clock", VYRMS_Code("FClk"), Option_Float},
    {"Final_Frame", VYRMS_Code("FFrm"), Option_Int},
    {"Height", VYRMS_Code("Heig"), Option_Int},
    {"Histogram_Name", VYRMS_Code("HFNa"), Option_File},
    {"Histogram_Grid_Size", VYRMS_Code("HGSX"), Option_Special},
    {"Histogram_Type", VYRMS_Code("HFTy"), Option_Special},
    {"Initial_Clock", VYRMS_Code("IClk"), Option_Float},
    {"Initial_Frame", VYRMS_Code("IFrm"), Option_Int},
    {"Input_File_Name", VYRMS_Code("IFNa"), Option_File},
    {"Include_Header", VYRMS_Code("IncH"), Option_File},
    {"Include_Ini", VYRMS_Code("IncI"), Option_Special},
    {"Jitter_Amount", VYRMS_Code("AAJA"), Option_Float},
    {"Jitter", VYRMS_Code("AAJi"), Option_Bool},
    {"Library_Path", VYRMS_Code("LibP"), Option_Special},
    {"Light_Buffer", VYRMS_Code("LBuf"), Option_Bool},
    {"Odd_Field", VYRMS_Code("OddF"), Option_Bool},
    {"Output_Alpha", VYRMS_Code("OAlp"), Option_Bool},
    {"Output_File_Name", VYRMS_Code("OFNa"), Option_File},
    {"Output_File_Type", VYRMS_Code("OFTy"), Option_Special},
    {"Output_To_File", VYRMS_Code("OToF"), Option_Bool},
    {"Palette", VYRMS_Code("Palt"), Option_Special},
    {"Pause_When_Done", VYRMS_Code("PWDo"), Option_Bool},
    {"Post_Frame_Command", VYRMS_Code("PoFC"), Option_Special},
    {"Post_Frame_Return", VYRMS_Code("PoFC"), Option_Special},
    {"Post_Scene_Command", VYRMS_Code("PoSc"), Option_Special},
    {"Post_Scene_Return", VYRMS_Code("PoSc"), Option_Special},
    {"Preview_End_Size", VYRMS_Code("PEnS"), Option_Int},
    {"Preview_Start_Size", VYRMS_Code("PStS"), Option_Int},
    {"Pre_Frame_Command", VYRMS_Code("PrFC"), Option_Special},
    {"Pre_Frame_Return", VYRMS_Code("PrFC"), Option_Special},
    {"Pre_Scene_command", VYRMS_Code("PrSC"), Option_Special},
    {"Pre_Scene_Return", VYRMS_Code("PrSC"), Option_Special},
    {"Quality", VYRMS_Code("Qual"), Option_Int},
    {"Radiosity", VYRMS_Code("Radi"), Option_Bool},
    {"Remove_Bounds", VYRMS_Code("RmBd"), Option_Bool},
    {"Render_Console", VYRMS_Code("RCon"), Option_Bool},
    {"Render_File", VYRMS_Code("RFNa"), Option_File},
    {"Sampling_Method", VYRMS_Code("AASM"), Option_Int},
    {"Split_Unions", VYRMS_Code("SplU"), Option_Bool},
    {"Start_Column", VYRMS_Code("Left"), Option_Float},
    {"Start_Row", VYRMS_Code("Top "), Option_Float},
    {"Statistic_Console", VYRMS_Code("SCon"), Option_Bool},
    {"Statistic_File", VYRMS_Code("SFNa"), Option_File},
    {"Subset_End_Frame", VYRMS_Code("SEnF"), Option_Int},
    {"Subset_Start_Frame", VYRMS_Code("SStF"), Option_Int},
    {"Test_Abort_Count", VYRMS_Code("TsAC"), Option_Int},
    {"Test_Abort", VYRMS_Code("TstA"), Option_Bool},
    {"User_Abort_Command", VYRMS_Code("UAbC"), Option_Special},
    {"User_Abort_Return", VYRMS_Code("UAbC"), Option_Special},
    {"Verbose", VYRMS_Code("Verb"), Option_Bool},
    {"Version", VYRMS_Code("Vers"), Option_Float},
    {"Video_Mode", VYRMS_Code("VMod"), Option_Special},
    {"Vista_Buffer", VYRMS_Code("VBuf"), Option_Bool},
    {"Warning_Console", VYRMS_Code("WCon"), Option_Bool},
    {"Warning_File", VYRMS_Code("WFNa"), Option_File},
    {"Warning_Level", VYRMS_Code("WLev"), Option_Int},
    {"Width", VYRMS_Code("Widt"), Option_Int},
    {nullptr, 0, 0}};

// Each row: switch, parameter key, parameter type, flag key; the comment is
// the meaning shown on the help pages.
const vyr_base::ProcessOptions::Cmd_Parser_Table Render_Switches[] = {
    {"A0", VYRMS_Code("AATh"), Option_Float, VYRMS_Code("Anti")},  // antialiasing on, threshold 0.n
    {"AM", VYRMS_Code("AASM"), Option_Int, VYRMS_Code("NULL")},  // sampling method 1 non-adaptive, 2 adaptive
    {"A", VYRMS_Code("NULL"), Option_None, VYRMS_Code("Anti")},  // antialiasing on or off
    {"B", VYRMS_Code("****"), Option_Int, VYRMS_Code("****")},  // output buffer of n KB
    {"B", VYRMS_Code("NULL"), Option_None, VYRMS_Code("****")},  // output buffer on or off
    {"C", VYRMS_Code("NULL"), Option_None, VYRMS_Code("ConT")},  // continue an aborted render
    {"D", VYRMS_Code("Disp"), Option_Special, VYRMS_Code("Disp")},  // display, with display-mode and palette letters
    {"D", VYRMS_Code("NULL"), Option_None, VYRMS_Code("Disp")},  // display on or off
    {"EC", VYRMS_Code("Righ"), Option_Float, VYRMS_Code("NULL")},  // end column n, or fraction 0.n
    {"EF0", VYRMS_Code("SEnF"), Option_Float, VYRMS_Code("NULL")},  // end subset at fraction 0.n of the sequence
    {"EF", VYRMS_Code("SEnF"), Option_Int, VYRMS_Code("NULL")},  // end subset at frame n
    {"EP", VYRMS_Code("PEnS"), Option_Int, VYRMS_Code("NULL")},  // mosaic preview end grid size
    {"ER", VYRMS_Code("Bott"), Option_Float, VYRMS_Code("NULL")},  // end row n, or fraction 0.n
    {"F", VYRMS_Code("OFTy"), Option_Special, VYRMS_Code("OToF")},  // output file, with format letter and bits per colour
    {"F", VYRMS_Code("NULL"), Option_None, VYRMS_Code("OToF")},  // output file on or off
    {"GA", VYRMS_Code("AFNa"), Option_File, VYRMS_Code("ACon")},  // all-text stream to the console, copy to the named file
    {"GA", VYRMS_Code("NULL"), Option_None, VYRMS_Code("ACon")},  // all-text stream to the console on or off
    {"GD", VYRMS_Code("DFNa"), Option_File, VYRMS_Code("DCon")},  // debug stream, with file
    {"GD", VYRMS_Code("NULL"), Option_None, VYRMS_Code("DCon")},  // debug stream on or off
    {"GF", VYRMS_Code("FFNa"), Option_File, VYRMS_Code("FCon")},  // fatal stream, with file
    {"GF", VYRMS_Code("NULL"), Option_None, VYRMS_Code("FCon")},  // fatal stream on or off
    {"GI", VYRMS_Code("CIni"), Option_File, VYRMS_Code("NULL")},  // write all options to the named INI file
    {"GR", VYRMS_Code("RFNa"), Option_File, VYRMS_Code("RCon")},  // render stream, with file
    {"GR", VYRMS_Code("NULL"), Option_None, VYRMS_Code("RCon")},  // render stream on or off
    {"GS", VYRMS_Code("SFNa"), Option_File, VYRMS_Code("SCon")},  // statistics stream, with file
    {"GS", VYRMS_Code("NULL"), Option_None, VYRMS_Code("SCon")},  // statistics stream on or off
    {"GW", VYRMS_Code("WFNa"), Option_File, VYRMS_Code("WCon")},  // warning stream, with file
    {"GW", VYRMS_Code("NULL"), Option_None, VYRMS_Code("WCon")},  // warning stream on or off
    {"HI", VYRMS_Code("IncH"), Option_File, VYRMS_Code("NULL")},  // header include file
    {"HN", VYRMS_Code("HFNa"), Option_File, VYRMS_Code("NULL")},  // histogram file name
    {"HS", VYRMS_Code("HGSX"), Option_Special, VYRMS_Code("NULL")},  // histogram grid "x.y"
    {"HT", VYRMS_Code("HFTy"), Option_Special, VYRMS_Code("CHis")},  // histogram, with type letter
    {"H", VYRMS_Code("Heig"), Option_Int, VYRMS_Code("NULL")},  // image height
    {"I", VYRMS_Code("IFNa"), Option_File, VYRMS_Code("NULL")},  // input (scene) file
    {"J", VYRMS_Code("AAJA"), Option_Float, VYRMS_Code("AAJi")},  // jitter, with amount
    {"J", VYRMS_Code("NULL"), Option_None, VYRMS_Code("AAJi")},  // jitter on or off
    {"KC", VYRMS_Code("NULL"), Option_None, VYRMS_Code("CylA")},  // cyclic animation clock
    {"KI", VYRMS_Code("IClk"), Option_Float, VYRMS_Code("NULL")},  // initial clock value
    {"KFF", VYRMS_Code("FFrm"), Option_Int, VYRMS_Code("NULL")},  // final frame number
    {"KFI", VYRMS_Code("IFrm"), Option_Int, VYRMS_Code("NULL")},  // initial frame number
    {"KF", VYRMS_Code("FClk"), Option_Float, VYRMS_Code("NULL")},  // final clock value
    {"K", VYRMS_Code("Clck"), Option_Float, VYRMS_Code("NULL")},  // frame clock
    {"L", VYRMS_Code("LibP"), Option_Special, VYRMS_Code("NULL")},  // library path prefix
    {"MB", VYRMS_Code("BdTh"), Option_Int, VYRMS_Code("Boun")},  // bounding, when more than n objects
    {"MB", VYRMS_Code("NULL"), Option_None, VYRMS_Code("Boun")},  // bounding on or off
    {"MV", VYRMS_Code("Vers"), Option_Float, VYRMS_Code("NULL")},  // language version n.n
    {"O", VYRMS_Code("OFNa"), Option_File, VYRMS_Code("NULL")},  // output file name
    {"P", VYRMS_Code("NULL"), Option_None, VYRMS_Code("PWDo")},  // pause before exit
    {"QR", VYRMS_Code("NULL"), Option_None, VYRMS_Code("Radi")},  // radiosity
    {"Q", VYRMS_Code("Qual"), Option_Int, VYRMS_Code("NULL")},  // quality 0 (rough) to 9 (full)
    {"R", VYRMS_Code("AADe"), Option_Int, VYRMS_Code("NULL")},  // antialiasing depth (n by n rays)
    {"SC", VYRMS_Code("Left"), Option_Float, VYRMS_Code("NULL")},  // start column n, or fraction 0.n
    {"SF0", VYRMS_Code("SStF"), Option_Float, VYRMS_Code("NULL")},  // start subset at fraction 0.n of the sequence
    {"SF", VYRMS_Code("SStF"), Option_Int, VYRMS_Code("NULL")},  // start subset at frame n
    {"SP", VYRMS_Code("PStS"), Option_Int, VYRMS_Code("NULL")},  // mosaic preview start grid size
    {"SR", VYRMS_Code("Top "), Option_Float, VYRMS_Code("NULL")},  // start row n, or fraction 0.n
    {"SU", VYRMS_Code("NULL"), Option_None, VYRMS_Code("SplU")},  // split bounded unions
    {"UA", VYRMS_Code("NULL"), Option_None, VYRMS_Code("OAlp")},  // alpha channel
    {"UD", VYRMS_Code("NULL"), Option_None, VYRMS_Code("DrVi")},  // draw vista rectangles
    {"UF", VYRMS_Code("NULL"), Option_None, VYRMS_Code("FldR")},  // field rendering
    {"UL", VYRMS_Code("NULL"), Option_None, VYRMS_Code("LBuf")},  // light buffer
    {"UO", VYRMS_Code("NULL"), Option_None, VYRMS_Code("OddF")},  // odd lines in odd frames
    {"UR", VYRMS_Code("NULL"), Option_None, VYRMS_Code("RmBd")},  // remove unnecessary bounding objects
    {"UV", VYRMS_Code("NULL"), Option_None, VYRMS_Code("VBuf")},  // vista buffer
    {"V", VYRMS_Code("NULL"), Option_None, VYRMS_Code("Verb")},  // verbose messages
    {"WL", VYRMS_Code("WLev"), Option_Int, VYRMS_Code("NULL")},  // warning level
    {"W", VYRMS_Code("Widt"), Option_Int, VYRMS_Code("NULL")},  // image width
    {"X", VYRMS_Code("TsAC"), Option_Special, VYRMS_Code("TstA")},  // early exit by key, tested every n pixels
    {"X", VYRMS_Code("NULL"), Option_None, VYRMS_Code("TstA")},  // early exit on or off
    {nullptr, 0, 0, 0}};

namespace {

constexpr VYRMSType Key_Declarations = VYRMS_Code("Decl");
constexpr VYRMSType Key_Identifier = VYRMS_Code("Iden");
constexpr VYRMSType Key_Value = VYRMS_Code("Valu");
constexpr VYRMSType Key_Command = VYRMS_Code("ComS");
constexpr VYRMSType Key_Return_Action = VYRMS_Code("RAct");
constexpr VYRMSType Key_Output_Type = VYRMS_Code("OFTy");
constexpr VYRMSType Key_Histogram_Type = VYRMS_Code("HFTy");
constexpr VYRMSType Key_Grid_X = VYRMS_Code("HGSX");
constexpr VYRMSType Key_Grid_Y = VYRMS_Code("HGSY");
constexpr VYRMSType Key_Bits_Per_Colour = VYRMS_Code("BPCo");
constexpr VYRMSType Key_Include_Ini = VYRMS_Code("IncI");
constexpr VYRMSType Key_Library_Paths = VYRMS_Code("LibP");
constexpr VYRMSType Key_Palette = VYRMS_Code("Palt");
constexpr VYRMSType Key_Video_Mode = VYRMS_Code("VMod");
constexpr VYRMSType Key_Display = VYRMS_Code("Disp");
constexpr VYRMSType Key_Test_Abort_Count = VYRMS_Code("TsAC");
constexpr VYRMSType Key_Input_File = VYRMS_Code("IFNa");
// The class of declaration and shell-out objects.
constexpr VYRMSType Class_Any = VYRMS_Code("****");

// The output and histogram format letters the switches accept.
const char* const Format_Letters = "sStTcCpPnNdDrR";

bool Is_Shellout_Key(VYRMSType key) {
    static const VYRMSType keys[] = {VYRMS_Code("PrSC"), VYRMS_Code("PrFC"), VYRMS_Code("PoFC"),
                                     VYRMS_Code("PoSc"), VYRMS_Code("UAbC"), VYRMS_Code("FErC")};
    for (VYRMSType shellout : keys)
        if (key == shellout) return true;
    return false;
}

// The command rows of a shell-out end in "d" ("..._Command"), the return
// rows do not.
bool Is_Command_Row(const char* keyword) {
    const size_t length = std::strlen(keyword);
    return length > 0 && std::tolower(static_cast<unsigned char>(keyword[length - 1])) == 'd';
}

bool Is_Format_Letter(int c) { return c != '\0' && std::strchr(Format_Letters, c) != nullptr; }

int Lower(int c) { return std::tolower(static_cast<unsigned char>(c)); }
int Upper(int c) { return std::toupper(static_cast<unsigned char>(c)); }

const char* Skip_White_Space(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    return text;
}

int Append_String(VYRMSObject* object, VYRMSType key, const char* text) {
    VYRMSAttr item;
    VYRMSAttr_New(&item);
    int result = VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(std::strlen(text) + 1));
    if (result == 0) result = VYRMSObject_AppendToList(object, key, &item);
    VYRMSAttr_Delete(&item);
    return result;
}

// The items of the object's list under key, copied out; empty when absent.
std::vector<VYRMSAttr> List_Items(VYRMSObject* object, VYRMSType key) {
    std::vector<VYRMSAttr> items;
    VYRMSAttrList list;
    VYRMSAttr_New(&list);
    if (VYRMSObject_Get(object, key, &list) != 0) return items;
    int32_t count = 0;
    VYRMSAttrList_Count(&list, &count);
    for (int32_t index = 1; index <= count; index++) {
        VYRMSAttr item;
        VYRMSAttr_New(&item);
        if (VYRMSAttrList_GetNth(&list, index, &item) == 0) items.push_back(item);
    }
    VYRMSAttrList_Delete(&list);
    return items;
}

void Delete_Items(std::vector<VYRMSAttr>& items) {
    for (VYRMSAttr& item : items) VYRMSAttr_Delete(&item);
    items.clear();
}

// The text of a CSTR attribute, or false.
bool Text_Of(const VYRMSAttr& item, std::string* text) {
    if (item.type != VYRMS_TYPE_CSTR || item.size < 1 || !item.data) return false;
    const char* data = static_cast<const char*>(item.data);
    text->assign(data, strnlen(data, static_cast<size_t>(item.size)));
    return true;
}

// The text of an object's string attribute, or false.
bool Object_Text(VYRMSObject* object, VYRMSType key, std::string* text) {
    int32_t size = 0;
    if (VYRMSObject_GetStringLength(object, key, &size) != 0 || size < 1) return false;
    std::string value(static_cast<size_t>(size), '\0');
    if (VYRMSObject_GetString(object, key, &value[0], &size) != 0) return false;
    text->assign(value.c_str());
    return true;
}

// "Declare=identifier=value": a quoted value is text, any other a number.
// A declaration without identifier or value adds nothing.
int Store_Declaration(const char* param, VYRMSObject* object) {
    while (*param == '=') param++;
    const char* equals = std::strchr(param, '=');
    if (!equals || equals == param || equals[1] == '\0') return 0;
    const std::string identifier(param, equals);
    const char* value = equals + 1;

    VYRMSObject declaration;
    int result = VYRMSObject_New(&declaration, Class_Any);
    if (result == 0) result = VYRMSObject_SetString(&declaration, Key_Identifier, identifier.c_str());
    if (result == 0) {
        if (const char* quote = std::strchr(value, '"')) {
            const char* close = std::strchr(quote + 1, '"');
            const std::string text = close ? std::string(quote + 1, close) : std::string(quote + 1);
            result = VYRMSObject_SetString(&declaration, Key_Value, text.c_str());
        } else {
            float number = 0.0f;
            if (!vyr_base::Scan_Float(value, &number)) number = 0.0f;
            result = VYRMSObject_SetFloat(&declaration, Key_Value, number);
        }
    }
    if (result == 0) result = VYRMSObject_AppendToList(object, Key_Declarations, &declaration);
    VYRMSAttr_Delete(&declaration);
    return result;
}

// A command row sets the command, a return row the action: its first
// letter, lower-cased, negated after "!" or "-".
int Store_Shellout(const char* keyword, VYRMSType key, const char* param, VYRMSObject* object) {
    VYRMSObject command;
    VYRMSAttr_New(&command);
    int result = 0;
    if (VYRMSObject_Exist(object, key) == 0)
        result = VYRMSObject_Get(object, key, &command);
    else
        result = VYRMSObject_New(&command, Class_Any);
    if (result == 0) {
        if (Is_Command_Row(keyword)) {
            result = VYRMSObject_SetString(&command, Key_Command, param);
        } else {
            const bool inverted = param[0] == '!' || param[0] == '-';
            const int letter = Lower(inverted ? param[1] : param[0]);
            result = VYRMSObject_SetInt(&command, Key_Return_Action, inverted ? -letter : letter);
        }
    }
    if (result == 0) result = VYRMSObject_Set(object, &command, key);
    if (result != 0) VYRMSAttr_Delete(&command);
    return result;
}

}  // namespace

// ---- ProcessRenderOptions

ProcessRenderOptions::ProcessRenderOptions() : ProcessOptions(Render_INI_Options, Render_Switches) {}

ProcessRenderOptions::~ProcessRenderOptions() {}

// "x.y": the histogram grid counts across and down.
int ProcessRenderOptions::StoreHistogramGrid(const char* param, VYRMSObject* object) {
    int x = 0, y = 0;
    const char* after = nullptr;
    if (!vyr_base::Scan_Int(param, &x, &after) || *after != '.' || !vyr_base::Scan_Int(after + 1, &y)) {
        ReportParseError("Invalid histogram grid size '%s'.", param);
        return Option_Parse_Error;
    }
    const int result = VYRMSObject_SetInt(object, Key_Grid_X, x);
    return result ? result : VYRMSObject_SetInt(object, Key_Grid_Y, y);
}

int ProcessRenderOptions::HandleSpecialIniOption(const INI_Parser_Table* option, const char* param,
                                                 VYRMSObject* object) {
    const VYRMSType key = option->key;
    if (key == Key_Declarations) return Store_Declaration(param, object);
    if (Is_Shellout_Key(key)) return Store_Shellout(option->keyword, key, param, object);
    if (key == Key_Output_Type || key == Key_Histogram_Type) {
        const int letter = static_cast<unsigned char>(*Skip_White_Space(param));
        if (!Is_Format_Letter(letter)) ReportParseError("Unrecognized output file format %c.", letter);
        return VYRMSObject_SetInt(object, key, Lower(letter));
    }
    if (key == Key_Grid_X) return StoreHistogramGrid(param, object);
    if (key == Key_Include_Ini) {
        if (int result = ParseIniFile(param, object)) return result;
        return Append_String(object, Key_Include_Ini, param);
    }
    if (key == Key_Library_Paths) return Append_String(object, Key_Library_Paths, param);
    if (key == Key_Palette || key == Key_Video_Mode)
        return VYRMSObject_SetInt(object, key, Lower(*Skip_White_Space(param)));
    return 0;
}

int ProcessRenderOptions::HandleSpecialSwitch(const Cmd_Parser_Table* option, const char* param,
                                              VYRMSObject* object, bool) {
    const VYRMSType key = option->key;
    const int first = static_cast<unsigned char>(param[0]);
    if (key == Key_Display) {
        // The display-mode letter, then the palette letter, upper-cased.
        if (first == '\0') return 0;
        int result = VYRMSObject_SetInt(object, Key_Video_Mode, Upper(first));
        if (result == 0 && param[1] != '\0') result = VYRMSObject_SetInt(object, Key_Palette, Upper(param[1]));
        return result;
    }
    if (key == Key_Histogram_Type) {
        if (!Is_Format_Letter(first)) {
            ReportParseError("Unrecognized output file format %c.", first);
            return Option_Parse_Error;
        }
        return VYRMSObject_SetInt(object, key, Lower(first));
    }
    if (key == Key_Grid_X) return StoreHistogramGrid(param, object);
    if (key == Key_Library_Paths) return Append_String(object, Key_Library_Paths, param);
    if (key == Key_Output_Type) {
        // The format letter, then optionally the bits per colour.
        if (!Is_Format_Letter(first)) ReportParseError("Unrecognized output file format %c.", first);
        if (int result = VYRMSObject_SetInt(object, key, Lower(first))) return result;
        const char* depth = first ? param + 1 : param;
        const unsigned char second = static_cast<unsigned char>(*depth);
        if (second <= ' ' || std::iscntrl(second)) return 0;
        if (!std::isdigit(second)) {
            ReportParseError("Missing bits per color, '%s' found instead.", depth);
            return Option_Parse_Error;
        }
        int bits = 0;
        if (!vyr_base::Scan_Int(depth, &bits)) {
            ReportParseError("Invalid bits per color '%s'.", depth);
            return Option_Parse_Error;
        }
        return VYRMSObject_SetInt(object, Key_Bits_Per_Colour, bits);
    }
    if (key == Key_Test_Abort_Count) {
        if (first == '\0') return 0;
        int count = 0;
        if (!vyr_base::Scan_Int(param, &count)) {
            ReportParseError("No or integer parameter expected for switch '%s', found '%s'.", option->command, param);
            return Option_Parse_Error;
        }
        return VYRMSObject_SetInt(object, key, count);
    }
    return 0;
}

int ProcessRenderOptions::WriteSpecialIniOption(const INI_Parser_Table* option, VYRMSObject* object,
                                                OTextStream* file) {
    const VYRMSType key = option->key;
    const char* keyword = option->keyword;
    if (key == Key_Declarations) {
        // Only numeric declarations can be written back.
        std::vector<VYRMSAttr> declarations = List_Items(object, key);
        for (VYRMSAttr& declaration : declarations) {
            std::string identifier;
            float value = 0.0f;
            if (declaration.type == VYRMS_TYPE_OBJE && Object_Text(&declaration, Key_Identifier, &identifier) &&
                VYRMSObject_GetFloat(&declaration, Key_Value, &value) == 0)
                file->Printf("%s=%s=%g\n", keyword, identifier.c_str(), static_cast<double>(value));
        }
        Delete_Items(declarations);
    } else if (Is_Shellout_Key(key)) {
        VYRMSObject command;
        VYRMSAttr_New(&command);
        std::string text;
        if (VYRMSObject_Get(object, key, &command) == 0 && Object_Text(&command, Key_Command, &text)) {
            int32_t action = 0;
            if (Is_Command_Row(keyword)) {
                WriteIniText(file, keyword, text.c_str(), false);
            } else if (VYRMSObject_GetInt(&command, Key_Return_Action, &action) == 0) {
                const int letter = action < 0 ? -action : action;
                if (letter > ' ' && letter <= 0xff) file->Printf(action < 0 ? "%s=!%c\n" : "%s=%c\n", keyword, letter);
            }
        }
        VYRMSAttr_Delete(&command);
    } else if (key == Key_Output_Type || key == Key_Histogram_Type || key == Key_Palette || key == Key_Video_Mode) {
        int32_t letter = 0;
        if (VYRMSObject_GetInt(object, key, &letter) == 0 && letter > ' ' && letter <= 0xff)
            file->Printf("%s=%c\n", keyword, letter);
    } else if (key == Key_Grid_X) {
        int32_t x = 0, y = 0;
        if (VYRMSObject_GetInt(object, Key_Grid_X, &x) == 0 && VYRMSObject_GetInt(object, Key_Grid_Y, &y) == 0)
            file->Printf("%s=%d.%d\n", keyword, x, y);
    } else if (key == Key_Library_Paths) {
        // A path given more than once is written once, so that a file
        // written and read back does not grow by a line on each round.
        std::vector<VYRMSAttr> paths = List_Items(object, key);
        std::set<std::string> written;
        std::string path;
        for (VYRMSAttr& item : paths)
            if (Text_Of(item, &path) && written.insert(path).second)
                WriteIniText(file, keyword, path.c_str(), true);
        Delete_Items(paths);
    }
    return 0;
}

int ProcessRenderOptions::FilterIniOptionForWrite(const INI_Parser_Table* option) {
    return std::strcmp(option->keyword, "Bits_Per_Colour") != 0;
}

int ProcessRenderOptions::HandleBareString(const char* text, VYRMSObject* object) {
    if (!text) {
        ReportParseError("Expected filename, nothing was found.");
        return Option_Parse_Error;
    }
    const char* dot = std::strrchr(text, '.');
    if (dot && Str_Compare_Nocase(dot, ".vyr") == 0) return VYRMSObject_SetString(object, Key_Input_File, text);
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '/') return Append_String(object, Key_Library_Paths, text);
    if (int result = ParseIniFile(text, object)) return result;
    return Append_String(object, Key_Include_Ini, text);
}

ITextStream* ProcessRenderOptions::OpenInputFile(const char* name, VYRMSObject* object) {
    char found_name[vyr_base::Path_Buffer_Size];
    return LocateAndOpenFile(name, FT_INI, object, found_name);
}

OTextStream* ProcessRenderOptions::OpenOutputFile(const char* name, VYRMSObject*) {
    return new OTextStream(name, FT_INI, false);
}

ITextStream* ProcessRenderOptions::LocateAndOpenFile(const char* name, unsigned int file_type, VYRMSObject* object,
                                                     char* found_name) {
    if (!name || file_type >= FILE_TYPE_COUNT) return nullptr;
    const char* const* extensions = File_Type_Extensions[file_type];
    std::vector<std::string> with_extensions;
    if (!vyr_base::Has_Extension(name))
        for (int place = 0; place < FILE_TYPE_EXTENSIONS; place++)
            if (extensions[place][0] != '\0') with_extensions.push_back(std::string(name) + extensions[place]);

    // Opens the candidate when it is readable; a name too long for the
    // found-name buffer is not tried.
    auto open = [&](const std::string& candidate) -> ITextStream* {
        if (candidate.size() >= vyr_base::Path_Buffer_Size || !vyr_base::File_Exist(candidate.c_str())) return nullptr;
        std::memcpy(found_name, candidate.c_str(), candidate.size() + 1);
        try {
            return new ITextStream(candidate.c_str(), static_cast<int>(file_type));
        } catch (int) {
            return nullptr;  // gone since it was tested
        }
    };

    for (const std::string& candidate : with_extensions)
        if (ITextStream* stream = open(candidate)) return stream;
    if (ITextStream* stream = open(name)) return stream;

    if (VYRMSObject_Exist(object, Key_Library_Paths) != 0) return nullptr;
    std::vector<VYRMSAttr> paths = List_Items(object, Key_Library_Paths);
    ITextStream* stream = nullptr;
    std::string path;
    for (size_t index = 0; index < paths.size() && !stream; index++) {
        if (!Text_Of(paths[index], &path)) continue;
        const std::string directory = !path.empty() && path.back() == ':' ? path : path + "/";
        for (size_t place = 0; place < with_extensions.size() && !stream; place++)
            stream = open(directory + with_extensions[place]);
        if (!stream) stream = open(directory + name);
    }
    Delete_Items(paths);
    if (stream) return stream;

    if (!with_extensions.empty())
        ReportParseError("Could not find file '%s%s'", name, extensions[0]);
    else
        ReportParseError("Could not find file '%s'", name);
    return nullptr;
}

}  // namespace vyr_frontend
