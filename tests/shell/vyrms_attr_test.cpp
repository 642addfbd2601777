// Attributes, lists and objects of the message system: storing, reading,
// copying, merging, the object guard, failed allocations and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

// The keys are written as four characters because the dumps print them that way, and the expected
// texts below rely on it. Several tests leave Ckey unset and use it as the missing key.
const VYRMSType AKEY = VYRMS_Code("Akey");
const VYRMSType BKEY = VYRMS_Code("Bkey");
const VYRMSType CKEY = VYRMS_Code("Ckey");
const VYRMSType ROPT = VYRMS_Code("ROpt");

int32_t Count_Of(VYRMSObject* object) {
    // The start value is no possible count, so a failed read cannot pass for a real answer in the
    // caller's comparison.
    int32_t count = -100;
    EXPECT_EQ(VYRMSObject_Count(object, &count), 0);
    return count;
}

// An object of class ROpt holding an integer, a text, a nested object and a
// list with a nested object inside: every kind of value a copy must follow.
void Fill_Rich_Object(VYRMSObject* object) {
    // The record must own nothing when it comes in, since a new object is set up over it. A failed
    // ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(VYRMSObject_New(object, ROPT), 0);
    ASSERT_EQ(VYRMSObject_SetInt(object, AKEY, 11), 0);
    ASSERT_EQ(VYRMSObject_SetString(object, BKEY, "text"), 0);
    VYRMSAttr inner;
    ASSERT_EQ(VYRMSObject_New(&inner, VYRMS_Code("Innr")), 0);
    ASSERT_EQ(VYRMSObject_SetFloat(&inner, AKEY, 2.5f), 0);
    VYRMSAttr list;
    ASSERT_EQ(VYRMSAttrList_New(&list), 0);
    VYRMSAttr item = Int_Attr(4);
    ASSERT_EQ(VYRMSAttrList_Append(&list, &item), 0);
    VYRMSAttr listed;
    ASSERT_EQ(VYRMSObject_New(&listed, VYRMS_Code("Lstd")), 0);
    ASSERT_EQ(VYRMSAttrList_Append(&list, &listed), 0);
    // The tree is built from the inside out. A successful Set or Append hands the value over to
    // its container, so the list must be complete before it goes into inner, and inner before it
    // goes into the object. None of the locals is deleted here, because each now belongs to its
    // container.
    ASSERT_EQ(VYRMSObject_Set(&inner, &list, BKEY), 0);
    ASSERT_EQ(VYRMSObject_Set(object, &inner, CKEY), 0);
}

}  // namespace

// The class is itself stored under a key, OCLA, so a new object already counts 1. New keys go to
// the front, which is why the dump shows Bkey before Akey and the class last. Storing Akey again
// changes its value but neither its place nor the count.
TEST(VyrmsObject, KeysAreUniqueNewestFirstAndCounted) {
    Owned object(ROPT);
    EXPECT_EQ(Count_Of(object.get()), 1);
    EXPECT_EQ(VYRMSObject_Exist(object.get(), VYRMS_KEY_OCLA), 0);
    EXPECT_EQ(VYRMSObject_SetInt(object.get(), AKEY, 1), 0);
    EXPECT_EQ(VYRMSObject_SetInt(object.get(), BKEY, 2), 0);
    EXPECT_EQ(Count_Of(object.get()), 3);
    EXPECT_EQ(VYRMSObject_SetInt(object.get(), AKEY, 5), 0);  // replaces in place
    EXPECT_EQ(Count_Of(object.get()), 3);
    EXPECT_EQ(Dump(object.record),
              "Object OBJE\n{\n  Bkey = (INT4) 2\n  Akey = (INT4) 5\n  OCLA = (TYPE) 'ROpt'\n}\n");

    // Exist answers 0 for a key that is there and 1 for one that is not, so its result must not be
    // read as a truth value. Removing a missing key is an error, -1.
    EXPECT_EQ(VYRMSObject_Exist(object.get(), CKEY), 1);
    EXPECT_EQ(VYRMSObject_Remove(object.get(), CKEY), -1);
    EXPECT_EQ(VYRMSObject_Remove(object.get(), BKEY), 0);
    EXPECT_EQ(Dump(object.record), "Object OBJE\n{\n  Akey = (INT4) 5\n  OCLA = (TYPE) 'ROpt'\n}\n");

    // Deleting an object removes its keys, the class among them, but the record stays of type OBJE
    // with size 0. It is thus still an object, unlike after VYRMSAttr_Delete, which leaves the
    // type NULL.
    EXPECT_EQ(VYRMSObject_Delete(object.get()), 0);
    EXPECT_EQ(object.record.type, VYRMS_TYPE_OBJE);
    EXPECT_EQ(object.record.size, 0);
    EXPECT_EQ(object.record.data, nullptr);
    Owned copy;
    EXPECT_EQ(VYRMSObject_Copy(object.get(), copy.get()), -15);  // no class any more
}

// A value larger than the getter's type gives -3 whatever its type is; a value that fits but has
// the wrong type gives -19. The two strings tell the checks apart: for a 4-byte integer, 10 bytes
// are too many, while 3 bytes pass the size check and fail on the type.
TEST(VyrmsObject, TypedGettersCheckSizeBeforeType) {
    Owned object(ROPT);
    const VYRMSType TEN = VYRMS_Code("Ten "), THREE = VYRMS_Code("Thre");
    ASSERT_EQ(VYRMSObject_SetString(object.get(), TEN, "123456789"), 0);  // 10 bytes
    ASSERT_EQ(VYRMSObject_SetString(object.get(), THREE, "ab"), 0);       // 3 bytes
    ASSERT_EQ(VYRMSObject_SetInt(object.get(), AKEY, 7), 0);
    ASSERT_EQ(VYRMSObject_SetLong(object.get(), BKEY, 9), 0);

    struct Case {
        const char* getter;
        VYRMSType key;
        int32_t expected;
    };
    // The same order explains the numeric rows: an 8-byte long does not fit an integer, -3, while
    // a 4-byte integer fits a long and fails on its type, -19. A boolean holds one byte, so both
    // the integer and the 3-byte string are too large for it. A missing key gives -1.
    const Case cases[] = {
        {"Int", TEN, -3},   {"Int", THREE, -19},   {"Float", TEN, -3}, {"Float", THREE, -19},
        {"Int", BKEY, -3},  {"Long", AKEY, -19},   {"Type", AKEY, -19}, {"Bool", AKEY, -3},
        {"Int", CKEY, -1},  {"Float", CKEY, -1},   {"Bool", THREE, -3},
    };
    for (const Case& c : cases) {
        int32_t integer = 0;
        int64_t long_value = 0;
        float real = 0;
        VYRMSType type = 0;
        // It starts at neither 0 nor 1, so finding 0 after a failed read proves that the getter
        // wrote it.
        int32_t flag = 5;
        int32_t result = 0;
        // The getters take pointers to different types and cannot share one function pointer, so
        // each row picks its getter by name.
        std::string getter = c.getter;
        if (getter == "Int") result = VYRMSObject_GetInt(object.get(), c.key, &integer);
        if (getter == "Long") result = VYRMSObject_GetLong(object.get(), c.key, &long_value);
        if (getter == "Float") result = VYRMSObject_GetFloat(object.get(), c.key, &real);
        if (getter == "Type") result = VYRMSObject_GetType(object.get(), c.key, &type);
        if (getter == "Bool") {
            result = VYRMSObject_GetBool(object.get(), c.key, &flag);
            EXPECT_EQ(flag, 0) << "a failed boolean read gives 0";
        }
        EXPECT_EQ(result, c.expected) << "Get" << c.getter;
    }

    float real = 0;
    // The float getter also accepts a stored integer and converts its value, 7 to 7.0, rather than
    // taking over its bits.
    EXPECT_EQ(VYRMSObject_GetFloat(object.get(), AKEY, &real), 0);
    EXPECT_EQ(real, 7.0f);

    int32_t length = 0;
    EXPECT_EQ(VYRMSObject_GetStringLength(object.get(), THREE, &length), 0);
    // The length includes the closing NUL, so "ab" gives 3 and a buffer of exactly this length is
    // enough.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(VYRMSObject_GetStringLength(object.get(), AKEY, &length), -19);
    char buffer[10] = "xxxxxxxxx";
    // The size goes in as the room in the buffer and comes back as the room needed. The first call
    // fails with 9 and sets 10, which happens to be the true size of the buffer, so the second
    // call can use the same variable unchanged.
    int32_t size = 9;  // one short of text and NUL
    EXPECT_EQ(VYRMSObject_GetString(object.get(), TEN, buffer, &size), -3);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(VYRMSObject_GetString(object.get(), TEN, buffer, &size), 0);
    EXPECT_STREQ(buffer, "123456789");
    EXPECT_EQ(VYRMSObject_GetString(object.get(), TEN, nullptr, &size), -1);
}

TEST(VyrmsObject, BooleansStoreFFAndReadAnyNonZeroByteAsTrue) {
    Owned object(ROPT);
    // Any non-zero argument is stored as the single byte 0xFF, so the 2 given here does not
    // survive as a number.
    ASSERT_EQ(VYRMSObject_SetBool(object.get(), AKEY, 2), 0);
    VYRMSAttr stored{VYRMS_TYPE_NULL, 0, nullptr};
    ASSERT_EQ(VYRMSObject_Get(object.get(), AKEY, &stored), 0);
    EXPECT_EQ(stored.size, 1);
    EXPECT_EQ(*static_cast<unsigned char*>(stored.data), 0xFF);
    // Get fills a record that the caller owns, so it has to be deleted here; the object keeps its
    // own value.
    VYRMSAttr_Delete(&stored);

    // SetBool would turn this into 0xFF, so the byte 0x01 is put in as a raw attribute. Reading
    // gives 1 for it, as for other non-zero bytes.
    const unsigned char one = 0x01;
    VYRMSAttr raw{VYRMS_TYPE_NULL, 0, nullptr};
    ASSERT_EQ(VYRMSAttr_Set(&raw, VYRMS_TYPE_BOOL, &one, 1), 0);
    ASSERT_EQ(VYRMSObject_Set(object.get(), &raw, BKEY), 0);
    int32_t flag = 0;
    EXPECT_EQ(VYRMSObject_GetBool(object.get(), BKEY, &flag), 0);
    EXPECT_EQ(flag, 1);
}

// Every guarded operation, called on the object under test.
struct Guarded_Operation {
    // The name only labels a failure. The call returns the operation's own result code, which lets
    // one loop compare operations with quite different arguments.
    const char* name;
    std::function<int32_t(VYRMSObject*)> call;
};

// The lambdas are used after this function has returned, so whatever they write to must outlive
// it. Static variables do, and can be used without a capture. They keep their contents between
// calls, so an operation that depends on a start value has to set it itself.
std::vector<Guarded_Operation> Guarded_Operations() {
    static char text[16];
    static int32_t size;
    static int32_t integer;
    static int64_t long_value;
    static float real;
    static VYRMSType type;
    static VYRMSAddress address;
    static Owned other(ROPT);
    auto store = [](VYRMSObject* object) {
        VYRMSAttr value = Int_Attr(1);
        int32_t result = VYRMSObject_Set(object, &value, AKEY);
        // A refused Set leaves the value with the caller. Without this line each refused call
        // would leak it; deleting it after a success would free memory that the object now owns.
        if (result != 0) VYRMSAttr_Delete(&value);
        return result;
    };
    auto get = [](VYRMSObject* object) {
        Owned out;
        return VYRMSObject_Get(object, AKEY, out.get());
    };
    return {
        {"Set", store},
        {"Get", get},
        {"Remove", [](VYRMSObject* o) { return VYRMSObject_Remove(o, AKEY); }},
        {"Exist", [](VYRMSObject* o) { return VYRMSObject_Exist(o, AKEY); }},
        {"Count", [](VYRMSObject* o) { return VYRMSObject_Count(o, &size); }},
        {"Delete", [](VYRMSObject* o) { return VYRMSObject_Delete(o); }},
        {"Merge into", [](VYRMSObject* o) { return VYRMSObject_Merge(other.get(), o); }},
        {"Merge from", [](VYRMSObject* o) { return VYRMSObject_Merge(o, other.get()); }},
        {"SetType", [](VYRMSObject* o) { return VYRMSObject_SetType(o, AKEY, 1); }},
        {"SetInt", [](VYRMSObject* o) { return VYRMSObject_SetInt(o, AKEY, 1); }},
        {"SetLong", [](VYRMSObject* o) { return VYRMSObject_SetLong(o, AKEY, 1); }},
        {"SetFloat", [](VYRMSObject* o) { return VYRMSObject_SetFloat(o, AKEY, 1); }},
        {"SetBool", [](VYRMSObject* o) { return VYRMSObject_SetBool(o, AKEY, 1); }},
        {"SetString", [](VYRMSObject* o) { return VYRMSObject_SetString(o, AKEY, "x"); }},
        {"GetType", [](VYRMSObject* o) { return VYRMSObject_GetType(o, AKEY, &type); }},
        {"GetInt", [](VYRMSObject* o) { return VYRMSObject_GetInt(o, AKEY, &integer); }},
        {"GetLong", [](VYRMSObject* o) { return VYRMSObject_GetLong(o, AKEY, &long_value); }},
        {"GetFloat", [](VYRMSObject* o) { return VYRMSObject_GetFloat(o, AKEY, &real); }},
        {"GetBool", [](VYRMSObject* o) { return VYRMSObject_GetBool(o, AKEY, &integer); }},
        {"GetStringLength",
         [](VYRMSObject* o) { return VYRMSObject_GetStringLength(o, AKEY, &size); }},
        {"GetString",
         [](VYRMSObject* o) {
             // The getter writes the needed length back into this static variable, so the room is
             // set again before every call.
             size = sizeof text;
             return VYRMSObject_GetString(o, AKEY, text, &size);
         }},
        {"SetClass", [](VYRMSObject* o) { return VYRMSMessage_SetClass(o, 1); }},
        {"SetIdentifier", [](VYRMSObject* o) { return VYRMSMessage_SetIdentifier(o, 1); }},
        {"SetSource", [](VYRMSObject* o) { return VYRMSMessage_SetSource(o, 1); }},
        {"SetDestination", [](VYRMSObject* o) { return VYRMSMessage_SetDestination(o, 1); }},
        {"GetClass", [](VYRMSObject* o) { return VYRMSMessage_GetClass(o, &type); }},
        {"GetIdentifier", [](VYRMSObject* o) { return VYRMSMessage_GetIdentifier(o, &type); }},
        {"GetSource", [](VYRMSObject* o) { return VYRMSMessage_GetSource(o, &address); }},
        {"GetDestination",
         [](VYRMSObject* o) { return VYRMSMessage_GetDestination(o, &address); }},
        {"Setup", [](VYRMSObject* o) { return VYRMSMessage_Setup(o, 1, 2); }},
        {"StreamSize", [](VYRMSObject* o) { return VYRMSObject_StreamSize(o, &size); }},
        {"WriteStream",
         [](VYRMSObject* o) {
             // Position and remaining size are handed over by address, so they are locals that
             // start afresh in each call.
             unsigned char bytes[256];
             unsigned char* position = bytes;
             int32_t remaining = sizeof bytes;
             return VYRMSObject_WriteStream(o, &position, &remaining);
         }},
        {"ReadStream",
         [](VYRMSObject* o) {
             // A complete encoded attribute: the type INT4, the size 4 and the value 1, both
             // numbers with the highest byte first. As the stream itself is in order, the refusal
             // can only come from the object.
             const unsigned char bytes[12] = {'I', 'N', 'T', '4', 0, 0, 0, 4, 0, 0, 0, 1};
             const unsigned char* position = bytes;
             int32_t remaining = sizeof bytes;
             return VYRMSObject_ReadStream(o, &position, &remaining);
         }},
    };
}

// The lock is tested before the arguments' effects: readers, writers, Delete and the stream
// functions all answer 2 and change nothing. Each operation gets a fresh object, so that one which
// did change something could not disturb the next.
TEST(VyrmsObject, LockedObjectAnswersTwoToEveryGuardedOperation) {
    for (const Guarded_Operation& operation : Guarded_Operations()) {
        Owned object(ROPT);
        ASSERT_EQ(VYRMSObject_SetInt(object.get(), AKEY, 3), 0);
        // The lock is no separate flag but a value of the type field; the keys stay in place
        // beneath it.
        object.record.type = VYRMS_TYPE_LOCK;
        // The encoding is taken after locking, so that the comparison below sees only what the
        // operation did.
        Bytes before = Encode(object.record);
        EXPECT_EQ(operation.call(object.get()), 2) << operation.name;
        EXPECT_EQ(object.record.type, VYRMS_TYPE_LOCK) << operation.name;
        EXPECT_EQ(Encode(object.record), before) << operation.name;
        EXPECT_EQ(operation.call(nullptr), -1) << operation.name << " on a null object";
    }
}

// Neither an integer nor a list is turned into an object or emptied by an object function; the
// answer is -19 and the bytes stay as they were. Since Delete refuses them as well, the test has
// to release them with VYRMSAttr_Delete.
TEST(VyrmsObject, RecordsThatAreNoObjectAreLeftAlone) {
    VYRMSAttr integer = Int_Attr(5);
    VYRMSAttr list;
    VYRMSAttrList_New(&list);
    for (VYRMSAttr* record : {&integer, &list}) {
        Bytes before = Encode(*record);
        EXPECT_EQ(VYRMSObject_SetInt(record, AKEY, 1), -19);
        EXPECT_EQ(VYRMSObject_Delete(record), -19);
        int32_t count;
        EXPECT_EQ(VYRMSObject_Count(record, &count), -19);
        EXPECT_EQ(Encode(*record), before);
    }
    VYRMSAttr_Delete(&integer);
    VYRMSAttr_Delete(&list);

    // An empty attribute becomes an object holding the stored key.
    Owned empty;
    EXPECT_EQ(VYRMSObject_SetInt(empty.get(), VYRMS_KEY_MERR, 4), 0);
    EXPECT_EQ(empty.record.type, VYRMS_TYPE_OBJE);
    // Only the stored key is there: an object made in this way has no class, unlike one made by
    // VYRMSObject_New, which starts with OCLA.
    EXPECT_EQ(empty.record.size, 1);
}

// Copying walks the keys from the front and puts each at the front of the new object, which turns
// their order round; only the class stays last. Source Ckey, Bkey, Akey, OCLA becomes Akey, Bkey,
// Ckey, OCLA, and a second copy turns it back. Nested objects go through the same steps, so the
// whole dump matches again.
TEST(VyrmsObject, CopyIsDeepAndReversesTheKeys) {
    Owned source;
    Fill_Rich_Object(source.get());
    const std::string source_dump = Dump(source.record);
    // A nested object is printed without its key, while the list shows Bkey in front, so Ckey does
    // not appear in this text.
    EXPECT_EQ(source_dump,
              "Object OBJE\n{\n"
              "  Object OBJE\n  {\n"
              "    Bkey = (LIST) List\n    {\n      (INT4) 4\n"
              "      Object OBJE\n      {\n        OCLA = (TYPE) 'Lstd'\n      }\n    }\n"
              "    Akey = (FLT4) 2.500000\n    OCLA = (TYPE) 'Innr'\n  }\n"
              "  Bkey = (CSTR) \"text\"\n  Akey = (INT4) 11\n  OCLA = (TYPE) 'ROpt'\n}\n");

    Owned copy;
    ASSERT_EQ(VYRMSObject_Copy(source.get(), copy.get()), 0);
    Owned copy_of_copy;
    ASSERT_EQ(VYRMSObject_Copy(copy.get(), copy_of_copy.get()), 0);
    EXPECT_EQ(Dump(copy_of_copy.record), source_dump);  // two reversals restore the order
    EXPECT_NE(Dump(copy.record), source_dump);
    EXPECT_EQ(copy.record.size, 4);
    EXPECT_EQ(static_cast<VYRMSNode*>(copy.record.data)->key, AKEY);  // OCLA last, Akey first

    VYRMSAttr_Delete(source.get());  // the copies own their values
    EXPECT_EQ(Dump(copy_of_copy.record), source_dump);

    // Copying an object onto itself is refused, and so is a null source.
    EXPECT_EQ(VYRMSObject_Copy(copy.get(), copy.get()), -1);
    EXPECT_EQ(VYRMSObject_Copy(nullptr, copy.get()), -1);
}

TEST(VyrmsObject, MergeCopiesEveryKeyBetweenObjectsOfOneClass) {
    Owned source;
    Fill_Rich_Object(source.get());
    Owned destination(ROPT);
    ASSERT_EQ(VYRMSObject_SetInt(destination.get(), AKEY, 99), 0);
    ASSERT_EQ(VYRMSObject_SetInt(destination.get(), VYRMS_Code("Keep"), 1), 0);
    ASSERT_EQ(VYRMSObject_Merge(source.get(), destination.get()), 0);
    // The source has OCLA, Akey, Bkey and Ckey, the destination OCLA, Akey and Keep. Two keys are
    // shared, so 4 and 3 give 5. For shared keys the source wins: 99 becomes 11. Keys found only
    // in the destination stay.
    EXPECT_EQ(Count_Of(destination.get()), 5);
    int32_t value = 0;
    EXPECT_EQ(VYRMSObject_GetInt(destination.get(), AKEY, &value), 0);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(VYRMSObject_Exist(destination.get(), CKEY), 0);

    Owned other_class(VYRMS_Code("Othr"));
    const std::string before = Dump(other_class.record);
    // The classes are compared before the first key is copied, so a mismatch leaves the
    // destination as it was.
    EXPECT_EQ(VYRMSObject_Merge(source.get(), other_class.get()), -19);
    EXPECT_EQ(Dump(other_class.record), before);

    Owned classless(ROPT);
    ASSERT_EQ(VYRMSObject_Remove(classless.get(), VYRMS_KEY_OCLA), 0);
    // A class missing on either side gives -15, which callers can tell from the -19 for two
    // different classes.
    EXPECT_EQ(VYRMSObject_Merge(source.get(), classless.get()), -15);
    EXPECT_EQ(VYRMSObject_Merge(classless.get(), source.get()), -15);
}

TEST(VyrmsList, ItemsAreNumberedFromOneAndMoveDownOnRemoval) {
    VYRMSAttr list;
    ASSERT_EQ(VYRMSAttrList_New(&list), 0);
    for (int32_t v : {10, 20, 30}) {
        VYRMSAttr item = Int_Attr(v);
        ASSERT_EQ(VYRMSAttrList_Append(&list, &item), 0);
    }
    // Appending a null item is accepted but adds nothing, so the count below is still 3.
    EXPECT_EQ(VYRMSAttrList_Append(&list, nullptr), 0);
    int32_t count = 0;
    EXPECT_EQ(VYRMSAttrList_Count(&list, &count), 0);
    EXPECT_EQ(count, 3);

    // Reads an item through a separate record and gives -1 when there is none, a value that the
    // list never holds in this test.
    auto item_value = [&](int32_t index) {
        Owned out;
        int32_t value = -1, size = 4;
        if (VYRMSAttrList_GetNth(&list, index, out.get()) != 0) return -1;
        VYRMSAttr_Get(out.get(), VYRMS_TYPE_INT4, &value, &size);
        return value;
    };
    // 0 and 4 are the nearest numbers outside 1 to 3. A refused SetNth leaves the item with the
    // caller, which is why it is deleted here.
    for (int32_t outside : {0, 4}) {
        Owned out;
        EXPECT_EQ(VYRMSAttrList_GetNth(&list, outside, out.get()), -1);
        EXPECT_EQ(VYRMSAttrList_RemoveNth(&list, outside), -1);
        VYRMSAttr item = Int_Attr(1);
        EXPECT_EQ(VYRMSAttrList_SetNth(&list, outside, &item), -1);
        VYRMSAttr_Delete(&item);
    }

    VYRMSAttr replacement = Int_Attr(25);
    // Setting item 2 turns 10, 20, 30 into 10, 25, 30; removing item 1 then leaves 25, 30, with 25
    // moved down to number 1.
    EXPECT_EQ(VYRMSAttrList_SetNth(&list, 2, &replacement), 0);
    EXPECT_EQ(VYRMSAttrList_RemoveNth(&list, 1), 0);
    EXPECT_EQ(list.size, 2);
    EXPECT_EQ(item_value(1), 25);
    EXPECT_EQ(item_value(2), 30);
    EXPECT_EQ(VYRMSAttrList_RemoveLast(&list), 0);
    EXPECT_EQ(VYRMSAttrList_RemoveNth(&list, 1), 0);
    EXPECT_EQ(list.size, 0);
    // Removing the last remaining item also gives up the storage, but the record is still a list:
    // the Append further down succeeds.
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(VYRMSAttrList_RemoveLast(&list), -1);
    EXPECT_EQ(VYRMSAttrList_Clear(&list), -1);  // no items

    VYRMSAttr item = Int_Attr(1);
    ASSERT_EQ(VYRMSAttrList_Append(&list, &item), 0);
    EXPECT_EQ(VYRMSAttrList_Clear(&list), 0);
    // Clear goes further than removing the items one by one: the record stops being a list, so
    // Append and Count fail on it until a new list is made. Delete still accepts it.
    EXPECT_EQ(list.type, VYRMS_TYPE_NULL);  // an empty attribute, no list
    VYRMSAttr late = Int_Attr(2);
    EXPECT_EQ(VYRMSAttrList_Append(&list, &late), -19);
    EXPECT_EQ(VYRMSAttrList_Count(&list, &count), -1);
    VYRMSAttr_Delete(&late);
    EXPECT_EQ(VYRMSAttrList_Delete(&list), 0);
}

TEST(VyrmsList, CopyIsDeepOrEmptyWhenAnItemCannotBeCopied) {
    Owned object;
    Fill_Rich_Object(object.get());
    VYRMSAttr inner{VYRMS_TYPE_NULL, 0, nullptr};
    ASSERT_EQ(VYRMSObject_Get(object.get(), CKEY, &inner), 0);
    Owned list;
    ASSERT_EQ(VYRMSObject_Get(&inner, BKEY, list.get()), 0);
    // The list was fetched as a value of its own, so it remains usable after the object it came
    // from is gone.
    VYRMSAttr_Delete(&inner);

    Owned copy;
    ASSERT_EQ(VYRMSAttrList_Copy(list.get(), copy.get()), 0);
    // Equal encodings show equal contents, and different addresses show that the storage is not
    // shared.
    EXPECT_EQ(Encode(copy.record), Encode(list.record));
    EXPECT_NE(copy.record.data, list.record.data);

    // An object without its class cannot be copied, so neither can its list.
    VYRMSAttr* listed = static_cast<VYRMSAttr*>(list.record.data) + 1;
    ASSERT_EQ(VYRMSObject_Remove(listed, VYRMS_KEY_OCLA), 0);
    Owned failed;
    EXPECT_EQ(VYRMSAttrList_Copy(list.get(), failed.get()), -15);
    // The first item, the integer, can be copied; the failure comes with the second. The
    // destination still ends up empty, so no half list is left for the caller to release.
    EXPECT_EQ(failed.record.type, VYRMS_TYPE_NULL);
    EXPECT_EQ(failed.record.data, nullptr);

    Owned empty_source, empty_copy;
    ASSERT_EQ(VYRMSAttrList_New(empty_source.get()), 0);
    EXPECT_EQ(VYRMSAttrList_Copy(empty_source.get(), empty_copy.get()), 0);
    // Copying an empty list succeeds and gives a list, not an empty attribute, so items can be
    // appended to the copy.
    EXPECT_EQ(empty_copy.record.type, VYRMS_TYPE_LIST);
    EXPECT_EQ(VYRMSAttrList_Copy(object.get(), empty_copy.get()), -19);
}

TEST(VyrmsAttr, SetGetCopyAndDeleteKeepOwnershipClear) {
    VYRMSAttr attribute;
    ASSERT_EQ(VYRMSAttr_New(&attribute), 0);
    const int32_t value = 42;
    // Each refusal leaves the attribute empty, which the successful Set further down depends on.
    // Objects and lists cannot be set from raw bytes, since their data is a structure and not a
    // plain value.
    EXPECT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_INT4, nullptr, 4), -1);
    EXPECT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_INT4, &value, -1), -1);
    EXPECT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_OBJE, &value, 4), -1);
    EXPECT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_LIST, &value, 4), -1);
    ASSERT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_INT4, &value, 4), 0);
    // A filled attribute is not overwritten, which would lose the data it owns; it has to be
    // deleted before it is set again.
    EXPECT_EQ(VYRMSAttr_Set(&attribute, VYRMS_TYPE_INT4, &value, 4), -1);  // not empty

    // One byte too few gives -3 and reports the 4 bytes needed; a negative size is a wrong
    // argument, -1.
    int32_t out = 0, size = 3;
    EXPECT_EQ(VYRMSAttr_Get(&attribute, VYRMS_TYPE_INT4, &out, &size), -3);
    EXPECT_EQ(size, 4);
    size = -1;
    EXPECT_EQ(VYRMSAttr_Get(&attribute, VYRMS_TYPE_INT4, &out, &size), -1);
    // There is more than enough room here, so the first read fails on the type alone. The second
    // succeeds and brings the size down from 8 to the 4 bytes in use.
    size = 8;
    EXPECT_EQ(VYRMSAttr_Get(&attribute, VYRMS_TYPE_FLT4, &out, &size), -19);
    EXPECT_EQ(VYRMSAttr_Get(&attribute, VYRMS_TYPE_INT4, &out, &size), 0);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(size, 4);

    VYRMSAttr copy;
    VYRMSAttr_New(&copy);
    EXPECT_EQ(VYRMSAttr_Copy(&attribute, &attribute), -1);
    ASSERT_EQ(VYRMSAttr_Copy(&attribute, &copy), 0);
    // The copy has memory of its own, so both records can be deleted, in either order, without
    // freeing anything twice.
    EXPECT_NE(copy.data, attribute.data);
    EXPECT_EQ(std::memcmp(copy.data, attribute.data, 4), 0);
    EXPECT_EQ(VYRMSAttr_Delete(&attribute), 0);
    EXPECT_EQ(attribute.type, VYRMS_TYPE_NULL);
    EXPECT_EQ(attribute.size, 0);
    EXPECT_EQ(attribute.data, nullptr);
    EXPECT_EQ(VYRMSAttr_Delete(&copy), 0);
    EXPECT_EQ(VYRMSAttr_Delete(nullptr), -1);
}

TEST(VyrmsDump, ShowsEveryKindOfValue) {
    Owned object(VYRMS_Code("Dump"));
    VYRMSObject_SetBool(object.get(), VYRMS_Code("Fals"), 0);
    VYRMSObject_SetBool(object.get(), VYRMS_Code("True"), 1);
    // The two halves differ, so a dump that swapped them or dropped the upper one would show: 1 in
    // the upper and 2 in the lower half print as 0000000100000002.
    VYRMSObject_SetLong(object.get(), VYRMS_Code("Long"), (int64_t{1} << 32) | 2);
    VYRMSObject_SetInt(object.get(), VYRMS_Code("Int "), -3);
    VYRMSObject_SetFloat(object.get(), VYRMS_Code("Flt "), 1.5f);
    VYRMSMessage_SetSource(object.get(), 7);
    EXPECT_EQ(Dump(object.record),
              "Object OBJE\n{\n"
              "  MSRC = (ADDR) [cannot dump data]\n"
              "  Flt  = (FLT4) 1.500000\n"
              "  Int  = (INT4) -3\n"
              "  Long = (INT8) 0000000100000002\n"
              "  True = (BOOL) true\n"
              "  Fals = (BOOL) false\n"
              "  OCLA = (TYPE) 'Dump'\n}\n");
    EXPECT_EQ(VYRMSObject_Dump(nullptr, object.get()), -1);
    // A null attribute is refused before anything is written, so the printed text is empty.
    EXPECT_EQ(Printed([](FILE* file) { EXPECT_EQ(VYRMSAttr_Dump(file, nullptr), -1); }), "");
}

// Makes the n-th allocation of the operation fail, for n = 1, 2, ... until
// the operation runs without reaching a failure; check() sees each failed run.
void For_Each_Failed_Allocation(const std::function<void()>& prepare,
                                const std::function<int32_t()>& operation,
                                const std::function<void(int32_t)>& check,
                                const std::function<void()>& clean) {
    // An operation with three allocations is run four times: n of 1, 2 and 3 each hit one of them,
    // and with 4 the countdown does not reach 0, which ends the loop. The upper bound keeps an
    // operation that fails every time from looping for ever.
    for (int n = 1; n < 200; n++) {
        // Preparing comes before the countdown is set, so that its own allocations neither count
        // nor fail.
        prepare();
        VYRMS_Fail_Allocation_Countdown = n;
        int32_t result = operation();
        bool failed = VYRMS_Fail_Allocation_Countdown == 0;
        // The countdown must be read before it is cleared, and cleared before anything else runs:
        // a remainder from the last, successful run would otherwise make some later allocation
        // fail.
        VYRMS_Fail_Allocation_Countdown = 0;
        if (failed) check(result);
        clean();
        if (!failed) {
            EXPECT_EQ(result, 0);
            return;
        }
    }
    ADD_FAILURE() << "the operation never ran through";
}

TEST(VyrmsMemory, FailedAllocationsLeaveTheDocumentedState) {
    // Each forced failure writes a report to stderr. Capturing keeps them out of the test output
    // and lets the end of the test check their texts.
    testing::internal::CaptureStderr();
    VYRMSAttr source{VYRMS_TYPE_NULL, 0, nullptr};
    VYRMSAttr target{VYRMS_TYPE_NULL, 0, nullptr};
    Bytes before;
    // It runs after failed and successful runs alike and leaves both records empty, which the next
    // prepare step needs because it builds new values over them.
    auto clean = [&] {
        VYRMSAttr_Delete(&source);
        VYRMSAttr_Delete(&target);
    };

    // A failed store leaves the object as it was.
    For_Each_Failed_Allocation(
        [&] {
            Fill_Rich_Object(&source);
            before = Encode(source);
        },
        [&] { return VYRMSObject_SetString(&source, VYRMS_Code("New "), "value"); },
        [&](int32_t result) {
            EXPECT_EQ(result, -2);
            // Both the value and the entry for its key need memory. Whichever fails, the object
            // must encode to the same bytes as before, so no key without a value may stay behind.
            EXPECT_EQ(Encode(source), before);
        },
        clean);

    // A failed object copy leaves an object without keys.
    For_Each_Failed_Allocation(
        [&] { Fill_Rich_Object(&source); },
        [&] { return VYRMSObject_Copy(&source, &target); },
        [&](int32_t result) {
            // Which code comes back depends on the allocation that failed, so the test accepts
            // both; the state of the target is the same in either case.
            EXPECT_TRUE(result == -2 || result == -15) << result;
            EXPECT_EQ(target.size, 0);
            EXPECT_EQ(target.data, nullptr);
        },
        clean);

    // A failed list copy leaves the destination empty.
    For_Each_Failed_Allocation(
        [&] {
            VYRMSAttrList_New(&source);
            // With three objects the failure can also strike after one or two have been copied,
            // and those must then be released again.
            for (int i = 0; i < 3; i++) {
                VYRMSAttr object;
                VYRMSObject_New(&object, ROPT);
                VYRMSObject_SetString(&object, AKEY, "abc");
                VYRMSAttrList_Append(&source, &object);
            }
        },
        [&] { return VYRMSAttrList_Copy(&source, &target); },
        [&](int32_t result) {
            EXPECT_TRUE(result == -2 || result == -15) << result;
            EXPECT_EQ(target.type, VYRMS_TYPE_NULL);
            EXPECT_EQ(target.data, nullptr);
        },
        clean);

    // A failed merge keeps the keys merged so far and stays a sound object.
    For_Each_Failed_Allocation(
        [&] {
            Fill_Rich_Object(&source);
            VYRMSObject_New(&target, ROPT);
        },
        [&] { return VYRMSObject_Merge(&source, &target); },
        [&](int32_t result) {
            EXPECT_EQ(result, -2);
            int32_t count = 0;
            EXPECT_EQ(VYRMSObject_Count(&target, &count), 0);
            // At least the class is still there. How many other keys arrived depends on the failed
            // allocation, so the exact count is left open.
            EXPECT_GE(count, 1);
            // Both sides walk the whole object, one adding up sizes and the other writing bytes; a
            // key left half stored would make them differ or fail.
            EXPECT_EQ(VYRMSStream_AttrSize(&target), static_cast<int32_t>(Encode(target).size()));
        },
        clean);

    // A failed append leaves the list as it was; a failed shrink still
    // removes the item.
    For_Each_Failed_Allocation(
        [&] {
            VYRMSAttrList_New(&source);
            VYRMSAttr item = Int_Attr(1);
            VYRMSAttrList_Append(&source, &item);
            before = Encode(source);
            target = Int_Attr(2);
        },
        [&] { return VYRMSAttrList_Append(&source, &target); },
        [&](int32_t result) {
            EXPECT_EQ(result, -2);
            EXPECT_EQ(Encode(source), before);
        },
        [&] {
            // After a successful append the target still points to data that the list owns. Making
            // it empty without freeing keeps clean from releasing that data twice. A size of 1
            // means the append failed, and the target is then deleted as usual.
            if (source.size == 2) VYRMSAttr_New(&target);  // moved into the list
            clean();
        });
    For_Each_Failed_Allocation(
        [&] {
            VYRMSAttrList_New(&source);
            for (int32_t v : {1, 2, 3}) {
                VYRMSAttr item = Int_Attr(v);
                VYRMSAttrList_Append(&source, &item);
            }
        },
        [&] { return VYRMSAttrList_RemoveNth(&source, 1); },
        [&](int32_t result) {
            // The result reports the failed allocation although the item is gone, so a caller must
            // not take -2 as a reason to remove it again.
            EXPECT_EQ(result, -2);
            ASSERT_EQ(source.size, 2);
            int32_t value = 0, size = 4;
            // The array counts from 0, so this is item 2. Finding 3 there shows that the later
            // items moved down even though the storage could not be made smaller.
            VYRMSAttr_Get(&static_cast<VYRMSAttr*>(source.data)[1], VYRMS_TYPE_INT4, &value, &size);
            EXPECT_EQ(value, 3);
        },
        clean);

    const std::string reports = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // first report begins.
    EXPECT_EQ(reports.rfind("VYRMS_ASSERT failed in vyrms line ", 0), 0u);
    // Each text has to appear at least once, which shows that the failures were reported by the
    // functions named; order and number are not checked.
    for (const char* text :
         {"VYRMSObject_Set failed, out of memory", "VYRMSAttr_Set failed, out of memory",
          "VYRMSObject_Copy failed, out of memory", "VYRMSAttr_Copy failed, out of memory",
          "VYRMSAttrList_Copy failed, out of memory", "VYRMSObject_Merge failed, out of memory",
          "VYRMSAttrList_Append failed, out of memory",
          "VYRMSAttrList_RemoveNth failed, out of memory"})
        EXPECT_NE(reports.find(text), std::string::npos) << text;
}
