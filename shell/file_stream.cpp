// File streams, the platform object and the file-name helpers.
#include "shell/file_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace vyr_base {

// Set by the constructor of DefaultPlatformBase and cleared by the base destructor; both factories
// return null while it is unset.
PlatformBase* Global_Platform = nullptr;

// ---- IOBase

IOBase::IOBase(int direction, int file_type)
    : failed_(true), file_(nullptr), standard_stream_(false), file_type_(file_type),
      direction_(direction) {}

// The call is qualified because a destructor no longer dispatches to derived classes; an override
// of Close does not run here.
IOBase::~IOBase() { IOBase::Close(); }

// Picks the C mode from the direction, or from the append flag, which overrides it. The stream
// leaves its failed state only once a file is held.
bool IOBase::Open(const char* name, unsigned int flags) {
    Close();
    if (!name) return false;

    const bool append = (flags & Open_Append) != 0;
    // Room for the longest mode, "w+b", and its terminator.
    char mode[4] = "";
    if (append) {
        // "r+" keeps the existing contents but needs the file to exist, hence the second attempt
        // below with "w+b", which creates it.
        std::strcpy(mode, "r+");
    } else {
        switch (direction_) {
            case 0: std::strcpy(mode, "r"); break;
            case 1: std::strcpy(mode, "w"); break;
            case 2: std::strcpy(mode, "w+"); break;
            default: return false;
        }
    }
    std::strcat(mode, "b");

    if (strcasecmp(name, "stdin") == 0) {
        // A standard stream opens only in its own direction, and not for append, which needs a
        // seek to the end.
        if (direction_ != 0 || append) return false;
        file_ = stdin;
        standard_stream_ = true;
    } else if (strcasecmp(name, "stdout") == 0) {
        if (direction_ != 1 || append) return false;
        file_ = stdout;
        standard_stream_ = true;
    } else {
        file_ = std::fopen(name, mode);
        if (!file_ && append) {
            mode[0] = 'w';
            file_ = std::fopen(name, mode);
        }
        if (!file_) return false;
    }

    failed_ = false;
    // The file is already held here, so a failed seek has to go through Close to release it.
    if (append && std::fseek(file_, 0, SEEK_END) != 0) {
        Close();
        return false;
    }
    return true;
}

// Resets every state field whatever the result, so a second call finds no file, does nothing and
// returns true.
bool IOBase::Close() {
    bool closed = true;
    if (file_) closed = (standard_stream_ ? std::fflush(file_) : std::fclose(file_)) == 0;
    file_ = nullptr;
    standard_stream_ = false;
    failed_ = true;
    return closed;
}

void IOBase::Flush() {
    if (file_ && std::fflush(file_) != 0) failed_ = true;
}

IOBase& IOBase::Read(void* buffer, size_t count) {
    // A count of 0 is skipped because fread returns 0 for it, which would look like a failure.
    if (!failed_ && count != 0 && std::fread(buffer, count, 1, file_) != 1) failed_ = true;
    return *this;
}

IOBase& IOBase::Write(const void* buffer, size_t count) {
    if (!failed_ && count != 0 && std::fwrite(buffer, count, 1, file_) != 1) failed_ = true;
    return *this;
}

IOBase& IOBase::Seek(long position, int origin) {
    if (!failed_ && std::fseek(file_, position, origin) != 0) failed_ = true;
    return *this;
}

int32_t IOBase::ReadInt32() {
    int32_t value = 0;
    Read(&value, sizeof value);
    return value;
}

int16_t IOBase::ReadInt16() {
    int16_t value = 0;
    Read(&value, sizeof value);
    return value;
}

// ---- IStream and OStream

IStream& IStream::Unget(int character) {
    if (!failed_ && std::ungetc(character, file_) == EOF) failed_ = true;
    return *this;
}

// Takes characters until a line end, the end of the file or size - 1 characters. A longer line is
// delivered in pieces, the next call continuing where this one stopped. On a failed stream the
// buffer is left untouched.
IStream& IStream::ReadLine(char* buffer, size_t size) {
    if (file_ && std::feof(file_)) failed_ = true;
    if (failed_ || size == 0) return *this;

    size_t stored = 0;
    while (stored + 1 < size) {
        const int c = std::getc(file_);
        if (c == EOF) break;
        if (c == '\n' || c == '\r') {
            // Only the opposite character belongs to the same line end. In "a\n\nb" the second LF
            // is pushed back, so the blank line is kept.
            const int partner = (c == '\n') ? '\r' : '\n';
            const int next = std::getc(file_);
            if (next == EOF) {
                // The look-ahead found the end; the line itself was complete.
                if (!std::ferror(file_)) std::clearerr(file_);
            } else if (next != partner) {
                std::ungetc(next, file_);
            }
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    if (std::ferror(file_)) failed_ = true;
    return *this;
}

OStream& OStream::Printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text: 1500 characters give 1023
    // written. A negative length means a formatting error and writes nothing.
    if (length > 0) Write(text, std::min(static_cast<size_t>(length), sizeof text - 1));
    return *this;
}

// ---- Platform object

PlatformBase::~PlatformBase() {
    // A newer platform object may have taken over the global, and destroying an older one must not
    // clear it.
    if (Global_Platform == this) Global_Platform = nullptr;
}

DefaultPlatformBase::DefaultPlatformBase() { Global_Platform = this; }

IStream* DefaultPlatformBase::NewInputStream(int file_type) { return new IStream(file_type); }

OStream* DefaultPlatformBase::NewOutputStream(int file_type) { return new OStream(file_type); }

IStream* New_IStream(const char* name, int file_type) {
    if (!Global_Platform) return nullptr;
    IStream* stream = Global_Platform->NewInputStream(file_type);
    // Open reports failure only by its result, so the unopened stream is deleted here and the
    // caller never receives one.
    if (stream && !stream->Open(name, 0)) {
        delete stream;
        stream = nullptr;
    }
    return stream;
}

OStream* New_OStream(const char* name, int file_type, bool append) {
    if (!Global_Platform) return nullptr;
    OStream* stream = Global_Platform->NewOutputStream(file_type);
    if (stream && !stream->Open(name, append ? Open_Append : 0)) {
        delete stream;
        stream = nullptr;
    }
    return stream;
}

bool Finish_Output_Stream(OStream*& stream) {
    if (!stream) return true;
    stream->Flush();
    // Read before Close, which marks the stream failed even on success. Failures stick, so this
    // also covers earlier writes.
    bool written = !stream->Failed();
    // Close stands on the left of && so that it runs even when a write has already failed.
    written = stream->Close() && written;
    delete stream;
    stream = nullptr;
    return written;
}

// ---- File names

bool Is_Standard_Stream_Name(const char* name) {
    return name && (strcasecmp(name, "stdin") == 0 || strcasecmp(name, "stdout") == 0);
}

bool Has_Extension(const char* name) {
    if (!name) return false;
    const char* dot = std::strrchr(name, '.');
    // The count includes the dot: ".tga" passes with 4, ".jpeg" with 5 does not. Locate_File_Name
    // therefore tries photo.jpeg.jpg before photo.jpeg for FT_JPEG.
    return dot && std::strlen(dot) <= 4;
}

// A directory opens for reading too, but no read of it succeeds: it is no
// file, so that a search goes on to the next candidate.
bool File_Exist(const char* name) {
    if (!name) return false;
    FILE* file = std::fopen(name, "rb");
    if (!file) return false;
    struct stat status;
    // Asks about the file already opened, not the name again. If fstat fails, the file counts as
    // existing.
    const bool directory = fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
    std::fclose(file);
    return !directory;
}

bool Split_Path(const char* path, char* directory, char* file_name) {
    directory[0] = '\0';
    file_name[0] = '\0';
    if (!path) return true;
    const size_t length = std::strlen(path);
    // Each part is no longer than the whole path, so this one test makes both copies below fit.
    if (length >= Path_Buffer_Size) return false;

    const char* separator = std::strrchr(path, '/');
    if (!separator) separator = std::strrchr(path, ':');
    if (!separator) {
        std::memcpy(file_name, path, length + 1);
        return true;
    }
    // The + 1 keeps the separator: "lib/a.inc" gives "lib/" and "a.inc".
    const size_t directory_length = static_cast<size_t>(separator - path) + 1;
    std::memcpy(directory, path, directory_length);
    directory[directory_length] = '\0';
    std::strcpy(file_name, separator + 1);
    return true;
}

}  // namespace vyr_base
