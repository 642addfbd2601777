// The option processor of the ray tracer's front end: ProcessOptions bound to
// the render options' INI keyword table and command-line switch table (both
// owned here), with the hooks for declarations, shell-out commands, format
// letters, the histogram grid, library paths, included INI files, display
// mode and palette, bare names, and the search for INI files.
#pragma once
#include "shell/processoptions.h"

namespace vyr_frontend {

// The 86 INI keywords and the 69 switches, each table ended by a null row.
// The switch order matters: a longer name that shares a beginning with a
// shorter one stands first, and the parameter row of a name before its
// parameterless row.
extern const vyr_base::ProcessOptions::INI_Parser_Table Render_INI_Options[];
extern const vyr_base::ProcessOptions::Cmd_Parser_Table Render_Switches[];

// Options are stored in an option object of class "ROpt". Keys built by the
// hooks:
// - "LibP" list of CSTR library paths; "IncI" list of CSTR names of the INI
//   files read through "Include_Ini" or as bare names (as written, a
//   section suffix included); "Decl" list of "****" objects with "Iden"
//   (CSTR) and "Valu" (CSTR for a quoted value, else FLT4).
// - "PrSC", "PrFC", "PoFC", "PoSc", "UAbC", "FErC": a "****" object with
//   "ComS" (CSTR command) and "RAct" (INT4 lower-case action letter,
//   negated when inverted).
// - "HGSX", "HGSY" histogram grid; "OFTy", "HFTy", "VMod", "Palt" one
//   character each and "BPCo" bits per colour, all INT4.
class ProcessRenderOptions : public vyr_base::ProcessOptions {
public:
    ProcessRenderOptions();
    ~ProcessRenderOptions() override;

    // Finds a file as the name with each extension of its file type (when
    // it has none), the name itself, then the same in each path of the
    // object's "LibP" list, and opens the first readable one; null when
    // none is found (reported when library paths were searched). found_name
    // (vyr_base::Path_Buffer_Size bytes) receives the name found.
    vyr_base::ITextStream* LocateAndOpenFile(const char* name, unsigned int file_type, VYRMSObject* object,
                                             char* found_name);

protected:
    int HandleSpecialIniOption(const INI_Parser_Table* option, const char* param, VYRMSObject* object) override;
    int HandleSpecialSwitch(const Cmd_Parser_Table* option, const char* param, VYRMSObject* object,
                            bool is_on) override;
    int WriteSpecialIniOption(const INI_Parser_Table* option, VYRMSObject* object,
                              vyr_base::OTextStream* file) override;
    // Skips "Bits_Per_Colour", so that the shared key is written once.
    int FilterIniOptionForWrite(const INI_Parser_Table* option) override;
    // A ".vyr" name is the scene file, a name ending in "/" a library path,
    // any other an INI file (with an optional section) read at once.
    int HandleBareString(const char* text, VYRMSObject* object) override;
    // An INI file found by LocateAndOpenFile.
    vyr_base::ITextStream* OpenInputFile(const char* name, VYRMSObject* object) override;
    // A new INI file; one that cannot be made throws the integer -8.
    vyr_base::OTextStream* OpenOutputFile(const char* name, VYRMSObject* object) override;

private:
    int StoreHistogramGrid(const char* param, VYRMSObject* object);
};

}  // namespace vyr_frontend
