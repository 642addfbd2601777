// The text stream buffer with its two wrapping paths and the file-line printer.
#include "shell/text_stream_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "shell/vyrms.h"

namespace vyr_base {

namespace {

bool Is_Line_End(int c) { return c == '\r' || c == '\n'; }

// The other character of a two-character line end (LF after CR, CR after LF).
int Line_End_Partner(int c) { return c == '\r' ? '\n' : '\r'; }

// Where a line that reached the width at text[current] breaks: the last white
// space among the width / 4 characters ending with text[current], none before
// text[lowest]; without one, current itself.
unsigned int Break_Point(const char* text, unsigned int lowest, unsigned int current,
                         unsigned int width) {
    // For a width of 80 the window is 20, so text[current - 19] to text[current] are searched.
    // Below a width of 4 the window is 0, first becomes current + 1, the loop does not run and the
    // line is cut at current.
    const unsigned int window = width / 4;
    const unsigned int first = (current - lowest + 1 > window) ? current + 1 - window : lowest;
    // The test compares k before the decrement, so the body sees current down to first, and first
    // may be 0 without the unsigned index wrapping below it.
    for (unsigned int k = current + 1; k-- > first;) {
        if (std::isspace(static_cast<unsigned char>(text[k]))) return k;
    }
    return current;
}

// Reads a file backwards from a position in blocks, so that long lines cost
// one read per block rather than one seek per character.
class Backward_Reader {
public:
    explicit Backward_Reader(FILE* file) : file_(file), block_start_(0), block_fill_(0) {}

    // The byte at index, or EOF when it cannot be read.
    int At(long index) {
        if (index < block_start_ || index >= block_start_ + block_fill_) {
            // The block is placed so that it ends with index, which lets the following lower
            // indexes hit it. Index 1000 loads bytes 489 to 1000, and the next read comes at index
            // 488.
            block_start_ = std::max(0L, index + 1 - static_cast<long>(sizeof block_));
            block_fill_ = 0;
            if (std::fseek(file_, block_start_, SEEK_SET) != 0) return EOF;
            block_fill_ = static_cast<long>(std::fread(block_, 1, sizeof block_, file_));
            if (index >= block_start_ + block_fill_) return EOF;
        }
        return static_cast<unsigned char>(block_[index - block_start_]);
    }

private:
    // Reading moves the position of this file, so whoever reads on afterwards has to seek first,
    // as Print_Lines_Before does.
    FILE* file_;
    long block_start_;
    long block_fill_;
    char block_[512];
};

}  // namespace

TextStreamBuffer::TextStreamBuffer(unsigned int buffer_size, unsigned int wrap_width)
    : buffer_(nullptr), fill_(0), size_(buffer_size), wrap_width_(std::max(wrap_width, 1u)),
      direct_column_(0) {
    void* block = nullptr;
    if (VYRMS_Malloc(&block, buffer_size) != 0 || !block) throw -2;
    buffer_ = static_cast<char*>(block);
}

TextStreamBuffer::~TextStreamBuffer() { VYRMS_Free(buffer_); }

void TextStreamBuffer::OutputLine(const char* text, unsigned int length) {
    std::fwrite(text, 1, length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TextStreamBuffer::OutputDirect(const char*, unsigned int) {}

void TextStreamBuffer::OutputRaw(const char*, unsigned int) {}

// ---- Formatting

void TextStreamBuffer::Printf(const char* format, ...) {
    // Three bytes are the least that is useful: one character and the two that room leaves out.
    // With size 10 and fill 4, room is 4 and vsnprintf writes at most 5 bytes with its terminator,
    // offsets 4 to 8.
    if (size_ < fill_ + 3 && fill_ > 0) {
        OutputLine(buffer_, fill_);
        fill_ = 0;
    }
    // Still true after the flush only when the whole buffer is smaller than 3 bytes; the text is
    // then dropped.
    if (size_ < fill_ + 3) return;

    char* free_part = buffer_ + fill_;
    const unsigned int room = size_ - fill_ - 2;
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(free_part, room + 1, format, args);
    va_end(args);
    if (length <= 0) return;

    // vsnprintf returns the length the full text would have had, so a truncated text must be
    // clamped to what is really in the buffer.
    const unsigned int added = std::min(static_cast<unsigned int>(length), room);
    // The direct path has to run before EmitLines, which moves the buffer's contents and would
    // leave free_part pointing at other text.
    EmitDirect(free_part, added);
    fill_ += added;
    EmitLines();
}

void TextStreamBuffer::Print(const char* text) { Printf("%s", text ? text : ""); }

void TextStreamBuffer::PrintChar(char character) { Printf("%c", character); }

void TextStreamBuffer::PrintLine(const char* text) { Printf("%s\n", text ? text : ""); }

void TextStreamBuffer::Flush() {
    if (direct_column_ != 0) {
        OutputDirect("\n", 1);
        direct_column_ = 0;
    }
    EmitLines();
    if (fill_ > 0) {
        OutputLine(buffer_, fill_);
        fill_ = 0;
    }
}

// ---- The two paths

void TextStreamBuffer::EmitLines() {
    unsigned int line_start = 0;
    for (unsigned int i = 0; i < fill_; i++) {
        if (Is_Line_End(buffer_[i])) {
            OutputLine(buffer_ + line_start, i - line_start);
            line_start = i + 1;
        } else if (i - line_start >= wrap_width_) {
            // The window is at most a quarter of the width, so the break lies beyond line_start
            // and each round makes progress. With width 8 and line_start 0 the check fires at i =
            // 8; a blank at 7 gives a line of 7 characters, and the blank starts the next one.
            const unsigned int next_start = Break_Point(buffer_, line_start, i, wrap_width_);
            OutputLine(buffer_ + line_start, next_start - line_start);
            line_start = next_start;
        }
    }
    // The unfinished line moves to the front, so the next Printf appends to it and its start is
    // again buffer_[0].
    std::memmove(buffer_, buffer_ + line_start, fill_ - line_start);
    fill_ -= line_start;
}

void TextStreamBuffer::EmitDirect(const char* text, unsigned int length) {
    OutputRaw(text, length);

    unsigned int piece = 0;
    for (unsigned int i = 0; i < length; i++) {
        if (Is_Line_End(text[i])) {
            OutputDirect(text + piece, i - piece + 1);
            direct_column_ = 0;
            piece = i + 1;
        } else if (direct_column_ + (i - piece) >= wrap_width_) {
            // Only this text can still be broken, since earlier pieces are already out;
            // direct_column_ just counts them. With width 80, column 78 and "abcdef", the check
            // fires at i = 2: "ab", a newline, then "cdef", leaving column 4.
            const unsigned int next_piece = Break_Point(text, piece, i, wrap_width_);
            if (next_piece > piece) OutputDirect(text + piece, next_piece - piece);
            OutputDirect("\n", 1);
            direct_column_ = 0;
            piece = next_piece;
        }
    }
    if (piece < length) {
        OutputDirect(text + piece, length - piece);
        direct_column_ += length - piece;
    }
}

// ---- Lines of a file

void TextStreamBuffer::PrintFileLines(IStream* file, int count) {
    if (count == 0 || !file || !file->File()) return;
    // The sign picks the direction. Widening count before the negation keeps INT_MIN from
    // overflowing where long is wider than int.
    if (count > 0)
        Print_Lines_After(file->File(), count);
    else
        Print_Lines_Before(file->File(), -static_cast<long>(count));
}

void TextStreamBuffer::Print_Lines_After(FILE* file, int count) {
    bool line_open = false;
    for (int lines = 0; lines < count;) {
        const int c = std::getc(file);
        if (c == EOF) {
            if (line_open) PrintChar('\n');
            return;
        }
        if (Is_Line_End(c)) {
            const int next = std::getc(file);
            // A partner is swallowed as part of the same line end; another character goes back to
            // the stream. CR LF LF therefore counts as two lines.
            if (next != EOF && next != Line_End_Partner(c)) std::ungetc(next, file);
            PrintChar('\n');
            line_open = false;
            lines++;
        } else {
            PrintChar(static_cast<char>(c));
            line_open = true;
        }
    }
}

void TextStreamBuffer::Print_Lines_Before(FILE* file, long count) {
    long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_END) != 0) return;
    // A position beyond the end of the file is pulled back to the end.
    end = std::min(end, std::ftell(file));

    // Back from the position over count line ends (a pair counts once); the
    // text starts just after the last of them, or at the start of the file.
    Backward_Reader reader(file);
    long start = 0;
    long found = 0;
    for (long i = end; i > 0;) {
        const int c = reader.At(i - 1);
        if (c == EOF) return;
        if (!Is_Line_End(c)) {
            i--;
            continue;
        }
        long line_end_start = i - 1;
        if (line_end_start > 0 && reader.At(line_end_start - 1) == Line_End_Partner(c))
            line_end_start--;
        // For "a\nb\nc" with the position at 5, count 1 starts at 4 and prints "c", count 2 starts
        // at 2 and prints "b" and "c". With the position at 4, count 1 prints nothing, because the
        // last line is still empty there.
        if (++found == count) {
            start = i;
            break;
        }
        i = line_end_start;
    }

    if (std::fseek(file, start, SEEK_SET) != 0) return;
    for (long offset = start; offset < end; offset++) {
        const int c = std::getc(file);
        if (c == EOF) return;
        if (!Is_Line_End(c)) {
            PrintChar(static_cast<char>(c));
            continue;
        }
        PrintChar('\n');
        // The second half of a pair is looked at only when it lies before end, and offset then
        // steps over it as well.
        if (offset + 1 < end) {
            const int next = std::getc(file);
            if (next == Line_End_Partner(c))
                offset++;
            else if (next != EOF)
                std::ungetc(next, file);
        }
    }
}

void TextStreamBuffer::PrintFileContext(const char* file_name, long offset, int count) {
    IStream* file = New_IStream(file_name, 0);
    if (!file) return;
    file->Seek(offset, SEEK_SET);
    if (!file->Failed()) PrintFileLines(file, count);
    delete file;
}

}  // namespace vyr_base
