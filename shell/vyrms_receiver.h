// The message receiver: lets a front-end class receive the messages of one
// context through member functions, several of them for the same message.
// Owns its handler nodes and the handler objects they hold.
#pragma once
#include "shell/vyrms_classes.h"

class VYRMS_MessageReceiver {
public:
    // Works on the records; reply may be null.
    class Handler {
    public:
        virtual ~Handler() {}
        virtual void Invoke(VYRMSObject& message, VYRMSObject* reply, int32_t mode) = 0;
    };

    // Works on wrappers; without a reply record the reply wrapper is empty.
    class HandlerOO {
    public:
        virtual ~HandlerOO() {}
        virtual void Invoke(VYRMS_Message& message, VYRMS_Message& reply, int32_t mode) = 0;
    };

    // Binds a member function of a class derived from the receiver; throws
    // -5 when the object or the function is unset.
    template <class Receiver>
    class MemberHandler : public Handler {
    public:
        typedef void (Receiver::*Method)(VYRMSObject& message, VYRMSObject* reply, int32_t mode);
        MemberHandler(Receiver* object, Method method) : object_(object), method_(method) {}
        void Invoke(VYRMSObject& message, VYRMSObject* reply, int32_t mode) override {
            if (!object_ || !method_) throw static_cast<int>(VYRMS_NO_FUNCTION);
            (object_->*method_)(message, reply, mode);
        }

    private:
        Receiver* object_;
        Method method_;
    };

    template <class Receiver>
    class MemberHandlerOO : public HandlerOO {
    public:
        typedef void (Receiver::*Method)(VYRMS_Message& message, VYRMS_Message& reply,
                                         int32_t mode);
        MemberHandlerOO(Receiver* object, Method method) : object_(object), method_(method) {}
        void Invoke(VYRMS_Message& message, VYRMS_Message& reply, int32_t mode) override {
            if (!object_ || !method_) throw static_cast<int>(VYRMS_NO_FUNCTION);
            (object_->*method_)(message, reply, mode);
        }

    private:
        Receiver* object_;
        Method method_;
    };

    explicit VYRMS_MessageReceiver(VYRMSContext* context);
    // Removes every node; the context should still be open (a closed one is
    // left alone).
    virtual ~VYRMS_MessageReceiver();
    VYRMS_MessageReceiver(const VYRMS_MessageReceiver&) = delete;
    VYRMS_MessageReceiver& operator=(const VYRMS_MessageReceiver&) = delete;

    // Registers DispatchToNodes with the context for the class and identifier
    // and adds a node at the back (called after the older nodes) or the front
    // (before them). The receiver takes both handlers over, also when the
    // registration fails, which throws its code (-1, -21 or -2).
    void InstallBack(VYRMSType message_class, VYRMSType identifier, HandlerOO* object_handler,
                     Handler* record_handler);
    void InstallFront(VYRMSType message_class, VYRMSType identifier, HandlerOO* object_handler,
                      Handler* record_handler);
    // Removes the nodes of the class with that identifier; the four-asterisk
    // identifier removes every node of the class.
    void Uninstall(VYRMSType message_class, VYRMSType identifier);

    // The receive handler registered with the context (private data: the
    // receiver). Calls every matching node in list order; a handler's int
    // exception becomes the result, any other exception -1, and the walk goes
    // on. Engine_Abort passes through. Handlers must not remove nodes of the
    // receiver that is calling them.
    static int32_t DispatchToNodes(VYRMSObject* message, VYRMSObject* reply, int32_t mode,
                                   void* receiver);

protected:
    struct HandlerNode {
        HandlerNode* previous;
        HandlerNode* next;
        VYRMSType message_class;
        VYRMSType message_identifier;
        HandlerOO* object_handler;
        Handler* record_handler;
    };

    void UninstallNode(HandlerNode* node);

private:
    HandlerNode* Register_Node(VYRMSType message_class, VYRMSType identifier,
                               HandlerOO* object_handler, Handler* record_handler);
    void Remove_Registration(const HandlerNode* node);

    VYRMSContext* context_;
    HandlerNode* nodes_;
};
