// The message receiver: one context registration per node, all of the same
// dispatcher, which then calls every matching node of its receiver.
#include "shell/vyrms_receiver.h"

#include <new>

#include "shell/vyrlux.h"

namespace {

bool Node_Matches(VYRMSType node_class, VYRMSType node_identifier, VYRMSType message_class,
                  VYRMSType identifier) {
    return node_class == message_class &&
           (node_identifier == identifier || node_identifier == VYRMS_ANY_IDENTIFIER);
}

// Lends a record to a temporary message wrapper for a handler's call and takes
// it back, with whatever the handler changed, when the call ends (also by an
// exception). Without a record the wrapper starts empty and deletes whatever
// the handler stored in it.
class Lent_Message {
public:
    explicit Lent_Message(VYRMSObject* owner) : owner_(owner), wrapper_(owner) {}
    ~Lent_Message() {
        if (!owner_) return;
        *owner_ = *wrapper_;
        wrapper_.Release();
    }
    Lent_Message(const Lent_Message&) = delete;
    Lent_Message& operator=(const Lent_Message&) = delete;
    VYRMS_Message& Wrapper() { return wrapper_; }

private:
    VYRMSObject* owner_;
    VYRMS_Message wrapper_;
};

}  // namespace

VYRMS_MessageReceiver::VYRMS_MessageReceiver(VYRMSContext* context)
    : context_(context), nodes_(nullptr) {}

VYRMS_MessageReceiver::~VYRMS_MessageReceiver() {
    while (nodes_) UninstallNode(nodes_);
    context_ = nullptr;
}

VYRMS_MessageReceiver::HandlerNode* VYRMS_MessageReceiver::Register_Node(
    VYRMSType message_class, VYRMSType identifier, HandlerOO* object_handler,
    Handler* record_handler) {
    HandlerNode* node = new (std::nothrow)
        HandlerNode{nullptr, nullptr, message_class, identifier, object_handler, record_handler};
    int32_t result = node ? VYRMS_Install_Receiver(context_, &DispatchToNodes, message_class,
                                                   identifier, this)
                          : VYRMS_NO_MEMORY;
    if (result != VYRMS_SUCCESS) {
        delete node;
        delete object_handler;
        delete record_handler;
        throw static_cast<int>(result);
    }
    return node;
}

void VYRMS_MessageReceiver::InstallBack(VYRMSType message_class, VYRMSType identifier,
                                        HandlerOO* object_handler, Handler* record_handler) {
    HandlerNode* node = Register_Node(message_class, identifier, object_handler, record_handler);
    HandlerNode* last = nodes_;
    while (last && last->next) last = last->next;
    node->previous = last;
    if (last)
        last->next = node;
    else
        nodes_ = node;
}

void VYRMS_MessageReceiver::InstallFront(VYRMSType message_class, VYRMSType identifier,
                                         HandlerOO* object_handler, Handler* record_handler) {
    HandlerNode* node = Register_Node(message_class, identifier, object_handler, record_handler);
    node->next = nodes_;
    if (nodes_) nodes_->previous = node;
    nodes_ = node;
}

// Removes this receiver's own registration for the node's class and
// identifier. Matching the receiver too keeps another receiver of the same
// context registered (its registration would otherwise be the one removed,
// and this receiver's would stay behind, pointing at a destroyed object).
void VYRMS_MessageReceiver::Remove_Registration(const HandlerNode* node) {
    VYRMSAddress address;
    if (VYRMS_Get_Context_Address(context_, &address) != VYRMS_SUCCESS) return;
    for (VYRMSReceiveHandlerNode* registration = context_->handlers; registration;
         registration = registration->next) {
        if (registration->handler == &DispatchToNodes && registration->private_data == this &&
            registration->message_class == node->message_class &&
            registration->message_identifier == node->message_identifier) {
            VYRMS_Remove_Handler_Node(context_, registration);
            return;
        }
    }
}

void VYRMS_MessageReceiver::UninstallNode(HandlerNode* node) {
    if (!node) return;
    Remove_Registration(node);
    if (node->previous)
        node->previous->next = node->next;
    else
        nodes_ = node->next;
    if (node->next) node->next->previous = node->previous;
    delete node->object_handler;
    delete node->record_handler;
    delete node;
}

void VYRMS_MessageReceiver::Uninstall(VYRMSType message_class, VYRMSType identifier) {
    HandlerNode* node = nodes_;
    while (node) {
        HandlerNode* next = node->next;
        if (node->message_class == message_class &&
            (identifier == VYRMS_ANY_IDENTIFIER || node->message_identifier == identifier))
            UninstallNode(node);
        node = next;
    }
}

int32_t VYRMS_MessageReceiver::DispatchToNodes(VYRMSObject* message, VYRMSObject* reply,
                                               int32_t mode, void* receiver) {
    if (!receiver) return VYRMS_BAD_ARGUMENT;
    VYRMSType message_class, identifier;
    int32_t result = VYRMSMessage_GetClass(message, &message_class);
    if (result == VYRMS_SUCCESS) result = VYRMSMessage_GetIdentifier(message, &identifier);
    if (result != VYRMS_SUCCESS) return result;

    result = VYRMS_SUCCESS;
    for (HandlerNode* node = static_cast<VYRMS_MessageReceiver*>(receiver)->nodes_; node;
         node = node->next) {
        if (!Node_Matches(node->message_class, node->message_identifier, message_class,
                          identifier))
            continue;
        try {
            if (node->object_handler) {
                Lent_Message lent_message(message);
                Lent_Message lent_reply(reply);
                node->object_handler->Invoke(lent_message.Wrapper(), lent_reply.Wrapper(), mode);
            } else if (node->record_handler) {
                node->record_handler->Invoke(*message, reply, mode);
            } else {
                result = VYRMS_NO_FUNCTION;
            }
        } catch (const Engine_Abort&) {
            throw;
        } catch (int code) {
            result = code;
        } catch (...) {
            result = VYRMS_BAD_ARGUMENT;
        }
    }
    return result;
}
