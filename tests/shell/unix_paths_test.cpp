// The platform layer's paths and I/O restrictions: canonical forms through
// real symbolic links, the configuration files with their messages and
// resulting levels, the read and write permission checks, and the search for
// a writable place.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "shell/vyrms.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;
using vyr_test::TempDir;

namespace {

// Copies a string the platform layer allocated and frees the original with the matching macro, so
// a test can compare results without leaks. A null pointer must not be passed; an empty result is
// an allocated empty string.
std::string Take(char* text) {
    std::string copy(text);
    VYR_FREE(text);
    return copy;
}

std::string Canonical(const std::string& path) { return Take(UNIX_canonicalize_path(path.c_str())); }

// The system's own answer, used to check the canonical forms. realpath needs every part of the
// path to exist; otherwise the text returned here can equal no absolute path.
std::string Real_Path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "(unresolved)";
}

struct Path_Entry {
    std::string dir;
    int writable;
    int descend;
    bool operator==(const Path_Entry& other) const {
        return dir == other.dir && writable == other.writable && descend == other.descend;
    }
};

std::ostream& operator<<(std::ostream& out, const Path_Entry& entry) {
    return out << "{" << entry.dir << ", w" << entry.writable << ", d" << entry.descend << "}";
}

// Copies the list in its own order, so a comparison also checks the order of the entries, and the
// result stays valid after the configuration is freed.
std::vector<Path_Entry> Entries_Of(const Permitted_Path_List* list) {
    std::vector<Path_Entry> entries;
    for (const Permitted_Path* node = list->first; node; node = node->next)
        entries.push_back({node->dir, node->writable, node->descend});
    return entries;
}

// A working directory of its own under a fresh temporary root, and a
// configuration record as main builds it, with every file name inside the
// root.
class UnixPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory may itself lie behind a link. Its resolved form is needed,
        // because the expected canonical paths are built from root.
        root = Real_Path(dir.path());
        ASSERT_EQ(mkdir((root + "/work").c_str(), 0755), 0);
        // The old directory must be saved before the move, since TearDown goes back to it; the
        // working directory belongs to the whole process, not to one test.
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        work = root + "/work";
        Make_Config(root.c_str());
    }

    void TearDown() override {
        UNIX_free_config();
        // Startup_Phase is global. Left at 1, it would turn a refusal in a later test into the end
        // of the program.
        Startup_Phase = 0;
        ASSERT_EQ(chdir(saved_cwd), 0);
    }

    void Make_Config(const char* home) {
        // Frees the record of an earlier call first, so a test may call this as often as it needs;
        // with none set UNIX_free_config does nothing. VYR_CALLOC leaves the other fields zero:
        // levels unset, path list empty, and user file names null when there is no home.
        UNIX_free_config();
        Unix_Config* config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
        config->permitted_paths =
            static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
        // The pointer is stored as it is, so the string must outlive the record; root and the
        // literals passed here do.
        config->home = home;
        config->sysconf = UNIX_strdup((root + "/etc/vyrlux.conf").c_str());
        config->sysini = UNIX_strdup((root + "/etc/vyrlux.ini").c_str());
        config->sysini_old = UNIX_strdup((root + "/etc/old.ini").c_str());
        if (home) {
            config->userconf = UNIX_strdup((root + "/home/vyrlux.conf").c_str());
            config->userini = UNIX_strdup((root + "/home/vyrlux.ini").c_str());
            config->userini_old = UNIX_strdup((root + "/home/.vyrluxrc").c_str());
        }
        Current_Config = config;
    }

    void Set_Level(int file_io) {
        Current_Config->file_io = file_io;
        Current_Config->conf = Current_Config->sysconf;
    }

    void Permit(const std::string& directory, int writable, int descend) {
        // The list takes over the copied string: FreeConfigReleasesWhatIsSet finds its memory
        // returned with the configuration. The tests pass directories that end in "/", the form
        // that entries read from a file get.
        UNIX_add_permitted_path(Current_Config->permitted_paths, UNIX_strdup(directory.c_str()), writable,
                                descend);
    }

    // Reads a configuration text as main does: the file named name is read
    // in the mode and becomes the configuration in effect.
    void Process(const std::string& text, const char* name, unsigned char user_mode) {
        dir.write(name, text);
        std::FILE* file = std::fopen(dir.file(name).c_str(), "r");
        ASSERT_NE(file, nullptr);
        // The messages carry the name given here, not the path that was opened, so the expected
        // texts can say sys.conf or user.conf. A system file must be processed before the user
        // file, whose settings are measured against it.
        UNIX_process_config_file(file, name, user_mode);
        std::fclose(file);
        Current_Config->conf = user_mode ? Current_Config->userconf : Current_Config->sysconf;
    }

    void Symlink(const std::string& target, const std::string& link) {
        // The target is stored as written and need not exist, which allows loops; a relative one
        // is read from the directory of the link, so "target" in data/rel means data/target.
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + link).c_str()), 0) << link;
    }

    TempDir dir;
    std::string root, work;
    char saved_cwd[PATH_MAX];
};

}  // namespace

TEST_F(UnixPaths, StringUtilities) {
    // A final "/" is dropped before the last part is cut off: "/usr/lib/" gives "/usr". Where that
    // leaves nothing, as for "/usr/" or "abc", the result is empty, yet a path of a single
    // character comes back unchanged.
    struct {
        const char* path;
        const char* dirname;
    } dirnames[] = {
        {"/usr/lib", "/usr"}, {"/usr/lib/", "/usr"}, {"a/b", "a"}, {"/usr/", ""}, {"abc", ""},
        {"a", "a"},           {"/", "/"},            {"", ""},     {nullptr, ""},
    };
    for (const auto& c : dirnames)
        EXPECT_EQ(Take(UNIX_dirname(c.path)), c.dirname) << (c.path ? c.path : "NULL");

    // A null string counts as an empty one, and the result is still an allocated string that has
    // to be freed. UNIX_strndup stops at the terminator when the length given is larger.
    EXPECT_EQ(Take(UNIX_strdup(nullptr)), "");
    EXPECT_EQ(Take(UNIX_stradd("a", "b")), "ab");
    EXPECT_EQ(Take(UNIX_stradd(nullptr, "b")), "b");
    EXPECT_EQ(Take(UNIX_stradd("a", nullptr)), "a");
    EXPECT_EQ(Take(UNIX_strndup("abc", 2)), "ab");
    EXPECT_EQ(Take(UNIX_strndup("abc", 9)), "abc");
    EXPECT_EQ(Take(UNIX_strndup("abc", 0)), "");
    EXPECT_EQ(Take(UNIX_strndup(nullptr, 3)), "");
    EXPECT_EQ(Take(UNIX_getcwd()), work + "/");
}

TEST_F(UnixPaths, CanonicalFormsWithoutLinks) {
    ASSERT_EQ(mkdir((root + "/home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/home/u").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/home/u/work").c_str(), 0755), 0);
    ASSERT_EQ(chdir((root + "/home/u/work").c_str()), 0);
    const std::string cwd = root + "/home/u/work";
    // The working directory lies deep enough for "../x" to stay inside the root. Surplus ".."
    // parts stop at "/", as in "/a/b/../../..". A final "/" is kept, but "/a/b/." loses its dot
    // together with the slash before it. The expected install path is itself made canonical, since
    // the share directory may lie behind links.
    struct {
        const char* path;
        std::string canonical;
    } cases[] = {
        {"scene.vyr", cwd + "/scene.vyr"},
        {"./a/../b.inc", cwd + "/b.inc"},
        {"/usr//share/./x", "/usr/share/x"},
        {"../x", root + "/home/u/x"},
        {"a/./b/", cwd + "/a/b/"},
        {"/a///b", "/a/b"},
        {"/a/b/.", "/a/b"},
        {"/a/.b/.", "/a/.b"},
        // Only a whole ".." component names the parent.
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/b/../../..", "/"},
        {"/..", "/"},
        {"%HOME%/x", root + "/x"},
        {"%INSTALLDIR%/include", Canonical(std::string(UNIX_share_directory()) + "/include")},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        const char* path = c.path ? c.path : "NULL";
        EXPECT_EQ(c.path ? Canonical(c.path) : Take(UNIX_canonicalize_path(nullptr)), c.canonical) << path;
    }
}

TEST_F(UnixPaths, HomeSubstitution) {
    Make_Config(nullptr);
    // Without a home the code is replaced by nothing, so the path becomes absolute by the "/" that
    // followed it.
    EXPECT_EQ(Canonical("%HOME%/x"), "/x");
    Make_Config("/home/u");
    EXPECT_EQ(Canonical("%HOME%/x"), "/home/u/x");
    // A home that holds the pattern itself is put in once.
    Make_Config("/h/%HOME%");
    EXPECT_EQ(Canonical("%HOME%/x"), "/h/%HOME%/x");
    // File names keep the codes as the characters the system opens.
    char* file = UNIX_canonical_file_name("%HOME%/%INSTALLDIR%/./x");
    // The dot part is still removed and the working directory put in front; only the substitution
    // is left out. The permission checks depend on this, as PermissionChecks shows with its %HOME%
    // names.
    EXPECT_STREQ(file, (work + "/%HOME%/%INSTALLDIR%/x").c_str());
    VYR_FREE(file);
}

// Without HOME a permitted path built from %HOME% would name the working
// directory: it is dropped with a warning that names it.
TEST_F(UnixPaths, HomePathsWithoutHomeAreDropped) {
    Make_Config(nullptr);
    testing::internal::CaptureStderr();
    Process("[File I/O Security]\nrestricted\n[Shellout Security]\nforbidden\n[Permitted Paths]\n"
            "read+write* = %HOME%/out\nread = /data\n",
            "sys.conf", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vyrlux: sys.conf: 6: ignored entry 'read+write* = %HOME%/out': HOME is not set.\n");
    EXPECT_EQ(Entries_Of(Current_Config->permitted_paths), (std::vector<Path_Entry>{{"/data/", 0, 0}}));
    EXPECT_EQ(UNIX_file_writable((work + "/x.png").c_str()), 0);
}

TEST_F(UnixPaths, SymbolicLinksAreResolved) {
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/data/target").c_str(), 0755), 0);
    Symlink("target", "data/rel");                   // relative link text
    Symlink(root + "/data/target", "abs");           // absolute link text
    Symlink(root + "/data/target/", "data/slash");   // absolute, with a final "/"
    Symlink("..", "data/up");
    Symlink("./target", "data/dot");
    // A chain of 30 links is still followed to its end.
    Symlink("data/target", "chain0");
    // Together with chain0 these make 30 links, each naming the one before it. That is under the
    // Linux limit of 40, so realpath follows them too and can be compared below.
    for (int i = 1; i < 30; i++) Symlink("chain" + std::to_string(i - 1), "chain" + std::to_string(i));
    dir.write("data/target/f", "");
    dir.write("data/f", "");
    dir.write("x", "");

    struct {
        std::string path;
        std::string canonical;
    } cases[] = {
        {root + "/data/rel/f", root + "/data/target/f"},
        {root + "/abs/f", root + "/data/target/f"},
        {root + "/abs", root + "/data/target"},
        // The ".." applies to where the link leads: slash -> data/target, .. -> data.
        {root + "/data/slash/../f", root + "/data/f"},
        {root + "/data/up/x", root + "/x"},
        {root + "/data/dot/f", root + "/data/target/f"},
        {root + "/chain29/f", root + "/data/target/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Canonical(c.path), c.canonical) << c.path;
        EXPECT_EQ(Real_Path(c.path), c.canonical) << c.path;
    }

    // The working directory is taken as the system reports it.
    ASSERT_EQ(chdir((root + "/data/rel").c_str()), 0);
    EXPECT_EQ(Canonical("f"), root + "/data/target/f");
}

TEST_F(UnixPaths, LinkLoopEnds) {
    Symlink("loop2", "loop1");
    Symlink("loop1", "loop2");
    Symlink("self", "self");
    for (const std::string name : {"loop1/x", "self", "self/a/b"}) {
        const std::string canonical = Canonical(root + "/" + name);
        // No exact form is fixed for a loop. What counts is that the call returns and that the
        // result still lies below the root.
        EXPECT_EQ(canonical.compare(0, root.size() + 1, root + "/"), 0) << canonical;
        // The system refuses the name too.
        EXPECT_EQ(std::fopen((root + "/" + name).c_str(), "r"), nullptr);
        EXPECT_EQ(errno, ELOOP) << name;
    }
}

TEST_F(UnixPaths, ConfigurationFiles) {
    // A system file that leaves a section unset fails closed for it.
    const std::string NO_FILE_IO = "vyrlux: sys.conf: no setting for [File I/O Security].  Using 'restricted'.\n";
    const std::string NO_SHELLOUT = "vyrlux: sys.conf: no setting for [Shellout Security].  Using 'forbidden'.\n";
    // The user file may tighten a setting but not loosen it: read-only may become restricted,
    // while none against restricted keeps the system value with a message. The path lists are not
    // merged. The user's list replaces the system's, even when the user file names no paths; the
    // system's list stays in the cases where the user's file I/O setting was not accepted.
    struct Case {
        const char* title;
        const char* system_text;  // nullptr: no system file
        const char* user_text;    // nullptr: no user file
        std::string messages;
        // For file_io 1 is none, 2 read-only and 3 restricted; for shellout 1 is allowed and 2
        // forbidden. A system file that lacks a setting gets the strictest value, so neither field
        // stays 0 in these cases.
        int file_io;
        int shellout;
        // The entries stand in the order of the file, with a final "/" added where it was missing;
        // "." and "./" stand for the working directory.
        std::vector<Path_Entry> paths;
    } cases[] = {
        {"user less restrictive than system",
         "[File I/O Security]\nrestricted\n[Permitted Paths]\nread* = /sys\n",
         "[File I/O Security]\nnone\n[Permitted Paths]\nread = /user\n",
         NO_SHELLOUT + "vyrlux: user.conf: 2: the user setting 'none' for [File I/O Security] is less restrictive "
         "than the system setting 'restricted' in '" + root + "/etc/vyrlux.conf'.  Using system setting.\n"
         "vyrlux: user.conf: user permitted paths are ignored.  Using system paths.\n",
         3, 2, {{"/sys/", 0, 1}}},
        {"user tightens and replaces the paths",
         "[File I/O Security]\nread-only\n[Permitted Paths]\nread* = /sys\n",
         "[File I/O Security]\nrestricted\n[Permitted Paths]\nread+write = /user\n", NO_SHELLOUT, 3, 2,
         {{"/user/", 1, 0}}},
        {"user file without paths drops the system paths",
         "[File I/O Security]\nrestricted\n[Permitted Paths]\nread* = /sys\n",
         "[Shellout Security]\nforbidden\n", NO_SHELLOUT, 3, 2, {}},
        {"shell-outs stay forbidden",
         "[Shellout Security]\nforbidden\n", "[Shellout Security]\nallowed\n",
         NO_FILE_IO + "vyrlux: user.conf: 2: the user setting 'allowed' for [Shellout Security] is less "
         "restrictive than the system 'forbidden' setting in '" + root + "/etc/vyrlux.conf'.  Using system setting.\n",
         3, 2, {}},
        {"user forbids shell-outs", "[Shellout Security]\nallowed\n", "[Shellout Security]\nforbidden\n",
         NO_FILE_IO, 3, 2, {}},
        {"unknown system values fail closed",
         "[File I/O Security]\nopen\n[Shellout Security]\nsure\n", nullptr,
         "vyrlux: sys.conf: 2: unknown 'open' setting for [File I/O Security].  Using 'restricted'.\n"
         "vyrlux: sys.conf: 4: unknown 'sure' setting for [Shellout Security].  Using 'forbidden'.\n",
         3, 2, {}},
        {"unknown user values keep the system's",
         "[File I/O Security]\nread-only\n[Shellout Security]\nallowed\n[Permitted Paths]\nread = /sys\n",
         "[File I/O Security]\nNone\n[Shellout Security]\nmaybe\n[Permitted Paths]\nread = /user\n",
         "vyrlux: user.conf: 2: unknown 'None' setting for [File I/O Security].  Using system setting 'read-only'.\n"
         "vyrlux: user.conf: 4: unknown 'maybe' setting for [Shellout Security].  Using system setting 'allowed'.\n"
         "vyrlux: user.conf: user permitted paths are ignored.  Using system paths.\n",
         2, 1, {{"/sys/", 0, 0}}},
        {"unknown user values without a system file fail closed", nullptr,
         "[File I/O Security]\nopen\n[Shellout Security]\nsure\n",
         "vyrlux: user.conf: 2: unknown 'open' setting for [File I/O Security].  Using 'restricted'.\n"
         "vyrlux: user.conf: 4: unknown 'sure' setting for [Shellout Security].  Using 'forbidden'.\n"
         "vyrlux: user.conf: user permitted paths are ignored.  Using system paths.\n",
         3, 2, {}},
        {"a misspelt system header fails closed",
         "[File I/O Securty]\nnone\n[Shellout Security]\nallowed\n", nullptr,
         "vyrlux: sys.conf: 1: unknown '[File I/O Securty]' section.\n" + NO_FILE_IO, 3, 1, {}},
        {"a byte order mark before the first header is skipped",
         "\xEF\xBB\xBF[File I/O Security]\nnone\n[Shellout Security]\nallowed\n", nullptr, "", 1, 1, {}},
        {"multiple settings: the last wins",
         "; comment line\n\n[File I/O Security]\nnone\n  read-only  ; second\n[Shellout Security]\nallowed\nforbidden\n",
         nullptr,
         "vyrlux: sys.conf: 5: multiple settings for [File I/O Security].\n"
         "vyrlux: sys.conf: 8: multiple settings for [Shellout Security].\n",
         2, 2, {}},
        {"blanks and carriage returns after values and headers",
         "[File I/O Security] \r\nrestricted \r\n[Permitted Paths]\r\nread = /a \r\n", nullptr, NO_SHELLOUT,
         3, 2, {{"/a/", 0, 0}}},
        {"unknown sections and lines before any section are ignored",
         "restricted\n[Other]\nnone\n[file i/o security]\nnone\n", nullptr,
         "vyrlux: sys.conf: 2: unknown '[Other]' section.\n"
         "vyrlux: sys.conf: 4: unknown '[file i/o security]' section.\n" + NO_FILE_IO + NO_SHELLOUT,
         3, 2, {}},
        {"permitted path entries",
         "[Permitted Paths]\n"
         "read = /a/b\n"
         "read* = \"/x y/z\"\n"
         "read+write='/srv/my out/' trailing\n"
         "read+write* = /srv/out/ ; comment\n"
         "read* = ./\n"
         "read+write* = .\n"
         "read* = '/unclosed\n"
         "read =\n"
         "read = \"\"\n"
         "read /nowhere\n"
         "write = /w\n"
         "Read = /r\n",
         nullptr,
         "vyrlux: sys.conf: 8: ignored entry: missing closing ' quote.\n"
         "vyrlux: sys.conf: 9: ignored entry: missing directory.\n"
         "vyrlux: sys.conf: 10: ignored entry: missing directory.\n"
         "vyrlux: sys.conf: 11: ignored entry: missing equal sign.\n"
         "vyrlux: sys.conf: 12: unknown 'write = /w' setting.\n"
         "vyrlux: sys.conf: 13: unknown 'Read = /r' setting.\n" + NO_FILE_IO + NO_SHELLOUT,
         3, 2,
         {{"/a/b/", 0, 0}, {"/x y/z/", 0, 1}, {"/srv/my out/", 1, 0}, {"/srv/out/", 1, 1}, {work + "/", 0, 1}, {work + "/", 1, 1}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Make_Config(root.c_str());
        // One capture spans both files, so the messages must match as a whole: no extra one, none
        // missing, and the system file's first.
        testing::internal::CaptureStderr();
        if (c.system_text) Process(c.system_text, "sys.conf", 0);
        if (c.user_text) Process(c.user_text, "user.conf", 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(Current_Config->file_io, c.file_io);
        EXPECT_EQ(Current_Config->shellout, c.shellout);
        EXPECT_EQ(Entries_Of(Current_Config->permitted_paths), c.paths);
    }
}

TEST_F(UnixPaths, FreeConfigReleasesWhatIsSet) {
    // SetUp's configuration goes first, so that before measures the memory with none in place.
    UNIX_free_config();
    const uint32_t before = mem_usage_current();
    for (const char* home : {root.c_str(), static_cast<const char*>(nullptr)}) {
        Make_Config(home);
        Permit("/a/", 1, 1);
        // conf now points at userconf, or is null without a home, so it is only a second pointer
        // to a string the record already holds. The equal memory count below shows that everything
        // the record took was given back.
        Process("[Permitted Paths]\nread = /b\n", "user.conf", 1);
        UNIX_free_config();
        EXPECT_EQ(Current_Config, nullptr);
        EXPECT_EQ(mem_usage_current(), before);
    }
    UNIX_free_config();  // nothing to free
}

TEST_F(UnixPaths, PermissionChecks) {
    // etc has to exist for etclink to lead into it; the configuration files themselves are not
    // created in this test, so the checks work on names alone.
    ASSERT_EQ(mkdir((root + "/etc").c_str(), 0755), 0);
    Symlink("etc", "etclink");
    // Levels 0 and 1 restrict nothing but the start-up files, 2 restricts writing, and 3 restricts
    // reading too. A path without descend covers files directly in it: "/a/b/" admits /a/b/c.txt
    // but not /a/b/c/d.txt. Its final "/" keeps /a/bc out, and "/a/b/../c.txt" is tested as
    // /a/c.txt. An entry that is not writable does not help a write.
    struct Case {
        int level;
        std::vector<Path_Entry> paths;
        bool write;
        std::string file;
        // The text names the canonical path, so a relative name or one through etclink appears
        // resolved; a write refusal ends in a line end and a read refusal does not.
        std::string refusal;  // empty: allowed
    } cases[] = {
        {3, {{"/a/b/", 0, 0}}, false, "/a/b/c.txt", ""},
        {3, {{"/a/b/", 0, 0}}, false, "/a/b/c/d.txt", "Reading from '/a/b/c/d.txt' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'."},
        {3, {{"/a/b/", 0, 1}}, false, "/a/b/c/d.txt", ""},
        {3, {{"/a/b/", 0, 1}}, false, "/a/bc/d.txt", "Reading from '/a/bc/d.txt' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'."},
        {3, {{"/a/b/", 0, 1}}, false, "/a/b/../c.txt", "Reading from '/a/c.txt' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'."},
        {3, {{work + "/", 0, 1}}, false, "scene.vyr", ""},
        {3, {{"/", 0, 0}}, false, "/x", ""},
        {2, {}, false, "/anything/at/all", ""},
        {1, {}, false, "/anything/at/all", ""},
        // Writing.
        {3, {{"/srv/out/", 1, 1}}, true, "/srv/out/x.png", ""},
        {2, {}, true, "/srv/out/img.png", "Writing to '/srv/out/img.png' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'.\n"},
        {2, {{"/srv/out/", 0, 1}}, true, "/srv/out/img.png", "Writing to '/srv/out/img.png' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'.\n"},
        {2, {{"/srv/out/", 1, 0}}, true, "/srv/out/img.png", ""},
        {2, {{"/srv/", 1, 1}}, true, "/srv/out/img.png", ""},
        {2, {{"/srv/", 1, 0}}, true, "/srv/out/img.png", "Writing to '/srv/out/img.png' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'.\n"},
        {0, {}, true, "/anywhere.png", ""},
        {1, {}, true, "/anywhere.png", ""},
        // The files read at start-up are never written, at any level.
        {0, {}, true, root + "/etc/vyrlux.conf", "Writing to '" + root + "/etc/vyrlux.conf' is not permitted.\n"},
        {1, {}, true, root + "/etclink/vyrlux.conf", "Writing to '" + root + "/etc/vyrlux.conf' is not permitted.\n"},
        {3, {{"/", 1, 1}}, true, root + "/home/vyrlux.conf", "Writing to '" + root + "/home/vyrlux.conf' is not permitted.\n"},
        {1, {}, true, root + "/etc/vyrlux.ini", "Writing to '" + root + "/etc/vyrlux.ini' is not permitted.\n"},
        {1, {}, true, root + "/etc/old.ini", "Writing to '" + root + "/etc/old.ini' is not permitted.\n"},
        {1, {}, true, root + "/home/vyrlux.ini", "Writing to '" + root + "/home/vyrlux.ini' is not permitted.\n"},
        {1, {}, true, root + "/home/.vyrluxrc", "Writing to '" + root + "/home/.vyrluxrc' is not permitted.\n"},
        {1, {}, true, "vyrlux.ini", "Writing to '" + work + "/vyrlux.ini' is not permitted.\n"},
        {1, {}, true, "other.ini", ""},
        // A file name's %HOME% is no substitution: the check tests the file
        // of that literal name, the one an open of the name writes.
        {2, {{root + "/home/", 1, 1}}, true, "%HOME%/home/x.png", "Writing to '" + work + "/%HOME%/home/x.png' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'.\n"},
        {3, {{root + "/home/", 0, 1}}, false, "%HOME%/home/x.inc", "Reading from '" + work + "/%HOME%/home/x.inc' is not permitted.  Check the configuration in '" + root + "/etc/vyrlux.conf'."},
        // The file VYRINI names (set below) is read first at start-up.
        {1, {}, true, "named.ini", "Writing to '" + work + "/named.ini' is not permitted.\n"},
    };
    setenv("VYRINI", "named.ini", 1);
    // Removes the variable however the function is left, so that named.ini is not protected in a
    // later test.
    struct Unset_Vyrini {
        ~Unset_Vyrini() { unsetenv("VYRINI"); }
    } unset_vyrini;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.write ? " (write) at level " : " (read) at level ") + std::to_string(c.level));
        Make_Config(root.c_str());
        Set_Level(c.level);
        for (const Path_Entry& entry : c.paths) Permit(entry.dir, entry.writable, entry.descend);
        // The silent check agrees with the refusing one and never leaves.
        if (c.write) {
            EXPECT_EQ(UNIX_file_writable(c.file.c_str()), c.refusal.empty() ? 1 : 0);
        }
        // -1 is neither answer, so it stays visible if the call leaves through the fatal error
        // before it can return.
        int allowed = -1;
        const std::string fatal = Fatal_Text_Of([&] {
            allowed = c.write ? UNIX_allow_file_write(c.file.c_str(), 2) : UNIX_allow_file_read(c.file.c_str());
        });
        if (c.refusal.empty()) {
            EXPECT_EQ(fatal, "(no fatal error)");
            EXPECT_EQ(allowed, 1);
        } else {
            // The fatal text carries the refusal with its line end made a blank.
            std::string expected = c.refusal;
            if (expected.back() == '\n') expected.back() = ' ';
            EXPECT_EQ(fatal.substr(fatal.find("Error: ") + 7), expected);
            EXPECT_NE(Current_Config, nullptr);
        }
    }

    Make_Config(root.c_str());
    Set_Level(3);
    // A null name is refused quietly, with 0 and no fatal error, where the level tests the access;
    // at level 2 reading is not tested, so null passes like another name.
    EXPECT_EQ(UNIX_allow_file_read(nullptr), 0);
    EXPECT_EQ(UNIX_allow_file_write(nullptr, 2), 0);
    EXPECT_EQ(UNIX_file_writable(nullptr), 0);
    Set_Level(2);
    EXPECT_EQ(UNIX_allow_file_read(nullptr), 1);
}

// In server mode the standard streams carry the messages: their names are
// refused as files at every level; on the console they pass the usual test.
TEST_F(UnixPaths, ServerModeRefusesTheStandardStreams) {
    // Only the whole name counts, in upper or lower case: STDIN is refused and stdin.inc is not.
    // Level 1 is set for every case, so a refusal can come only from the server mode test.
    struct Case {
        unsigned char server;
        bool write;
        const char* file;
        std::string refusal;  // empty: allowed
    } cases[] = {
        {1, false, "stdin", "Reading from 'stdin' is not permitted in server mode."},
        {1, false, "STDIN", "Reading from 'STDIN' is not permitted in server mode."},
        {1, true, "stdout", "Writing to 'stdout' is not permitted in server mode. "},
        {1, true, "Stdin", "Writing to 'Stdin' is not permitted in server mode. "},
        {1, false, "stdin.inc", ""},
        {1, true, "stdout.png", ""},
        {0, false, "stdin", ""},
        {0, true, "stdout", ""},
    };
    // Covers a way out of the loop by an exception. The loop also clears the global itself before
    // it compares, so a failure is reported outside server mode.
    struct Reset_Server_Mode {
        ~Reset_Server_Mode() { Server_Mode = 0; }
    } reset_server_mode;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.server ? " in server mode" : " on the console"));
        Make_Config(root.c_str());
        Set_Level(1);
        Server_Mode = c.server;
        const std::string fatal = Fatal_Text_Of([&] {
            EXPECT_EQ(c.write ? UNIX_allow_file_write(c.file, 2) : UNIX_allow_file_read(c.file), 1);
        });
        Server_Mode = 0;
        if (c.refusal.empty())
            EXPECT_EQ(fatal, "(no fatal error)");
        else
            EXPECT_EQ(fatal.substr(fatal.find("Error: ") + 7), c.refusal);
    }
}

TEST_F(UnixPaths, RefusalDuringStartupEndsTheProgram) {
    // This style starts the test program anew for each EXPECT_EXIT and runs the test again up to
    // that statement, so everything set below is set in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Current_Config->file_io = 3;
    // conf points at a name kept elsewhere, normally sysconf or userconf, so a literal will do;
    // its text must appear in the messages below.
    Current_Config->conf = "/etc/test.conf";
    Permit("/a/", 1, 1);
    // With this set a refusal prints its text to stderr and exits with 1 instead of raising the
    // fatal error.
    Startup_Phase = 1;
    EXPECT_EXIT(UNIX_allow_file_read("/etc/passwd"), testing::ExitedWithCode(1),
                "^vyrlux: Reading from '/etc/passwd' is not permitted\\.  "
                "Check the configuration in '/etc/test\\.conf'\\.\n$");
    // The write message has a line end of its own and the printing adds another, hence the two at
    // the end of the pattern.
    EXPECT_EXIT(UNIX_allow_file_write("/b/x.png", 2), testing::ExitedWithCode(1),
                "^vyrlux: Writing to '/b/x\\.png' is not permitted\\.  "
                "Check the configuration in '/etc/test\\.conf'\\.\n\n$");
    EXPECT_EQ(UNIX_allow_file_read("/a/ok.txt"), 1);
    EXPECT_EQ(UNIX_allow_file_write("/a/ok.txt", 2), 1);
}

TEST_F(UnixPaths, WritableLocation) {
    ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0755), 0);
    // The working directory comes first if writing there is allowed. After it the permitted paths
    // are tried in list order, and those that are not writable are skipped: /ro/ is passed over
    // and /w1/ taken before /w2/. There only the last part of the name is used, so
    // sub/dir/name.ini becomes /w/name.ini. The directories need not exist. When no place is left
    // the result is an empty string.
    struct {
        int level;
        std::vector<Path_Entry> paths;
        const char* name;
        std::string location;
    } cases[] = {
        {1, {}, "vyr36.ini", work + "/vyr36.ini"},
        {0, {}, "vyr36.ini", work + "/vyr36.ini"},
        {2, {{root + "/tmp/", 1, 0}}, "vyr36.ini", root + "/tmp/vyr36.ini"},
        {2, {}, "vyr36.ini", ""},
        {2, {{"/ro/", 0, 1}, {"/w1/", 1, 0}, {"/w2/", 1, 1}}, "vyr36.ini", "/w1/vyr36.ini"},
        {2, {{work + "/", 1, 0}}, "vyr36.ini", work + "/vyr36.ini"},
        {2, {{"/w/", 1, 1}}, "sub/dir/name.ini", "/w/name.ini"},
        {2, {{"/w/", 1, 1}}, "/abs.ini", "/w/abs.ini"},
        // The INI file of the working directory is no place for a new file.
        {1, {{"/w/", 1, 0}}, "./vyrlux.ini", "/w/vyrlux.ini"},
        {2, {{root + "/etc/", 1, 1}}, "vyrlux.conf", ""},
        {2, {}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "NULL");
        Make_Config(root.c_str());
        Set_Level(c.level);
        for (const Path_Entry& entry : c.paths) Permit(entry.dir, entry.writable, entry.descend);
        EXPECT_EQ(Take(UNIX_find_writable_location(c.name)), c.location);
    }
}

TEST_F(UnixPaths, WritableFileIsCreatedExclusively) {
    ASSERT_EQ(mkdir((root + "/second").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/third").c_str(), 0755), 0);
    Set_Level(2);
    Permit(work + "/", 1, 0);
    Permit(root + "/second/", 1, 0);
    Permit(root + "/third/", 1, 0);
    // Something is already at the name in the first two places: a file of
    // the user and a link to another file. Neither may be touched.
    dir.write("work/vyr36.ini", "user's own");
    dir.write("victim", "keep");
    // Opening for writing through the link would change victim; exclusive creation fails on an
    // existing name, link or not, and the search moves on.
    Symlink(root + "/victim", "second/vyr36.ini");

    std::FILE* file = nullptr;
    // The call gives back both the path, which Take frees, and an open file, which the caller has
    // to close.
    EXPECT_EQ(Take(UNIX_create_writable_file("vyr36.ini", &file)), root + "/third/vyr36.ini");
    ASSERT_NE(file, nullptr);
    std::fputs("Library_Path=x", file);
    std::fclose(file);
    EXPECT_EQ(dir.read("third/vyr36.ini"), "Library_Path=x");
    EXPECT_EQ(dir.read("work/vyr36.ini"), "user's own");
    EXPECT_EQ(dir.read("victim"), "keep");

    // Every place taken: nothing is created.
    EXPECT_EQ(Take(UNIX_create_writable_file("vyr36.ini", &file)), "");
    EXPECT_EQ(file, nullptr);
}
