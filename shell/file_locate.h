// Locating and opening engine files: the file-type table with the extensions
// of each type, the search through the library paths, the permission-checked
// opening of input and output streams, and small utilities of the same kind.
#pragma once

#include "shell/file_stream.h"
#include "shell/userio.h"
#include "shell/vyrms.h"

// The file types every file the system opens carries.
enum File_Type {
    FT_NONE = 0,
    FT_TGA = 1,
    FT_PNG = 2,
    FT_PPM = 3,
    FT_PGM = 4,
    FT_GIF = 5,
    FT_IFF = 6,
    FT_JPEG = 7,
    FT_TIFF = 8,
    FT_SCENE = 10,
    FT_INCLUDE = 11,
    FT_INI = 12,
    FT_HISTOGRAM = 13,
    FT_TEXT_STREAM = 14,
    FT_DATA = 15,
    FT_DENSITY = 16,
    FT_RADIOSITY_CACHE = 17,
    FT_LOG = 18,
    FT_FONT = 19,
    FILE_TYPE_COUNT = 20
};

constexpr int FILE_TYPE_EXTENSIONS = 4;

// The extensions tried for a name without one, in order; "" is a free place.
extern const char* const File_Type_Extensions[FILE_TYPE_COUNT][FILE_TYPE_EXTENSIONS];

// The name under which the file was found, searched as the name with each
// extension of its type (when it has none), the name itself, then the same
// in each library path; NULL when nothing is found (with report, after a
// possible error "Could not find file ..."). The result is allocated with
// malloc and released by the caller with free. Only readability is tested;
// candidates longer than 4095 characters are not tried.
char* Locate_File_Name(const char* name, unsigned int file_type, bool report);
// Locates the file and opens it with Open_Checked_Input; NULL when it is not
// found or cannot be opened. found_name, when given, receives the name found
// (it must hold vyr_base::Path_Buffer_Size bytes).
vyr_base::IStream* Locate_File(const char* name, unsigned int file_type, char* found_name, bool report);

// Opens the file after the read (or write) permission of the I/O
// restrictions; a refusal does not return. NULL when the name is NULL or the
// file cannot be opened.
vyr_base::IStream* Open_Checked_Input(const char* name, unsigned int file_type);
vyr_base::OStream* Open_Checked_Output(const char* name, unsigned int file_type, bool append);

// Formats at most 1023 characters (a longer text is cut) and stores them as
// a string attribute of the object under the key; the result of
// VYRMSObject_SetString.
int32_t Set_Format_String(VYRMSObject* object, VYRMSType key, const char* format, ...) VYR_PRINTF(3, 4);

// ".On " when the boolean attribute of the key is set, else ".Off" (also for
// a missing key); both four characters long.
const char* Bool_Option_Suffix(VYRMSObject* object, VYRMSType key);

// 0 for 0; otherwise the largest power of two not above n.
unsigned Highest_Power_Of_Two(unsigned n);

// Splits a time into hours, minutes and seconds, counted in whole tenths of
// a second (3725.46 gives 1, 2 and 5.4).
void Split_Time(double time_seconds, unsigned int* hours, unsigned int* minutes, double* seconds);

// The first run of digits and dots of the text, from its first digit and at
// most 10 characters long; "" without a digit. The result lives in one
// static buffer that each call overwrites.
const char* Extract_Version_Number(const char* text);
