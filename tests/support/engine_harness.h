// A stand-in front end for engine tests: opens the output context, records
// every message the engine sends there, and sends control messages to the
// engine's render context.
#pragma once
#include <string>
#include <vector>

#include "shell/file_stream.h"
#include "shell/vyrms.h"

namespace vyr_test {

struct Received_Message {
    VYRMSType message_class;
    VYRMSType identifier;
    std::string text;      // "ETxt", when the message has one
    VYRMSObject object;    // a copy, owned by the harness
};

std::string Code_Text(VYRMSType code);

class EngineHarness {
public:
    // Makes the platform object, starts the engine (Engine_Init) and opens the
    // output context.
    EngineHarness();
    // Ends the engine (Engine_Terminate) and closes the output context.
    ~EngineHarness();
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    // Sends "Ctrl"/identifier to the engine; the object is consumed.
    void Send(VYRMSType identifier, VYRMSObject* object);
    void Send(VYRMSType identifier);
    // Steps the engine until its state is negative (or idle after a render
    // when idle_ends is set), at most max_steps times.
    void Run(int max_steps = 1000, bool idle_ends = false);

    const std::vector<Received_Message>& Messages() const { return messages_; }
    // Texts of the messages with the identifier, in order.
    std::vector<std::string> Texts(VYRMSType identifier) const;
    // Identifiers of all messages, in order.
    std::vector<std::string> Identifiers() const;
    // The last message with the identifier, or null.
    VYRMSObject* Last(VYRMSType identifier);

private:
    static int32_t Record(VYRMSObject* message, VYRMSObject* reply, int32_t mode, void* data);
    vyr_base::DefaultPlatformBase platform_;
    std::vector<Received_Message> messages_;
};

}  // namespace vyr_test
