// The message receiver: several member handlers per message in list order,
// exceptions turned into results, records lent to wrappers and taken back,
// and registrations that follow the nodes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/vyrlux.h"
#include "shell/vyrms_receiver.h"
#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

const VYRMSType OUTP = VYRMS_Code("Outp");
const VYRMSType ANSWER = VYRMS_Code("Answ");

// Each handler leaves a word in the calls list, so a test can check which handlers ran and in what
// order. The handlers come in two forms: one gets the raw records and may be given a null reply,
// the other gets both records as wrappers by reference.
class Test_Receiver : public VYRMS_MessageReceiver {
public:
    explicit Test_Receiver(VYRMSContext* context) : VYRMS_MessageReceiver(context) {}

    typedef void (Test_Receiver::*Record_Method)(VYRMSObject&, VYRMSObject*, int32_t);
    typedef void (Test_Receiver::*Wrapper_Method)(VYRMS_Message&, VYRMS_Message&, int32_t);
    // The overload is picked by the type of the member pointer. A record handler goes into the
    // fourth argument of InstallBack or InstallFront and a wrapper handler into the third, with
    // null in the other place. The tests pass the new object straight on and do not delete it
    // themselves.
    Handler* On(Record_Method method) { return new MemberHandler<Test_Receiver>(this, method); }
    HandlerOO* On(Wrapper_Method method) {
        return new MemberHandlerOO<Test_Receiver>(this, method);
    }

    void Started(VYRMSObject&, VYRMSObject*, int32_t) { calls.push_back("started"); }
    void Any(VYRMSObject&, VYRMSObject*, int32_t) { calls.push_back("any"); }
    // The word is stored before the throw, so the list proves the handler ran. The thrown integer
    // is what the dispatch must return.
    void Throws_Seven(VYRMSObject&, VYRMSObject*, int32_t) {
        calls.push_back("seven");
        throw 7;
    }
    // An exception that is not an integer carries no result code; the dispatch is expected to turn
    // it into -1.
    void Throws_Other(VYRMSObject&, VYRMSObject*, int32_t) {
        calls.push_back("other");
        throw std::runtime_error("not a code");
    }
    // This one stores no word: the abort test can then demand an empty list, in which a single
    // entry would mean that the next handler still ran.
    void Aborts(VYRMSObject&, VYRMSObject*, int32_t) { throw Engine_Abort("Render Error: stop"); }
    // Reads from one wrapper and writes to both, so that a caller can tell afterwards whether the
    // changes reached its own records. The number in the stored word comes from "Ques": a message
    // holding 3 leaves "answers 3".
    void Answers(VYRMS_Message& message, VYRMS_Message& reply, int32_t) {
        calls.push_back("answers " + std::to_string(message.GetInt(VYRMS_Code("Ques"))));
        reply.SetInt(ANSWER, 42);
        message.SetInt(VYRMS_Code("Seen"), 1);
    }
    // Throws only after both records were changed, which shows whether the changes survive a
    // handler that fails.
    void Answers_Then_Throws(VYRMS_Message& message, VYRMS_Message& reply, int32_t mode) {
        Answers(message, reply, mode);
        throw 9;
    }

    std::vector<std::string> calls;
};

// Walks the context's linked list of registrations, so it counts the nodes of every receiver on
// that context; an empty list gives 0.
int32_t Registrations(VYRMSContext* context) {
    int32_t count = 0;
    for (VYRMSReceiveHandlerNode* node = context->handlers; node; node = node->next) count++;
    return count;
}

using VyrmsReceiver = ContextTest;

}  // namespace

TEST_F(VyrmsReceiver, NodesAreCalledInListOrderFrontBeforeBack) {
    // As a local of the test body the receiver is destroyed before the fixture's TearDown closes
    // the context, so its registrations are taken out while the context is still open. Keep that
    // order in new tests.
    Test_Receiver receiver(Output_Context);
    // The catch-all handler is installed first but at the back, the specific one second but at the
    // front. The expected order "started", "any" is therefore the list order and not the reverse
    // of some fixed rule about specific identifiers.
    receiver.InstallBack(OUTP, VYRMS_ANY_IDENTIFIER, nullptr, receiver.On(&Test_Receiver::Any));
    receiver.InstallFront(OUTP, VYRMS_Code("RRun"), nullptr, receiver.On(&Test_Receiver::Started));
    EXPECT_EQ(Registrations(Output_Context), 2);

    Owned started, warning;
    Make_Message(started.get(), "Outp", "RRun", output_address);
    Make_Message(warning.get(), "Outp", "Warn", output_address);
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, started.get(), nullptr, 1), 0);
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"started", "any"}));
    receiver.calls.clear();
    // "Warn" differs from "RRun", so only the node for any identifier matches and "started" must
    // not appear.
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, warning.get(), nullptr, 1), 0);
    EXPECT_EQ(receiver.calls, std::vector<std::string>{"any"});
}

TEST_F(VyrmsReceiver, AThrowingHandlerDoesNotStopTheOthers) {
    Test_Receiver receiver(Output_Context);
    // In both pairs the throwing handler stands before one that returns normally. The later
    // success must not overwrite the earlier failure: for "Warn" both words are stored and the
    // result is still 7.
    receiver.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, receiver.On(&Test_Receiver::Throws_Seven));
    receiver.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, receiver.On(&Test_Receiver::Any));
    receiver.InstallBack(OUTP, VYRMS_Code("Dbug"), nullptr, receiver.On(&Test_Receiver::Throws_Other));
    receiver.InstallBack(OUTP, VYRMS_Code("Dbug"), nullptr, receiver.On(&Test_Receiver::Any));
    // Two ways to have a node with nothing to call: a handler bound to a null object, and no
    // handler at all. Both give -5 and leave the calls list empty.
    receiver.InstallBack(OUTP, VYRMS_Code("Unst"), nullptr,
                         new Test_Receiver::MemberHandler<Test_Receiver>(nullptr, &Test_Receiver::Any));
    receiver.InstallBack(OUTP, VYRMS_Code("None"), nullptr, nullptr);

    struct Case {
        const char* identifier;
        int32_t result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Warn", 7, {"seven", "any"}},
        {"Dbug", -1, {"other", "any"}},
        {"Unst", -5, {}},
        {"None", -5, {}},
    };
    for (const Case& c : cases) {
        receiver.calls.clear();
        Owned message, reply;
        // Make_Message takes its codes only as literals of four characters, so the message is
        // first built as "Warn" and then gets the identifier of the case, known only at run time.
        Make_Message(message.get(), "Outp", "Warn", output_address);
        VYRMSMessage_SetIdentifier(message.get(), Code_Of(c.identifier));
        EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, message.get(), reply.get(), 1), c.result)
            << c.identifier;
        EXPECT_EQ(receiver.calls, c.calls) << c.identifier;
        // The result must also be stored in the reply under VYRMS_KEY_MERR, for the failures
        // without a call as well as for the thrown ones.
        int32_t stored = 0;
        EXPECT_EQ(VYRMSObject_GetInt(reply.get(), VYRMS_KEY_MERR, &stored), 0);
        EXPECT_EQ(stored, c.result) << c.identifier;
    }
}

TEST_F(VyrmsReceiver, AnEngineAbortPassesThroughAndLeavesNothingBehind) {
    Test_Receiver receiver(Render_Context);
    // The aborting handler must be first in the list, since the test is about what happens to the
    // one behind it.
    receiver.InstallBack(VYRMS_Code("Ctrl"), VYRMS_Code("RSto"), nullptr,
                         receiver.On(&Test_Receiver::Aborts));
    receiver.InstallBack(VYRMS_Code("Ctrl"), VYRMS_Code("RSto"), nullptr,
                         receiver.On(&Test_Receiver::Any));
    VYRMSObject message;
    Make_Message(&message, "Ctrl", "RSto", render_address);
    // The message goes through the queue here, unlike the direct dispatches elsewhere, because the
    // test also looks at what the queue holds after the abort. The record is a plain one that the
    // test does not delete after sending.
    VYRMS_Send_Message(nullptr, &message, nullptr, 1);
    try {
        VYRMS_Process_Messages(Render_Context);
        ADD_FAILURE() << "the abort was swallowed";
    } catch (const Engine_Abort& abort) {
        EXPECT_STREQ(abort.Fatal_Text(), "Render Error: stop");
    }
    EXPECT_TRUE(receiver.calls.empty());
    // A result of 0 means the aborted message has left the queue and is not delivered a second
    // time.
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
}

TEST_F(VyrmsReceiver, WrapperHandlersWorkOnTheCallersRecords) {
    Test_Receiver receiver(Output_Context);
    receiver.InstallBack(OUTP, VYRMS_Code("Ask "), receiver.On(&Test_Receiver::Answers), nullptr);
    receiver.InstallBack(OUTP, VYRMS_Code("Fail"),
                         receiver.On(&Test_Receiver::Answers_Then_Throws), nullptr);

    for (const char* identifier : {"Ask ", "Fail"}) {
        Owned message, reply;
        Make_Message(message.get(), "Outp", "Ask ", output_address);
        VYRMSMessage_SetIdentifier(message.get(), Code_Of(identifier));
        VYRMSObject_SetInt(message.get(), VYRMS_Code("Ques"), 6);
        // The reply needs to be a real object before the dispatch, as the handler's answer is
        // looked up in this same record afterwards.
        ASSERT_EQ(VYRMSObject_New(reply.get(), VYRMS_Code("Repl")), 0);
        // Both identifiers run the same writes, and only the result differs: 0 for "Ask ", 9 for
        // "Fail". All later checks hold for both, so a throw must not cost the caller its records.
        int32_t expected = std::string(identifier) == "Fail" ? 9 : 0;
        EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, message.get(), reply.get(), 1), expected);
        int32_t value = 0;
        EXPECT_EQ(VYRMSObject_GetInt(reply.get(), ANSWER, &value), 0) << identifier;
        EXPECT_EQ(value, 42) << identifier;
        EXPECT_EQ(VYRMSObject_GetInt(message.get(), VYRMS_Code("Seen"), &value), 0) << identifier;
        // The original key must still be there beside the new "Seen". Reading it also replaces the
        // 1 that the line before left in the variable.
        EXPECT_EQ(VYRMSObject_GetInt(message.get(), VYRMS_Code("Ques"), &value), 0) << identifier;
        EXPECT_EQ(value, 6);
    }

    // Without a reply record the handler gets an empty wrapper, freed afterwards.
    Owned message;
    Make_Message(message.get(), "Outp", "Ask ", output_address);
    VYRMSObject_SetInt(message.get(), VYRMS_Code("Ques"), 3);
    // The node dispatcher is called directly, with the receiver as its last argument, so no
    // context takes part. A missing reply is allowed, while a missing receiver or message gives
    // -1.
    EXPECT_EQ(VYRMS_MessageReceiver::DispatchToNodes(message.get(), nullptr, 1, &receiver), 0);
    EXPECT_EQ(receiver.calls.back(), "answers 3");
    EXPECT_EQ(VYRMS_MessageReceiver::DispatchToNodes(message.get(), nullptr, 1, nullptr), -1);
    EXPECT_EQ(VYRMS_MessageReceiver::DispatchToNodes(nullptr, nullptr, 1, &receiver), -1);
}

TEST_F(VyrmsReceiver, UninstallingRemovesNodesAndTheirRegistrations) {
    auto receiver = std::make_unique<Test_Receiver>(Output_Context);
    receiver->Uninstall(OUTP, VYRMS_ANY_IDENTIFIER);  // nothing installed yet
    // "Warn" is installed twice on purpose. Three nodes here and one of class "Misc" make 4
    // registrations.
    for (const char* identifier : {"Warn", "Dbug", "Warn"})
        receiver->InstallBack(OUTP, Code_Of(identifier), nullptr, receiver->On(&Test_Receiver::Any));
    receiver->InstallBack(VYRMS_Code("Misc"), VYRMS_Code("InIn"), nullptr,
                          receiver->On(&Test_Receiver::Any));
    EXPECT_EQ(Registrations(Output_Context), 4);

    // One call removes both "Warn" nodes, 4 to 2. The next one matches any identifier but only
    // within "Outp", so it takes "Dbug" and leaves the "Misc" node, 2 to 1.
    receiver->Uninstall(OUTP, VYRMS_Code("Warn"));
    EXPECT_EQ(Registrations(Output_Context), 2);
    receiver->Uninstall(OUTP, VYRMS_ANY_IDENTIFIER);
    EXPECT_EQ(Registrations(Output_Context), 1);

    Owned message;
    Make_Message(message.get(), "Outp", "Dbug", output_address);
    // With no matching registration left in the context the dispatch gives -4, unlike the -5 of a
    // node that matches but has nothing to call.
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, message.get(), nullptr, 1), -4);
    Owned banner;
    Make_Message(banner.get(), "Misc", "InIn", output_address);
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, banner.get(), nullptr, 1), 0);
    // Destroying the receiver must take its last node out of the context; the same banner that was
    // just handled then finds no one.
    receiver.reset();
    EXPECT_EQ(Registrations(Output_Context), 0);
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, banner.get(), nullptr, 1), -4);
}

// Two receivers of one context registered for the same message: destroying
// one must remove its own registration, not the other's.
TEST_F(VyrmsReceiver, DestroyingOneReceiverKeepsAnotherRegistered) {
    auto first = std::make_unique<Test_Receiver>(Output_Context);
    Test_Receiver second(Output_Context);
    // The two receivers use different handlers, so the stored word tells whose registration
    // survived. The first is held by pointer to let it die while the second is still in use.
    first->InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, first->On(&Test_Receiver::Any));
    second.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, second.On(&Test_Receiver::Started));
    first.reset();
    Owned message;
    Make_Message(message.get(), "Outp", "Warn", output_address);
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, message.get(), nullptr, 1), 0);
    EXPECT_EQ(second.calls, std::vector<std::string>{"started"});
}

TEST_F(VyrmsReceiver, AFailedRegistrationThrowsAndKeepsTheNodeList) {
    Test_Receiver receiver(Output_Context);
    receiver.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, receiver.On(&Test_Receiver::Any));
    testing::internal::CaptureStderr();
    // Makes the registration inside the next InstallBack run out of memory, which must surface as
    // the thrown code -2. The countdown is global and goes back to 0 right after, or later
    // allocations could be hit.
    VYRMS_Fail_Allocation_Countdown = 1;
    try {
        receiver.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, receiver.On(&Test_Receiver::Started));
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, -2);
    }
    VYRMS_Fail_Allocation_Countdown = 0;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("VYRMS_AddReceiveHandlerNode failed"),
              std::string::npos);

    VYRMSContext* context = nullptr;
    VYRMS_Open_Context(&context);
    // The receiver is made while the context is open and used after it was closed. Installing must
    // then throw -21.
    Test_Receiver late(context);
    VYRMS_Close_Context(context);
    try {
        late.InstallFront(OUTP, VYRMS_Code("Warn"), nullptr, late.On(&Test_Receiver::Any));
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, -21);
    }
    // Construction with a null context is accepted; the error, -1, comes only when something is
    // installed.
    Test_Receiver unbound(nullptr);
    try {
        unbound.InstallBack(OUTP, VYRMS_Code("Warn"), nullptr, unbound.On(&Test_Receiver::Any));
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, -1);
    }

    Owned message;
    Make_Message(message.get(), "Outp", "Warn", output_address);
    // Exactly one "any" shows both halves of the rule: the node from before the failures still
    // works, and the failed one left no "started" behind.
    EXPECT_EQ(VYRMS_Dispatch_Message(Output_Context, message.get(), nullptr, 1), 0);
    EXPECT_EQ(receiver.calls, std::vector<std::string>{"any"});
}
