// The front end's message output: turns every message the engine sends to
// the output context into text on eight text streams (0 banner, 1 status,
// 2 debug, 3 fatal, 4 render, 5 statistics, 6 warning, 7 all text). Whatever
// goes to streams 0 to 6 also goes to stream 7.
#pragma once
#include <string>

#include "shell/text_stream_buffer.h"
#include "shell/userio.h"
#include "shell/vyrms_receiver.h"

namespace vyr_frontend {

enum Stream_Index {
    BANNER_STREAM = 0,
    STATUS_STREAM = 1,
    DEBUG_STREAM = 2,
    FATAL_STREAM = 3,
    RENDER_STREAM = 4,
    STATISTIC_STREAM = 5,
    WARNING_STREAM = 6,
    ALL_STREAM = 7,
    STREAM_COUNT = 8
};

// Every handler works on the message record. A handler that lacks a key it
// needs throws that key's message-system code as an int after printing what
// it could; the receiver's dispatcher makes it the message's result.
class MessageOutput : public VYRMS_MessageReceiver {
public:
    // Installs the handlers of the classes "Misc" and "Outp" on the context.
    explicit MessageOutput(VYRMSContext* context);
    // Leaves the streams to the subclass, which deletes them.
    ~MessageOutput() override;

    // Recreate every stream (with the file names set by the last render
    // start, appended to when append is set) and delete them all.
    virtual void OpenStreams(bool append) = 0;
    virtual void CloseStreams() = 0;

    // Formats at most 1023 characters and prints them on the stream and on
    // stream 7; a stream that does not exist is skipped.
    void Printf(int stream, const char* format, ...) VYR_PRINTF(3, 4);
    // Flushes the stream and stream 7.
    void Flush(int stream);
    // Lines of the file around the position (see
    // TextStreamBuffer::PrintFileContext), on the stream and stream 7.
    void PrintFileContext(int stream, const char* file_name, long position, int lines);
    // ".On " when the key's BOOL is true, ".Off" otherwise; a missing key
    // counts as the default.
    static const char* OnOffText(VYRMSObject& message, VYRMSType key, bool default_value);
    // The source position (when the message has one) and the text "ETxt";
    // a missing text throws its code.
    void PrintMessageText(int stream, VYRMSObject& message);

    void OnInitInfo(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnRenderOptions(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnRenderStarted(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnFrameStatistics(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnParseStatistics(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnRenderStatistics(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnRenderDone(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnProgress(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnWarning(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnPossibleError(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnFatalError(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
    void OnDebug(VYRMSObject& message, VYRMSObject* reply, int32_t mode);

protected:
    static constexpr int Text_Buffer_Size = 8192;
    static constexpr int Status_Text_Size = 80;

    // Whether the stream's text should reach the console: streams 0 to 6
    // until the first render start, then as its console flag says; stream 7
    // (a copy of the others) never.
    bool StreamOnConsole(int stream) const;

    // Owned by the subclass's OpenStreams and CloseStreams; null while closed.
    vyr_base::TextStreamBuffer* streams_[STREAM_COUNT];
    // Empty for none; set by each render start (streams 2 to 7), cleared by
    // CloseStreams.
    std::string stream_file_names_[STREAM_COUNT];
    unsigned char console_flags_[STREAM_COUNT];
    bool console_flags_set_;

private:
    void Print_Text(int stream, const char* text);
    void Flush_Status_And_Debug();
    void Print_Times(VYRMSObject& message, VYRMSType key, const char* heading);

    char text_buffer_[Text_Buffer_Size];
    char status_text_[Status_Text_Size];
};

}  // namespace vyr_frontend
