// Text streams: ITextStream reads a text file through a 512-byte buffer with
// one character of push-back, a line counter and positions that can be saved
// and restored; OTextStream writes a text file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/file_stream.h"
#include "shell/userio.h"

namespace vyr_base {

struct TextStreamPos {
    int32_t offset;  // file offset of the next character
    int32_t line;
};

// Reads characters with every line end (LF, CR, CR LF, LF CR) given as one
// "\n" that counts a line. Failures throw integers: -1 for a missing name or
// stream, -8 for a file that cannot be opened. Read failures end the text.
// Files are read up to 2 GiB - 1 bytes; one of at most 64 MiB is read whole
// when the stream opens, so that restoring a position (a loop or a macro
// going back) costs nothing. A stream whose size cannot be found (a pipe on
// standard input) is read as its data comes; positions can then be restored
// only within the current buffer.
class ITextStream {
public:
    // Files up to this many bytes are read whole.
    static constexpr long Whole_File_Limit = 64L << 20;

    // whole_file_limit 0 reads every file through the buffer.
    ITextStream(const char* name, int file_type, long whole_file_limit = Whole_File_Limit);
    // Takes over the stream in every case: when the constructor throws, the
    // stream has been deleted.
    ITextStream(const char* name, IStream* stream);
    virtual ~ITextStream();

    ITextStream(const ITextStream&) = delete;
    ITextStream& operator=(const ITextStream&) = delete;

    // The next character, "\n" for a line end, -1 at the end of the text.
    // Inline for a plain character with more after it in the buffer (one
    // test of the position while nothing is pushed back), or pushed back.
    int ReadChar() {
        if (position_ < plain_end_) {
            const int c = data_[position_];
            if (c != '\r' && c != '\n') {
                position_++;
                return c;
            }
        } else if (pushed_back_ > 0 && pushed_back_ != '\n') {
            const int c = pushed_back_;
            pushed_back_ = -1;
            Update_Plain_End();
            return c;
        }
        return ReadCharFromBuffer();
    }
    // Pushes one character back; a second push replaces the first. Pushing
    // "\n" takes one from the line counter, reading it again adds it back.
    void UnreadChar(int character) {
        // The character last read began one byte before the position when
        // that byte is a plain one (ReadChar took it inline, or gave a plain
        // character back again); a line end keeps what ReadCharFromBuffer kept.
        if (pushed_back_ < 0 && position_ > 0 && data_[position_ - 1] != '\r' && data_[position_ - 1] != '\n')
            last_char_offset_ = buffer_end_ - static_cast<int>(fill_ - position_) - 1;
        if (character == '\n') line_--;
        pushed_back_ = character < 0 ? -1 : character;
        Update_Plain_End();
    }
    // True when no character remains.
    bool AtEnd() const;
    // While a character is pushed back, the position is where the character
    // last read began (for a pushed-back line end, its first character).
    TextStreamPos GetPosition() const {
        TextStreamPos here;
        here.offset = pushed_back_ >= 0 ? last_char_offset_ : buffer_end_ - static_cast<int>(fill_ - position_);
        here.line = line_;
        return here;
    }
    // Restores a position with its line; false when the file cannot be
    // moved there (the stream then reads as ended).
    // Inline within a text held whole.
    bool SetPosition(const TextStreamPos& position) {
        if (whole_.empty() || position.offset < 0 || position.offset > buffer_end_) return SetPositionElsewhere(position);
        position_ = static_cast<unsigned int>(position.offset);
        line_ = position.line;
        pushed_back_ = -1;
        Update_Plain_End();
        return true;
    }

    const char* Name() const { return name_.c_str(); }
    int Line() const { return line_; }
    // A number that no other stream of the process has had, for keeping
    // what was read at a position of this text apart from every other.
    uint64_t Serial() const { return serial_; }
    // True while the whole text is held in memory: restoring a position then
    // costs no seek or read.
    bool Holds_Whole_Text() const { return !whole_.empty(); }

private:
    void Start();
    void FillBuffer();
    int ReadCharFromBuffer();
    bool SetPositionElsewhere(const TextStreamPos& position);
    // ReadChar reads inline below plain_end_: all but the last character of
    // the buffer while nothing is pushed back, else nothing.
    void Update_Plain_End() { plain_end_ = pushed_back_ < 0 && fill_ > 0 ? fill_ - 1 : 0; }

    IStream* stream_;
    uint64_t serial_;
    long whole_file_limit_ = Whole_File_Limit;
    unsigned char buffer_[512];
    std::vector<unsigned char> whole_;  // the whole file, or empty
    const unsigned char* data_;         // buffer_ or whole_
    unsigned int position_;
    unsigned int fill_;
    int file_size_;
    int buffer_end_;
    std::string name_;
    int line_;
    int pushed_back_;
    // Where the character last read began, kept by ReadCharFromBuffer; a
    // plain character read inline is one byte before the position, which
    // UnreadChar records.
    int last_char_offset_;
    unsigned int plain_end_;
};

// Writes text to a file. Failures throw integers as ITextStream does.
class OTextStream {
public:
    OTextStream(const char* name, int file_type, bool append);
    // Takes over the stream in every case, as ITextStream does.
    OTextStream(const char* name, OStream* stream);
    // Deletes the stream, which flushes and closes the file.
    virtual ~OTextStream();

    OTextStream(const OTextStream&) = delete;
    OTextStream& operator=(const OTextStream&) = delete;

    // Writes one character unless the stream has failed; a failed write
    // fails the stream.
    void WriteChar(char character);
    // Formats at most 1023 characters and writes them.
    void Printf(const char* format, ...) VYR_PRINTF(2, 3);
    // Writes out the buffered text; false when some text written so far did
    // not reach the file (a full disk).
    bool Flush();
    // Flushes and closes the file; false as for Flush (true when it was
    // closed before). The stream takes no more text afterwards.
    bool Close();

    const char* Name() const { return name_.c_str(); }

private:
    OStream* stream_;
    std::string name_;
};

}  // namespace vyr_base
