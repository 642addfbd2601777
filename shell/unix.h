// The platform layer and program entry of the console build: string and path
// utilities, canonical paths, the I/O restriction record with its
// configuration files and permission checks, reading INI files through an
// option processor, and main. Owns Current_Config and Startup_Phase.
#pragma once
#include <cstdint>
#include <cstdio>

#include "shell/vyrms.h"

namespace vyr_base {
class ProcessOptions;
}

// Runs the program as `main` would; returns the process exit status.
int Unix_Main(int argc, char** argv);

// ---- The I/O restriction record

// One permitted directory.
struct Permitted_Path {
    char* dir;                // owned; canonical, ends in "/"
    unsigned char descend;    // covers every subdirectory too
    unsigned char writable;   // allows writing as well as reading
    Permitted_Path* next;
};

// Nodes are appended at the end; both ends are NULL when empty.
struct Permitted_Path_List {
    Permitted_Path* first;
    Permitted_Path* last;
};

enum File_IO_Level { FILE_IO_UNSET = 0, FILE_IO_NONE = 1, FILE_IO_READ_ONLY = 2, FILE_IO_RESTRICTED = 3 };
enum Shellout_Level { SHELLOUT_UNSET = 0, SHELLOUT_ALLOWED = 1, SHELLOUT_FORBIDDEN = 2 };

struct Unix_Config {
    const char* home;        // not owned: the value of HOME, NULL when unset
    char* sysconf;           // system configuration file
    char* userconf;          // user configuration file, NULL without a home
    const char* conf;        // not owned: sysconf or userconf, whichever was read last
    char* sysini;            // system INI file
    char* sysini_old;        // older system INI file
    char* userini;           // user INI file, NULL without a home
    char* userini_old;       // user rc file, NULL without a home
    int32_t file_io;         // a File_IO_Level
    int32_t shellout;        // a Shellout_Level
    Permitted_Path_List* permitted_paths;
};

// The record main fills at start-up; NULL before and after.
extern Unix_Config* Current_Config;
// 1 from the start of main until the render is requested: a refused file
// access then ends the process with status 1 instead of the render.
extern unsigned char Startup_Phase;

// The installation's share directory (prefix + "/share/vyrlux-3.6").
const char* UNIX_share_directory();

// ---- Strings. Every result is a new text of the engine allocator, owned by
// the caller; NULL inputs count as empty texts.

char* UNIX_strdup(const char* text);
// first followed by second.
char* UNIX_stradd(const char* first, const char* second);
// At most n characters of text.
char* UNIX_strndup(const char* text, size_t n);
// The current directory followed by "/"; an empty text when the system
// cannot tell it.
char* UNIX_getcwd();
// The directory part: /usr/lib gives /usr, a/b gives a; /usr/ and abc give
// an empty text; a path shorter than two characters is returned as it is.
char* UNIX_dirname(const char* path);

// ---- Paths

// The absolute canonical form: %INSTALLDIR% and %HOME% replaced, relative
// names put under the current directory, symbolic links resolved, "//",
// "/./", ".." and a final "/." removed. Link following stops after 40 links
// (as the system's own lookup does, so such a path cannot be opened either).
char* UNIX_canonicalize_path(const char* path);
// The canonical form of a file name as the system opens it: the same, but
// %INSTALLDIR% and %HOME% stay literal characters. Those codes belong to the
// configuration's own paths; in a file name a scene or option gives, they
// would make the name checked differ from the name opened.
char* UNIX_canonical_file_name(const char* name);

// Appends a node that takes over dir (a canonical directory ending in "/").
void UNIX_add_permitted_path(Permitted_Path_List* list, char* dir, int writable, int descend);
// 1 when a node of the list covers the canonical file name (with write set,
// only writable nodes count); 0 otherwise, and for names that are NULL or
// not absolute.
int UNIX_find_permitted_path(const char* file, const Permitted_Path_List* list, int write);
// Frees every node; the list head stays, empty.
void UNIX_free_permitted_paths(Permitted_Path_List* list);
// Frees the record with what it owns and clears Current_Config.
void UNIX_free_config();

// ---- Configuration files and permissions

// Reads one configuration file into Current_Config, which must be set
// (user_mode 0: the system file, 1: the user file, which may only tighten
// the system's levels and whose permitted paths replace the system's unless
// one of its file I/O settings was refused). Faults are reported on standard
// error as they are met; the faulty line is ignored. An unknown value in the
// system file gives the strictest level.
void UNIX_process_config_file(std::FILE* stream, const char* file_name, unsigned char user_mode);

// 1 when the file may be written, 0 for a NULL name. A refusal does not
// return: during start-up it ends the process with status 1, later it is a
// fatal error. The configuration and INI files the program reads at
// start-up are never writable. The name tested is UNIX_canonical_file_name's
// form; file_type is not consulted. Both checks first ask
// UNIX_allow_standard_stream.
int UNIX_allow_file_write(const char* file_name, unsigned int file_type);
// 1 when the file may be read; under "restricted" 0 for a NULL name. A
// refusal does not return, as for writing.
int UNIX_allow_file_read(const char* file_name);
// In server mode standard input and output carry the message protocol, so
// the names "stdin" and "stdout" (any case) are refused there, as a read
// (write 0) or a write; 1 otherwise. A refusal does not return.
int UNIX_allow_standard_stream(const char* file_name, int write);

// A canonical name under which a new file may be written: the name itself,
// else the name's base name in each writable permitted directory in turn;
// an empty text when there is none. Nothing is created: a program that
// makes a temporary file takes UNIX_create_writable_file instead.
char* UNIX_find_writable_location(const char* name);
// 1 when the file may be written, by the same test UNIX_find_writable_location
// applies to its candidates: nothing is printed and nothing refused. 0 for a
// NULL name.
int UNIX_file_writable(const char* file_name);
// Like UNIX_find_writable_location, but creates the file exclusively
// (never opening an existing file or following a link at that name): the
// first writable place where the creation succeeds is used, and *file
// receives the new file, open for writing. With no such place the result is
// an empty text and *file is NULL.
char* UNIX_create_writable_file(const char* name, std::FILE** file);
// The same for a temporary file of this run alone: the name "vyr36.ini"
// becomes "vyr36-" followed by six characters chosen to be free, then
// ".ini" (the extension is the name's text from its last dot), so that
// runs started together in one place never meet each other's file.
char* UNIX_create_temporary_file(const char* name, std::FILE** file);
// Writes the INI line "Library_Path=" with the directory, quoted with a
// quote it does not hold, so that the INI reader takes blanks in it
// without a warning (a directory holding both quotes is written bare).
void UNIX_write_library_path(std::FILE* file, const char* directory);

// ---- INI files

// Reads one INI file into the option object through the option processor:
// -8 when the file cannot be opened for reading (nothing is parsed),
// otherwise the result of ProcessOptions::ParseIniFile. An integer exception
// thrown while parsing becomes the result; any other exception gives -1.
int UNIX_process_ini_file(const char* name, vyr_base::ProcessOptions* processor, VYRMSObject* object);
