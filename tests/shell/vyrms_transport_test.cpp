// The server-mode text transport: buffers written as escaped lines on
// standard output and read back from standard input without blocking,
// malformed lines skipped, the end of input reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>

#include "support/test_support.h"
#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

// The extra byte keeps the size above zero, so even an empty buffer gets a real allocation. The
// copy lives on the heap because it is handed to VYRMS_Write_Text_Buffer, after which the tests do
// not free it.
unsigned char* Heap_Copy(const Bytes& bytes) {
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Standard input replaced by a file holding the text, or by a pipe the test
// writes into, for the object's lifetime. On the way out the reader is
// brought to the end of input, so that no partial line outlives the test.
class Standard_Input {
public:
    // An empty tag that only selects the constructor.
    struct Pipe {};

    // The original descriptor is duplicated first, since dup2 closes whatever standard input was.
    // After dup2 the file's own descriptor is no longer needed. There is no writer in this form,
    // so writer_ stays -1.
    explicit Standard_Input(const std::string& text) : saved_(dup(STDIN_FILENO)) {
        directory_.write("in", text);
        int file = open(directory_.file("in").c_str(), O_RDONLY);
        dup2(file, STDIN_FILENO);
        close(file);
    }
    // Only the write end stays open beside standard input. The reader sees the end of input once
    // that end is closed, and until then an empty pipe just means no data yet.
    explicit Standard_Input(Pipe) : saved_(dup(STDIN_FILENO)) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        writer_ = ends[1];
    }
    ~Standard_Input() {
        // Closing comes first: with the write end open the loop below would meet a timeout instead
        // of the end of input. The loop then drops all whole lines still unread, and only after
        // that is the real standard input put back.
        Close();
        int32_t length;
        while (VYRMS_Wait_Text_Input(1000) == 1) std::free(VYRMS_Read_Text_Buffer(&length));
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    Standard_Input(const Standard_Input&) = delete;
    Standard_Input& operator=(const Standard_Input&) = delete;

    void Write(const std::string& text) {
        // Fails unless the whole text was taken by one write. Only useful on an object made with
        // the pipe constructor, as otherwise there is no writer.
        ASSERT_EQ(write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void Close() {
        // A test may close early to signal the end of input and the destructor closes again; the
        // -1 turns the second call into a no-op and keeps a reused descriptor number from being
        // closed.
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }

private:
    vyr_test::TempDir directory_;
    int saved_;
    int writer_ = -1;
};

// The next whole line's bytes, or "(none)".
std::string Read_Line() {
    // Starts at -1 so that the check for 0 proves the reader sets the length even when it has no
    // line to give.
    int32_t length = -1;
    unsigned char* buffer = VYRMS_Read_Text_Buffer(&length);
    if (!buffer) {
        EXPECT_EQ(length, 0);
        return "(none)";
    }
    // Built from the length and not from a terminator, because the data may hold zero bytes. The
    // caller owns the buffer and frees it.
    std::string bytes(reinterpret_cast<char*>(buffer), length);
    std::free(buffer);
    return bytes;
}

std::string Line_Of(const Bytes& bytes) {
    // A value no test expects, so a result that was never assigned cannot pass as success. It is
    // checked only after standard output is restored.
    int32_t result = -100;
    std::string line = Standard_Output_Of([&] {
        result = VYRMS_Write_Text_Buffer(Heap_Copy(bytes), static_cast<int32_t>(bytes.size()));
    });
    EXPECT_EQ(result, 0);
    return line;
}

}  // namespace

TEST(VyrmsTransport, LinesEscapeControlBytesQuotesAnglesAndBackslashes) {
    const Bytes bytes = {0x0A, '"', '\\', '<', '>', 0x00, 0x1F, 0x7F, 0x80, 0xFF, 'A', ' ', 'x'};
    const std::string line = Line_Of(bytes);
    // The leading 13 counts the original bytes, not the longer escaped text. Control bytes below
    // 0x20, the quote and the angles become lower-case hex, the backslash is doubled, and 0x7F,
    // 0x80 and 0xFF pass as they are. The literal is split before "A" because the compiler would
    // otherwise read that letter as another hex digit of \xff.
    EXPECT_EQ(line, std::string("13 \\x0a\\x22\\\\\\x3c\\x3e\\x00\\x1f\x7f\x80\xff" "A x\n"));

    // The first line must come back as the original bytes. The second is hand-written with forms
    // the writer does not produce here: its data decodes to q, J, J and a backslash, four bytes as
    // announced, with hex digits in either case.
    Standard_Input input(line + "4 \\q\\x4A\\x4a\\\\\n");
    EXPECT_EQ(Read_Line(), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Read_Line(), "qJJ\\");  // any escaped character stands for itself
    EXPECT_EQ(Read_Line(), "(none)");
    EXPECT_EQ(VYRMS_Text_Input_Ended(), 1);

    EXPECT_EQ(VYRMS_Write_Text_Buffer(nullptr, 3), -1);
    int32_t result = -100;
    // An empty buffer succeeds but writes no line at all, unlike the null pointer above, which is
    // an error.
    EXPECT_EQ(Standard_Output_Of([&] {
                  result = VYRMS_Write_Text_Buffer(static_cast<unsigned char*>(std::malloc(1)), 0);
              }),
              "");
    EXPECT_EQ(result, 0);
}

TEST(VyrmsTransport, BuffersLargerThanEveryInternalChunkTravelWhole) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(5);
    Bytes bytes(300000);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    const std::string line = Line_Of(bytes);
    // The line is given twice to check that the reader picks up exactly behind the first one, with
    // nothing lost or left over from its chunks.
    Standard_Input input(line + line);
    const std::string expected(bytes.begin(), bytes.end());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 300000 bytes.
    EXPECT_TRUE(Read_Line() == expected);
    EXPECT_TRUE(Read_Line() == expected);
}

TEST(VyrmsTransport, MalformedLinesAreSkippedToTheirEnd) {
    // The decoded data must have exactly the announced length: "5 abc" is too short and "3 abcdef"
    // too long. Exactly one space separates the two, so in "3  abc" the second space counts as
    // data and makes four bytes. The rest break the number itself or an escape, as in "3 a\\xZZb"
    // with digits that are not hex.
    const char* cases[] = {
        "abc",           "0 ",          "-5 abc",          "5 abc",
        "3 abcdef",      "3 a\\xZZb",   "3 a\\x4",         "3 ab\\",
        "99999999999 x", "3abc",        " 3 abc",          "3  abc",
        "17",            "3 abc\\x0",
    };
    for (const char* bad : cases) {
        testing::internal::CaptureStderr();
        {
            // The good line behind each bad one must be returned by the very first read, so a
            // malformed line is passed over within the call and does not look like missing input.
            // The inner block ends the input before the captured messages are collected.
            Standard_Input input(std::string(bad) + "\n3 abc\n");
            EXPECT_EQ(Read_Line(), "abc") << bad;
            EXPECT_EQ(Read_Line(), "(none)") << bad;
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Malformed server input line skipped."),
                  std::string::npos)
            << bad;
    }
    testing::internal::CaptureStderr();
    {
        Standard_Input input("\n\n3 abc\n");  // empty lines carry nothing
        EXPECT_EQ(Read_Line(), "abc");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VyrmsTransport, ReadingNeverWaitsAndWaitingEndsWithALineOrTheInput) {
    Standard_Input input{Standard_Input::Pipe()};
    // The pipe is open but empty; a reader that waited would hang the test here.
    EXPECT_EQ(Read_Line(), "(none)");
    input.Write("5 he");
    // The incomplete line yields nothing, yet its bytes must be kept: "5 he" and the later "llo"
    // together give "hello".
    EXPECT_EQ(Read_Line(), "(none)");
    EXPECT_EQ(VYRMS_Wait_Text_Input(0), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VYRMS_Wait_Text_Input(60), 0);
    // The limit is 50 although the wait was for 60 milliseconds, which leaves room for coarse
    // timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(VYRMS_Text_Input_Ended(), 0);

    input.Write("llo\n5 wor");
    EXPECT_EQ(Read_Line(), "hello");
    EXPECT_EQ(Read_Line(), "(none)");
    input.Write("ld\n");
    // With -1 there is no time limit. The line is already complete, so the call returns at once.
    EXPECT_EQ(VYRMS_Wait_Text_Input(-1), 1);
    EXPECT_EQ(Read_Line(), "world");

    testing::internal::CaptureStderr();
    input.Write("9 abc");  // the input ends inside this line
    input.Close();
    // Waiting reports 1 for a line, 0 for a timeout and -1 once the input has ended with no line
    // left. The cut line promised 9 bytes and brought 3, so it is dropped with a message.
    EXPECT_EQ(VYRMS_Wait_Text_Input(-1), -1);
    EXPECT_EQ(Read_Line(), "(none)");
    EXPECT_EQ(VYRMS_Text_Input_Ended(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Server input ended inside a message line."),
              std::string::npos);
}

// A last line complete but for its newline is taken, through waiting and
// through reading; only a line cut inside its data is dropped.
TEST(VyrmsTransport, ALastLineWithoutItsNewlineIsTaken) {
    // One pass waits before each read, the other only reads, since either call may be the one that
    // meets the end of the input. "5 world" has all its five bytes and must be delivered silently
    // before the end is reported.
    for (const bool wait_first : {true, false}) {
        SCOPED_TRACE(wait_first);
        Standard_Input input{Standard_Input::Pipe()};
        testing::internal::CaptureStderr();
        input.Write("5 hello\n5 world");
        input.Close();
        if (wait_first) {
            EXPECT_EQ(VYRMS_Wait_Text_Input(-1), 1);
        }
        EXPECT_EQ(Read_Line(), "hello");
        if (wait_first) {
            EXPECT_EQ(VYRMS_Wait_Text_Input(-1), 1);
        }
        EXPECT_EQ(Read_Line(), "world");
        EXPECT_EQ(VYRMS_Wait_Text_Input(-1), -1);
        EXPECT_EQ(VYRMS_Text_Input_Ended(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

namespace {

using VyrmsServerMode = ContextTest;

// Counts through the pointer given at installation, so the test needs no global.
int32_t Counting_Handler(VYRMSObject*, VYRMSObject*, int32_t, void* count) {
    ++*static_cast<int*>(count);
    return 0;
}

}  // namespace

TEST_F(VyrmsServerMode, OutputMessagesBecomeLinesAndRenderMessagesComeFromInput) {
    int received = 0;
    VYRMS_Install_Receiver(Render_Context, Counting_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_ANY_IDENTIFIER, &received);
    int32_t sent = -100;
    // Kept as a function because it runs twice, once in server mode and once outside, to show that
    // the same send takes two different routes.
    auto send_to_output = [&] {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", output_address);
        sent = VYRMS_Send_Message(Render_Context, &message, nullptr, 1);
    };

    Server_Mode = 1;
    const std::string line = Standard_Output_Of(send_to_output);
    EXPECT_EQ(sent, 0);
    // Searching from position 0 and expecting 0 checks only the beginning of the line. The number
    // 116 appears twice: as the announced length, and as the last four bytes shown, where "t" is
    // 0x74.
    EXPECT_EQ(line.rfind("116 VYRLUXMS\\x00\\x00\\x03Q\\x00\\x00\\x00t", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    // In server mode the text line replaces the queue entry; the message must not exist in both
    // places.
    EXPECT_EQ(Output_Context->queue->count, 0);
    {
        // The line was addressed to the output context, yet the render context handles it when it
        // comes from the input. Each call takes one message, so two lines give 1, 1 and then 0.
        Standard_Input input(line + line);
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
        EXPECT_EQ(VYRMS_Text_Input_Ended(), 1);
    }
    EXPECT_EQ(received, 2);

    // A message for the engine from inside the process would wait in memory,
    // where a server never reads: it is refused, and nothing piles up.
    auto send_to_engine = [&] {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", render_address);
        sent = VYRMS_Send_Message(Output_Context, &message, nullptr, 1);
    };
    for (int i = 0; i < 1000; i++) EXPECT_EQ(Standard_Output_Of(send_to_engine), "");
    EXPECT_EQ(sent, VYRMS_QUEUE_REFUSED);
    EXPECT_EQ(Render_Context->queue->count, 0);

    // Outside server mode neither stream is touched.
    Server_Mode = 0;
    // The same send now prints nothing and puts one message in the queue.
    EXPECT_EQ(Standard_Output_Of(send_to_output), "");
    EXPECT_EQ(Output_Context->queue->count, 1);
    Standard_Input input(line);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
    // The descriptor is read directly to see what is left. Getting the full line back proves that
    // processing did not consume a single byte of it.
    std::string unread;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) unread += c;
    EXPECT_EQ(unread, line);
}

// Lines of random buffers between lines of garbage and lines cut short: the
// reader gives back exactly the intact buffers, in order.
TEST(VyrmsTransport, RandomInputYieldsExactlyTheIntactLines) {
    std::mt19937 random(31);
    const char* setting = std::getenv("VYR_FUZZ_ITERATIONS");
    // A setting of 1000 gives 101 rounds and no setting gives 20. The added 1 keeps a small or
    // unreadable setting from skipping the test.
    const int rounds = setting ? std::atoi(setting) / 10 + 1 : 20;
    // Mostly characters that mean something in the line format. A newline is left out because it
    // would split one piece of garbage into two lines.
    const std::string alphabet = "0123456789 \\x\"<>abcXYZ\t\r";
    for (int round = 0; round < rounds; round++) {
        std::string input;
        std::vector<std::string> intact;
        for (int line = 0; line < 30; line++) {
            // Between 1 and 40 bytes, never 0, since an empty buffer writes no line and could not
            // be read back.
            Bytes bytes(1 + random() % 40);
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
            std::string encoded = Line_Of(bytes);
            // Cases 2 and 3 both fall to the default, so about half of the lines are intact.
            switch (random() % 4) {
            // The leading letter matters: random characters starting with a digit could happen to
            // form a valid line such as "1 a", which the expected list would not contain.
            case 0: {  // garbage, never starting with a digit
                std::string garbage = "g";
                for (int n = random() % 30; n > 0; n--) garbage += alphabet[random() % alphabet.size()];
                input += garbage + "\n";
                break;
            }
            case 1: {  // cut before its end
                size_t data_start = encoded.find(' ') + 1;
                size_t data_length = encoded.size() - data_start - 1;
                // Keeps the number and the space but always loses at least one character of data.
                // For "1 a" the data starts at 2 and has length 1, so the cut text is "1 ". The
                // announced length can then no longer be met.
                input += encoded.substr(0, data_start + random() % data_length) + "\n";
                break;
            }
            default:
                input += encoded;
                intact.emplace_back(bytes.begin(), bytes.end());
                break;
            }
        }
        // The skipped lines each cause a message; it is captured to keep the test output readable
        // and then thrown away.
        testing::internal::CaptureStderr();
        std::vector<std::string> read_back;
        {
            Standard_Input standard_input(input);
            for (std::string line = Read_Line(); line != "(none)"; line = Read_Line())
                read_back.push_back(line);
        }
        testing::internal::GetCapturedStderr();
        // Stops at the first bad round, whose number together with the fixed seed is enough to
        // repeat it.
        ASSERT_EQ(read_back, intact) << "round " << round;
    }
}
