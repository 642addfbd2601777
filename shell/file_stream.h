// File streams: raw byte and line access to files through IStream and OStream,
// the platform object that makes them (owns the global Global_Platform), the
// two factories every reader and writer of files calls, and file-name helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shell/userio.h"

namespace vyr_base {

// File names travel in buffers of this many bytes: at most 4095 characters.
constexpr size_t Path_Buffer_Size = 4096;

// Open flags: bit 0 opens an existing file for update, positioned at its end
// (a missing file is created).
constexpr unsigned int Open_Append = 1;

// A stream over one file. It is closed and failed from construction until a
// successful Open, and failed again after Close or any failed read, write or
// seek; while failed, reads, writes and seeks do nothing. Nothing throws.
//
// The names "stdin" and "stdout" (any case) give the process's standard
// streams. Closing such a stream flushes and releases it but leaves the
// process's stream open, so a later stream (or the rest of the program) can
// still use it.
class IOBase {
public:
    // direction: 0 input, 1 output, 2 read and write.
    IOBase(int direction, int file_type);
    virtual ~IOBase();
    // Closes any open file, then opens the name; true on success.
    virtual bool Open(const char* name, unsigned int flags = 0);
    // Closes the file (a standard stream is only flushed); the stream is
    // failed afterwards. False when the data still buffered could not be
    // written, so that a writer can tell a file cut short by a full disk.
    virtual bool Close();

    IOBase(const IOBase&) = delete;
    IOBase& operator=(const IOBase&) = delete;

    // Writes out the buffered data; a failure fails the stream.
    void Flush();
    // One block of count bytes; a short transfer fails the stream. A failed
    // stream leaves the buffer untouched.
    IOBase& Read(void* buffer, size_t count);
    IOBase& Write(const void* buffer, size_t count);
    // origin: SEEK_SET, SEEK_CUR or SEEK_END.
    IOBase& Seek(long position, int origin);
    // Values in the machine's own byte order; 0 when the read failed.
    int32_t ReadInt32();
    int16_t ReadInt16();

    bool Failed() const { return failed_; }
    // The C library stream, or null while closed. Readers of single bytes and
    // of the position use it directly.
    FILE* File() const { return file_; }
    int File_Type() const { return file_type_; }
    int Direction() const { return direction_; }

protected:
    bool failed_;
    FILE* file_;
    bool standard_stream_;
    int file_type_;
    int direction_;
};

class IStream : public IOBase {
public:
    explicit IStream(int file_type) : IOBase(0, file_type) {}

    // Pushes one character back into the file.
    IStream& Unget(int character);
    // Reads one line into buffer (size bytes with the terminator). The line
    // ends at LF, CR, CR LF or LF CR, which is consumed and not stored. A
    // stream already at the end of its file fails first. The end of the file
    // is reached only by a read that finds no character for the line: a line
    // closed by a line end leaves the stream not at its end, so a caller can
    // tell a last line cut off by the end of the file from a complete one.
    IStream& ReadLine(char* buffer, size_t size);
};

class OStream : public IOBase {
public:
    explicit OStream(int file_type) : IOBase(1, file_type) {}

    // Formats at most 1023 characters and writes them.
    OStream& Printf(const char* format, ...) VYR_PRINTF(2, 3);
};

// Makes the streams of a port. The factories below ask the global platform
// object for every stream.
class PlatformBase {
public:
    PlatformBase() = default;
    // Clears Global_Platform when it still names this object.
    virtual ~PlatformBase();
    // New, unopened streams of the file type; the caller owns them.
    virtual IStream* NewInputStream(int file_type) = 0;
    virtual OStream* NewOutputStream(int file_type) = 0;

    PlatformBase(const PlatformBase&) = delete;
    PlatformBase& operator=(const PlatformBase&) = delete;
};

// The plain platform: IStream and OStream over C library files. Constructing
// one makes it the global platform object (the one made last wins).
class DefaultPlatformBase : public PlatformBase {
public:
    DefaultPlatformBase();
    IStream* NewInputStream(int file_type) override;
    OStream* NewOutputStream(int file_type) override;
};

// The global platform object; null until one is made and after it is gone.
extern PlatformBase* Global_Platform;

// An input stream of the file type opened on the name, or null when there is
// no platform object or the open fails (the stream is then deleted).
IStream* New_IStream(const char* name, int file_type);
// The same for output; append opens with Open_Append.
OStream* New_OStream(const char* name, int file_type, bool append);

// Flushes, closes and deletes the stream of a writer and clears the
// pointer; true when everything written reached the file (a null stream
// is true). A writer reports false as its own write failure.
bool Finish_Output_Stream(OStream*& stream);

// True when the name is "stdin" or "stdout" (any case), which open the
// process's standard streams instead of a file.
bool Is_Standard_Stream_Name(const char* name);
// True when the name has a dot and its last dot begins at most four
// characters ("x.tga", "a.b"); false for null.
bool Has_Extension(const char* name);
// True when a file of the name can be opened for reading; a directory is no
// file. The name is taken as a plain file name ("stdin" is a file of that
// name here).
bool File_Exist(const char* name);
// Splits the path after its last "/" (or, without one, its last ":"): the
// directory keeps the separator, the file name is the rest; without either,
// the directory is empty and the file name is the whole path. Both outputs
// must hold Path_Buffer_Size bytes. A path of Path_Buffer_Size characters or
// more is refused: both outputs become empty and the result is false. A null
// path counts as empty.
bool Split_Path(const char* path, char* directory, char* file_name);

}  // namespace vyr_base
