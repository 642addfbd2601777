// The render front end: RenderFrontend asks the engine for one render and
// follows it through a small state machine that main polls;
// DefaultRenderFrontend is the console front end with its eight text
// streams (standard error and stream files) and the help pages.
#pragma once
#include "shell/file_stream.h"
#include "shell/messageoutput.h"

namespace vyr_frontend {

class RenderFrontend : public MessageOutput {
public:
    enum State {
        DESTROYED = 0,
        IDLE = 1,             // nothing requested, or the render is over
        START_REQUESTED = 2,
        RENDERING = 3,
        STOP_REQUESTED = 4
    };

    // context: the front end's own (output) context, through which control
    // messages go to the render context at render_context_address.
    RenderFrontend(VYRMSContext* context, VYRMSAddress render_context_address);
    ~RenderFrontend() override;

    // Sends "Ctrl"/"ROpt" with every key of the options (an object of class
    // "ROpt"), then "Ctrl"/"RAll"; the state becomes START_REQUESTED. Throws
    // 2 unless the state is IDLE (nothing is sent then), or the code of a
    // failed send.
    void RequestRender(const VYRMS_Object& options);
    // Sends "Ctrl"/"RSto"; the state becomes STOP_REQUESTED. Throws 2 while
    // IDLE, or the code of a failed send.
    void RequestStop();

    int GetState() const { return state_; }

    void OnRenderStarted(VYRMS_Message& message, VYRMS_Message& reply, int32_t mode);
    void OnRenderDone(VYRMS_Message& message, VYRMS_Message& reply, int32_t mode);

private:
    void Send_Control(VYRMS_Message& message);

    VYRMSAddress render_context_address_;
    VYRMSContext* output_context_;
    int state_;
};

class DefaultRenderFrontend : public RenderFrontend {
public:
    // Text of one stream: direct text to standard error (unless quiet) and
    // to the stream's file, wrapped at 80 columns.
    class DefaultStreamBuffer : public vyr_base::TextStreamBuffer {
    public:
        // Takes the file stream over (null for none).
        DefaultStreamBuffer(vyr_base::OStream* file, bool line_console, bool quiet);
        // Deletes, and so closes, the file stream.
        ~DefaultStreamBuffer() override;
        // Closes the file stream; false when a write to it or its close
        // failed (a full disk, a file-size limit).
        bool Finish_File();

    protected:
        // Wrapped lines: the first 120 characters and a newline to standard
        // error when line_console is set and quiet clear.
        void OutputLine(const char* text, unsigned int length) override;
        // Direct text: the first 120 characters to standard error when both
        // flags are clear, and to the file (flushed) when there is one.
        void OutputDirect(const char* text, unsigned int length) override;

    private:
        vyr_base::OStream* file_;
        bool line_console_;
        bool quiet_;
    };

    // Opens the eight streams, without files.
    DefaultRenderFrontend(VYRMSContext* context, VYRMSAddress render_context_address);
    ~DefaultRenderFrontend() override;

    // Replaces every stream (text not yet flushed is dropped). A stream with
    // a file name gets its file when the name may be written (checked
    // silently) and the file opens; otherwise a warning "Could not write
    // stream to file %s." (or "Could not append ...") is given and the
    // stream goes on without one.
    void OpenStreams(bool append) override;
    // Deletes every stream (closing its file) and forgets the file names. A
    // stream file that could not be written whole is reported on standard
    // error as "Cannot write stream to file %s." and remembered.
    void CloseStreams() override;
    // Whether a stream file of the renders so far could not be written whole.
    bool Stream_File_Failed() const { return stream_file_failed_; }

    // Formats at most 1023 characters onto stream 0 (and stream 7).
    void PrintBanner(const char* format, ...) VYR_PRINTF(2, 3);
    void FlushBanner();
    // Help page 0 to 7 on stream 0, then a flush; any other page only flushes.
    void PrintUsage(int page);
    // Pages 0 to 7 in order.
    void PrintAllUsage();

private:
    bool stream_file_failed_ = false;
};

}  // namespace vyr_frontend
