// A stand-in front end for engine tests.
#include "support/engine_harness.h"

#include <stdexcept>

#include "shell/vyrlux.h"

namespace vyr_test {

// Drives the engine from a test through its message contexts and keeps a copy of what it reports.
// The constructor starts the engine and registers Record as the receiver for two message classes.
// Send passes control messages the other way, Run steps the engine, and Texts, Identifiers and
// Last then query what Record has gathered in messages_. Engine_State and both contexts are
// globals rather than members, so two harnesses alive at once would share them.
std::string Code_Text(VYRMSType code) {
    std::string text(4, ' ');
    // The highest byte becomes the first character: 0x4F757470 shifted by 24, 16, 8 and 0 gives
    // 'O', 'u', 't', 'p'.
    for (int i = 0; i < 4; i++) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

EngineHarness::EngineHarness() {
    Engine_Init();
    if (VYRMS_Open_Context(&Output_Context) != 0) throw std::runtime_error("cannot open the output context");
    for (VYRMSType message_class : {VYRMS_Code("Outp"), VYRMS_Code("Misc")})
        VYRMS_Install_Receiver(Output_Context, Record, message_class, VYRMS_ANY_IDENTIFIER, this);
}

EngineHarness::~EngineHarness() {
    // The output context and messages_ still exist at this point, so a message sent during
    // termination can still reach Record.
    Engine_Terminate();
    VYRMS_Close_Context(Output_Context);
    Output_Context = nullptr;
    for (Received_Message& m : messages_) VYRMSObject_Delete(&m.object);
}

int32_t EngineHarness::Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
    EngineHarness* self = static_cast<EngineHarness*>(data);
    Received_Message received;
    VYRMSMessage_GetClass(message, &received.message_class);
    VYRMSMessage_GetIdentifier(message, &received.identifier);
    // A text that cannot be fetched leaves received.text empty, so Texts still returns one entry
    // for that message.
    char text[2048];
    int32_t size = sizeof text;
    if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0) received.text = text;
    VYRMSObject_Copy(message, &received.object);
    self->messages_.push_back(received);
    return 0;
}

void EngineHarness::Send(VYRMSType identifier, VYRMSObject* object) {
    VYRMSAddress destination;
    VYRMS_Get_Context_Address(Render_Context, &destination);
    VYRMSMessage_SetClass(object, VYRMS_Code("Ctrl"));
    VYRMSMessage_SetIdentifier(object, identifier);
    VYRMSMessage_SetDestination(object, destination);
    if (VYRMS_Send_Message(Output_Context, object, nullptr, VYRMS_MODE_NO_REPLY) != 0)
        throw std::runtime_error("cannot send to the engine");
    VYRMSObject_Delete(object);
}

void EngineHarness::Send(VYRMSType identifier) {
    VYRMSObject object;
    VYRMSObject_New(&object, identifier);
    Send(identifier, &object);
}

void EngineHarness::Run(int max_steps, bool idle_ends) {
    // Set once state 2 or 4 is seen before a step, so that an engine that is idle at the start
    // does not end the run. With states 1, 2, 1 the first idle state is stepped past and the
    // second returns.
    bool rendered = false;
    for (int i = 0; i < max_steps && Engine_State >= 0; i++) {
        if (Engine_State == 2 || Engine_State == 4) rendered = true;
        Engine_Step();
        if (idle_ends && rendered && Engine_State == 1) return;
    }
}

std::vector<std::string> EngineHarness::Texts(VYRMSType identifier) const {
    std::vector<std::string> texts;
    for (const Received_Message& m : messages_)
        if (m.identifier == identifier) texts.push_back(m.text);
    return texts;
}

std::vector<std::string> EngineHarness::Identifiers() const {
    std::vector<std::string> identifiers;
    for (const Received_Message& m : messages_) identifiers.push_back(Code_Text(m.identifier));
    return identifiers;
}

// The pointer leads into messages_, so it is valid only until Record appends another message.
VYRMSObject* EngineHarness::Last(VYRMSType identifier) {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->identifier == identifier) return &it->object;
    return nullptr;
}

}  // namespace vyr_test
