// File streams: opening modes and the standard stream names, line reading,
// block transfers and the fail state, the factories and the file-name helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "shell/file_stream.h"
#include "support/test_support.h"

using namespace vyr_base;
using vyr_test::TempDir;

namespace {

// Checks the streams against real files: a test puts bytes into the scratch directory, opens them
// through the factories or on a stack object, and compares what comes back together with the
// Failed state. A platform object has to be alive while New_IStream and New_OStream are used,
// because they ask Global_Platform for the stream and give null without one; the fixture holds one
// for its tests, and the later Platform test makes its own. Streams from the factories are the
// test's to delete, and written files are read back once the stream is deleted or finished.
class FileStream : public ::testing::Test {
protected:
    DefaultPlatformBase platform;
    TempDir dir;
};

// Every ReadLine until the stream fails; a line read with the file at its end
// afterwards is marked with a trailing "$".
std::vector<std::string> Read_All_Lines(const std::string& path, size_t size) {
    std::vector<std::string> lines;
    IStream* in = New_IStream(path.c_str(), 15);
    if (!in) return {"(cannot open)"};
    std::vector<char> buffer(size + 1, '#');
    for (int guard = 0; guard < 100; guard++) {
        in->ReadLine(buffer.data(), size);
        // Tested before the push, so the failing read adds no entry. For "A\nB\n" the third read
        // finds only the end and gives "$"; the fourth fails and ends the list.
        if (in->Failed()) break;
        lines.push_back(std::string(buffer.data()) + (std::feof(in->File()) ? "$" : ""));
    }
    delete in;
    return lines;
}

bool Descriptor_Open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

// A carriage return and a line feed next to each other, in either order, make one line end, while
// two equal characters make two. So "A\n\r\n\rB" holds two ends with one empty line between them,
// the same as "A\r\rB".
TEST_F(FileStream, ReadLineEndsLinesAtEveryLineEndForm) {
    struct Case {
        const char* text;
        // Counts the terminating null: size 3 takes "ABCDE" two characters at a time.
        size_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nB", 80, {"A", "B$"}},
        {"A\r\rB", 80, {"A", "", "B$"}},
        {"A\n\rB", 80, {"A", "B$"}},
        {"A\n\nB", 80, {"A", "", "B$"}},
        {"A\rB\nC", 80, {"A", "B", "C$"}},
        {"A\n\r\n\rB", 80, {"A", "", "B$"}},
        // A complete last line leaves the file not at its end; the read after
        // it finds nothing but the end.
        {"A\nB\n", 80, {"A", "B", "$"}},
        {"A\r\n", 80, {"A", "$"}},
        {"", 80, {"$"}},
        // A full buffer ends the text before the line end, which the next
        // read then finds.
        {"ABCDE", 3, {"AB", "CD", "E$"}},
        {"AB\nC", 3, {"AB", "", "C$"}},
    };
    for (const Case& c : cases) {
        dir.write("lines.txt", c.text);
        EXPECT_EQ(Read_All_Lines(dir.file("lines.txt"), c.size), c.lines)
            << "text \"" << c.text << "\" size " << c.size;
    }
}

// Size 0 leaves no room even for the terminator, so nothing is written and the stream does not
// fail. Size 1 has room for the terminator alone and empties the buffer.
TEST_F(FileStream, ReadLineOfSizeZeroOrOnAFailedStreamLeavesTheBuffer) {
    dir.write("a.txt", "AB\n");
    IStream* in = New_IStream(dir.file("a.txt").c_str(), 14);
    ASSERT_NE(in, nullptr);
    char buffer[8] = "xyz";
    in->ReadLine(buffer, 0);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_FALSE(in->Failed());
    in->ReadLine(buffer, 1);
    EXPECT_STREQ(buffer, "");

    // Never opened, so it is in the fail state, and a read in that state must not touch the
    // caller's text.
    IStream closed(14);
    std::strcpy(buffer, "xyz");
    closed.ReadLine(buffer, sizeof buffer);
    EXPECT_TRUE(closed.Failed());
    EXPECT_STREQ(buffer, "xyz");
    delete in;
}

TEST_F(FileStream, OutputOpensCreateTruncateOrAppend) {
    const std::string name = dir.file("out.txt");
    OStream* out = New_OStream(name.c_str(), 14, true);  // missing: created
    ASSERT_NE(out, nullptr);
    out->Printf("one %d\n", 1);
    // Deleting the stream flushes and closes it; the text could still sit in its buffer if the
    // file were read before this.
    delete out;
    EXPECT_EQ(dir.read("out.txt"), "one 1\n");

    out = New_OStream(name.c_str(), 14, true);
    ASSERT_NE(out, nullptr);
    out->Write("two\n", 4);
    delete out;
    EXPECT_EQ(dir.read("out.txt"), "one 1\ntwo\n");

    out = New_OStream(name.c_str(), 14, false);
    ASSERT_NE(out, nullptr);
    out->Write("new", 3);
    delete out;
    EXPECT_EQ(dir.read("out.txt"), "new");

    EXPECT_EQ(New_OStream(dir.path().c_str(), 14, false), nullptr);  // a directory
    EXPECT_EQ(New_OStream(dir.file("no/such/dir.txt").c_str(), 14, true), nullptr);
    EXPECT_EQ(New_IStream(dir.file("missing.txt").c_str(), 14), nullptr);
    EXPECT_EQ(New_IStream(nullptr, 14), nullptr);
}

TEST_F(FileStream, DirectionsAndReopening) {
    dir.write("first.txt", "first");
    dir.write("second.txt", "second");

    IOBase both(2, 0);  // read and write: created empty
    ASSERT_TRUE(both.Open(dir.file("both.bin").c_str()));
    // The seek is more than a rewind: C streams opened for update need a positioning call or a
    // flush between writing and reading.
    both.Write("abc", 3).Seek(0, SEEK_SET);
    char back[4] = "";
    both.Read(back, 3);
    EXPECT_FALSE(both.Failed());
    EXPECT_STREQ(back, "abc");

    IOBase odd(3, 0);
    EXPECT_FALSE(odd.Open(dir.file("first.txt").c_str()));
    EXPECT_TRUE(odd.Failed());

    IStream in(0);
    ASSERT_TRUE(in.Open(dir.file("first.txt").c_str()));
    char word[16] = "";
    in.Read(word, 10);  // short: fails the stream
    EXPECT_TRUE(in.Failed());
    // Opening again clears the fail state that the short read left, when ten bytes were asked of
    // the five in the file.
    ASSERT_TRUE(in.Open(dir.file("second.txt").c_str()));  // closes the first
    EXPECT_FALSE(in.Failed());
    in.ReadLine(word, sizeof word);
    EXPECT_STREQ(word, "second");
    EXPECT_TRUE(in.Close());
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.File(), nullptr);
}

// A write that fits the stream's buffer succeeds; the full device refuses
// the data when it is flushed or closed, and both say so.
TEST_F(FileStream, DataThatCannotReachTheFileFailsFlushAndClose) {
    OStream* flushed = New_OStream("/dev/full", 14, false);
    ASSERT_NE(flushed, nullptr);
    flushed->Write("0123456789", 10);
    EXPECT_FALSE(flushed->Failed());
    flushed->Flush();
    EXPECT_TRUE(flushed->Failed());
    delete flushed;

    OStream closed(14);
    ASSERT_TRUE(closed.Open("/dev/full"));
    closed.Write("0123456789", 10);
    EXPECT_FALSE(closed.Close());

    // Finish_Output_Stream takes the pointer by reference and nulls it, so the streams below need
    // no delete; its result tells whether the data reached the file.
    OStream* finished = New_OStream("/dev/full", 14, false);
    finished->Write("0123456789", 10);
    EXPECT_FALSE(Finish_Output_Stream(finished));
    EXPECT_EQ(finished, nullptr);
    OStream* written = New_OStream(dir.file("written.txt").c_str(), 14, false);
    written->Write("0123456789", 10);
    EXPECT_TRUE(Finish_Output_Stream(written));
    EXPECT_EQ(dir.read("written.txt"), "0123456789");
}

// Names match in any letter case but must suit the direction: "stdin" for output, "stdout" for
// input and appending to "stdout" are refused.
TEST_F(FileStream, StandardStreamNames) {
    struct Case {
        const char* name;
        bool output, append;
        FILE* expected;
    } cases[] = {
        {"STDIN", false, false, stdin},   {"stdin", true, false, nullptr},
        {"StdOut", true, false, stdout},  {"stdout", false, false, nullptr},
        {"stdout", true, true, nullptr},
    };
    // The test may be run with standard input closed, so descriptor 0 is compared with its earlier
    // state and not required to be open.
    const bool stdin_open = Descriptor_Open(0);
    for (const Case& c : cases) {
        IOBase* stream = c.output ? static_cast<IOBase*>(New_OStream(c.name, 14, c.append))
                                  : static_cast<IOBase*>(New_IStream(c.name, 10));
        EXPECT_EQ(stream ? stream->File() : nullptr, c.expected)
            << c.name << (c.output ? " output" : " input") << (c.append ? " append" : "");
        delete stream;
    }
    IStream appending(10);
    EXPECT_FALSE(appending.Open("stdin", Open_Append));
    IOBase both(2, 10);
    EXPECT_FALSE(both.Open("stdout"));
    // Deleting a stream on a standard stream leaves the process's stream open.
    EXPECT_TRUE(Descriptor_Open(1));
    EXPECT_EQ(Descriptor_Open(0), stdin_open);
    OStream* again = New_OStream("stdout", 14, false);
    ASSERT_NE(again, nullptr);
    again->Flush();
    EXPECT_FALSE(again->Failed());
    delete again;
}

TEST_F(FileStream, BlockReadsAndTheFailState) {
    const unsigned char bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    OStream* out = New_OStream(dir.file("bytes.bin").c_str(), 0, false);
    ASSERT_NE(out, nullptr);
    out->Write(bytes, sizeof bytes);
    delete out;

    IStream* in = New_IStream(dir.file("bytes.bin").c_str(), 0);
    ASSERT_NE(in, nullptr);
    int32_t expected32;
    int16_t expected16;
    // Copied in the machine's own byte order, so the comparison holds on little-endian and
    // big-endian hosts alike.
    std::memcpy(&expected32, bytes, 4);
    std::memcpy(&expected16, bytes + 4, 2);
    EXPECT_EQ(in->ReadInt32(), expected32);
    EXPECT_EQ(in->ReadInt16(), expected16);
    EXPECT_FALSE(in->Failed());

    in->Seek(2, SEEK_SET);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    in->Read(buffer, 8);  // four bytes left: a short read
    EXPECT_TRUE(in->Failed());
    std::memset(buffer, '#', sizeof buffer);
    // Once failed, the stream ignores both reads, and the seek between them does not clear the
    // state.
    in->Read(buffer, 1).Seek(0, SEEK_SET).Read(buffer, 1);
    EXPECT_EQ(std::string(buffer, 8), "########");
    EXPECT_EQ(in->ReadInt16(), 0);
    delete in;

    out = New_OStream(dir.file("seek.bin").c_str(), 0, false);
    ASSERT_NE(out, nullptr);
    // A position before the start of the file fails the stream, so the write after it is dropped
    // and the file stays empty.
    out->Seek(-1, SEEK_SET);
    EXPECT_TRUE(out->Failed());
    out->Write("x", 1);
    delete out;
    EXPECT_EQ(dir.read("seek.bin"), "");
}

TEST_F(FileStream, PrintfAndUngetAtTheirLimits) {
    OStream* out = New_OStream(dir.file("long.txt").c_str(), 14, false);
    ASSERT_NE(out, nullptr);
    const std::string text(2000, 'a');
    // One call prints at most 1023 characters; the rest of the 2000 is cut off, and the empty
    // print after it adds nothing.
    out->Printf("%s", text.c_str());
    out->Printf("%s", "");
    delete out;
    EXPECT_EQ(dir.read("long.txt"), std::string(1023, 'a'));

    IStream* in = New_IStream(dir.file("long.txt").c_str(), 14);
    ASSERT_NE(in, nullptr);
    // Pushed back before the first read, so it comes ahead of the file's text; a buffer of four
    // then holds 'z' and two letters.
    in->Unget('z');
    char line[4];
    in->ReadLine(line, sizeof line);
    EXPECT_STREQ(line, "zaa");
    in->Unget(EOF);  // cannot be pushed back
    EXPECT_TRUE(in->Failed());
    delete in;
}

namespace {

// A port's platform: records the file types asked for and counts the
// streams that die.
int Deleted_Streams = 0;

// Counts destructions, since New_IStream returns only null for a failed open and the caller cannot
// otherwise tell that the stream was deleted.
class CountedIStream : public IStream {
public:
    explicit CountedIStream(int type) : IStream(type) {}
    ~CountedIStream() override { Deleted_Streams++; }
};

class RecordingPlatform : public PlatformBase {
public:
    RecordingPlatform() { Global_Platform = this; }
    IStream* NewInputStream(int file_type) override {
        types.push_back(file_type);
        return new CountedIStream(file_type);
    }
    OStream* NewOutputStream(int file_type) override {
        // Negated so that one list tells output requests from input ones: 11, 12, -14 is two
        // inputs, then an output.
        types.push_back(-file_type);
        return new OStream(file_type);
    }
    std::vector<int> types;
};

}  // namespace

TEST(Platform, FactoriesAskTheGlobalPlatformObject) {
    TempDir dir;
    dir.write("x.inc", "x");
    Deleted_Streams = 0;
    {
        RecordingPlatform platform;
        IStream* found = New_IStream(dir.file("x.inc").c_str(), 11);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->File_Type(), 11);
        EXPECT_EQ(New_IStream(dir.file("none.inc").c_str(), 12), nullptr);
        EXPECT_EQ(Deleted_Streams, 1);  // the stream whose open failed
        delete found;
        OStream* out = New_OStream(dir.file("y.txt").c_str(), 14, false);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->Direction(), 1);
        delete out;
        EXPECT_EQ(platform.types, (std::vector<int>{11, 12, -14}));

        DefaultPlatformBase later;  // the object made last wins
        EXPECT_EQ(Global_Platform, &later);
    }
    // With the platform object gone the factories give nothing.
    EXPECT_EQ(Global_Platform, nullptr);
    EXPECT_EQ(New_IStream(dir.file("x.inc").c_str(), 11), nullptr);
    EXPECT_EQ(New_OStream(dir.file("z.txt").c_str(), 14, false), nullptr);
    EXPECT_FALSE(dir.exists("z.txt"));
}

// An extension is at most three characters after a dot, and none at all will do: "a." passes,
// "x.jpeg" does not. A dot in a directory name does not count for the file.
TEST(FileNames, HasExtensionAndFileExist) {
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"scene.vyr", true}, {"a.b", true},          {"x.tga", true},      {"a.", true},
        {"x.jpeg", false},   {"dir.d/file", false},  {"noextension", false}, {"", false},
        {nullptr, false},    {"v1.2/s.inc", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Has_Extension(c.name), c.expected) << (c.name ? c.name : "(null)");

    TempDir dir;
    dir.write("here.txt", "");
    EXPECT_TRUE(File_Exist(dir.file("here.txt").c_str()));
    EXPECT_FALSE(File_Exist(dir.file("gone.txt").c_str()));
    EXPECT_FALSE(File_Exist(nullptr));
    // A directory opens for reading but holds no readable text.
    EXPECT_FALSE(File_Exist(dir.path().c_str()));
}

// The cut falls after the last slash, or after a colon when there is no slash: "C:stones.tga"
// gives "C:", but "a:b/c:d" is cut at the slash. The separator stays with the directory, so the
// two parts joined give the path again.
TEST(FileNames, SplitPath) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
    } cases[] = {
        {"/a/b/c.ini", "/a/b/", "c.ini"}, {"c.ini", "", "c.ini"},
        {"C:stones.tga", "C:", "stones.tga"}, {"a:b/c:d", "a:b/", "c:d"},
        {"/a/b/", "/a/b/", ""},           {"/", "/", ""},
        {"", "", ""},                     {nullptr, "", ""},
    };
    std::vector<char> directory(Path_Buffer_Size), file(Path_Buffer_Size);
    for (const Case& c : cases) {
        EXPECT_TRUE(Split_Path(c.path, directory.data(), file.data()));
        EXPECT_STREQ(directory.data(), c.directory) << (c.path ? c.path : "(null)");
        EXPECT_STREQ(file.data(), c.file) << (c.path ? c.path : "(null)");
    }

    // The longest name a buffer holds, and one character more.
    const std::string longest = std::string(Path_Buffer_Size - 7, 'd') + "/f.inc";
    // Path_Buffer_Size - 7 letters and the six characters of "/f.inc" leave exactly one byte for
    // the terminator.
    ASSERT_EQ(longest.size(), Path_Buffer_Size - 1);
    ASSERT_TRUE(Split_Path(longest.c_str(), directory.data(), file.data()));
    EXPECT_EQ(std::string(directory.data()), longest.substr(0, longest.size() - 5));
    EXPECT_STREQ(file.data(), "f.inc");
    // The limit is on the whole path: either part of this one would still fit its buffer, yet the
    // call fails and empties both.
    const std::string too_long = longest + "c";
    EXPECT_FALSE(Split_Path(too_long.c_str(), directory.data(), file.data()));
    EXPECT_STREQ(directory.data(), "");
    EXPECT_STREQ(file.data(), "");
}
