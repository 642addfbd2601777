// The render option processor: its tables, the special options and
// switches, bare names, the INI search through the library paths, nested
// INI files, and the INI file written back with its quoted text values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>

#include "option_test_support.h"
#include "shell/file_locate.h"
#include "shell/processrenderoptions.h"
#include "shell/unix.h"
#include "support/test_support.h"

namespace {

using option_test::Count_Of;
using option_test::Describe;
using option_test::Options;
using option_test::Stderr_Of;
using vyr_base::Option_None;
using vyr_base::ProcessOptions;
using vyr_frontend::ProcessRenderOptions;
using vyr_frontend::Render_INI_Options;
using vyr_frontend::Render_Switches;

class RenderOptionProcessor : public option_test::OptionFiles {
protected:
    // Parses each argument as main does and describes the object.
    std::string Parse_Arguments(std::initializer_list<const char*> arguments, int expected_result = 0) {
        for (const char* argument : arguments)
            EXPECT_EQ(processor_.ParseCommandLine(argument, options_.get(), true), expected_result) << argument;
        return Describe(options_);
    }

    ProcessRenderOptions processor_;
    Options options_;
};

}  // namespace

TEST(RenderOptionTables, EveryRowCanBeReached) {
    int ini_rows = 0;
    for (const ProcessOptions::INI_Parser_Table* row = Render_INI_Options; row->keyword; row++, ini_rows++)
        for (const ProcessOptions::INI_Parser_Table* earlier = Render_INI_Options; earlier != row; earlier++)
            EXPECT_NE(Str_Compare_Nocase(earlier->keyword, row->keyword), 0) << row->keyword;
    EXPECT_EQ(ini_rows, 86);

    // A switch row is shadowed by an earlier row of the same parameter kind
    // whose name begins its own (for rows without a parameter: the same name).
    int switch_rows = 0;
    for (const ProcessOptions::Cmd_Parser_Table* row = Render_Switches; row->command; row++, switch_rows++) {
        const bool has_parameter = row->type != Option_None;
        for (const ProcessOptions::Cmd_Parser_Table* earlier = Render_Switches; earlier != row; earlier++) {
            if ((earlier->type != Option_None) != has_parameter) continue;
            const size_t length = std::strlen(earlier->command);
            const bool shadows = has_parameter ? Str_Compare_Nocase(std::string(row->command).substr(0, length).c_str(),
                                                                    earlier->command) == 0
                                               : Str_Compare_Nocase(earlier->command, row->command) == 0;
            EXPECT_FALSE(shadows) << row->command << " is hidden by " << earlier->command;
        }
    }
    EXPECT_EQ(switch_rows, 69);
}

namespace {

// Parses one command-line argument with a fresh processor and checks the
// result, the stored keys and standard error (report: a part of it, or ""
// for nothing at all).
void Expect_Argument(const char* argument, int expected_result, const char* keys, const char* report) {
    ProcessRenderOptions processor;
    Options options;
    int result = 1;
    const std::string err = Stderr_Of([&] { result = processor.ParseCommandLine(argument, options.get(), true); });
    SCOPED_TRACE(argument);
    EXPECT_EQ(result, expected_result);
    EXPECT_EQ(Describe(options), keys);
    if (*report) {
        EXPECT_NE(err.find(report), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

}  // namespace

TEST_F(RenderOptionProcessor, SpecialSwitchesStoreTheirParts) {
    struct {
        const char* argument;
        int result;
        const char* keys;
        const char* report;  // a part of standard error, or "" for none at all
    } cases[] = {
        {"+FN16", 0, "BPCo=16 OFTy=n OToF=On", ""},
        {"-Fc", 0, "OFTy=c OToF=Off", ""},
        {"+FN", 0, "OFTy=n OToF=On", ""},
        {"+FNx", -7, "OFTy=n OToF=On", "Missing bits per color, 'x' found instead."},
        {"+FN99999999999", -7, "OFTy=n OToF=On", "Invalid bits per color '99999999999'."},
        {"+FJ", 0, "OFTy=j OToF=On", "Unrecognized output file format J."},
        {"+D", 0, "Disp=On", ""},
        {"+DGa", 0, "Disp=On Palt=A VMod=G", ""},
        {"+HTc", 0, "CHis=On HFTy=c", ""},
        {"+HTX", -7, "CHis=On", "Unrecognized output file format X."},
        {"+HS10.20", 0, "HGSX=10 HGSY=20", ""},
        {"+HS10", -7, "", "Invalid histogram grid size '10'."},
        {"+X", 0, "TstA=On", ""},
        {"+X100", 0, "TsAC=100 TstA=On", ""},
        {"-Xa", -7, "TstA=Off", "No or integer parameter expected for switch 'X', found 'a'."},
        {"+L/usr/inc", 0, "LibP=['/usr/inc']", ""},
    };
    for (const auto& c : cases) Expect_Argument(c.argument, c.result, c.keys, c.report);
}

TEST_F(RenderOptionProcessor, SpecialKeywordsStoreTheirParts) {
    struct {
        const char* argument;
        int result;
        const char* keys;
        const char* report;  // a part of standard error, or "" for none at all
    } cases[] = {
        {"Declare=Size=2.5", 0, "Decl=[{Iden='Size' Valu=2.5f}]", ""},
        {"Declare==Size=3", 0, "Decl=[{Iden='Size' Valu=3f}]", ""},
        {"Declare=Name=\"big \"box", 0, "Decl=[{Iden='Name' Valu='big '}]", ""},
        {"Declare=Size=abc", 0, "Decl=[{Iden='Size' Valu=0f}]", ""},
        {"Declare=Size", 0, "", ""},
        {"Declare=Size=", 0, "", ""},
        {"Pre_Scene_Command=cmd a; b", 0, "PrSC={ComS='cmd a; b'}", ""},
        {"Pre_Scene_Return=!Q", 0, "PrSC={RAct=!q}", ""},
        {"Post_Frame_Return=-F", 0, "PoFC={RAct=!f}", ""},
        {"fatal_error_return=s", 0, "FErC={RAct=s}", ""},
        {"Output_File_Type= N", 0, "OFTy=n", ""},
        {"Output_File_Type=J", 0, "OFTy=j", "Unrecognized output file format J."},
        {"Histogram_Type=X", 0, "HFTy=x", "Unrecognized output file format X."},
        {"Histogram_Grid_Size=10.20", 0, "HGSX=10 HGSY=20", ""},
        // Read again as a bare name after the failure, which names no file.
        {"Histogram_Grid_Size=10", -8, "", "Invalid histogram grid size '10'."},
        {"Video_Mode=G", 0, "VMod=g", ""},
        {"Palette= A", 0, "Palt=a", ""},
        {"Library_Path=/usr/inc", 0, "LibP=['/usr/inc']", ""},
    };
    for (const auto& c : cases) Expect_Argument(c.argument, c.result, c.keys, c.report);

    // Items of one key gather in order; a command and its return share one object.
    EXPECT_EQ(Parse_Arguments({"Declare=A=1", "+L/a/", "User_Abort_Command=stop", "Declare=B=2",
                               "Library_Path=/b", "User_Abort_Return=q"}),
              "Decl=[{Iden='A' Valu=1f},{Iden='B' Valu=2f}] LibP=['/a/','/b'] UAbC={ComS='stop' RAct=q}");
}

TEST_F(RenderOptionProcessor, BareNamesAreScenesLibrariesOrIniFiles) {
    Write("opts.ini", "Width=8\n[Low]\nHeight=2\n");
    struct {
        const char* text;
        int result;
        const char* keys;
        const char* report;  // a part of standard error, or "" for none at all
    } cases[] = {
        {"scene.VYR", 0, "IFNa='scene.VYR'", ""},
        {"my scene.vyr", 0, "IFNa='my scene.vyr'", ""},
        {"lib/", 0, "LibP=['lib/']", ""},
        {"/", 0, "LibP=['/']", ""},
        {"opts.ini", 0, "IncI=['opts.ini'] Widt=8", ""},
        {"opts", 0, "IncI=['opts'] Widt=8", ""},  // found with ".ini"
        {"opts.ini[low]", 0, "Heig=2 IncI=['opts.ini[low]'] Widt=8", ""},
        // The last dot starts the suffix, so this is an INI file.
        {"scene.vyr.bak", -8, "", "Cannot open INI file 'scene.vyr.bak'."},
    };
    for (const auto& c : cases) Expect_Argument(c.text, c.result, c.keys, c.report);

    // A line with blanks that is no keyword item ends up as an INI name.
    Write("blanks.ini", "Width 320\n");
    const std::string err =
        Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("blanks.ini", options_.get()), -8); });
    EXPECT_NE(err.find("Most likely detected an unquoted string with spaces in INI file."), std::string::npos);
    EXPECT_NE(err.find("Cannot open INI file 'Width 320'."), std::string::npos);
    EXPECT_NE(err.find("Cannot continue to process INI file 'blanks.ini' due to a parse error in line 1."),
              std::string::npos);

    // A stray "=" gives an empty name, which names no file.
    Write("equals.ini", "Width=1\n= 2\n");
    const std::string equals_err =
        Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("equals.ini", options_.get()), -8); });
    EXPECT_NE(equals_err.find("Cannot open INI file ''.\nCannot continue to process INI file 'equals.ini' due to a "
                              "parse error in line 2."),
              std::string::npos)
        << equals_err;
}

// The library path line of the program's temporary INI file reads back as
// the directory, blanks and a quote in it included, without a warning.
TEST_F(RenderOptionProcessor, TemporaryLibraryPathLineReadsBack) {
    for (const char* directory :
         {"/plain/include", "/a b/include", "/it's here/include", "/say \"hi\" there/include"}) {
        SCOPED_TRACE(directory);
        std::FILE* file = std::fopen("temporary.ini", "w");
        ASSERT_NE(file, nullptr);
        UNIX_write_library_path(file, directory);
        std::fclose(file);
        Options options;
        const std::string err =
            Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("temporary.ini", options.get()), 0); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(Describe(options), std::string("LibP=['") + directory + "']");
    }
}

TEST_F(RenderOptionProcessor, IniFilesAreSearchedWithExtensionsAndLibraryPaths) {
    ASSERT_EQ(mkdir("lib1", 0755), 0);
    ASSERT_EQ(mkdir("lib2", 0755), 0);
    Write("both.ini", "");
    Write("both", "");
    Write("lib1/inc.INI", "");
    Write("lib1/shared.ini", "");
    Write("lib2/shared.ini", "");
    Write("lib2/plain", "");
    Write("local.ini", "");
    Write("lib1/local.ini", "");
    Write("drive:cfg.ini", "");  // a library path ending in ":" is joined without "/"
    ASSERT_EQ(Parse_Arguments({"+Llib1", "+Llib2/", "+Ldrive:"}), "LibP=['lib1','lib2/','drive:']");

    struct {
        const char* name;
        const char* found;  // "" for none
        const char* report;
    } cases[] = {
        {"both", "both.ini", ""},
        {"inc", "lib1/inc.INI", ""},
        {"shared.ini", "lib1/shared.ini", ""},
        {"plain", "lib2//plain", ""},
        {"local", "local.ini", ""},
        {"cfg", "drive:cfg.ini", ""},
        {"nothing", "", "Could not find file 'nothing.ini'\n"},
        {"nothing.ini", "", "Could not find file 'nothing.ini'\n"},
    };
    for (const auto& c : cases) {
        char found[vyr_base::Path_Buffer_Size] = "";
        vyr_base::ITextStream* stream = nullptr;
        const std::string err =
            Stderr_Of([&] { stream = processor_.LocateAndOpenFile(c.name, FT_INI, options_.get(), found); });
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stream != nullptr, *c.found != '\0');
        if (stream) {
            EXPECT_STREQ(found, c.found);
        }
        EXPECT_EQ(err, c.report);
        delete stream;
    }

    // Without library paths a file that is not found is not reported.
    Options bare_options;
    char found[vyr_base::Path_Buffer_Size];
    EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(processor_.LocateAndOpenFile("inc", FT_INI, bare_options.get(), found), nullptr); }),
              "");
}

TEST_F(RenderOptionProcessor, NestedIniFilesStopAtTenLevels) {
    // A chain of exactly ten files is read whole.
    for (int level = 1; level < 10; level++)
        Write("chain" + std::to_string(level) + ".ini", "chain" + std::to_string(level + 1) + ".ini\n");
    Write("chain10.ini", "Width=10\n");
    EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("chain1.ini", options_.get()), 0); }), "");
    EXPECT_EQ(Describe(options_),
              "IncI=['chain10.ini','chain9.ini','chain8.ini','chain7.ini','chain6.ini','chain5.ini','chain4.ini',"
              "'chain3.ini','chain2.ini'] Widt=10");

    // Two files that name each other: the eleventh level is refused and every
    // enclosing file reports its line.
    Write("ping.ini", "Width=1\npong.ini\n");
    Write("pong.ini", "ping\n");
    Options cycle;
    std::string err = Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("ping.ini", cycle.get()), -7); });
    EXPECT_EQ(Count_Of(err, "INI file 'ping' is nested too deeply (more than 10 levels).\n"), 1) << err;
    EXPECT_EQ(Count_Of(err, "Cannot continue to process INI file 'ping.ini' due to a parse error in line 2."), 1);
    EXPECT_EQ(Count_Of(err, "Cannot continue to process INI file 'ping' due to a parse error in line 2."), 4);
    EXPECT_EQ(Count_Of(err, "Cannot continue to process INI file 'pong.ini' due to a parse error in line 1."), 5);
    EXPECT_EQ(Describe(cycle), "Widt=1");

    // A file that includes itself through the keyword ends too.
    Write("self.ini", "Include_Ini=self.ini\n");
    Options self;
    err = Stderr_Of([&] { EXPECT_NE(processor_.ParseIniFile("self.ini", self.get()), 0); });
    EXPECT_EQ(Count_Of(err, "INI file 'self.ini' is nested too deeply (more than 10 levels)."), 1) << err;
    EXPECT_EQ(Describe(self), "");

    // The depth is counted afresh for the next file.
    Options later;
    EXPECT_EQ(processor_.ParseIniFile("chain1.ini", later.get()), 0);
}

TEST_F(RenderOptionProcessor, CreateIniWritesTheCommandLineOptions) {
    ASSERT_EQ(Parse_Arguments({"+W320", "+H240", "+FN16", "+GIout.ini", "x.vyr"}),
              "BPCo=16 CIni='out.ini' Heig=240 IFNa='x.vyr' OFTy=n OToF=On Widt=320");
    ASSERT_EQ(processor_.WriteIniFile("out.ini", options_.get()), 0);
    EXPECT_EQ(Read("out.ini"),
              "Bits_Per_Color=16\n"
              "Create_Ini=\"out.ini\"\n"
              "Height=240\n"
              "Input_File_Name=\"x.vyr\"\n"
              "Output_File_Type=n\n"
              "Output_To_File=On\n"
              "Width=320\n");
}

TEST_F(RenderOptionProcessor, SpecialOptionsAreWrittenBackInTheirOwnForms) {
    Write("special.ini",
          "Declare=Size=2.5\n"
          "Declare='Name=\"x\"'\n"
          "Pre_Scene_Return=!Q\n"
          "Post_Frame_Command=\"echo done\"\n"
          "Post_Frame_Return=-f\n"
          "Library_Path=\"/a b\", \"/c\"\n"
          "Library_Path=\"/a b\"\n"
          "Histogram_Grid_Size=3.4\n"
          "Video_Mode=g\n"
          "Palette=\n"
          "Bits_Per_Colour=12\n"
          "Include_Ini=inc.ini\n");
    Write("inc.ini", "+HTp\n");
    ASSERT_EQ(processor_.ParseIniFile("special.ini", options_.get()), 0);
    ASSERT_EQ(processor_.WriteIniFile("written.ini", options_.get()), 0);
    // Text declarations, a return without its command, the empty palette
    // and the included files are not written; the shared key of the bits
    // per colour is written once, and so is a library path given twice.
    EXPECT_EQ(Read("written.ini"),
              "Bits_Per_Color=12\n"
              "Create_Histogram=On\n"
              "Declare=Size=2.5\n"
              "Histogram_Grid_Size=3.4\n"
              "Histogram_Type=p\n"
              "Library_Path=\"/a b\"\n"
              "Library_Path=\"/c\"\n"
              "Post_Frame_Command=\"echo done\"\n"
              "Post_Frame_Return=!f\n"
              "Video_Mode=g\n");
}

// Each library path is appended to the list in place: 100000 of them arrive
// in order (copying the list for each made this quadratic).
TEST_F(RenderOptionProcessor, ManyLibraryPathsAppendInOrder) {
    constexpr int count = 100000;
    for (int i = 0; i < count; i++)
        ASSERT_EQ(processor_.ParseCommandLine(("Library_Path=x" + std::to_string(i)).c_str(), options_.get(), true), 0);
    VYRMSAttrList list;
    VYRMSAttr_New(&list);
    ASSERT_EQ(VYRMSObject_Get(options_.get(), VYRMS_Code("LibP"), &list), 0);
    int32_t items = 0;
    VYRMSAttrList_Count(&list, &items);
    EXPECT_EQ(items, count);
    for (const int index : {1, 2, 3, 4, 5, 1000, count}) {
        VYRMSAttr item;
        VYRMSAttr_New(&item);
        ASSERT_EQ(VYRMSAttrList_GetNth(&list, index, &item), 0);
        EXPECT_STREQ(static_cast<const char*>(item.data), ("x" + std::to_string(index - 1)).c_str());
        VYRMSAttr_Delete(&item);
    }
    // Removing keeps the rest in order, and appending goes on after it.
    ASSERT_EQ(VYRMSAttrList_RemoveNth(&list, 1), 0);
    VYRMSAttr item;
    VYRMSAttr_New(&item);
    VYRMSAttr_Set(&item, VYRMS_TYPE_CSTR, "end", 4);
    ASSERT_EQ(VYRMSAttrList_Append(&list, &item), 0);
    VYRMSAttrList_Count(&list, &items);
    EXPECT_EQ(items, count);
    VYRMSAttr_New(&item);
    ASSERT_EQ(VYRMSAttrList_GetNth(&list, count, &item), 0);
    EXPECT_STREQ(static_cast<const char*>(item.data), "end");
    VYRMSAttr_Delete(&item);
    VYRMSAttrList_Delete(&list);
}

TEST_F(RenderOptionProcessor, TextValuesReadBackUnchanged) {
    // Commands, file names and library paths with every character that
    // matters to the reader; a value with both quotes cannot be written.
    const std::string alphabet = "ab Z09\t,;#\"'=[]+-!/._";
    std::mt19937 random(20240611);
    std::vector<std::string> values = {"cmd a; b", "echo Width done", "tar,x", "+W320", "a=b", " lead", "trail ", "x"};
    for (int i = 0; i < 300; i++) {
        std::string value;
        const size_t length = 1 + random() % 12;
        for (size_t k = 0; k < length; k++) value += alphabet[random() % alphabet.size()];
        values.push_back(value);
    }

    for (const std::string& value : values) {
        Options options;
        ASSERT_EQ(VYRMSObject_SetString(options.get(), VYRMS_Code("OFNa"), value.c_str()), 0);
        VYRMSObject command;
        ASSERT_EQ(VYRMSObject_New(&command, VYRMS_Code("****")), 0);
        ASSERT_EQ(VYRMSObject_SetString(&command, VYRMS_Code("ComS"), value.c_str()), 0);
        ASSERT_EQ(VYRMSObject_Set(options.get(), &command, VYRMS_Code("PrFC")), 0);
        VYRMSAttrList paths;
        VYRMSAttr path;
        VYRMSAttrList_New(&paths);
        VYRMSAttr_New(&path);
        ASSERT_EQ(VYRMSAttr_Set(&path, VYRMS_TYPE_CSTR, value.c_str(), static_cast<int32_t>(value.size() + 1)), 0);
        ASSERT_EQ(VYRMSAttrList_Append(&paths, &path), 0);
        ASSERT_EQ(VYRMSObject_Set(options.get(), &paths, VYRMS_Code("LibP")), 0);
        const bool both_quotes = value.find('"') != std::string::npos && value.find('\'') != std::string::npos;
        const std::string err = Stderr_Of([&] { ASSERT_EQ(processor_.WriteIniFile("round.ini", options.get()), 0); });
        SCOPED_TRACE("value [" + value + "] file:\n" + Read("round.ini"));

        Options again;
        EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(processor_.ParseIniFile("round.ini", again.get()), 0); }), "");
        if (both_quotes) {
            EXPECT_EQ(err, "Cannot write option 'Library_Path': its value holds both quote characters.\n"
                           "Cannot write option 'Output_File_Name': its value holds both quote characters.\n"
                           "Cannot write option 'Pre_Frame_Command': its value holds both quote characters.\n");
            EXPECT_EQ(Describe(again), "");
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(Describe(again), Describe(options));
        }
    }
}

TEST_F(RenderOptionProcessor, IniFileWritesAreChecked) {
    ASSERT_EQ(Parse_Arguments({"+W320"}), "Widt=320");
    // The INI file the program reads at start-up is never overwritten.
    const std::string fatal = vyr_test::Fatal_Text_Of([&] { processor_.WriteIniFile("vyrlux.ini", options_.get()); });
    EXPECT_NE(fatal.find("vyrlux.ini' is not permitted."), std::string::npos) << fatal;
    EXPECT_FALSE(Exists("vyrlux.ini"));
    // A file that cannot be made leaves as the integer -8.
    EXPECT_THROW(processor_.WriteIniFile("no/such/dir/out.ini", options_.get()), int);
}
