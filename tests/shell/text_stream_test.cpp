// Text streams: the wrapping of the text buffer's two paths, printing lines of
// a file around a position, reading characters with line ends folded, saved
// positions, and text output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/file_stream.h"
#include "shell/text_stream.h"
#include "shell/text_stream_buffer.h"
#include "support/test_support.h"

using namespace vyr_base;
using vyr_test::TempDir;

namespace {

class TextStream : public ::testing::Test {
protected:
    DefaultPlatformBase platform;
    TempDir dir;
};

// Records what each path hands on.
class RecordingBuffer : public TextStreamBuffer {
public:
    // The base class takes its arguments in the opposite order, size first. The default size is
    // far above the text the tests print, so a full buffer plays a part only where a test passes a
    // small size itself.
    explicit RecordingBuffer(unsigned int width, unsigned int size = 8192)
        : TextStreamBuffer(size, width) {}
    // lines and direct keep every call as its own element, so a test can see where a break fell as
    // well as what was handed on; raw is joined, since the cuts between its calls do not matter
    // here.
    std::vector<std::string> lines, direct;
    std::string raw;

    std::string Direct_Text() const {
        std::string all;
        for (const std::string& piece : direct) all += piece;
        return all;
    }

protected:
    void OutputLine(const char* text, unsigned int length) override { lines.emplace_back(text, length); }
    void OutputDirect(const char* text, unsigned int length) override { direct.emplace_back(text, length); }
    void OutputRaw(const char* text, unsigned int length) override { raw.append(text, length); }
};

// Runs the statement and gives back the int it throws, or 0 when it returns normally. An exception
// of another type passes through and fails the test.
template <class F>
int Thrown_Code(F&& statement) {
    try {
        statement();
    } catch (int code) {
        return code;
    }
    return 0;
}

// The independent reading of line ends: CR, LF, CR LF and LF CR each end a
// line, taken greedily from the left.
std::vector<std::string> Split_Lines(const std::string& text) {
    // Starts with one empty line, so back() is valid at once and the result has one element more
    // than the text has line ends: "" gives one empty line, "a\n" gives "a" and an empty one.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            lines.back() += c;
            continue;
        }
        // The next character belongs to the same line end only if it is the other one of the two.
        // In "\n\r\r" the LF takes the first CR with it and the second CR ends a line of its own,
        // while "\r\r" is two ends.
        const char partner = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == partner) i++;
        lines.emplace_back();
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines, size_t first, size_t end) {
    std::string text;
    for (size_t i = first; i < end; i++) text += (i > first ? "\n" : "") + lines[i];
    return text;
}

std::string Folded(const std::string& text) {
    const std::vector<std::string> lines = Split_Lines(text);
    return Join(lines, 0, lines.size());
}

std::string Without_Line_Ends(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

size_t Longest_Line(const std::string& text) {
    size_t longest = 0;
    for (const std::string& line : Split_Lines(text)) longest = std::max(longest, line.size());
    return longest;
}

// A character that stands twice in the alphabet is drawn twice as often: in "ab \r\n\r\n" four of
// the seven are line-end characters, which makes pairs and runs of them frequent. The alphabet
// must not be empty, since its length is the divisor.
std::string Random_Text(std::mt19937& random, size_t length, const char* alphabet) {
    std::string text;
    const size_t count = std::strlen(alphabet);
    while (text.size() < length) text += alphabet[random() % count];
    return text;
}

}  // namespace

// ---- Text stream buffer

TEST(TextBuffer, LongLineWrapsOnBothPaths) {
    RecordingBuffer buffer(80);
    buffer.Print(std::string(100, 'x').c_str());
    // The direct path hands on what it has at once: 80 characters, the break as a piece of its
    // own, then the remaining 20. The line path still holds those 20, as their line has not ended.
    EXPECT_EQ(buffer.direct, (std::vector<std::string>{std::string(80, 'x'), "\n", std::string(20, 'x')}));
    EXPECT_EQ(buffer.lines, std::vector<std::string>{std::string(80, 'x')});
    buffer.Flush();
    EXPECT_EQ(buffer.direct.back(), "\n");
    EXPECT_EQ(buffer.lines, (std::vector<std::string>{std::string(80, 'x'), std::string(20, 'x')}));
    EXPECT_EQ(buffer.raw, std::string(100, 'x'));
}

// In these cases a blank is chosen only when it lies in the last quarter of the width: at width 80
// index 61 breaks the line and 60 does not, at width 8 index 7 does and 6 does not. With no such
// blank the line is cut at the full width; with several, as 62 and 70, the last one wins.
TEST(TextBuffer, BreakGoesBeforeTheLastBlankNearTheWidth) {
    struct Case {
        unsigned int width;
        std::vector<size_t> blanks;  // indices of blanks in a line of 'a's
        size_t first_line;
    } cases[] = {
        {80, {}, 80},     {80, {80}, 80},     {80, {79}, 79}, {80, {61}, 61},
        {80, {60}, 80},   {80, {10}, 80},     {80, {62, 70}, 70}, {80, {70, 81}, 70},
        {8, {7}, 7},      {8, {6}, 8},        {3, {2}, 3},    {1, {}, 1},
    };
    for (const Case& c : cases) {
        std::string text(c.width + 20, 'a');
        for (size_t blank : c.blanks) text[blank] = ' ';
        RecordingBuffer buffer(c.width);
        buffer.Print(text.c_str());
        ASSERT_GE(buffer.lines.size(), 1u);
        ASSERT_GE(buffer.direct.size(), 2u);
        const std::string expected = text.substr(0, c.first_line);
        EXPECT_EQ(buffer.lines[0], expected) << "width " << c.width << " first blank "
                                             << (c.blanks.empty() ? 0 : c.blanks[0]);
        EXPECT_EQ(buffer.direct[0], expected) << "width " << c.width;
        EXPECT_EQ(buffer.direct[1], "\n");
        buffer.Flush();
        std::string joined;
        for (const std::string& line : buffer.lines) joined += line;
        EXPECT_EQ(joined, text) << "the rest, its blank included, follows on the next lines";
    }
}

TEST(TextBuffer, LineEndsOnBothPaths) {
    struct Case {
        const char* text;
        // Here CR LF is not folded: each of the two characters ends a line, so "a\r\nb" gives an
        // empty line between a and b. On the direct path the character stays at the end of its
        // piece. Flush adds a line end only after an unfinished line, as after b but not after
        // "x\n\n".
        std::vector<std::string> direct, lines;  // after Flush
    } cases[] = {
        {"x\n\n", {"x\n", "\n"}, {"x", ""}},
        {"a\r\nb", {"a\r", "\n", "b", "\n"}, {"a", "", "b"}},
        {"a\n\rb\n", {"a\n", "\r", "b\n"}, {"a", "", "b"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        RecordingBuffer buffer(80);
        buffer.Print(c.text);
        buffer.Flush();
        buffer.Flush();  // nothing left to hand on
        EXPECT_EQ(buffer.direct, c.direct) << c.text;
        EXPECT_EQ(buffer.lines, c.lines) << c.text;
    }

    RecordingBuffer buffer(80);
    buffer.PrintLine("line");
    buffer.PrintChar('c');
    buffer.Printf("%d|%s", 42, "z");
    buffer.Flush();
    EXPECT_EQ(buffer.lines, (std::vector<std::string>{"line", "c42|z"}));
    EXPECT_EQ(buffer.raw, "line\nc42|z");
}

TEST(TextBuffer, DirectColumnCarriesAcrossPrints) {
    RecordingBuffer buffer(80);
    // The first 50 characters leave the direct path at column 50, so 30 of the second text fit
    // before the break at 80. The last 20 are missing from lines because nothing flushes them.
    buffer.Print(std::string(50, 'x').c_str());
    buffer.Print(std::string(50, 'y').c_str());
    EXPECT_EQ(buffer.direct, (std::vector<std::string>{std::string(50, 'x'), std::string(30, 'y'), "\n",
                                                       std::string(20, 'y')}));
    EXPECT_EQ(buffer.lines, std::vector<std::string>{std::string(50, 'x') + std::string(30, 'y')});
}

TEST(TextBuffer, RandomTextKeepsEveryCharacterWithinTheWidth) {
    std::mt19937 random(7);
    for (unsigned int width : {1u, 3u, 10u, 17u, 80u}) {
        for (int round = 0; round < 20; round++) {
            std::string text;
            while (text.size() < 600) {
                const unsigned int kind = random() % 12;
                if (kind < 7)
                    text += std::string(1 + random() % (random() % 8 == 0 ? 120 : 12), 'w');
                else if (kind < 10)
                    text += kind == 9 ? "\t" : " ";
                else
                    text += kind == 10 ? "\n" : "\r\n";
            }
            // In random pieces: nothing lost or repeated, no line too long.
            RecordingBuffer pieces(width);
            for (size_t at = 0; at < text.size();) {
                const size_t length = 1 + random() % 50;
                pieces.Print(text.substr(at, length).c_str());
                at += length;
            }
            pieces.Flush();
            EXPECT_EQ(pieces.raw, text);
            std::string joined;
            for (const std::string& line : pieces.lines) {
                EXPECT_LE(line.size(), width);
                joined += line;
            }
            EXPECT_EQ(joined, Without_Line_Ends(text)) << "width " << width;
            EXPECT_EQ(Without_Line_Ends(pieces.Direct_Text()), Without_Line_Ends(text));
            EXPECT_LE(Longest_Line(pieces.Direct_Text()), width);

            // In one piece from column 0 both paths break at the same places.
            std::string one_line = Without_Line_Ends(text);
            // Only text printed in one piece can be compared this way: what the direct path has
            // already handed on cannot be taken back, so a later piece may have to break at
            // another place than on the line path. The final LF comes from Flush.
            RecordingBuffer whole(width);
            whole.Print(one_line.c_str());
            whole.Flush();
            EXPECT_EQ(whole.Direct_Text(), Join(whole.lines, 0, whole.lines.size()) + "\n")
                << "width " << width;
        }
    }
}

TEST(TextBuffer, FullBufferHandsOnItsRestBeforeMoreText) {
    RecordingBuffer buffer(80, 8);  // room for 6 characters
    // Of the ten characters the first six fit and the other four are dropped, on the raw path too.
    // The next Print hands the six on as a line before it stores ab, so the two are not joined.
    buffer.Print("0123456789");
    EXPECT_EQ(buffer.raw, "012345");
    buffer.Print("ab");
    EXPECT_EQ(buffer.lines, std::vector<std::string>{"012345"});
    buffer.Flush();
    EXPECT_EQ(buffer.lines, (std::vector<std::string>{"012345", "ab"}));
    EXPECT_EQ(buffer.raw, "012345ab");
}

// ---- Lines of a file around a position

TEST_F(TextStream, PrintFileContextShowsTheLinesBeforeThePosition) {
    dir.write("scene.vyr", "one\ntwo\nthree\nfour\n");
    RecordingBuffer buffer(80);
    buffer.PrintFileContext(dir.file("scene.vyr").c_str(), 10, -5);  // "th|ree"
    EXPECT_EQ(buffer.raw, "one\ntwo\nth");

    RecordingBuffer none(80);
    none.PrintFileContext(dir.file("missing.vyr").c_str(), 3, -5);
    none.PrintFileContext(dir.file("scene.vyr").c_str(), -1, -5);
    none.PrintFileContext(dir.file("scene.vyr").c_str(), 5, 0);
    none.PrintFileLines(nullptr, 3);
    EXPECT_EQ(none.raw, "");

    RecordingBuffer beyond(80);  // an offset past the end shows the end
    // The offset is cut to the file's 19 bytes. The text there ends with LF, so the empty line
    // after it counts as one of the two lines and "four" is the other.
    beyond.PrintFileContext(dir.file("scene.vyr").c_str(), 1000, -2);
    EXPECT_EQ(beyond.raw, "four\n");
}

TEST_F(TextStream, PrintFileLinesMatchesASplitOfTheWholeText) {
    const std::string text = "first line\r\nsecond\n\rthird\r\rfifth after an empty\n" +
                             std::string(600, 'L') + "\n\r\n" + "\r\n\r" + "x\r\n\r\n\ry" +
                             "\n\n\r\rtail without end";
    dir.write("mixed.inc", text);
    const std::string name = dir.file("mixed.inc");
    // Each offset is tried, including the end of the text and the middle of a pair. At 11, between
    // the CR and LF after "first line", the two halves are split on their own: the CR ends a line
    // before the position and the LF one after it.
    for (size_t offset = 0; offset <= text.size(); offset++) {
        const std::vector<std::string> before = Split_Lines(text.substr(0, offset));
        const std::vector<std::string> after = Split_Lines(text.substr(offset));
        for (int count : {-1, -2, -3, -5, -8, 1, 2, 6}) {
            std::string expected;
            if (count < 0) {
                const size_t wanted = std::min(before.size(), static_cast<size_t>(-count));
                expected = Join(before, before.size() - wanted, before.size());
            } else {
                const size_t complete = after.size() - 1;  // the last has no line end
                for (size_t i = 0; i < std::min(complete, static_cast<size_t>(count)); i++)
                    expected += after[i] + "\n";
                // An unended last line is shown, with a line end added, only if the count reaches
                // past the complete lines; an empty one is not shown, so nothing comes at the very
                // end of the text.
                if (static_cast<size_t>(count) > complete && !after.back().empty())
                    expected += after.back() + "\n";
            }
            RecordingBuffer buffer(80);
            buffer.PrintFileContext(name.c_str(), static_cast<long>(offset), count);
            ASSERT_EQ(buffer.raw, expected) << "offset " << offset << " count " << count;
        }
    }
}

// ---- Text input

// Files read whole when the stream opens, and through the 512-byte buffer.
const long Whole_File_Limits[2] = {ITextStream::Whole_File_Limit, 0};

TEST_F(TextStream, ConstructionFailuresThrowTheirCodes) {
    dir.write("here.ini", "x");
    const std::string here = dir.file("here.ini");
    // A null name or null stream gives -1, and a name that cannot be opened gives -8; for output a
    // directory serves as such a name.
    EXPECT_EQ(Thrown_Code([&] { ITextStream s(nullptr, 12); }), -1);
    EXPECT_EQ(Thrown_Code([&] { ITextStream s(dir.file("gone.ini").c_str(), 12); }), -8);
    EXPECT_EQ(Thrown_Code([&] { ITextStream s(here.c_str(), static_cast<IStream*>(nullptr)); }), -1);
    EXPECT_EQ(Thrown_Code([&] { ITextStream s(nullptr, New_IStream(here.c_str(), 12)); }), -1);
    EXPECT_EQ(Thrown_Code([&] { OTextStream s(nullptr, 12, false); }), -1);
    EXPECT_EQ(Thrown_Code([&] { OTextStream s(dir.path().c_str(), 12, false); }), -8);
    EXPECT_EQ(Thrown_Code([&] { OTextStream s(here.c_str(), static_cast<OStream*>(nullptr)); }), -1);
    EXPECT_EQ(Thrown_Code([&] { OTextStream s(nullptr, New_OStream(dir.file("o").c_str(), 12, false)); }), -1);
    EXPECT_EQ(Thrown_Code([&] {
                  ITextStream s(here.c_str(), 12);
                  EXPECT_STREQ(s.Name(), here.c_str());
                  EXPECT_EQ(s.Line(), 1);
              }),
              0);
}

TEST_F(TextStream, ReadCharFoldsLineEnds) {
    struct Case {
        std::string text, characters;
        // This is 1 plus the number of folded ends. In the split cases 511 characters put the
        // first half of the pair into the last byte of a 512-byte fill and the second half into
        // the next fill, so the stream must remember the first across the refill.
        int line;
    } cases[] = {
        {"A\r\nB", "A\nB", 2},
        {"A\n\rB", "A\nB", 2},
        {"A\r\rB", "A\n\nB", 3},
        {"A\n\nB", "A\n\nB", 3},
        {"\n\r\n\r", "\n\n", 3},
        {"\r\n\r", "\n\n", 3},
        {"", "", 1},
        // Pairs split between two fills of the buffer.
        {std::string(511, 'x') + "\r\ny", std::string(511, 'x') + "\ny", 2},
        {std::string(511, 'x') + "\n\r\rz", std::string(511, 'x') + "\n\nz", 3},
        {std::string(512, 'x') + "\n", std::string(512, 'x') + "\n", 2},
    };
    for (const long limit : Whole_File_Limits)
    for (const Case& c : cases) {
        dir.write("chars.vyr", c.text);
        ITextStream s(dir.file("chars.vyr").c_str(), 10, limit);
        std::string read;
        // The guard turns a stream that never reports its end into a failed comparison instead of
        // an endless loop. AtEnd has to be true right after the last character, or the -1 of one
        // more read would be added to the text.
        for (int guard = 0; guard < 2000 && !s.AtEnd(); guard++) read += static_cast<char>(s.ReadChar());
        EXPECT_EQ(read, c.characters) << c.text.size() << " bytes";
        EXPECT_EQ(s.ReadChar(), -1);
        EXPECT_EQ(s.ReadChar(), -1);
        EXPECT_TRUE(s.AtEnd());
        EXPECT_EQ(s.Line(), c.line);
    }

    std::mt19937 random(11);
    for (int round = 0; round < 8; round++) {
        const std::string text = Random_Text(random, 1500 + random() % 1000, "ab \r\n\r\n");
        dir.write("random.vyr", text);
        ITextStream s(dir.file("random.vyr").c_str(), 10, Whole_File_Limits[round % 2]);
        std::string read;
        for (int c; (c = s.ReadChar()) != -1;) read += static_cast<char>(c);
        const std::string expected = Folded(text);
        EXPECT_EQ(read, expected);
        EXPECT_EQ(s.Line(), 1 + std::count(expected.begin(), expected.end(), '\n'));
    }
}

TEST_F(TextStream, UnreadLineEndMovesTheLineCounterBack) {
    dir.write("u.ini", "A\r\nB");
    for (const long limit : Whole_File_Limits) {
    ITextStream s(dir.file("u.ini").c_str(), 12, limit);
    EXPECT_EQ(s.ReadChar(), 'A');
    EXPECT_EQ(s.ReadChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    // Pushing back a line end undoes both effects of reading it: the line count falls by one and
    // the position returns to the start of the pair, offset 1, not to its second character at 2.
    s.UnreadChar('\n');
    EXPECT_EQ(s.Line(), 1);
    EXPECT_EQ(s.GetPosition().offset, 1);  // the CR that began the line end
    EXPECT_FALSE(s.AtEnd());
    EXPECT_EQ(s.ReadChar(), '\n');
    EXPECT_EQ(s.Line(), 2);
    EXPECT_EQ(s.ReadChar(), 'B');
    EXPECT_TRUE(s.AtEnd());
    // There is room for one pushed-back character, and it need not be the one last read. It also
    // lifts the end of the text until it has been read again.
    s.UnreadChar('Q');
    s.UnreadChar('B');  // replaces the first
    EXPECT_FALSE(s.AtEnd());
    EXPECT_EQ(s.ReadChar(), 'B');
    EXPECT_EQ(s.ReadChar(), -1);
    }
}

// Reads with random push-backs and saved positions, then restores every
// saved position in random order and compares what follows with the folded
// text read once from the start.
TEST_F(TextStream, RestoredPositionsReadTheSameTextAgain) {
    std::mt19937 random(5);
    for (int round = 0; round < 6; round++) {
        const std::string text = Random_Text(random, 1800 + random() % 800, "abc \r\n\r\n");
        dir.write("pos.vyr", text);
        const std::string expected = Folded(text);
        auto line_at = [&](size_t index) {
            return 1 + static_cast<int>(std::count(expected.begin(), expected.begin() + index, '\n'));
        };

        ITextStream s(dir.file("pos.vyr").c_str(), 10, Whole_File_Limits[round % 2]);
        struct Saved {
            // index counts folded characters, while position.offset counts bytes of the file,
            // where a pair takes two; both are needed to compare a restored position with
            // expected.
            TextStreamPos position;
            size_t index;
        };
        std::vector<Saved> saved;
        std::string read;
        // -1 means nothing may be pushed back, which holds at the start and after a push-back,
        // because the stream keeps one such character. A step 0 that meets it reads instead.
        int last = -1;
        for (;;) {
            const unsigned int step = random() % 10;
            if (step == 0 && last >= 0) {
                s.UnreadChar(last);
                read.pop_back();
                last = -1;
            } else if (step == 1) {
                // This can come right after a push-back; the saved position must then lead to the
                // pushed-back character, which read no longer holds.
                saved.push_back({s.GetPosition(), read.size()});
            } else {
                last = s.ReadChar();
                if (last < 0) break;
                read += static_cast<char>(last);
            }
        }
        ASSERT_EQ(read, expected);
        ASSERT_EQ(s.Line(), line_at(expected.size()));

        std::shuffle(saved.begin(), saved.end(), random);
        for (const Saved& at : saved) {
            EXPECT_EQ(at.position.line, line_at(at.index));
            ASSERT_TRUE(s.SetPosition(at.position));
            std::string again;
            // 700 characters are more than one 512-byte fill, so refilling after a restore is
            // tested as well. The length is checked first, so no character is read beyond those
            // compared.
            for (int c; again.size() < 700 && (c = s.ReadChar()) != -1;) again += static_cast<char>(c);
            ASSERT_EQ(again, expected.substr(at.index, 700)) << "offset " << at.position.offset;
            EXPECT_EQ(s.Line(), line_at(at.index + again.size()));
        }
    }
}

// Positions at the edges of the buffer: its first byte and the byte just
// after it, which the buffer does not hold.
TEST_F(TextStream, PositionsAtTheBufferEdges) {
    std::string text;
    for (int i = 0; i < 1200; i++) text += static_cast<char>('a' + i % 26);
    dir.write("edges.vyr", text);
    for (const long limit : Whole_File_Limits) {
    ITextStream s(dir.file("edges.vyr").c_str(), 10, limit);
    std::vector<TextStreamPos> at(601);
    for (int i = 0; i <= 600; i++) {
        at[i] = s.GetPosition();
        s.ReadChar();
    }
    ASSERT_TRUE(s.SetPosition(at[10]));  // the buffer now starts at offset 10
    // With the buffer holding bytes 10 to 521, offset 522 is the first one outside it and needs a
    // refill; 10 and 521 are its first and last bytes. With the whole file in memory the same
    // moves must give the same letters.
    for (int offset : {10 + 512, 10, 600, 10 + 511}) {
        ASSERT_TRUE(s.SetPosition(at[offset]));
        EXPECT_EQ(s.ReadChar(), text[offset]) << "offset " << offset;
    }
    }
}

TEST_F(TextStream, UnreachablePositionEndsTheText) {
    dir.write("p.vyr", "abc");
    for (const long limit : Whole_File_Limits) {
        ITextStream s(dir.file("p.vyr").c_str(), 10, limit);
        EXPECT_FALSE(s.SetPosition(TextStreamPos{-5, 1}));
        EXPECT_TRUE(s.AtEnd());
        EXPECT_EQ(s.ReadChar(), -1);
        // Past its end the text has ended; back in it, it reads again.
        ITextStream t(dir.file("p.vyr").c_str(), 10, limit);
        EXPECT_TRUE(t.SetPosition(TextStreamPos{9, 1}));
        EXPECT_EQ(t.GetPosition().offset, 9);
        EXPECT_EQ(t.ReadChar(), -1);
        EXPECT_TRUE(t.SetPosition(TextStreamPos{1, 1}));
        EXPECT_EQ(t.ReadChar(), 'b');
    }
}

// A pipe has no size and cannot be moved in: it is read as its data comes.
TEST_F(TextStream, ReadsAPipeToItsEnd) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = std::string(700, 'p') + "\r\nlast";
    // The 706 bytes fit into the pipe, so the write returns although nobody reads yet. The writing
    // end must be closed before reading, or the reader would wait for more data and never see the
    // end.
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    // New_IStream takes a name, so the pipe is opened through its descriptor's entry in /dev/fd.
    // After that the stream has a descriptor of its own and the original can be closed.
    const std::string name = "/dev/fd/" + std::to_string(ends[0]);
    IStream* in = New_IStream(name.c_str(), 10);
    close(ends[0]);
    ASSERT_NE(in, nullptr);

    ITextStream s("stdin", in);
    std::string read;
    for (int c; read.size() < 10 && (c = s.ReadChar()) != -1;) read += static_cast<char>(c);
    const TextStreamPos within = s.GetPosition();
    for (int c; (c = s.ReadChar()) != -1;) read += static_cast<char>(c);
    EXPECT_EQ(read, Folded(text));
    EXPECT_EQ(s.Line(), 2);
    EXPECT_FALSE(s.SetPosition(within));  // that part of the pipe is gone
    EXPECT_TRUE(s.AtEnd());
}

// ---- Text output

TEST_F(TextStream, OutputTextStreamWritesAndAppends) {
    const std::string name = dir.file("out.ini");
    {
        OTextStream out(name.c_str(), 12, false);
        EXPECT_STREQ(out.Name(), name.c_str());
        out.WriteChar('a');
        out.Printf("=%d\n", 7);
    }
    {
        OTextStream out(name.c_str(), 12, true);
        // One Printf call writes at most 1023 characters, so the 1500 are cut; the four bytes of
        // the first stream stay in front because the second one appends.
        out.Printf("%s", std::string(1500, 'b').c_str());
    }
    EXPECT_EQ(dir.read("out.ini"), "a=7\n" + std::string(1023, 'b'));

    OStream* failed = New_OStream(dir.file("failed.ini").c_str(), 12, false);
    ASSERT_NE(failed, nullptr);
    // A seek to -1 fails and leaves the stream in a failed state. WriteChar and Printf must then
    // write nothing, which the empty file shows.
    failed->Seek(-1, SEEK_SET);
    {
        OTextStream out("failed.ini", failed);
        out.WriteChar('x');
        out.Printf("y");
    }
    EXPECT_EQ(dir.read("failed.ini"), "");
}
