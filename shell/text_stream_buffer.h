// The text stream buffer: collects formatted text and hands it to its
// subclass twice, at once in pieces wrapped at a width (the direct path) and
// as complete wrapped lines (the line path). Also prints lines of a file.
#pragma once

#include "shell/file_stream.h"
#include "shell/userio.h"

namespace vyr_base {

// Both paths wrap a line that grows beyond the wrap width: the break goes
// before the last white space among the width / 4 characters that end with
// the first character beyond the width (the white space begins the next
// line); without one, the line is cut after the width-th character. CR and
// LF each end a line, so CR LF gives a line and an empty line on the line
// path. Texts handed to the Output operations are not terminated.
class TextStreamBuffer {
public:
    // Throws the integer -2 when the buffer cannot be allocated. A wrap width
    // of 0 counts as 1.
    TextStreamBuffer(unsigned int buffer_size, unsigned int wrap_width);
    // Text not yet flushed is dropped.
    virtual ~TextStreamBuffer();

    TextStreamBuffer(const TextStreamBuffer&) = delete;
    TextStreamBuffer& operator=(const TextStreamBuffer&) = delete;

    // Formats at most buffer size - fill - 2 characters into the buffer and
    // passes them on both paths. When not even one character fits, the
    // buffered rest is first handed on as one line, so nothing is lost.
    void Printf(const char* format, ...) VYR_PRINTF(2, 3);
    void Print(const char* text);
    void PrintChar(char character);
    void PrintLine(const char* text);
    // Ends the direct path's line when it has characters, then hands every
    // buffered line on, the unfinished rest as one line.
    void Flush();

    // count > 0: the next count lines of the file from its position, each
    // ended by "\n" (a last line cut by the end of the file too).
    // count < 0: the last |count| lines of the text before the position (the
    // last of them up to the position only), line ends printed as "\n".
    // Line ends are CR, LF, CR LF and LF CR. Nothing for count 0 or no file.
    void PrintFileLines(IStream* file, int count);
    // Opens the file, moves to the offset and prints as PrintFileLines;
    // nothing when the file cannot be opened or the offset not reached.
    void PrintFileContext(const char* file_name, long offset, int count);

protected:
    // One complete line without its line end. Base: the line and a newline
    // on standard output, flushed.
    virtual void OutputLine(const char* text, unsigned int length);
    // A piece of the direct path, line ends included. Base: nothing.
    virtual void OutputDirect(const char* text, unsigned int length);
    // Each formatted text once, as it came. Base: nothing.
    virtual void OutputRaw(const char* text, unsigned int length);

private:
    void EmitLines();
    void EmitDirect(const char* text, unsigned int length);
    void Print_Lines_After(FILE* file, int count);
    void Print_Lines_Before(FILE* file, long count);

    char* buffer_;
    unsigned int fill_;
    unsigned int size_;
    unsigned int wrap_width_;
    unsigned int direct_column_;
};

}  // namespace vyr_base
