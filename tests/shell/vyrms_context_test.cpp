// Message contexts: addresses, queues in first-in first-out order, receive
// handlers and dispatch, sending with its refusals, replies, malformed
// buffers and exceptions passing through the processing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shell/vyrlux.h"
#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

// Key of a running number that lets the tests tell messages of the same identifier apart.
const VYRMSType ORDER = VYRMS_Code("Ordr");

// Unpacks a code from its highest byte down: for "RAll" the shifts 24, 16, 8 and 0 give R, A, l
// and l.
std::string Text_Of(VYRMSType code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

// Records the messages a handler receives as "<identifier><order>".
struct Recorder {
    std::vector<std::string> seen;
    // Returned by the handler, so a test can choose success (0) or a failure such as 7.
    int32_t result = 0;
    // Optional step run inside the handler; left empty, the handler just records.
    std::function<void(VYRMSObject* message, VYRMSObject* reply)> action;
};

// Shared by the tests as a plain function: the data pointer names the Recorder given at
// installation, which must therefore live as long as messages can reach the handler.
int32_t Recording_Handler(VYRMSObject* message, VYRMSObject* reply, int32_t, void* data) {
    Recorder* recorder = static_cast<Recorder*>(data);
    VYRMSType identifier = 0;
    // Stays 0 when the message has no ORDER key, which is why some tests expect entries such as
    // "Warn0".
    int32_t order = 0;
    VYRMSMessage_GetIdentifier(message, &identifier);
    VYRMSObject_GetInt(message, ORDER, &order);
    // Recorded before the action runs, so a message whose action throws still appears in seen.
    recorder->seen.push_back(Text_Of(identifier) + std::to_string(order));
    if (recorder->action) recorder->action(message, reply);
    return recorder->result;
}

using VyrmsContext = ContextTest;

}  // namespace

// The message of the format's example and its buffer, byte by byte.
TEST_F(VyrmsContext, MessageOfFiveHeaderKeysMakesA116ByteBuffer) {
    VYRMSObject message;
    // The message has five header keys and nothing else, which fixes its size at 88 bytes.
    Make_Message(&message, "Ctrl", "RAll", render_address);
    int32_t length = 0;
    ASSERT_EQ(VYRMSObject_StreamSize(&message, &length), 0);
    EXPECT_EQ(length, 88);
    ASSERT_EQ(VYRMS_Send_Message(Output_Context, &message, nullptr, 1), 0);
    EXPECT_EQ(message.type, VYRMS_TYPE_OBJE);  // consumed: no keys left
    EXPECT_EQ(message.size, 0);

    int32_t received = 0;
    // Takes the buffer straight from the queue, past dispatch, to look at its bytes. The receiver
    // of a buffer owns it and has to free it, as done at the end.
    unsigned char* buffer = VYRMS_Queue_Receive(Render_Context->queue, &received);
    ASSERT_NE(buffer, nullptr);
    // 28 bytes come before the message: magic 8, then version, total length, mode, object count
    // and message length with 4 each. 28 + 88 = 116, or 0x74, the value in the length field.
    ASSERT_EQ(received, 116);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "VYRLUXMS");
    EXPECT_EQ(Hex(buffer + 8, 4), "00 00 03 51");
    EXPECT_EQ(Hex(buffer + 12, 4), "00 00 00 74");
    EXPECT_EQ(Hex(buffer + 16, 4), "00 00 00 01");  // mode
    EXPECT_EQ(Hex(buffer + 20, 4), "00 00 00 01");  // one object
    EXPECT_EQ(Hex(buffer + 24, 4), "00 00 00 58");  // 88
    // The message record starts at offset 28 with its type code.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 28, 4), "OBJE");
    VYRMS_Free(buffer);
}

TEST_F(VyrmsContext, EachProcessingCallHandlesOneBufferInTheOrderSent) {
    Recorder recorder;
    // The wildcard identifier lets one receiver take each identifier of the class.
    ASSERT_EQ(VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                                     VYRMS_ANY_IDENTIFIER, &recorder),
              0);
    for (int32_t order = 1; order <= 3; order++) {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", render_address);
        VYRMSObject_SetInt(&message, ORDER, order);
        // A mode 1 send works without a sending context, as it waits for nothing.
        ASSERT_EQ(VYRMS_Send_Message(nullptr, &message, nullptr, 1), 0);
        // Sending takes the keys but leaves an object record behind, which is deleted here.
        VYRMSObject_Delete(&message);
    }
    EXPECT_TRUE(recorder.seen.empty());  // nothing arrives before processing
    // Each context has its own queue: processing the output context finds nothing, and the three
    // messages for the render context stay where they are.
    EXPECT_EQ(VYRMS_Process_Messages(Output_Context), 0);
    for (int call = 1; call <= 3; call++) {
        // 1 means that one buffer was taken from the queue, 0 below that the queue was empty.
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
        EXPECT_EQ(recorder.seen.size(), static_cast<size_t>(call));
    }
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"RAll1", "RAll2", "RAll3"}));
}

TEST_F(VyrmsContext, TheHandlerInstalledLastWinsAndRemovalIsExact) {
    Recorder any, warnings;
    // The general receiver goes in first and the specific one second, so "Warn" matches both and
    // has to reach the newer one.
    ASSERT_EQ(VYRMS_Install_Receiver(Output_Context, Recording_Handler, VYRMS_Code("Outp"),
                                     VYRMS_ANY_IDENTIFIER, &any),
              0);
    ASSERT_EQ(VYRMS_Install_Receiver(Output_Context, Recording_Handler, VYRMS_Code("Outp"),
                                     VYRMS_Code("Warn"), &warnings),
              0);
    // The parameter is a reference to an array of five characters, so the compiler accepts just
    // literals of four letters plus the closing zero. The message is dispatched directly, without
    // passing through a queue.
    auto dispatch = [&](const char(&identifier)[5]) {
        Owned message;
        Make_Message(message.get(), "Outp", identifier, output_address);
        return VYRMS_Dispatch_Message(Output_Context, message.get(), nullptr, 1);
    };
    EXPECT_EQ(dispatch("Warn"), 0);
    EXPECT_EQ(dispatch("Prog"), 0);
    EXPECT_EQ(warnings.seen, std::vector<std::string>{"Warn0"});
    EXPECT_EQ(any.seen, std::vector<std::string>{"Prog0"});

    // Removing a pair that was not installed returns 0 and changes nothing: the wildcard receiver
    // does not count as a match for "Dbug", and "Prog" still arrives.
    EXPECT_EQ(VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Dbug")), 0);
    EXPECT_EQ(dispatch("Prog"), 0);
    EXPECT_EQ(VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_ANY_IDENTIFIER), 0);
    // With the wildcard receiver gone "Prog" has no handler and gives -4, while the receiver for
    // "Warn" stays in place.
    EXPECT_EQ(dispatch("Prog"), -4);
    EXPECT_EQ(dispatch("Warn"), 0);
    EXPECT_EQ(VYRMS_Install_Receiver(Output_Context, nullptr, 1, 2, nullptr), -1);
}

TEST_F(VyrmsContext, DispatchAnswersForMissingHandlersAndStoresTheResult) {
    Owned message;
    Make_Message(message.get(), "Ctrl", "RSto", render_address);
    // -4 says that no receiver matches. Dispatch leaves the message with the caller, so the same
    // one is used again below.
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, message.get(), nullptr, 1), -4);

    Recorder recorder;
    recorder.result = 7;
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_Code("RAll"), &recorder);
    // An equal class is not enough: the receiver is for "RAll" and the message is "RSto".
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, message.get(), nullptr, 1), -4);

    // Adds a node directly, with class and identifier but no function. It matches, yet there is
    // nothing to call, and the answer is -5 instead of -4.
    VYRMSReceiveHandlerNode* bare = VYRMS_AddReceiveHandlerNode(Render_Context);
    bare->message_class = VYRMS_Code("Ctrl");
    bare->message_identifier = VYRMS_Code("RSto");
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, message.get(), nullptr, 1), -5);

    Owned all, reply;
    Make_Message(all.get(), "Ctrl", "RAll", render_address);
    // The handler's 7 comes back twice: as the return value and, because a reply was given, under
    // the error key of the reply.
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, all.get(), reply.get(), 1), 7);
    int32_t stored = 0;
    EXPECT_EQ(VYRMSObject_GetInt(reply.get(), VYRMS_KEY_MERR, &stored), 0);
    EXPECT_EQ(stored, 7);

    // Class and identifier select the receiver, so a message that lost its class is refused with
    // -1 before any lookup result could count.
    EXPECT_EQ(VYRMSObject_Remove(all.get(), VYRMS_KEY_MCLA), 0);
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, all.get(), nullptr, 1), -1);
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, nullptr, nullptr, 1), -1);
    all.record.type = VYRMS_TYPE_LOCK;
    EXPECT_EQ(VYRMS_Dispatch_Message(Render_Context, all.get(), nullptr, 1), 2);
    // The type is put back before the record's owner is destroyed.
    all.record.type = VYRMS_TYPE_OBJE;
}

TEST_F(VyrmsContext, SendRefusesBadModesAndUnknownAddressesButAlwaysConsumes) {
    VYRMSContext* closed = nullptr;
    // Opens and closes a context just to get an address that was once valid and now belongs to
    // nobody.
    ASSERT_EQ(VYRMS_Open_Context(&closed), 0);
    VYRMSAddress closed_address = 0;
    VYRMS_Get_Context_Address(closed, &closed_address);
    VYRMS_Close_Context(closed);

    struct Case {
        const char* name;
        VYRMSContext* context;
        bool with_reply;
        int32_t mode;
        VYRMSAddress destination;
        // Tells a missing destination key, which gives -1, from a present key holding the null
        // address, which gives 3.
        bool destination_set;
        int32_t expected;
    };
    VYRMSContext* self = Output_Context;
    // -1 marks a call whose parts do not fit together: modes 1 and 3 refuse a reply, mode 2 needs
    // both a reply and a context, mode 3 needs a context. 3 marks a proper call to an address that
    // no open context has. Mode 5 shows that a reply can also be sent along without a context.
    const Case cases[] = {
        {"mode 0", self, false, 0, render_address, true, -1},
        {"mode 1 with reply", self, true, 1, render_address, true, -1},
        {"mode 3 with reply", self, true, 3, render_address, true, -1},
        {"mode 3 without context", nullptr, false, 3, render_address, true, -1},
        {"mode 2 without context", nullptr, true, 2, render_address, true, -1},
        {"mode 2 without reply", self, false, 2, render_address, true, -1},
        {"no destination", self, false, 1, 0, false, -1},
        {"null address", self, false, 1, VYRMS_NULL_ADDRESS, true, 3},
        {"unknown address", self, false, 1, 0x7777, true, 3},
        {"closed context", self, false, 1, closed_address, true, 3},
        {"mode 3", self, false, 3, render_address, true, 0},
        {"mode 5 with reply", nullptr, true, 5, render_address, true, 0},
    };
    for (const Case& c : cases) {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", c.destination);
        // Make_Message sets the destination key in each message, so the case without one has to
        // remove it again.
        if (!c.destination_set) VYRMSObject_Remove(&message, VYRMS_KEY_MDST);
        Owned reply;
        if (c.with_reply) Make_Message(reply.get(), "Ctrl", "Back", output_address);
        EXPECT_EQ(VYRMS_Send_Message(c.context, &message, c.with_reply ? reply.get() : nullptr,
                                     c.mode),
                  c.expected)
            << c.name;
        EXPECT_EQ(message.type, VYRMS_TYPE_OBJE) << c.name;
        EXPECT_EQ(message.size, 0) << c.name << ": the message is always consumed";
        VYRMSObject_Delete(&message);
    }
    // Takes out the buffers that the accepted cases left in the render queue.
    while (VYRMS_Process_Messages(Render_Context) == 1) {
    }

    Owned locked;
    Make_Message(locked.get(), "Ctrl", "RAll", render_address);
    locked.record.type = VYRMS_TYPE_LOCK;
    // A locked message is the exception to consuming: the send stops with 2 and its five keys
    // stay.
    EXPECT_EQ(VYRMS_Send_Message(Output_Context, locked.get(), nullptr, 1), 2);
    EXPECT_EQ(locked.record.size, 5);  // untouched
    locked.record.type = VYRMS_TYPE_OBJE;
    EXPECT_EQ(VYRMS_Send_Message(Output_Context, nullptr, nullptr, 1), -1);
}

// The reply travels with the message, is filled by the receiver's handler
// and comes back to the sender's context as an ordinary message. The sender
// waits a number of its own processing calls given by TOUT.
TEST_F(VyrmsContext, ARepliedMessageComesBackAndTheWaitCountsDown) {
    // This receiver runs in the render context and answers by writing into the reply it is handed.
    // The reply already carries the header keys its sender gave it.
    Recorder ask;
    ask.action = [](VYRMSObject*, VYRMSObject* reply) {
        EXPECT_EQ(VYRMSObject_Exist(reply, VYRMS_KEY_MCLA), 0);
        VYRMSObject_SetInt(reply, VYRMS_Code("Answ"), 42);
    };
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_Code("Ask "), &ask);
    Recorder ticks, replies;
    // error starts at -1, so the 0 expected later must have come from the reply itself.
    int32_t answer = 0, error = -1;
    VYRMSAddress reply_source = 0, reply_destination = 0;
    replies.action = [&](VYRMSObject* message, VYRMSObject*) {
        VYRMSObject_GetInt(message, VYRMS_Code("Answ"), &answer);
        VYRMSObject_GetInt(message, VYRMS_KEY_MERR, &error);
        VYRMSMessage_GetSource(message, &reply_source);
        VYRMSMessage_GetDestination(message, &reply_destination);
    };
    VYRMS_Install_Receiver(Output_Context, Recording_Handler, VYRMS_Code("Outp"),
                           VYRMS_Code("Tick"), &ticks);
    VYRMS_Install_Receiver(Output_Context, Recording_Handler, VYRMS_Code("Outp"),
                           VYRMS_Code("Repl"), &replies);

    // Ticks are addressed to the sender's own context. One processing call handles one buffer, so
    // the number of ticks seen counts the calls made during a wait.
    auto queue_ticks = [&](int count) {
        for (int i = 0; i < count; i++) {
            VYRMSObject tick;
            Make_Message(&tick, "Outp", "Tick", output_address);
            VYRMS_Send_Message(nullptr, &tick, nullptr, 1);
        }
    };
    auto ask_with_reply = [&](int32_t timeout) {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "Ask ", render_address);
        VYRMSMessage_SetSource(&message, output_address);
        // A negative timeout leaves the key out and so selects the default wait.
        if (timeout >= 0) VYRMSObject_SetInt(&message, VYRMS_KEY_TOUT, timeout);
        Owned reply;
        // The reply is made with a null destination, yet it arrives at the output context with
        // both addresses filled in: they are set on its way through the receiver.
        Make_Message(reply.get(), "Outp", "Repl", VYRMS_NULL_ADDRESS);
        // With mode 2 the send processes the sender's own queue while it waits. The test runs the
        // render context itself and does so later, so the wait runs out here; the send still
        // returns 0, and the reply comes afterwards.
        EXPECT_EQ(VYRMS_Send_Message(Output_Context, &message, reply.get(), 2), 0);
    };

    // More ticks than the wait can use up: 8 queued, 5 handled during the wait, 3 left over.
    queue_ticks(8);
    ask_with_reply(5);
    EXPECT_EQ(ticks.seen.size(), 5u) << "five processing calls while waiting";
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(ask.seen, std::vector<std::string>{"Ask 0"});
    // The reply is queued behind the 3 remaining ticks, so the queue is drained before the totals
    // are checked.
    while (VYRMS_Process_Messages(Output_Context) == 1) {
    }
    EXPECT_EQ(ticks.seen.size(), 8u);
    ASSERT_EQ(replies.seen.size(), 1u);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(reply_destination, output_address);
    // For the reply the roles are swapped: it comes from the render context and goes to the one
    // that asked.
    EXPECT_EQ(reply_source, render_address);

    // Without TOUT the wait lasts 30 calls; a failing handler sends nothing back.
    queue_ticks(40);
    ask.result = 7;
    ask_with_reply(-1);
    // 8 ticks from the first round plus 30 from this wait make 38. Of the 40 queued 10 remain,
    // which brings the total to 48 below.
    EXPECT_EQ(ticks.seen.size(), 38u);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    while (VYRMS_Process_Messages(Output_Context) == 1) {
    }
    EXPECT_EQ(ticks.seen.size(), 48u);
    // Still the one reply of the first round, since the handler returned 7 this time.
    EXPECT_EQ(replies.seen.size(), 1u);
}

namespace {

// A valid buffer as the sender builds it, taken from the render queue.
Bytes Sent_Buffer(VYRMSAddress destination, int32_t order) {
    // The destination must be the render context's address, because the buffer is fetched from
    // that queue. Fetching it also keeps it from being dispatched later.
    VYRMSObject message;
    Make_Message(&message, "Ctrl", "RAll", destination);
    VYRMSObject_SetInt(&message, ORDER, order);
    EXPECT_EQ(VYRMS_Send_Message(nullptr, &message, nullptr, 1), 0);
    int32_t length = 0;
    unsigned char* buffer = VYRMS_Queue_Receive(Render_Context->queue, &length);
    Bytes bytes(buffer, buffer + length);
    VYRMS_Free(buffer);
    return bytes;
}

// Puts bytes into the render queue without the checks of a send. The queue takes over the pointer,
// so it gets a heap copy of its own; the extra byte keeps the allocation above zero for an empty
// input.
void Queue_Bytes(const Bytes& bytes) {
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    ASSERT_EQ(VYRMS_Queue_Send(Render_Context->queue, copy, static_cast<int32_t>(bytes.size())), 0);
}

// Writes a number with its highest byte first, as the buffers hold it: 0x350 becomes 00 00 03 50.
void Put_Int32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

}  // namespace

TEST_F(VyrmsContext, MalformedBuffersAreConsumedWithoutDispatch) {
    Recorder recorder;
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_ANY_IDENTIFIER, &recorder);
    const Bytes valid = Sent_Buffer(render_address, 1);
    const uint32_t total = static_cast<uint32_t>(valid.size());
    // What follows the 28 bytes of fixed fields is the message, so this equals the number stored
    // at offset 24.
    const uint32_t message_length = total - 28;

    // Each case changes a fresh copy of the valid buffer, so one fault at a time is tested.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The offsets follow the buffer layout: 0 magic, 8 version, 12 total length, 20 object count,
    // 24 message length, 28 the message's type and 32 its key count.
    const Case cases[] = {
        {"bad magic", [](Bytes& b) { b[0] = 'X'; }},
        {"other version", [](Bytes& b) { Put_Int32(b, 8, 0x350); }},
        {"length field too long", [&](Bytes& b) { Put_Int32(b, 12, total + 1); }},
        {"length field too short", [&](Bytes& b) { Put_Int32(b, 12, total - 1); }},
        {"three objects", [](Bytes& b) { Put_Int32(b, 20, 3); }},
        {"two objects, no reply", [](Bytes& b) { Put_Int32(b, 20, 2); }},
        {"message length too long", [&](Bytes& b) { Put_Int32(b, 24, message_length + 4); }},
        {"message length too short", [&](Bytes& b) { Put_Int32(b, 24, message_length - 4); }},
        {"negative message length", [](Bytes& b) { Put_Int32(b, 24, 0xFFFFFFFF); }},
        {"trailing bytes",
         [&](Bytes& b) {
             // The total length is raised along with the added bytes. It agrees with the buffer
             // again, and the fault lies in the 4 bytes that no object accounts for.
             b.insert(b.end(), {1, 2, 3, 4});
             Put_Int32(b, 12, total + 4);
         }},
        {"message is no object", [](Bytes& b) { std::memcpy(&b[28], "LIST", 4); }},
        {"key count beyond the bytes", [](Bytes& b) { Put_Int32(b, 32, 0x7FFFFFFF); }},
        {"cut inside the message",
         [&](Bytes& b) {
             // Here too the total length is corrected, so the buffer ends 6 bytes before the
             // stored message length says it should.
             b.resize(total - 6);
             Put_Int32(b, 12, total - 6);
         }},
    };
    for (const Case& c : cases) {
        Bytes damaged = valid;
        c.damage(damaged);
        Queue_Bytes(damaged);
        // A malformed buffer counts as processed: the call returns 1 and the buffer is gone, but
        // no handler ran.
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1) << c.name;
        EXPECT_TRUE(recorder.seen.empty()) << c.name;
    }
    // 16 bytes end right after the total length, before mode and object count. Such a buffer is
    // dropped with 0, the same answer as for an empty queue.
    Queue_Bytes(Bytes(valid.begin(), valid.begin() + 16));
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);  // too short to be a buffer

    // The intact buffer goes last to show that the refused ones blocked neither the queue nor the
    // receiver.
    Queue_Bytes(valid);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"RAll1"});
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
}

TEST_F(VyrmsContext, RandomlyDamagedBuffersNeverHurtTheProcessing) {
    Recorder recorder;
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_ANY_IDENTIFIER, &recorder);
    const Bytes valid = Sent_Buffer(render_address, 1);
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(77);
    const char* setting = std::getenv("VYR_FUZZ_ITERATIONS");
    // The environment variable sets the number of rounds for longer runs; without it there are
    // 300.
    for (int iteration = setting ? std::atoi(setting) : 300; iteration > 0; iteration--) {
        Bytes damaged = valid;
        // One to six random bytes are written at offset 16 or later. Magic, version and total
        // length stay valid, so the damage gets past the first checks and reaches the parsing of
        // the objects.
        for (int flips = 1 + random() % 6; flips > 0; flips--)
            damaged[16 + random() % (damaged.size() - 16)] = static_cast<unsigned char>(random());
        Queue_Bytes(damaged);
        // What the recorder saw is not checked, as some damage may leave a message that can still
        // be delivered. The rule is that each call uses up its buffer.
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    }
}

TEST_F(VyrmsContext, ExceptionsFromHandlersPassThroughAndLeaveNothingBehind) {
    Recorder recorder;
    // Counts down over the messages: the first throws an engine abort, the second an int, and the
    // third returns normally.
    int throws = 2;
    recorder.action = [&](VYRMSObject*, VYRMSObject* reply) {
        VYRMSObject_SetString(reply, VYRMS_Code("Part"), "stored before the throw");
        if (throws == 2) {
            // Lowered before the throw, because nothing after it would run and the next message
            // would throw the same type again.
            throws--;
            throw Engine_Abort("Parse Error: boom");
        }
        if (throws == 1) {
            throws--;
            throw 3;
        }
    };
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_ANY_IDENTIFIER, &recorder);
    for (int32_t order = 1; order <= 3; order++) {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", render_address);
        VYRMSObject_SetInt(&message, ORDER, order);
        VYRMS_Send_Message(nullptr, &message, nullptr, 1);
    }
    try {
        VYRMS_Process_Messages(Render_Context);
        // Reached just when the call returns, so a swallowed exception is reported as a failure.
        ADD_FAILURE() << "the abort did not pass through";
    } catch (const Engine_Abort& abort) {
        EXPECT_STREQ(abort.Fatal_Text(), "Parse Error: boom");
    }
    EXPECT_THROW(VYRMS_Process_Messages(Render_Context), int);
    // A call that throws has already used up its buffer. The third call therefore gets the third
    // message, and no entry appears twice in seen.
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"RAll1", "RAll2", "RAll3"}));
}

TEST_F(VyrmsContext, AHandlerThatSendsQueuesForTheNextCall) {
    Recorder recorder;
    recorder.action = [&](VYRMSObject* message, VYRMSObject*) {
        int32_t order = 0;
        VYRMSObject_GetInt(message, ORDER, &order);
        // Just the first message sends another one; without this test each message would queue the
        // next without end.
        if (order != 1) return;
        VYRMSObject next;
        Make_Message(&next, "Ctrl", "RAll", render_address);
        VYRMSObject_SetInt(&next, ORDER, 2);
        // The handler sends to the very context that is being processed. The new buffer joins the
        // queue, and the running call ends after its own message, so it takes a second call to
        // deliver it.
        EXPECT_EQ(VYRMS_Send_Message(Render_Context, &next, nullptr, 1), 0);
    };
    VYRMS_Install_Receiver(Render_Context, Recording_Handler, VYRMS_Code("Ctrl"),
                           VYRMS_ANY_IDENTIFIER, &recorder);
    VYRMSObject first;
    Make_Message(&first, "Ctrl", "RAll", render_address);
    VYRMSObject_SetInt(&first, ORDER, 1);
    VYRMS_Send_Message(nullptr, &first, nullptr, 1);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"RAll1", "RAll2"}));
}

TEST_F(VyrmsContext, ClosedContextsAnswerNotOpenAndTheirAddressesDie) {
    EXPECT_NE(render_address, VYRMS_NULL_ADDRESS);
    EXPECT_NE(output_address, VYRMS_NULL_ADDRESS);
    EXPECT_NE(render_address, output_address);
    EXPECT_EQ(VYRMS_Open_Context(nullptr), -1);

    VYRMSContext* context = nullptr;
    ASSERT_EQ(VYRMS_Open_Context(&context), 0);
    VYRMSAddress address = 0;
    ASSERT_EQ(VYRMS_Get_Context_Address(context, &address), 0);
    EXPECT_EQ(VYRMS_Get_Context_Address(context, nullptr), -1);
    Recorder recorder;
    // Left installed on purpose, so closing has a receiver to release as well as the queued
    // buffers.
    VYRMS_Install_Receiver(context, Recording_Handler, 1, 2, &recorder);
    for (int i = 0; i < 3; i++) {  // left queued: discarded with the context
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", address);
        ASSERT_EQ(VYRMS_Send_Message(nullptr, &message, nullptr, 1), 0);
    }
    ASSERT_EQ(VYRMS_Close_Context(context), 0);

    // The pointer is checked against the open contexts, never followed.
    Owned message;
    // Addressed to the closed context, for the dispatch and the send below.
    Make_Message(message.get(), "Ctrl", "RAll", address);
    // A pointer that is no longer in the list of open contexts gives -21 in each function that
    // takes one, while a null pointer gives -1.
    EXPECT_EQ(VYRMS_Close_Context(context), -21);
    EXPECT_EQ(VYRMS_Get_Context_Address(context, &address), -21);
    EXPECT_EQ(VYRMS_Install_Receiver(context, Recording_Handler, 1, 2, nullptr), -21);
    EXPECT_EQ(VYRMS_Remove_Receiver(context, 1, 2), -21);
    EXPECT_EQ(VYRMS_Process_Messages(context), -21);
    EXPECT_EQ(VYRMS_Dispatch_Message(context, message.get(), nullptr, 1), -21);
    // The address dies with its context: it finds no queue, and a send to it gives 3.
    EXPECT_EQ(VYRMS_Queue_Of_Address(address), nullptr);
    EXPECT_EQ(VYRMS_Send_Message(nullptr, message.get(), nullptr, 1), 3);
    EXPECT_EQ(VYRMS_Close_Context(nullptr), -1);
    EXPECT_EQ(VYRMS_Process_Messages(nullptr), -1);

    // Sending needs the output context, receiving the render context.
    VYRMSContext* output = Output_Context;
    // Hides the output context for one send and puts it back right after, because later steps and
    // the fixture still use it.
    Output_Context = nullptr;
    // The message is built again, since the refused send above consumed it.
    Make_Message(message.get(), "Ctrl", "RAll", render_address);
    EXPECT_EQ(VYRMS_Send_Message(nullptr, message.get(), nullptr, 1), 3);
    Output_Context = output;

    // Closing a context clears the global that named it.
    ASSERT_EQ(VYRMS_Close_Context(Render_Context), 0);
    EXPECT_EQ(Render_Context, nullptr);
}

TEST_F(VyrmsContext, QueuesRefuseWhatIsNotTheirs) {
    // The first field does not hold what a real queue carries. Such a record is refused with -2,
    // where a null queue gives -1.
    VYRMSQueue bogus = {0xDEADBEEF, 0, nullptr, nullptr};
    unsigned char byte = 0;
    // Starts at 5 to show that a refused receive sets the length to 0.
    int32_t length = 5;
    // The byte may live on the stack because a refused send does not take the buffer over.
    EXPECT_EQ(VYRMS_Queue_Send(nullptr, &byte, 1), -1);
    EXPECT_EQ(VYRMS_Queue_Send(&bogus, &byte, 1), -2);
    EXPECT_EQ(VYRMS_Queue_Send(Render_Context->queue, nullptr, 1), -1);
    EXPECT_EQ(VYRMS_Queue_Receive(&bogus, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(VYRMS_Queue_Receive(Render_Context->queue, nullptr), nullptr);
    // An empty queue answers null as well, so null alone does not tell an error from having
    // nothing to read.
    EXPECT_EQ(VYRMS_Queue_Receive(Render_Context->queue, &length), nullptr);
}

TEST_F(VyrmsContext, FailedAllocationsAreReportedAndLeakNothing) {
    // Holds back the error output, which is searched for the expected reports at the end.
    testing::internal::CaptureStderr();
    // Lets the first allocation fail, then the second, and so on, so that opening is stopped at
    // each of its steps in turn.
    for (int n = 1; n <= 3; n++) {
        // Starts as a pointer that is not null, so finding null afterwards proves that the failed
        // call wrote it.
        VYRMSContext* context = reinterpret_cast<VYRMSContext*>(1);
        VYRMS_Fail_Allocation_Countdown = n;
        int32_t result = VYRMS_Open_Context(&context);
        // A countdown that reached 0 means the failure took place. If it is still above 0, the
        // call needed fewer than n allocations and must have succeeded.
        bool failed = VYRMS_Fail_Allocation_Countdown == 0;
        // Switched off before anything else allocates, so the failure cannot hit the test's own
        // calls.
        VYRMS_Fail_Allocation_Countdown = 0;
        if (!failed) {
            EXPECT_EQ(result, 0);
            VYRMS_Close_Context(context);
            break;
        }
        EXPECT_EQ(result, -2);
        EXPECT_EQ(context, nullptr);
    }
    VYRMS_Fail_Allocation_Countdown = 1;
    EXPECT_EQ(VYRMS_Install_Receiver(Render_Context, Recording_Handler, 1, 2, nullptr), -2);

    // A send allocates the buffer (-2), then the queue node, whose failure
    // the sender reports as 3; it reads the header in place.
    std::vector<int32_t> results;
    // The limit of 20 is a safety stop; the loop normally ends at the first send that meets no
    // failure.
    for (int n = 1; n < 20; n++) {
        VYRMSObject message;
        Make_Message(&message, "Ctrl", "RAll", render_address);
        VYRMS_Fail_Allocation_Countdown = n;
        int32_t result = VYRMS_Send_Message(nullptr, &message, nullptr, 1);
        bool failed = VYRMS_Fail_Allocation_Countdown == 0;
        VYRMS_Fail_Allocation_Countdown = 0;
        // The message is consumed even when the send runs out of memory.
        EXPECT_EQ(message.size, 0);
        VYRMSObject_Delete(&message);
        if (!failed) break;
        results.push_back(result);
        // A failed send leaves nothing in the queue, neither a buffer nor an empty node.
        EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 0);
    }
    ASSERT_GE(results.size(), 2u);
    // The queue node is the last allocation of a send, so the final failure is the 3. The ones
    // before it all belong to building the buffer and give -2.
    EXPECT_EQ(results.back(), 3);
    for (size_t i = 0; i + 1 < results.size(); i++) EXPECT_EQ(results[i], -2);
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_NE(reports.find("VYRMS_Open_Context failed, out of memory"), std::string::npos);
    EXPECT_NE(reports.find("VYRMS_AddReceiveHandlerNode failed, out of memory"), std::string::npos);

}
