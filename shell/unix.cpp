// The platform layer and the program's entry: strings and paths, the I/O
// restriction configuration and the permission checks every file access
// passes, INI files read through an option processor, and Unix_Main, which
// starts the engine and the console front end, reads the options and steps
// the engine until the render is over. Owns Current_Config and Startup_Phase.
#include "shell/unix.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <exception>

#include "shell/benchmark.h"
#include "shell/file_stream.h"
#include "shell/processoptions.h"
#include "shell/processrenderoptions.h"
#include "shell/renderfrontend.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "shell/vyrms_classes.h"

// Stays null until Make_Config fills it, and UNIX_free_config releases it. The checks Is_Writable
// and UNIX_allow_file_read take null as a state without configured restrictions.
Unix_Config* Current_Config = nullptr;
// Set to 1 early in Unix_Main and back to 0 just before rendering or serving messages. While it is
// nonzero, Refuse_Access ends the program instead of raising an engine error.
unsigned char Startup_Phase = 0;

namespace {

const char* const Program_Name = "vyrlux";
const char* const Share_Directory = VYR_PREFIX "/share/vyrlux-3.6";
// Bounds the replacements of one Resolve_Links call. Links that form a cycle would otherwise keep
// its scan restarting without end.
constexpr int Max_Links_Followed = 40;

// ---- Engine texts

char* New_Text(const char* text, size_t length) {
    // VYR_MALLOC is given an int, so length + 1, the text with its terminator, has to fit into
    // one.
    if (length >= static_cast<size_t>(INT_MAX)) Error("Text of %zu characters is too long.", length);
    char* copy = static_cast<char*>(VYR_MALLOC(static_cast<int>(length + 1), "String"));
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* New_Text(const std::string& text) { return New_Text(text.data(), text.size()); }

// Takes over an engine text.
std::string Take_Text(char* text) {
    std::string copy(text);
    VYR_FREE(text);
    return copy;
}

// Goes through the public function and so replaces the %-codes, unlike File_Name_Form, which keeps
// them as literal characters.
std::string Canonical(const std::string& path) {
    return Take_Text(UNIX_canonicalize_path(path.c_str()));
}

// ---- Canonical form

// Replaces every occurrence of pattern, scanning on after each replacement so
// that a replacement holding the pattern itself cannot loop.
void Replace_All(std::string& text, const char* pattern, const std::string& replacement) {
    const size_t length = std::strlen(pattern);
    for (size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, at + replacement.size())) {
        text.replace(at, length, replacement);
    }
}

// Removes empty and "." components in the middle of the text. Repeats until
// none is left ("///" and "/././" shrink step by step).
void Collapse_Separators(std::string& text) {
    // Double slashes go first. In a text free of them, turning "/./" into "/" cannot form a new
    // pair, so one pass over the two patterns is enough: "/a/././b" becomes "/a/./b" and then
    // "/a/b".
    for (const char* pattern : {"//", "/./"}) {
        for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern))
            text.replace(at, std::strlen(pattern), "/");
    }
}

// The link text of path, or false when path is no symbolic link.
bool Read_Link(const std::string& path, std::string& link_text) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink(path.c_str(), &buffer[0], buffer.size());
        if (length < 0) return false;
        // readlink neither terminates its result nor reports truncation. A completely filled
        // buffer may hold a cut link text, so only a shorter result is accepted and otherwise the
        // buffer is doubled.
        if (static_cast<size_t>(length) < buffer.size()) {
            link_text.assign(buffer, 0, static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Replaces each symbolic link met from the left by its link text and scans
// the result again from the start, until no prefix is a link or the bound
// is reached.
void Resolve_Links(std::string& text) {
    int links_followed = 0;
    // Starting after a leading slash keeps the first prefix from being empty.
    size_t position = text.empty() || text[0] != '/' ? 0 : 1;
    for (;;) {
        const size_t slash = text.find('/', position);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        const std::string prefix = text.substr(0, end);
        std::string link_text;
        if (links_followed < Max_Links_Followed && !prefix.empty() && Read_Link(prefix, link_text)) {
            links_followed++;
            // A relative link text counts from the directory that holds the link. If "/a/b" links
            // to "x", then "/a/b/c" becomes "/a/x/c". For a link directly below the root
            // UNIX_dirname gives an empty text, and the added slash makes the result absolute
            // again.
            if (link_text[0] != '/')
                link_text = Take_Text(UNIX_dirname(prefix.c_str())) + "/" + link_text;
            text = link_text + text.substr(end);
            Collapse_Separators(text);
            position = text[0] == '/' ? 1 : 0;
            continue;
        }
        if (slash == std::string::npos) return;
        position = slash + 1;
    }
}

// The first ".." component (followed by "/" or the end), or npos.
size_t Find_Parent_Component(const std::string& text) {
    // A name that merely begins with two dots is passed over: in "/a/..b/../c" the match at 2 is
    // followed by "b", so the result is 6.
    for (size_t at = text.find("/.."); at != std::string::npos; at = text.find("/..", at + 1)) {
        if (at + 3 == text.size() || text[at + 3] == '/') return at;
    }
    return std::string::npos;
}

void Remove_Parent_Components(std::string& text) {
    for (size_t at = Find_Parent_Component(text); at != std::string::npos;
         at = Find_Parent_Component(text)) {
        // Finds the slash before the component that ".." cancels. For "/a/b/../c", at is 4 and cut
        // is 2, which leaves "/a" + "/c". At the start of the text nothing can be cancelled, so
        // "/../x" becomes "/x" and the root is its own parent.
        const size_t cut = text.rfind('/', at == 0 ? 0 : at - 1);
        const size_t kept = (cut == std::string::npos || at == 0) ? 0 : cut;
        text = text.substr(0, kept) + text.substr(at + 3);
    }
}

// The canonical form of text, with the %-codes replaced first or kept as the
// literal characters they are.
std::string Canonical_Form(std::string text, bool substitute) {
    if (substitute) {
        Replace_All(text, "%INSTALLDIR%", Share_Directory);
        const char* home = Current_Config ? Current_Config->home : nullptr;
        Replace_All(text, "%HOME%", home ? home : "");
    }
    // Collapsing before the prefix test turns ".//f" and "././f" into "./f", so the one comparison
    // with "./" covers them. UNIX_getcwd ends its text with a slash, which is why the name can be
    // appended directly.
    Collapse_Separators(text);

    if (text.compare(0, 2, "./") == 0)
        text = Take_Text(UNIX_getcwd()) + text.substr(2);
    else if (text.empty() || text[0] != '/')
        text = Take_Text(UNIX_getcwd()) + text;
    // Without a known current directory the name stays relative, which no
    // permitted directory covers.
    if (text.empty() || text[0] != '/') return text;
    // The current directory "/" gives "//".
    Collapse_Separators(text);

    // Links have to be resolved before ".." components are removed, because ".." after a link
    // means the parent of the link's target. If "/a/l" links to "/srv/out", "/a/l/../f" is
    // "/srv/f"; the reverse order would give "/a/f" and the checks would test another file than
    // the one opened.
    Resolve_Links(text);
    Remove_Parent_Components(text);
    // A final "/." has no slash after it, so Collapse_Separators leaves it for this line. Names
    // such as "/." or "/a/.." end up empty here and stand for the root.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) text.resize(text.size() - 2);
    if (text.empty()) text = "/";
    return text;
}

// The file a name opens. The checks test this name and the checked opens
// open it, so that what was allowed is what is opened.
std::string File_Name_Form(const char* name) { return Canonical_Form(name, false); }

// ---- Configuration file keywords

struct Keyword {
    // A row with a null text ends a table, and its value is what Keyword_Value returns for an
    // unknown text.
    const char* text;
    int value;
};

enum Config_Section { SECTION_NONE = 0, SECTION_FILE_IO = 1, SECTION_SHELLOUT = 2, SECTION_PATHS = 3, SECTION_UNKNOWN = 4 };

const Keyword Section_Keywords[] = {
    {"", SECTION_NONE},
    {"[File I/O Security]", SECTION_FILE_IO},
    {"[Shellout Security]", SECTION_SHELLOUT},
    {"[Permitted Paths]", SECTION_PATHS},
    {nullptr, SECTION_UNKNOWN},
};

// The checks compare these levels with < and <=, so their numeric order carries the strictness and
// must not be changed alone. The 4 of the end row is what Process_File_IO_Value tests for an
// unknown word.
const Keyword File_IO_Keywords[] = {
    {"", FILE_IO_UNSET},
    {"none", FILE_IO_NONE},
    {"read-only", FILE_IO_READ_ONLY},
    {"restricted", FILE_IO_RESTRICTED},
    {nullptr, 4},
};

// The 3 of the end row marks an unknown word and has to agree with the test in
// Process_Shellout_Value.
const Keyword Shellout_Keywords[] = {
    {"", SHELLOUT_UNSET},
    {"allowed", SHELLOUT_ALLOWED},
    {"forbidden", SHELLOUT_FORBIDDEN},
    {nullptr, 3},
};

// The value of text in the table; the end row's value when it is absent.
int Keyword_Value(const Keyword* table, const std::string& text) {
    for (; table->text; table++)
        if (text == table->text) return table->value;
    return table->value;
}

// The text of value in the table; an empty text when it has none.
const char* Keyword_Text(const Keyword* table, int value) {
    for (; table->text; table++)
        if (table->value == value) return table->text;
    return "";
}

bool Read_Config_Line(std::FILE* stream, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline still counts as a line, while the end of the file right after
    // a newline does not yield an extra empty one.
    return c != EOF || !line.empty();
}

// Leading white space, a ";" comment and trailing white space removed.
std::string Trim_Config_Line(const std::string& line) {
    size_t begin = 0;
    while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) begin++;
    // The comment is cut before anything else looks at the line, so quotes around a semicolon do
    // not keep it.
    size_t end = line.find(';', begin);
    if (end == std::string::npos) end = line.size();
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) end--;
    return line.substr(begin, end - begin);
}

// One "[Permitted Paths]" line: appends its entry to list or reports why not.
void Process_Path_Entry(const std::string& line, const char* file_name, unsigned long line_number,
                        Permitted_Path_List* list) {
    if (line.compare(0, 4, "read") != 0) {
        std::fprintf(stderr, "%s: %s: %lu: unknown '%s' setting.\n", Program_Name, file_name,
                     line_number, line.c_str());
        return;
    }
    // An entry reads as "read", an optional "+write", an optional "*", then "=" and the directory.
    // For "read+write*=/srv/out" at moves from 4 to 10 and 11, and the equal sign is searched from
    // there.
    size_t at = 4;
    const bool writable = line.compare(at, 6, "+write") == 0;
    if (writable) at += 6;
    const bool descend = at < line.size() && line[at] == '*';
    if (descend) at++;

    const size_t equal = line.find('=', at);
    if (line.find("%HOME%", at) != std::string::npos && !Current_Config->home) {
        // Without HOME the entry would name the working directory instead.
        std::fprintf(stderr, "%s: %s: %lu: ignored entry '%s': HOME is not set.\n", Program_Name,
                     file_name, line_number, line.c_str());
        return;
    }
    if (equal == std::string::npos) {
        std::fprintf(stderr, "%s: %s: %lu: ignored entry: missing equal sign.\n", Program_Name,
                     file_name, line_number);
        return;
    }
    at = equal + 1;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) at++;

    std::string directory;
    if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
        const char quote = line[at];
        const size_t closing = line.find(quote, at + 1);
        if (closing == std::string::npos) {
            std::fprintf(stderr, "%s: %s: %lu: ignored entry: missing closing %c quote.\n",
                         Program_Name, file_name, line_number, quote);
            return;
        }
        directory = line.substr(at + 1, closing - at - 1);
    } else {
        // An unquoted directory ends at the first white space, so a name with blanks needs quotes.
        size_t end = at;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) end++;
        directory = line.substr(at, end - at);
    }
    if (directory.empty()) {
        std::fprintf(stderr, "%s: %s: %lu: ignored entry: missing directory.\n", Program_Name,
                     file_name, line_number);
        return;
    }

    // "/srv/out/" and "/srv/out" name the same directory: strip the trailing
    // slashes before the one that marks the entry as a directory.
    std::string dir = Canonical(directory);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // UNIX_find_permitted_path and Walk_Writable_Candidates both rely on this final slash. The
    // root is stripped to an empty text and becomes "/" again here.
    dir += '/';
    // The new text passes into the ownership of the list and is freed with it.
    UNIX_add_permitted_path(list, New_Text(dir), writable, descend);
}

void Process_File_IO_Value(const std::string& line, const char* file_name, unsigned long line_number,
                           unsigned char user_mode, bool& ignore_user_paths) {
    // The system file sets the level directly, while the user file may only keep or tighten it.
    // Whenever the user's word is refused, ignore_user_paths is set as well, so that
    // UNIX_process_config_file drops the paths of that file together with its level.
    Unix_Config* config = Current_Config;
    const char* const section = "[File I/O Security]";
    const int value = Keyword_Value(File_IO_Keywords, line);
    if (value == 4) {
        std::fprintf(stderr, "%s: %s: %lu: unknown '%s' setting for %s.  ", Program_Name, file_name,
                     line_number, line.c_str(), section);
        if (!user_mode) {
            // Fail closed: a typo must not lift the restrictions.
            std::fprintf(stderr, "Using 'restricted'.\n");
            config->file_io = FILE_IO_RESTRICTED;
        } else if (config->file_io == FILE_IO_UNSET) {
            // No system setting to fall back on: fail closed as well.
            std::fprintf(stderr, "Using 'restricted'.\n");
            config->file_io = FILE_IO_RESTRICTED;
            ignore_user_paths = true;
        } else {
            std::fprintf(stderr, "Using system setting '%s'.\n",
                         Keyword_Text(File_IO_Keywords, config->file_io));
            ignore_user_paths = true;
        }
    } else if (!user_mode) {
        config->file_io = value;
    } else if (value < config->file_io) {
        // Reached for instance with the system at 'restricted' and the user asking for
        // 'read-only': the level stays as it was.
        std::fprintf(stderr,
                     "%s: %s: %lu: the user setting '%s' for %s is less restrictive than the "
                     "system setting '%s' in '%s'.  Using system setting.\n",
                     Program_Name, file_name, line_number, Keyword_Text(File_IO_Keywords, value),
                     section, Keyword_Text(File_IO_Keywords, config->file_io),
                     config->conf ? config->conf : "");
        ignore_user_paths = true;
    } else {
        config->file_io = value;
    }
}

void Process_Shellout_Value(const std::string& line, const char* file_name, unsigned long line_number,
                            unsigned char user_mode) {
    // Follows the pattern of Process_File_IO_Value, but the only thing a user file cannot undo is
    // a system 'forbidden'. A refused word here has no effect on the permitted paths.
    Unix_Config* config = Current_Config;
    const char* const section = "[Shellout Security]";
    const int value = Keyword_Value(Shellout_Keywords, line);
    if (value == 3) {
        std::fprintf(stderr, "%s: %s: %lu: unknown '%s' setting for %s.  ", Program_Name, file_name,
                     line_number, line.c_str(), section);
        if (!user_mode) {
            std::fprintf(stderr, "Using 'forbidden'.\n");
            config->shellout = SHELLOUT_FORBIDDEN;
        } else if (config->shellout == SHELLOUT_UNSET) {
            std::fprintf(stderr, "Using 'forbidden'.\n");
            config->shellout = SHELLOUT_FORBIDDEN;
        } else {
            std::fprintf(stderr, "Using system setting '%s'.\n",
                         Keyword_Text(Shellout_Keywords, config->shellout));
        }
    } else if (!user_mode) {
        config->shellout = value;
    } else if (config->shellout == SHELLOUT_FORBIDDEN && value != SHELLOUT_FORBIDDEN) {
        std::fprintf(stderr,
                     "%s: %s: %lu: the user setting '%s' for %s is less restrictive than the "
                     "system '%s' setting in '%s'.  Using system setting.\n",
                     Program_Name, file_name, line_number, Keyword_Text(Shellout_Keywords, value),
                     section, "forbidden", config->conf ? config->conf : "");
    } else {
        config->shellout = value;
    }
}

// ---- Permissions

bool Same_File_Name(const char* file, const std::string& canonical) {
    // A null name, as when HOME or VYRINI is not set, matches no file.
    return file && File_Name_Form(file) == canonical;
}

// The configuration and INI files read at start-up, which a scene must never
// be able to write.
bool Is_Protected_File(const std::string& canonical) {
    // The names are brought into canonical form anew on each check, so they follow the present
    // working directory and links, and a link leading to one of these files is recognized too.
    if (File_Name_Form("./vyrlux.ini") == canonical) return true;
    if (Same_File_Name(std::getenv("VYRINI"), canonical)) return true;
    const Unix_Config* config = Current_Config;
    if (!config) return false;
    return Same_File_Name(config->sysconf, canonical) || Same_File_Name(config->userconf, canonical) ||
           Same_File_Name(config->sysini, canonical) || Same_File_Name(config->sysini_old, canonical) ||
           Same_File_Name(config->userini, canonical) || Same_File_Name(config->userini_old, canonical);
}

bool Is_Writable(const std::string& canonical) {
    // Comes before the level is looked at, so these files stay closed to writing even when no
    // restriction is configured.
    if (Is_Protected_File(canonical)) return false;
    const Unix_Config* config = Current_Config;
    // Levels below read-only leave writing open; from read-only upwards the file has to lie in a
    // writable permitted directory.
    if (!config || config->file_io < FILE_IO_READ_ONLY) return true;
    return UNIX_find_permitted_path(canonical.c_str(), config->permitted_paths, 1) != 0;
}

const char* Config_In_Effect() {
    // conf stays null until a configuration file has been read, and the messages then show an
    // empty name.
    return Current_Config && Current_Config->conf ? Current_Config->conf : "";
}

[[noreturn]] void Refuse_Access(const char* refusal) {
    // Callers have no return statement after this call, so neither branch may come back.
    if (Startup_Phase) {
        std::fprintf(stderr, "%s: %s\n", Program_Name, refusal);
        std::exit(1);
    }
    Error("%s", refusal);
}

// The base name used in each permitted directory: see
// UNIX_find_writable_location.
std::string Base_Name(const std::string& name) {
    if (name.size() < 2) return name;
    // A trailing slash is not part of the name: "out/a.png" gives "a.png" and "a/b/" gives "b". A
    // name directly below the root keeps its slash, and Canonical collapses the double slash that
    // results when a directory is put before it.
    const size_t end = name.back() == '/' ? name.size() - 1 : name.size();
    const size_t slash = name.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) return name.substr(0, end);
    return name.substr(slash + 1, end - slash - 1);
}

// Calls accept with each writable candidate for a new file of the name, in
// order, until it returns true; the accepted candidate, or an empty text.
template <class Accept>
std::string Walk_Writable_Candidates(const char* name, Accept accept) {
    if (!name) return "";
    // The name as given is the first candidate; after it come the writable permitted directories
    // in list order, each with the base name appended.
    std::string candidate = Canonical(name);
    const std::string base = Base_Name(name);
    const Permitted_Path* node =
        Current_Config && Current_Config->permitted_paths ? Current_Config->permitted_paths->first : nullptr;
    for (;;) {
        // Candidates built from a permitted directory are checked as well, since a link can lead
        // out of that directory or to a protected file.
        if (Is_Writable(candidate) && accept(candidate)) return candidate;
        while (node && !node->writable) node = node->next;
        if (!node) return "";
        // node->dir ends with a slash, so the base name can follow directly.
        candidate = Canonical(std::string(node->dir) + base);
        node = node->next;
    }
}

// The value in a quote it does not hold, as the option parser takes a
// value with blanks; empty when it holds both quotes.
std::string Quoted_Value(const char* value) {
    // Double quotes are preferred; a value holding one, such as a"b, is put in single quotes
    // instead.
    if (!std::strchr(value, '"')) return std::string("\"") + value + "\"";
    if (!std::strchr(value, '\'')) return std::string("'") + value + "'";
    return "";
}

}  // namespace

const char* UNIX_share_directory() { return Share_Directory; }

// ---- Strings

char* UNIX_strdup(const char* text) { return New_Text(text ? text : "", text ? std::strlen(text) : 0); }

char* UNIX_stradd(const char* first, const char* second) {
    std::string sum(first ? first : "");
    if (second) sum += second;
    return New_Text(sum);
}

char* UNIX_strndup(const char* text, size_t n) {
    if (!text || n == 0) return New_Text("", 0);
    // strnlen stops at n, so the text needs no terminator within its first n characters.
    return New_Text(text, strnlen(text, n));
}

char* UNIX_getcwd() {
    std::string buffer(256, '\0');
    // ERANGE means the buffer is too short and is tried again at twice the size. Another error
    // gives an empty text, which Canonical_Form recognizes because the name then stays relative.
    while (!getcwd(&buffer[0], buffer.size())) {
        if (errno != ERANGE) return New_Text("", 0);
        buffer.resize(buffer.size() * 2);
    }
    // Cuts the buffer back to the path itself before the slash is added: "/srv" becomes "/srv/".
    buffer.resize(std::strlen(buffer.c_str()));
    buffer += '/';
    return New_Text(buffer);
}

char* UNIX_dirname(const char* path) {
    if (!path) return New_Text("", 0);
    const size_t length = std::strlen(path);
    if (length < 2) return New_Text(path, length);
    // One trailing slash is ignored, so "/a/b" and "/a/b/" both give "/a". An entry directly below
    // the root gives an empty text, on which UNIX_find_permitted_path relies, and a text shorter
    // than two characters comes back unchanged.
    const size_t end = path[length - 1] == '/' ? length - 1 : length;
    const std::string text(path, end);
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0) return New_Text("", 0);
    return New_Text(path, slash);
}

// ---- Paths

char* UNIX_canonicalize_path(const char* path) {
    if (!path) return New_Text("", 0);
    return New_Text(Canonical_Form(path, true));
}

char* UNIX_canonical_file_name(const char* name) {
    if (!name) return New_Text("", 0);
    return New_Text(File_Name_Form(name));
}

void UNIX_add_permitted_path(Permitted_Path_List* list, char* dir, int writable, int descend) {
    Permitted_Path* node = static_cast<Permitted_Path*>(VYR_MALLOC(sizeof(Permitted_Path), "Path"));
    // The list keeps dir itself, not a copy, so it must come from the engine's allocator and the
    // caller must not free it. Nodes are appended, which preserves the order of the configuration
    // file for Walk_Writable_Candidates.
    node->dir = dir;
    node->writable = writable ? 1 : 0;
    node->descend = descend ? 1 : 0;
    node->next = nullptr;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
}

int UNIX_find_permitted_path(const char* file, const Permitted_Path_List* list, int write) {
    // Names that are not absolute are refused. Canonical_Form returns one when the current
    // directory is unknown.
    if (!file || file[0] != '/' || !list) return 0;
    const std::string directory = Take_Text(UNIX_dirname(file));
    for (const Permitted_Path* node = list->first; node; node = node->next) {
        if (write && !node->writable) continue;
        const size_t length = std::strlen(node->dir);
        // A descending entry matches by prefix, and its final slash keeps "/srv/out/" from
        // covering "/srv/outer/x". Otherwise the file's directory has to equal the entry without
        // that slash: "/srv/out" against the first 8 characters of "/srv/out/". For the entry "/"
        // both sides are empty.
        if (node->descend) {
            if (std::strncmp(file, node->dir, length) == 0) return 1;
        } else if (length > 0 && directory.compare(0, std::string::npos, node->dir, length - 1) == 0) {
            return 1;
        }
    }
    return 0;
}

void UNIX_free_permitted_paths(Permitted_Path_List* list) {
    Permitted_Path* node = list->first;
    while (node) {
        // The successor is read before the node is freed. The list record itself stays allocated,
        // and callers that drop it free it separately.
        Permitted_Path* next = node->next;
        VYR_FREE(node->dir);
        VYR_FREE(node);
        node = next;
    }
    list->first = list->last = nullptr;
}

void UNIX_free_config() {
    Unix_Config* config = Current_Config;
    if (!config) return;
    // home points into the environment and conf at one of the names freed here, so neither is
    // released on its own.
    for (char* text : {config->sysconf, config->userconf, config->sysini, config->sysini_old,
                       config->userini, config->userini_old})
        if (text) VYR_FREE(text);
    if (config->permitted_paths) {
        UNIX_free_permitted_paths(config->permitted_paths);
        VYR_FREE(config->permitted_paths);
    }
    VYR_FREE(config);
    Current_Config = nullptr;
}

// ---- Configuration files

void UNIX_process_config_file(std::FILE* stream, const char* file_name, unsigned char user_mode) {
    Unix_Config* config = Current_Config;
    Permitted_Path_List* paths = config->permitted_paths;
    if (user_mode) {
        // The entries of a user file gather in a list of their own, because a refused level may
        // appear after the paths; whether they count is decided only at the end.
        paths = static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
    }

    // Lines before the first header, like those below an unknown one, reach the default case and
    // have no effect.
    int section = SECTION_NONE;
    unsigned long line_number = 0;
    bool file_io_seen = false, shellout_seen = false, ignore_user_paths = false;
    std::string raw_line;
    while (Read_Config_Line(stream, raw_line)) {
        line_number++;
        // A UTF-8 byte order mark before the first line is not part of it.
        if (line_number == 1 && raw_line.compare(0, 3, "\xEF\xBB\xBF") == 0) raw_line.erase(0, 3);
        const std::string line = Trim_Config_Line(raw_line);
        if (line.empty()) continue;

        if (line[0] == '[') {
            section = Keyword_Value(Section_Keywords, line);
            if (section == SECTION_UNKNOWN)
                std::fprintf(stderr, "%s: %s: %lu: unknown '%s' section.\n", Program_Name, file_name,
                             line_number, line.c_str());
            continue;
        }
        switch (section) {
            case SECTION_FILE_IO:
                // A repeated setting is reported but still processed, so a later line can replace
                // an earlier one under the same rules.
                if (file_io_seen)
                    std::fprintf(stderr, "%s: %s: %lu: multiple settings for %s.\n", Program_Name,
                                 file_name, line_number, "[File I/O Security]");
                file_io_seen = true;
                Process_File_IO_Value(line, file_name, line_number, user_mode, ignore_user_paths);
                break;
            case SECTION_SHELLOUT:
                if (shellout_seen)
                    std::fprintf(stderr, "%s: %s: %lu: multiple settings for %s.\n", Program_Name,
                                 file_name, line_number, "[Shellout Security]");
                shellout_seen = true;
                Process_Shellout_Value(line, file_name, line_number, user_mode);
                break;
            case SECTION_PATHS:
                Process_Path_Entry(line, file_name, line_number, paths);
                break;
            default:
                break;
        }
    }

    if (!user_mode) {
        // A system file that sets no level for a section (its header unknown
        // or missing) fails closed for it, as an unknown value does.
        if (config->file_io == FILE_IO_UNSET) {
            std::fprintf(stderr, "%s: %s: no setting for %s.  Using 'restricted'.\n", Program_Name,
                         file_name, "[File I/O Security]");
            config->file_io = FILE_IO_RESTRICTED;
        }
        if (config->shellout == SHELLOUT_UNSET) {
            std::fprintf(stderr, "%s: %s: no setting for %s.  Using 'forbidden'.\n", Program_Name,
                         file_name, "[Shellout Security]");
            config->shellout = SHELLOUT_FORBIDDEN;
        }
        return;
    }
    if (ignore_user_paths) {
        UNIX_free_permitted_paths(paths);
        VYR_FREE(paths);
        std::fprintf(stderr, "%s: %s: user permitted paths are ignored.  Using system paths.\n",
                     Program_Name, file_name);
    } else {
        // The user list replaces the system list as a whole rather than extending it, even when it
        // is empty. The old list is freed first, since the configuration holds its only reference.
        if (config->permitted_paths) {
            UNIX_free_permitted_paths(config->permitted_paths);
            VYR_FREE(config->permitted_paths);
        }
        config->permitted_paths = paths;
    }
}

// ---- Permissions

int UNIX_allow_standard_stream(const char* file_name, int write) {
    // Only server mode closes the standard streams, where Serve_Messages takes the options from
    // standard input. Refuse_Access does not return, so a caller that gets past this check may go
    // on.
    if (Server_Mode != 1 || !vyr_base::Is_Standard_Stream_Name(file_name)) return 1;
    if (write) Refuse_Access(Format_Temp_String("Writing to '%s' is not permitted in server mode.\n", file_name));
    Refuse_Access(Format_Temp_String("Reading from '%s' is not permitted in server mode.", file_name));
}

int UNIX_allow_file_write(const char* file_name, unsigned int) {
    if (!file_name) return 0;
    UNIX_allow_standard_stream(file_name, 1);
    const std::string canonical = File_Name_Form(file_name);
    // Is_Writable would refuse these files too; testing them first gives a message that does not
    // send the user to the configuration, which cannot permit them.
    if (Is_Protected_File(canonical))
        Refuse_Access(Format_Temp_String("Writing to '%s' is not permitted.\n", canonical.c_str()));
    if (Is_Writable(canonical)) return 1;
    Refuse_Access(Format_Temp_String("Writing to '%s' is not permitted.  Check the configuration in '%s'.\n",
                                     canonical.c_str(), Config_In_Effect()));
}

int UNIX_allow_file_read(const char* file_name) {
    UNIX_allow_standard_stream(file_name, 0);
    const Unix_Config* config = Current_Config;
    // Up to the read-only level reading is free. Above it any permitted entry will do, writable or
    // not, which is what the final 0 asks for below.
    if (!config || config->file_io <= FILE_IO_READ_ONLY) return 1;
    if (!file_name) return 0;
    const std::string canonical = File_Name_Form(file_name);
    if (UNIX_find_permitted_path(canonical.c_str(), config->permitted_paths, 0)) return 1;
    Refuse_Access(Format_Temp_String("Reading from '%s' is not permitted.  Check the configuration in '%s'.",
                                     canonical.c_str(), Config_In_Effect()));
}

char* UNIX_find_writable_location(const char* name) {
    // Accepts the first writable candidate without creating it. The result is empty when there is
    // none, and the caller frees the text.
    return New_Text(Walk_Writable_Candidates(name, [](const std::string&) { return true; }));
}

int UNIX_file_writable(const char* file_name) {
    // Answers the same question as UNIX_allow_file_write, but with 0 instead of a refusal that
    // ends the call.
    return file_name && Is_Writable(File_Name_Form(file_name)) ? 1 : 0;
}

char* UNIX_create_writable_file(const char* name, std::FILE** file) {
    *file = nullptr;
    return New_Text(Walk_Writable_Candidates(name, [file](const std::string& candidate) {
        // O_EXCL makes an existing file or link at this name count as a failure, so nothing is
        // overwritten and the walk goes on to the next directory.
        const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0) return false;
        *file = fdopen(descriptor, "w");
        if (*file) return true;
        // Without a stream the new file would stay behind empty, so it is removed again before the
        // next candidate is tried.
        close(descriptor);
        unlink(candidate.c_str());
        return false;
    }));
}

char* UNIX_create_temporary_file(const char* name, std::FILE** file) {
    *file = nullptr;
    if (!name) return New_Text("", 0);
    const std::string text = name;
    // Whichever of dot and slash comes last decides: only a dot after the last slash starts a
    // suffix. "vyr36.ini" becomes "vyr36-XXXXXX.ini" with a suffix length of 4, while "dir.d/name"
    // has no suffix.
    const size_t dot = text.find_last_of("./");
    const std::string suffix = dot != std::string::npos && text[dot] == '.' ? text.substr(dot) : "";
    const std::string pattern = text.substr(0, text.size() - suffix.size()) + "-XXXXXX" + suffix;
    std::string created;
    Walk_Writable_Candidates(pattern.c_str(), [&](const std::string& candidate) {
        // mkostemps writes the chosen characters into its argument, so it gets a copy. The real
        // name is handed out through created, because the walk itself returns the candidate with
        // the pattern still in it.
        std::string unique = candidate;
        const int descriptor = mkostemps(&unique[0], static_cast<int>(suffix.size()), O_CLOEXEC);
        if (descriptor < 0) return false;
        *file = fdopen(descriptor, "w");
        if (!*file) {
            close(descriptor);
            unlink(unique.c_str());
            return false;
        }
        created = unique;
        return true;
    });
    return New_Text(created);
}

void UNIX_write_library_path(std::FILE* file, const char* directory) {
    const std::string quoted = Quoted_Value(directory);
    // A directory holding both kinds of quote cannot be quoted and is written as it is.
    std::fprintf(file, "Library_Path=%s", quoted.empty() ? directory : quoted.c_str());
}

int UNIX_process_ini_file(const char* name, vyr_base::ProcessOptions* processor, VYRMSObject* object) {
    // A missing file is reported as a code before parsing starts, and the handlers below turn
    // exceptions into codes too. Read_First_INI_File can therefore try one name after another and
    // only test for 0.
    if (name && !vyr_base::File_Exist(name)) return vyr_base::Option_Cannot_Open;
    try {
        return processor->ParseIniFile(name, object);
    } catch (int code) {
        return code;
    } catch (...) {
        return -1;
    }
}

// ---- Program entry

namespace {

constexpr const char* Prefix = VYR_PREFIX;

char* Joined(const char* first, const char* second) { return UNIX_stradd(first, second); }

// The Unix_Config record of the start-up, from HOME and the prefix.
void Make_Config() {
    Unix_Config* config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
    // The list exists from the start, so the code reading the system file can append to it without
    // a null test.
    config->permitted_paths =
        static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
    // Points into the environment and is not owned. Without HOME the user file names stay null,
    // and the readers have to skip them.
    config->home = std::getenv("HOME");
    config->sysconf = Joined(Prefix, "/etc/vyrlux/3.6/vyrlux.conf");
    config->userconf = config->home ? Joined(config->home, "/.vyrlux/3.6/vyrlux.conf") : nullptr;
    config->conf = nullptr;
    config->sysini = Joined(Prefix, "/etc/vyrlux/3.6/vyrlux.ini");
    config->sysini_old = Joined(Prefix, "/etc/vyrlux.ini");
    config->userini = config->home ? Joined(config->home, "/.vyrlux/3.6/vyrlux.ini") : nullptr;
    config->userini_old = config->home ? Joined(config->home, "/.vyrluxrc") : nullptr;
    config->file_io = FILE_IO_UNSET;
    config->shellout = SHELLOUT_UNSET;
    Current_Config = config;
}

// "<name>: <system error text>" after a message that names what failed.
void Print_Error_Text(const char* name, int error) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

void Read_Config_File(const char* name, unsigned char user_mode, const char* which) {
    std::FILE* file = std::fopen(name, "r");
    if (!file) {
        // Saved at once, since the output call that follows may change errno.
        int error = errno;
        std::fprintf(stderr, "%s: cannot open the %s configuration file ", Program_Name, which);
        Print_Error_Text(name, error);
        return;
    }
    UNIX_process_config_file(file, name, user_mode);
    std::fclose(file);
    // Set only after processing, so messages about a user file still name the system file as the
    // source of the stricter setting. The pointer is shared, so name has to live as long as the
    // configuration; both callers pass one of its own texts.
    Current_Config->conf = name;
}

void Read_IO_Restrictions() {
    Unix_Config* config = Current_Config;
    // The system file has to come first, because the user's settings are measured against the
    // levels it leaves.
    if (config->sysconf) Read_Config_File(config->sysconf, 0, "system");
    if (config->userconf) Read_Config_File(config->userconf, 1, "user");
    // With neither file opened the levels remain unset, which the checks treat as open. If a file
    // was read but named no directory, two read-only entries are supplied: the share directory
    // with everything below it, and the configuration directory without its subdirectories.
    if (!config->conf) {
        std::fprintf(stderr, "%s: I/O restrictions are disabled.\n", Program_Name);
    } else if (!config->permitted_paths->first) {
        UNIX_add_permitted_path(config->permitted_paths, Joined(UNIX_share_directory(), "/"), 0, 1);
        UNIX_add_permitted_path(config->permitted_paths, Joined(Prefix, "/etc/vyrlux/3.6/"), 0, 0);
    }
}

bool Equals_Nocase(const char* a, const char* b) { return Str_Compare_Nocase(a, b) == 0; }

// Whether the argument is "-?n" or "-helpn", and the page n it asks for
// (any character: a page that does not exist shows nothing).
bool Help_Page_Of(const char* argument, int* page) {
    size_t length = std::strlen(argument);
    // Only one character is taken as the page: "-?3" gives 3. A plain "-?" would give the
    // terminator minus '0', so Unix_Main has to handle that form before calling this.
    if (argument[0] == '-' && argument[1] == '?') {
        *page = argument[2] - '0';
        return true;
    }
    if (length == 6 && argument[0] == '-' && std::tolower(argument[1]) == 'h' &&
        std::tolower(argument[2]) == 'e' && std::tolower(argument[3]) == 'l' && std::tolower(argument[4]) == 'p') {
        *page = argument[5] - '0';
        return true;
    }
    return false;
}

// The benchmark's two files, made exclusively in a writable place, and the
// two options that name them, each read as one argument.
struct Benchmark_Files {
    // The record owns its four texts until Remove_Benchmark frees them. A non-null options[0] also
    // tells Render_From_Options to use these options in place of the command line.
    char* scene = nullptr;
    char* ini = nullptr;
    char* options[2] = {nullptr, nullptr};
};

// "key=value" for the option parser as one argument (the benchmark's and
// the library path's), which takes an unquoted value whole, to the end; a
// value that begins with a quote is quoted with a quote it does not hold.
// Null when it holds both.
char* Single_Argument_Option(const char* key, const char* value) {
    std::string option = std::string(key) + "=";
    if (value[0] != '\'' && value[0] != '"') {
        option += value;
    } else {
        const std::string quoted = Quoted_Value(value);
        if (quoted.empty()) return nullptr;
        option += quoted;
    }
    return New_Text(option);
}

bool Prepare_Benchmark(Benchmark_Files& files) {
    // The high part and the low byte are printed in hexadecimal, so a value of 0x0102 would show
    // as 1.02.
    int version = Get_Benchmark_Version();
    std::fprintf(stderr,
                 "%s: entering the standard Vyr-Lux 3.6 benchmark version %x.%02x.\n"
                 "Running the benchmark will take some time, e.g. about 45 minutes on\n"
                 "a 2 GHz Intel Pentium 4 (tm) processor.  There will be no display or\n"
                 "file output.  To get an accurate benchmark result you might consider\n"
                 "running Vyr-Lux with 'nice'.\n\nPress <Enter> to continue or CTRL+C to abort.\n",
                 Program_Name, version / 256, version % 256);
    char answer[2];
    // The answer is not examined: any input, or the end of it, continues the benchmark.
    if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = '\0';
    std::FILE* ini_file = nullptr;
    std::FILE* scene_file = nullptr;
    files.ini = UNIX_create_writable_file("vyr36_benchmark.ini", &ini_file);
    files.scene = UNIX_create_writable_file("vyr36_benchmark.vyr", &scene_file);
    // Only the streams are closed here. The names stay in files, so Remove_Benchmark, which the
    // caller runs on failure, can delete a file that was created.
    if (!ini_file || !scene_file) {
        if (ini_file) std::fclose(ini_file);
        if (scene_file) std::fclose(scene_file);
        return false;
    }
    if (!Write_Benchmark_Files(scene_file, ini_file)) return false;
    std::fprintf(stderr, "%s: creating '%s'.\n", Program_Name, files.scene);
    std::fprintf(stderr, "%s: creating '%s'.\n", Program_Name, files.ini);
    files.options[0] = Single_Argument_Option("Include_Ini", files.ini);
    files.options[1] = Single_Argument_Option("Input_File_Name", files.scene);
    if (!files.options[0] || !files.options[1]) return false;
    std::fprintf(stderr, "Running standard Vyr-Lux benchmark version %x.%02x\n", version / 256, version % 256);
    return true;
}

void Remove_Benchmark(Benchmark_Files& files) {
    for (char* name : {files.scene, files.ini}) {
        // An empty name means that no file was created.
        if (!name || !name[0]) continue;
        std::fprintf(stderr, "%s: removing '%s'.\n", Program_Name, name);
        std::remove(name);
    }
    for (char* text : {files.scene, files.ini, files.options[0], files.options[1]})
        if (text) VYR_FREE(text);
    // Clears the freed pointers, so a second call finds nothing to remove or free.
    files = Benchmark_Files();
}

std::string Share_Include_Directory() { return std::string(UNIX_share_directory()) + "/include"; }

// Tries the INI files in their order until one parses without error; with
// none, a temporary one of this run naming the standard include directory.
// Returns whether an INI file of the search was read.
bool Read_First_INI_File(vyr_frontend::ProcessRenderOptions& processor, VYRMSObject* options) {
    const Unix_Config* config = Current_Config;
    const char* environment = std::getenv("VYRINI");
    if (environment) {
        if (UNIX_process_ini_file(environment, &processor, options) == 0) return true;
        std::fprintf(stderr, "%s: VYRINI environment: cannot open ", Program_Name);
        // A file that can be read but did not parse is reported as EINVAL; otherwise access has
        // just set errno to the reason. The search then goes on with the usual places.
        Print_Error_Text(environment, access(environment, R_OK) == 0 ? EINVAL : errno);
    }
    if (UNIX_process_ini_file("./vyrlux.ini", &processor, options) == 0) return true;
    // userini and userini_old are null without HOME, hence the test before each.
    if (config->home && UNIX_process_ini_file(config->userini, &processor, options) == 0) return true;
    if (UNIX_process_ini_file(config->sysini, &processor, options) == 0) return true;
    if (config->home && UNIX_process_ini_file(config->userini_old, &processor, options) == 0) return true;
    if (UNIX_process_ini_file(config->sysini_old, &processor, options) == 0) return true;

    std::FILE* file = nullptr;
    char* name = UNIX_create_temporary_file("vyr36.ini", &file);
    // An empty name means no writable place was found, and the run goes on without an INI file.
    if (name[0]) {
        std::fprintf(stderr, "%s: cannot open an INI file, creating a temporary file '%s'.\n", Program_Name, name);
        UNIX_write_library_path(file, Share_Include_Directory().c_str());
        std::fclose(file);
        UNIX_process_ini_file(name, &processor, options);
        std::fprintf(stderr, "%s: removing '%s'.\n", Program_Name, name);
        std::remove(name);
    }
    VYR_FREE(name);
    // The temporary file already names the library path, so the false result lets the caller leave
    // out Default_Library_Path.
    return false;
}

// An INI file that names no library path leaves the standard include
// directory as the library path, as when no INI file is found; the paths
// of the command line follow it.
void Default_Library_Path(vyr_frontend::ProcessRenderOptions& processor, VYRMSObject* options) {
    // A result of 0 means the option is present, and an INI file's own library path then stays as
    // it is.
    if (VYRMSObject_Exist(options, VYRMS_Code("LibP")) == 0) return;
    char* option = Single_Argument_Option("Library_Path", Share_Include_Directory().c_str());
    const int result = option ? processor.ParseCommandLine(option, options, true) : 0;
    // Freed before the throw, which would otherwise leak the text.
    if (option) VYR_FREE(option);
    if (result != 0) throw result;
}

// The INI search, the command line and Create_Ini, then the render request
// and the main loop. Throws integers for option faults.
int Render_From_Options(int argc, char** argv, vyr_frontend::DefaultRenderFrontend& frontend,
                        const Benchmark_Files& benchmark) {
    vyr_frontend::ProcessRenderOptions processor;
    VYRMSObject options;
    int result = VYRMSObject_New(&options, VYRMS_Code("ROpt"));
    if (result != 0) throw result;
    // Owns the options until the request takes them over.
    struct Options_Owner {
        VYRMSObject* object;
        ~Options_Owner() {
            if (object) VYRMSObject_Delete(object);
        }
    } owner{&options};
    // INI options are read before the command line, so the arguments are processed on top of what
    // the file has set.
    if (Read_First_INI_File(processor, &options)) Default_Library_Path(processor, &options);
    if (benchmark.options[0]) {
        for (const char* option : benchmark.options) {
            result = processor.ParseCommandLine(option, &options, true);
            if (result != 0) throw result;
        }
    } else {
        for (int i = 1; i < argc; i++) {
            // This argument selects server mode and is no render option, so the parser does not
            // get to see it.
            if (Equals_Nocase(argv[i], "-vyrms")) continue;
            result = processor.ParseCommandLine(argv[i], &options, true);
            if (result != 0) throw result;
        }
    }
    int32_t length = 0;
    // A length of 1 or less counts as no file name. The file is written only after all options are
    // read, so it also reflects those of the command line.
    if (VYRMSObject_GetStringLength(&options, VYRMS_Code("CIni"), &length) == 0 && length > 1) {
        std::string name(static_cast<size_t>(length), '\0');
        VYRMSObject_GetString(&options, VYRMS_Code("CIni"), &name[0], &length);
        result = processor.WriteIniFile(name.c_str(), &options);
        if (result != 0) throw result;
    }
    // From here on a refused file access is raised as an engine error instead of ending the
    // program.
    Startup_Phase = 0;
    // The object is being handed over, so the owner's destructor must no longer delete it.
    owner.object = nullptr;
    VYRMS_Object option_object(&options);
    // The request alone does not finish the render; the loop after it steps the engine until the
    // front end reports IDLE.
    frontend.RequestRender(option_object);
    while (frontend.GetState() != vyr_frontend::RenderFrontend::IDLE) Engine_Step();
    return Engine_Aborted || File_Write_Failed || frontend.Stream_File_Failed() ? 1 : 0;
}

// Server mode: the options arrive as messages on standard input. The idle
// engine waits for input; end of input while idle ends the program.
void Serve_Messages() {
    Startup_Phase = 0;
    while (Engine_State >= 0) {
        // The wait happens only in state 1, so a busy engine keeps stepping without blocking. A
        // negative engine state or a negative wait result ends the loop.
        if (Engine_State == 1 && VYRMS_Wait_Text_Input(-1) < 0) break;
        Engine_Step();
    }
}

}  // namespace

int Unix_Main(int argc, char** argv) {
    vyr_base::DefaultPlatformBase platform;
    Startup_Phase = 1;
    Engine_Init();
    Make_Config();
    VYRMSAddress render_address = VYRMS_NULL_ADDRESS;
    // Lets both failures share one way out: when the render context cannot be reached, the output
    // context is not opened at all.
    bool contexts_made = true;
    if (VYRMS_Get_Context_Address(Render_Context, &render_address) != 0) {
        std::fprintf(stderr, "VYRMS_ASSERT failed in %s line %d: %s\n", "unix", 0, "Accessing VYRMS render context failed.");
        contexts_made = false;
    }
    if (!contexts_made || VYRMS_Open_Context(&Output_Context) != 0) {
        std::fprintf(stderr, "VYRMS_ASSERT failed in %s line %d: %s\n", "unix", 0, "Creating VYRMS output context failed.");
        Engine_Terminate();
        VYRMS_Close_Context(Output_Context);
        return 1;
    }
    // Held by a plain pointer, so each return below has to delete it first.
    auto* frontend = new vyr_frontend::DefaultRenderFrontend(Output_Context, render_address);
    // Has to run before the benchmark is prepared, because creating its files already asks for
    // writable places.
    Read_IO_Restrictions();

    Benchmark_Files benchmark;
    if (argc >= 2) {
        if (Equals_Nocase(argv[1], "-vyrms")) Server_Mode = 1;
        if (Equals_Nocase(argv[1], "-benchmark") || Equals_Nocase(argv[1], "--benchmark")) {
            if (!Prepare_Benchmark(benchmark)) {
                std::fprintf(stderr, "%s: failed to write temporary files for benchmark\n", Program_Name);
                Remove_Benchmark(benchmark);
                delete frontend;
                return 1;
            }
        }
    }
    if (argc == 1) {
        Engine_Step();
        frontend->PrintAllUsage();
        delete frontend;
        return 0;
    }
    if (argc == 2) {
        const char* argument = argv[1];
        // The plain help forms come before Help_Page_Of, which would read "-?" as a request for a
        // page that does not exist.
        if (Equals_Nocase(argument, "-h") || Equals_Nocase(argument, "-?") || Equals_Nocase(argument, "--help") ||
            Equals_Nocase(argument, "-help")) {
            Engine_Step();
            frontend->PrintAllUsage();
            delete frontend;
            return 0;
        }
        int page = 0;
        if (Help_Page_Of(argument, &page)) {
            frontend->PrintUsage(page);
            delete frontend;
            return 0;
        }
    }
    if (argc >= 2 && Equals_Nocase(argv[1], "-vyrms")) Server_Mode = 1;
    if (Server_Mode) {
        Serve_Messages();
        delete frontend;
        return 0;
    }

    int status = 0;
    bool rendered = false;
    // Option faults arrive as integers and become the exit status; other exceptions give -1.
    // Catching them here lets the benchmark's files and the front end be cleaned up on failure
    // too.
    try {
        status = Render_From_Options(argc, argv, *frontend, benchmark);
        rendered = true;
    } catch (int code) {
        std::fprintf(stderr, "Failed to render file due to error(s)!\n");
        status = code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n Failed to render file!\n", error.what());
        status = -1;
    } catch (...) {
        std::fprintf(stderr, "Failed to render file due to error(s)!\n");
        status = -1;
    }
    // The benchmark's files go, however the options or the render ended.
    if (benchmark.scene) Remove_Benchmark(benchmark);
    delete frontend;
    if (!rendered) return status;
    Engine_Terminate();
    VYRMS_Close_Context(Output_Context);
    return status;
}
