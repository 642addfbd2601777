// The engine's option record, `Current_Options`, which every subsystem reads,
// with the globals that belong to it: the test-abort interval, the stream
// options of the last "ROpt" and the command-line declarations.
#pragma once
#include <cstdint>

#include "render/radiosit.h"
#include "shell/shellout.h"
#include "shell/vyrms.h"

constexpr int FILE_NAME_LENGTH = 4096;
constexpr int MAX_LIBRARIES = 25;

// Option_Flags bits.
enum : uint32_t {
    DISPLAY = 0x1,
    VERBOSE = 0x2,
    DISKWRITE = 0x4,
    PROMPTEXIT = 0x8,
    ANTIALIAS = 0x10,
    EXITENABLE = 0x40,
    CONTINUE_TRACE = 0x80,
    JITTER = 0x100,
    PREVIEW = 0x200,
    SPLIT_UNION = 0x400,
    USE_VISTA_BUFFER = 0x800,
    USE_LIGHT_BUFFER = 0x1000,
    DRAW_VISTAS = 0x2000,
    REMOVE_BOUNDS = 0x4000,
    CYCLIC_ANIMATION = 0x8000,
    OUTPUT_ALPHA = 0x10000,
    HF_GRAY_16 = 0x20000,
    GAMMA_CORRECT = 0x40000,
    FROM_STDIN = 0x80000,
    TO_STDOUT = 0x100000
};

struct Render_Options {
    uint32_t Option_Flags;
    char Video_Mode;
    char Palette;
    char Output_File_Type;
    int Bits_Per_Colour;
    int Output_File_Format;
    char Input_File_Name[FILE_NAME_LENGTH];
    char Output_File_Name[FILE_NAME_LENGTH];
    char Output_Path[FILE_NAME_LENGTH];
    char Output_Frame_Name[FILE_NAME_LENGTH];
    char Scene_Name[FILE_NAME_LENGTH];
    float Display_Gamma;
    float Gamma_Factor;
    int Quality_Flags;
    int Antialias_Depth;
    double Antialias_Threshold;
    double Jitter_Amount;
    int Test_Abort_Countdown;
    char* Library_Paths[MAX_LIBRARIES];
    int Library_Path_Count;
    int Start_Column;
    int End_Column;
    double Start_Column_Fraction;
    double End_Column_Fraction;
    int Start_Row;
    int End_Row;
    double Start_Row_Fraction;
    double End_Row_Fraction;
    int Language_Version;
    unsigned char Bounding;
    int Bounding_Threshold;
    int Quality;
    int Preview_Start_Size;
    int Preview_End_Size;
    int Animation;
    double Clock;
    int Current_Frame;
    int Initial_Frame;
    double Initial_Clock;
    int Final_Frame;
    int Digits_Per_Frame_Number;
    double Final_Clock;
    int Subset_Start_Frame;
    double Subset_Start_Fraction;
    int Subset_End_Frame;
    double Subset_End_Fraction;
    unsigned char Field_Render;
    unsigned char Odd_Field;
    Radiosity_Settings_Rec Radiosity_Settings;
    int Histogram_Grid_X;
    int Histogram_Grid_Y;
    unsigned char Histogram;
    int Histogram_Type;
    int Histogram_Format;
    char Histogram_Name[FILE_NAME_LENGTH];
    Shellout_Command Shellouts[MAX_SHL];
    char Create_Ini_Name[FILE_NAME_LENGTH];
    char Include_Header[FILE_NAME_LENGTH];
    int Sampling_Method;
    unsigned char Private_Reference[4];
    int Warning_Level;
    int Noise_Generator;
    int String_Encoding;  // string character set: 0 ascii, 1 utf8, 2 sys
};

extern Render_Options Current_Options;

// The value the test-abort countdown is reloaded with.
extern int Test_Abort_Interval;

// Console flags and text-stream file names of the last "ROpt"; made on the
// first one (Stream_Options_Made tells).
extern VYRMSObject Stream_Options;
extern bool Stream_Options_Made;

// The command-line declarations for the parser (a list).
extern VYRMSAttrList Declared_Constants;

// Feature bits of each quality setting 0 to 9.
extern const int Quality_Values[10];

// Quality_Flags bits.
enum : int {
    QUALITY_UNLIT = 0x1,         // a texture shows its pigment colour unlit
    QUALITY_QUICK_COLOUR = 0x2,  // pigments take their quick colour while parsed
    QUALITY_SHADOWS = 0x4,
    QUALITY_AREA_LIGHTS = 0x8,
    QUALITY_REFRACTION = 0x10,   // transmitted and refracted rays
    QUALITY_REFLECTION = 0x20,
    QUALITY_NORMALS = 0x40,      // normal perturbation
    QUALITY_MEDIA = 0x80         // media and atmosphere along rays
};

// Sets every default and resets the engine's per-render globals.
void Init_Options();

// Writes the effective options into a message object; 0 or the first
// message-system error (-1 for a null object).
int Build_Options_Object(VYRMSObject* object);
