// Text input through a buffer with push-back and restorable positions, and
// text output.
#include "shell/text_stream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace vyr_base {

namespace {

bool Is_Line_End(int c) { return c == '\r' || c == '\n'; }

// CR and LF are each other's partner, so CR LF and LF CR merge into one line end, while LF LF
// stays two.
int Line_End_Partner(int c) { return c == '\r' ? '\n' : '\r'; }

}  // namespace

// ---- ITextStream

ITextStream::ITextStream(const char* name, int file_type, long whole_file_limit)
    : stream_(nullptr), whole_file_limit_(whole_file_limit) {
    if (!name) throw -1;
    stream_ = New_IStream(name, file_type);
    if (!stream_) throw -8;
    name_ = name;
    Start();
}

ITextStream::ITextStream(const char* name, IStream* stream) : stream_(stream) {
    // The destructor does not run when a constructor throws, so the stream taken over has to be
    // deleted here; deleting null does nothing.
    if (!name || !stream) {
        delete stream;
        throw -1;
    }
    name_ = name;
    Start();
}

ITextStream::~ITextStream() { delete stream_; }

// Finds the file size (unknown, -1, when the file cannot be moved in, as a
// pipe) and reads the whole file, or fills the buffer from the start.
void ITextStream::Start() {
    static std::atomic<uint64_t> streams_made{0};
    // The atomic increment gives each stream its own number, from 1 up, even when several threads
    // open streams at once.
    serial_ = ++streams_made;
    data_ = buffer_;
    line_ = 1;
    pushed_back_ = -1;
    last_char_offset_ = 0;
    position_ = 0;
    fill_ = 0;
    plain_end_ = 0;
    buffer_end_ = 0;
    file_size_ = -1;

    FILE* file = stream_->File();
    // A failed seek leaves file_size_ at -1, and FillBuffer then reads without a known end. Sizes
    // above INT_MAX are clamped because offsets are kept as int.
    if (file && !stream_->Failed() && std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0)
            file_size_ = static_cast<int>(size > INT_MAX ? INT_MAX : size);
    }
    if (file_size_ > 0 && file_size_ <= whole_file_limit_) {
        // Running out of memory is not fatal: nothing has been read yet, so FillBuffer can still
        // start at the beginning of the file.
        try {
            whole_.resize(static_cast<size_t>(file_size_));
        } catch (const std::bad_alloc&) {
            whole_.clear();
        }
        if (!whole_.empty()) {
            // The read may deliver less than the size found; the text then ends at what arrived,
            // and with no bytes at all the buffered path is taken.
            const size_t got = std::fread(whole_.data(), 1, whole_.size(), file);
            whole_.resize(got);
            if (!whole_.empty()) {
                data_ = whole_.data();
                fill_ = static_cast<unsigned int>(got);
                buffer_end_ = static_cast<int>(got);
                Update_Plain_End();
                return;
            }
        }
    }
    FillBuffer();
}

void ITextStream::FillBuffer() {
    if (!whole_.empty()) return;  // the whole file is there: nothing follows
    position_ = 0;
    fill_ = 0;
    plain_end_ = 0;
    FILE* file = stream_->File();
    if (!file || stream_->Failed()) return;

    long wanted = sizeof buffer_;
    // Reading stops at the size found on opening, so anything appended to the file later is not
    // seen.
    if (file_size_ >= 0) wanted = std::min(wanted, static_cast<long>(file_size_) - buffer_end_);
    if (file_size_ < 0) wanted = std::min(wanted, static_cast<long>(INT_MAX) - buffer_end_);
    if (wanted <= 0) return;
    const size_t got = std::fread(buffer_, 1, static_cast<size_t>(wanted), file);
    fill_ = static_cast<unsigned int>(got);
    // buffer_end_ is the file offset just past the buffered bytes; GetPosition and
    // SetPositionElsewhere count back from it.
    buffer_end_ += static_cast<int>(got);
    Update_Plain_End();
}

int ITextStream::ReadCharFromBuffer() {
    if (pushed_back_ >= 0) {
        const int c = pushed_back_;
        pushed_back_ = -1;
        Update_Plain_End();
        if (c == '\n') line_++;
        return c;
    }
    if (position_ >= fill_) return -1;

    // The offset must be taken before FillBuffer changes fill_ and buffer_end_. With buffer_end_
    // 1024, fill_ 512 and position_ 511 it is 1024 - 1 = 1023.
    last_char_offset_ = buffer_end_ - static_cast<int>(fill_ - position_);
    const int c = data_[position_++];
    // Refilling as soon as the last byte is taken lets AtEnd rely on position_ >= fill_, and lets
    // the partner test below see the second half of a line end split across two buffers.
    if (position_ >= fill_) FillBuffer();
    if (!Is_Line_End(c)) return c;

    line_++;
    if (position_ < fill_ && data_[position_] == Line_End_Partner(c)) {
        position_++;
        if (position_ >= fill_) FillBuffer();
    }
    return '\n';
}

bool ITextStream::AtEnd() const { return pushed_back_ < 0 && position_ >= fill_; }

// A position outside a text held whole, or in one read through the buffer.
bool ITextStream::SetPositionElsewhere(const TextStreamPos& target) {
    if (!whole_.empty()) {
        // Outside the file: as the buffered stream, which seeks there.
        whole_ = std::vector<unsigned char>();
        // Assigning an empty vector discards the storage data_ pointed to, so data_ must return to
        // buffer_. The zeroed fill_ makes the test below fail and forces a seek.
        data_ = buffer_;
        position_ = fill_ = plain_end_ = 0;
    }
    // Widened so that a negative target offset cannot overflow. With buffer_end_ 1024, fill_ 512
    // and target 1000, the distance is 24 and position_ becomes 488.
    const long long back_from_end = static_cast<long long>(buffer_end_) - target.offset;
    if (back_from_end > 0 && back_from_end < fill_) {
        position_ = fill_ - static_cast<unsigned int>(back_from_end);
        line_ = target.line;
        pushed_back_ = -1;
        Update_Plain_End();
        return true;
    }

    pushed_back_ = -1;
    // Stops ReadChar from serving old buffer bytes inline once the file has moved.
    plain_end_ = 0;
    stream_->Seek(target.offset, SEEK_SET);
    if (stream_->Failed()) {
        FILE* file = stream_->File();
        const long offset = file ? std::ftell(file) : -1;
        buffer_end_ = static_cast<int>(offset > INT_MAX ? INT_MAX : offset);
        position_ = 0;
        fill_ = 0;
        return false;
    }
    // Must be set before FillBuffer, which works out the bytes left from it and then adds what it
    // read.
    buffer_end_ = target.offset;
    FillBuffer();
    line_ = target.line;
    return true;
}

// ---- OTextStream

OTextStream::OTextStream(const char* name, int file_type, bool append) : stream_(nullptr) {
    if (!name) throw -1;
    stream_ = New_OStream(name, file_type, append);
    if (!stream_) throw -8;
    name_ = name;
}

OTextStream::OTextStream(const char* name, OStream* stream) : stream_(stream) {
    if (!name || !stream) {
        delete stream;
        throw -1;
    }
    name_ = name;
}

OTextStream::~OTextStream() { delete stream_; }

void OTextStream::WriteChar(char character) {
    if (stream_ && !stream_->Failed()) stream_->Write(&character, 1);
}

bool OTextStream::Flush() {
    if (!stream_) return false;
    stream_->Flush();
    return !stream_->Failed();
}

bool OTextStream::Close() { return Finish_Output_Stream(stream_); }

void OTextStream::Printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text goes through "%s" so that percent signs in it are not formatted again. A longer
    // result is cut to fit the buffer, and a formatting error writes nothing.
    if (length > 0 && stream_) stream_->Printf("%s", text);
}

}  // namespace vyr_base
