// The message classes: typed attribute construction, values moving into
// containers, deep copies, thrown result codes, sending and object buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "shell/vyrms_classes.h"
#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

// A code is four characters, so the three-letter name is padded with a blank.
const VYRMSType KEY = VYRMS_Code("Key ");
const VYRMSType OTHER = VYRMS_Code("Othr");

// Turns an int exception into a return value, so a test can compare it: a getter asked for an
// absent key gives -1. 0 means that nothing was thrown. An exception of another type is not caught
// here and fails the test that called it.
template <class F>
int Code_Thrown_By(F&& code) {
    try {
        code();
    } catch (int thrown) {
        return thrown;
    }
    return 0;
}

}  // namespace

// Each case sends one kind of value through the same path: construct it, check type and size, move
// it into an object, destroy the wrapper and read the value back from the object.
TEST(VyrmsClasses, AttributeConstructorsMakeTypedValuesThatMoveIntoObjects) {
    struct Case {
        const char* name;
        // A factory rather than a finished value, because Set empties the attribute it is given.
        std::function<VYRMS_Attribute()> make;
        VYRMSType type;
        // The size counts the bytes stored. For text that includes the closing zero, so "abc"
        // takes 4.
        int32_t size;
        std::function<void(const VYRMS_Object&)> read_back;
    };
    // The long value 1 << 40 has no bit set in its low 32, so a copy cut to four bytes would read
    // back as 0. 1.5 is exact in binary, which allows the float to be compared with EXPECT_EQ.
    const Case cases[] = {
        {"int", [] { return VYRMS_Attribute(int32_t{7}); }, VYRMS_TYPE_INT4, 4,
         [](const VYRMS_Object& o) { EXPECT_EQ(o.GetInt(KEY), 7); }},
        {"bool", [] { return VYRMS_Attribute(true); }, VYRMS_TYPE_BOOL, 1,
         [](const VYRMS_Object& o) { EXPECT_TRUE(o.GetBool(KEY)); }},
        {"text", [] { return VYRMS_Attribute("abc"); }, VYRMS_TYPE_CSTR, 4,
         [](const VYRMS_Object& o) {
             char text[8];
             // The getter returns the bytes written with the closing zero: 3 letters + 1 = 4, the
             // same count that GetStringLength gives.
             EXPECT_EQ(o.GetString(KEY, text, sizeof text), 4);
             EXPECT_STREQ(text, "abc");
             EXPECT_EQ(o.GetStringLength(KEY), 4);
         }},
        {"long", [] { return VYRMS_Attribute(int64_t{1} << 40); }, VYRMS_TYPE_INT8, 8,
         [](const VYRMS_Object& o) { EXPECT_EQ(o.GetLong(KEY), int64_t{1} << 40); }},
        {"float", [] { return VYRMS_Attribute(1.5f); }, VYRMS_TYPE_FLT4, 4,
         [](const VYRMS_Object& o) { EXPECT_EQ(o.GetFloat(KEY), 1.5f); }},
        {"code", [] { return VYRMS_Attribute(VYRMS_Code("Ctrl")); }, VYRMS_TYPE_TYPE, 4,
         [](const VYRMS_Object& o) { EXPECT_EQ(o.GetType(KEY), VYRMS_Code("Ctrl")); }},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps a value of the previous case from answering for KEY.
        VYRMS_Object object(VYRMS_Code("Test"));
        {
            VYRMS_Attribute attribute = c.make();
            EXPECT_EQ(attribute.GetTypeCode(), c.type) << c.name;
            EXPECT_EQ(attribute.GetSize(), c.size) << c.name;
            object.Set(KEY, attribute);
            EXPECT_TRUE(attribute.IsEmpty()) << c.name;
        }  // destroying the emptied wrapper leaves the stored value alone
        c.read_back(object);
    }
    // Reads the bool through the untyped getter to see its stored form: true is one byte with all
    // bits set, not 1.
    VYRMS_Attribute flag(true);
    unsigned char byte = 0;
    int32_t size = 1;
    flag.Get(VYRMS_TYPE_BOOL, &byte, &size);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_TRUE(VYRMS_Attribute().IsEmpty());
    // The cast picks the text constructor. A null text is refused by a throw, so no attribute
    // comes into being.
    EXPECT_EQ(Code_Thrown_By([] { VYRMS_Attribute text(static_cast<const char*>(nullptr)); }), -1);
    EXPECT_EQ(Code_Thrown_By([&] { flag.Set(VYRMS_TYPE_INT4, &size, 4); }), -1);  // not empty
    // The flag still holds its bool after the refused Set, and asking for it as another type gives
    // -19.
    EXPECT_EQ(Code_Thrown_By([&] { flag.Get(VYRMS_TYPE_INT4, &size, &size); }), -19);
}

TEST(VyrmsClasses, GettersThrowTheCodesOfTheRecordFunctions) {
    VYRMS_Object object(VYRMS_Code("Test"));
    // The two texts make GetInt fail in different ways: "123456789", ten bytes with its zero,
    // gives -3 and "ab", three bytes, gives -19.
    object.SetString(KEY, "123456789");
    object.SetString(OTHER, "ab");
    object.SetInt(VYRMS_Code("Int "), 3);
    EXPECT_EQ(Code_Thrown_By([&] { object.GetInt(VYRMS_Code("None")); }), -1);
    EXPECT_EQ(Code_Thrown_By([&] { object.GetInt(KEY); }), -3);
    EXPECT_EQ(Code_Thrown_By([&] { object.GetInt(OTHER); }), -19);
    // A number is converted when another numeric type is asked for, so the stored int 3 reads as
    // 3.0.
    EXPECT_EQ(object.GetFloat(VYRMS_Code("Int ")), 3.0f);
    // Four bytes of room for a ten-byte text: the getter throws -3 instead of handing back a
    // shortened text.
    char small[4];
    EXPECT_EQ(Code_Thrown_By([&] { object.GetString(KEY, small, sizeof small); }), -3);
    EXPECT_EQ(Code_Thrown_By([&] { object.Remove(VYRMS_Code("None")); }), -1);
    EXPECT_TRUE(object.Exist(KEY));
    EXPECT_FALSE(object.Exist(VYRMS_Code("None")));
    (*object).type = VYRMS_TYPE_LOCK;
    EXPECT_FALSE(object.Exist(KEY));  // answers, never throws
    // Positive codes are thrown like negative ones. The type is put back right after this, since
    // the object is merged below.
    EXPECT_EQ(Code_Thrown_By([&] { object.SetInt(KEY, 1); }), 2);
    (*object).type = VYRMS_TYPE_OBJE;

    // Merge demands equal classes: "Else" refuses the keys of a "Test" object with -19, while
    // same_class below takes them.
    VYRMS_Object other_class(VYRMS_Code("Else"));
    EXPECT_EQ(Code_Thrown_By([&] { other_class.Merge(object); }), -19);
    VYRMS_Object same_class(VYRMS_Code("Test"));
    same_class.Merge(object);
    EXPECT_EQ(same_class.GetInt(VYRMS_Code("Int ")), 3);
}

TEST(VyrmsClasses, ListsMoveItemsInAndRefuseAfterAClear) {
    VYRMS_List list;
    VYRMS_Attribute first(int32_t{1});
    VYRMS_Object item(VYRMS_Code("Item"));
    item.SetInt(KEY, 2);
    VYRMS_List inner;
    // Append takes over the value of each kind of wrapper, attribute, object or list, and leaves
    // the wrapper empty.
    list.Append(first);
    list.Append(item);
    list.Append(inner);
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_TRUE(item.IsEmpty());
    EXPECT_TRUE(inner.IsEmpty());
    EXPECT_EQ(list.GetSize(), 3);

    // Reading replaces what the out-value held, whatever its kind.
    VYRMS_Object out(VYRMS_Code("Old "));
    // Positions count from 1, so 2 is the object appended second.
    list.GetNth(2, out);
    EXPECT_EQ(out.GetInt(KEY), 2);
    // The wrapper's class does not limit what it receives: an object wrapper takes on the type of
    // the int at position 1.
    list.GetNth(1, out);
    EXPECT_EQ(out.GetTypeCode(), VYRMS_TYPE_INT4);
    VYRMS_Attribute attribute("old");
    // Position 2 is read a second time, which works because GetNth hands out a copy and the list
    // keeps its item.
    list.GetNth(2, attribute);
    EXPECT_EQ(attribute.GetTypeCode(), VYRMS_TYPE_OBJE);
    VYRMS_List list_out;
    list.GetNth(3, list_out);
    EXPECT_EQ(list_out.GetTypeCode(), VYRMS_TYPE_LIST);
    // The list has three items, so position 4 is past the end and gives -1.
    EXPECT_EQ(Code_Thrown_By([&] { list.GetNth(4, list_out); }), -1);

    VYRMS_Attribute replacement(int32_t{9});
    // SetNth replaces the item at an occupied position and, like Append, empties the wrapper.
    list.SetNth(1, replacement);
    EXPECT_TRUE(replacement.IsEmpty());
    // The copy has items of its own: removing one from the list brings it to 2 and leaves the copy
    // at 3.
    VYRMS_List copy(list);
    list.RemoveNth(1);
    EXPECT_EQ(list.GetSize(), 2);
    EXPECT_EQ(copy.GetSize(), 3);

    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    VYRMS_Attribute late(int32_t{4});
    // A cleared wrapper does not start a new list by itself; storing into it gives -19.
    EXPECT_EQ(Code_Thrown_By([&] { list.Append(late); }), -19);
    EXPECT_FALSE(late.IsEmpty());  // a failed store keeps the value
    VYRMS_List empty;
    // Clear is refused on a list that never received an item, so it cannot be called blindly.
    EXPECT_EQ(Code_Thrown_By([&] { empty.Clear(); }), -1);
}

// The order matters here: the source changes after the assignment, and the copy is destroyed after
// from_object was made from it. Both survivors can still read "kept" only if they share no storage
// with what they were copied from.
TEST(VyrmsClasses, CopiesOwnTheirValues) {
    VYRMS_Message original(VYRMS_Code("Test"), VYRMS_Code("Outp"), VYRMS_Code("Warn"));
    original.SetString(KEY, "kept");
    original.SetDestination(5);
    // Held by pointer so that it can be destroyed before the checks run.
    auto copy = std::make_unique<VYRMS_Message>(original);
    // Starts with another class and identifier, so the checks below show that assignment replaces
    // the header keys too.
    VYRMS_Message assigned(VYRMS_Code("Test"), VYRMS_Code("Ctrl"), VYRMS_Code("RAll"));
    assigned = original;
    original.SetString(KEY, "changed");
    // The cast selects construction from a plain object instead of the message copy constructor.
    VYRMS_Message from_object(static_cast<const VYRMS_Object&>(*copy));
    copy.reset();
    for (const VYRMS_Message* message : {&assigned, &from_object}) {
        char text[8];
        message->GetString(KEY, text, sizeof text);
        EXPECT_STREQ(text, "kept");
        EXPECT_EQ(message->GetClass(), VYRMS_Code("Outp"));
        EXPECT_EQ(message->GetIdentifier(), VYRMS_Code("Warn"));
        // No source was set on the original, so the copies report the null address.
        EXPECT_EQ(message->GetSource(), VYRMS_NULL_ADDRESS);
        EXPECT_EQ(message->GetDestination(), 5u);
    }

    VYRMSObject record = original.Copy();
    VYRMS_Object adopted(&record);  // takes the copy over
    EXPECT_EQ(adopted.GetType(VYRMS_KEY_MCLA), VYRMS_Code("Outp"));
    // A null record makes an empty wrapper without a throw, but copying such a wrapper throws -15.
    VYRMS_Object nothing(static_cast<VYRMSObject*>(nullptr));
    EXPECT_TRUE(nothing.IsEmpty());
    EXPECT_EQ(Code_Thrown_By([&] { VYRMS_Object copy_of_nothing(nothing); }), -15);
}

TEST(VyrmsClasses, ObjectBuffersRoundTripAndRefuseWhatDoesNotFit) {
    VYRMS_Object object(VYRMS_Code("Buff"));
    object.SetInt(KEY, 12);
    object.SetString(OTHER, "text");
    Bytes buffer(256);
    unsigned char* position = buffer.data();
    int32_t body = -1;
    // WriteHeader writes 16 bytes (8 of magic, 4 of version, 4 of body length), moves position
    // past them and reports how many bytes the body will need.
    ASSERT_EQ(object.WriteHeader(&position, &body), 1);
    EXPECT_EQ(body, VYRMSStream_AttrSize(&*object));
    EXPECT_EQ(position - buffer.data(), 16);
    // One byte too few is refused. Position is then set by hand, so the full write does not depend
    // on where the refused one left it.
    EXPECT_EQ(object.Write(&position, body - 1), 0);
    position = buffer.data() + 16;
    ASSERT_EQ(object.Write(&position, body), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "VYRLUXMS");
    EXPECT_EQ(Hex(buffer.data() + 8, 4), "00 00 03 51");
    const unsigned char* field = buffer.data() + 12;
    int32_t remaining = 4, stored_body = 0;
    EXPECT_EQ(VYRMSStream_ReadInt32(&stored_body, &field, &remaining), 4);
    EXPECT_EQ(stored_body, body);

    VYRMS_Object read(VYRMS_Code("Old "));
    const unsigned char* cursor = buffer.data();
    int32_t length = 0;
    // ReadHeader moves the cursor to the body and gives its length; Read needs both, so the two
    // calls belong in this order.
    ASSERT_EQ(read.ReadHeader(&cursor, &length), 1);
    EXPECT_EQ(length, body);
    EXPECT_EQ(read.Read(&cursor, length), 1);
    EXPECT_EQ(read.GetInt(KEY), 12);
    EXPECT_FALSE(read.Exist(VYRMS_Code("None")));
    // The class was "Old " before, so Read replaces the whole object and does not merge into it.
    EXPECT_EQ(read.GetType(VYRMS_KEY_OCLA), VYRMS_Code("Buff"));

    struct Case {
        const char* name;
        size_t offset;
        unsigned char value;
    };
    for (const Case& c : {Case{"magic", 0, 'X'}, Case{"version", 11, 0x50}, Case{"zero body", 15, 0}}) {
        Bytes damaged(buffer.begin(), buffer.begin() + 16);
        damaged[c.offset] = c.value;
        // Clears all four length bytes, so the field is zero whatever the size of the body.
        if (c.offset == 15) std::memset(&damaged[12], 0, 4);
        const unsigned char* at = damaged.data();
        // Starts at -1 to show that a refused header sets the length to 0.
        length = -1;
        EXPECT_EQ(read.ReadHeader(&at, &length), 0) << c.name;
        EXPECT_EQ(length, 0) << c.name;
    }
    // The length must match the body exactly. After a refusal the object no longer has the KEY
    // that the good read had stored.
    for (int32_t wrong : {body - 1, body + 1}) {
        cursor = buffer.data() + 16;
        EXPECT_EQ(read.Read(&cursor, wrong), 0) << wrong;
        EXPECT_FALSE(read.Exist(KEY));
    }
    Owned integer_record;
    integer_record.record = Int_Attr(1);
    const Bytes integer = Encode(integer_record.record);
    cursor = integer.data();
    // These bytes are well formed and their length is right, so the type alone is the reason for
    // the refusal.
    EXPECT_EQ(read.Read(&cursor, static_cast<int32_t>(integer.size())), 0);  // no object
    EXPECT_EQ(object.WriteHeader(nullptr, &body), 0);
    EXPECT_EQ(body, 0);
}

namespace {
using VyrmsSend = ContextTest;
}

TEST_F(VyrmsSend, SendAndClearThrowsTheResultAndAlwaysEmptiesTheMessage) {
    VYRMS_Message without_destination(VYRMS_Code("****"), VYRMS_Code("Ctrl"), VYRMS_Code("RAll"));
    // Without a destination the send fails with -1. The message still loses its keys, leaving an
    // object of size 0.
    without_destination.Remove(VYRMS_KEY_MDST);
    EXPECT_EQ(Code_Thrown_By([&] { VYRMS_SendAndClear(Output_Context, without_destination, nullptr, 1); }), -1);
    EXPECT_EQ(without_destination.GetTypeCode(), VYRMS_TYPE_OBJE);
    EXPECT_EQ(without_destination.GetSize(), 0);

    VYRMS_Message message(VYRMS_Code("ROpt"), VYRMS_Code("Ctrl"), VYRMS_Code("ROpt"));
    message.SetInt(KEY, 640);
    message.SetDestination(render_address);
    VYRMS_SendAndClear(Output_Context, message, nullptr, 1);
    EXPECT_TRUE(message.IsEmpty());

    int32_t width = 0;
    // A lambda without captures converts to the plain function pointer a receiver needs, so the
    // result travels through the data pointer given at installation.
    auto handler = [](VYRMSObject* received, VYRMSObject*, int32_t, void* out) {
        VYRMSObject_GetInt(received, KEY, static_cast<int32_t*>(out));
        return 0;
    };
    // The receiver is installed after the send: the message waits in the queue and is matched when
    // it is processed.
    VYRMS_Install_Receiver(Render_Context, handler, VYRMS_Code("Ctrl"), VYRMS_Code("ROpt"), &width);
    EXPECT_EQ(VYRMS_Process_Messages(Render_Context), 1);
    EXPECT_EQ(width, 640);
}
