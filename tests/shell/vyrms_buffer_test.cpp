// The message buffer format: big-endian encodings of every attribute kind,
// the message buffer header, decoding that trusts nothing, and a randomized
// round trip (VYR_FUZZ_ITERATIONS runs it longer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "vyrms_test_support.h"

using namespace vyrms_test;

namespace {

// Decodes bytes held in a block of exactly their size, so that any read past
// the end is caught. Gives the bytes used (0 when refused).
int32_t Decode(const Bytes& bytes, VYRMSAttr* out) {
    // Empty input still gets one byte, so the pointer has an address to start from while remaining
    // is 0. A cursor pointing straight into the Bytes vector would be weaker, since its spare
    // capacity could hide a short overrun.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    const unsigned char* position = exact.get();
    int32_t remaining = static_cast<int32_t>(bytes.size());
    // The reader moves position forward and lowers remaining as it goes. The two checks below hold
    // it to one count: both must change by exactly the returned value, and on a refusal (0)
    // neither may have moved.
    int32_t used = VYRMSStream_ReadAttr(out, &position, &remaining);
    EXPECT_EQ(position - exact.get(), used);
    EXPECT_EQ(remaining, static_cast<int32_t>(bytes.size()) - used);
    return used;
}

// Copies the characters without a terminating NUL, so a four-letter type code or key takes exactly
// four bytes in the hand-built buffers.
Bytes From_Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Shifting the value instead of copying its memory gives the high byte first on any host: 0x351
// becomes 00 00 03 51.
Bytes Int32_Bytes(uint32_t value) {
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

}  // namespace

// Each case is built in memory, encoded and compared with its hex, then decoded and encoded once
// more. The last step also catches a decoder and encoder that agree on type and size but lose the
// value.
TEST(VyrmsBuffer, EachKindEncodesBigEndianAndDecodesBack) {
    struct Case {
        const char* name;
        std::function<void(VYRMSAttr*)> build;
        std::string hex;
        // The size field expected after decoding, which isn't always the length on the wire. "abc"
        // travels as 3 bytes but decodes to 4 because the NUL is put back, and for a list or
        // object the field counts entries, so one holding only its OCLA node has size 1.
        int32_t decoded_size;
    };
    // The returned lambda keeps its own copy of value, so the address handed to VYRMSAttr_Set is
    // still valid when build runs later. The size comes from the argument's C++ type, which is how
    // a uint16_t yields an INT4 of only 2 bytes.
    auto scalar = [](VYRMSType type, auto value) {
        return [type, value](VYRMSAttr* a) { VYRMSAttr_Set(a, type, &value, sizeof value); };
    };
    // Every encoding starts with a four-byte type code and a four-byte length or count. An
    // object's nodes each add a key and then a complete attribute, so the OCLA case is 4+4 for the
    // object, 4 for the key and 12 for the TYPE value, 24 bytes in all. The 2-byte INT4 holds
    // 0x0201, stored as 01 02 on a little-endian host, and leaves in that same order, unswapped.
    const Case cases[] = {
        {"INT4 1", scalar(VYRMS_TYPE_INT4, int32_t{1}), "49 4E 54 34 00 00 00 04 00 00 00 01", 4},
        {"INT4 0x01020304", scalar(VYRMS_TYPE_INT4, int32_t{0x01020304}),
         "49 4E 54 34 00 00 00 04 01 02 03 04", 4},
        {"TYPE Ctrl", scalar(VYRMS_TYPE_TYPE, VYRMS_Code("Ctrl")),
         "54 59 50 45 00 00 00 04 43 74 72 6C", 4},
        {"FLT4 1.0", scalar(VYRMS_TYPE_FLT4, 1.0f), "46 4C 54 34 00 00 00 04 3F 80 00 00", 4},
        {"FLT4 bits 44663355", scalar(VYRMS_TYPE_FLT4, 0x44663355u),
         "46 4C 54 34 00 00 00 04 44 66 33 55", 4},
        {"INT8 1", scalar(VYRMS_TYPE_INT8, int64_t{1}),
         "49 4E 54 38 00 00 00 08 00 00 00 00 00 00 00 01", 8},
        {"INT8 0x0102030405060708", scalar(VYRMS_TYPE_INT8, int64_t{0x0102030405060708}),
         "49 4E 54 38 00 00 00 08 01 02 03 04 05 06 07 08", 8},
        {"BOOL true", scalar(VYRMS_TYPE_BOOL, static_cast<unsigned char>(0xFF)),
         "42 4F 4F 4C 00 00 00 01 FF", 1},
        {"CSTR abc", [](VYRMSAttr* a) { *a = Text_Attr("abc"); },
         "43 53 54 52 00 00 00 03 61 62 63", 4},
        {"empty LIST", [](VYRMSAttr* a) { VYRMSAttrList_New(a); }, "4C 49 53 54 00 00 00 00", 0},
        {"object with OCLA", [](VYRMSAttr* a) { VYRMSObject_New(a, VYRMS_Code("ROpt")); },
         "4F 42 4A 45 00 00 00 01 4F 43 4C 41 54 59 50 45 00 00 00 04 52 4F 70 74", 1},
        // A fixed-width type of another size travels as raw bytes.
        {"INT4 of 2 bytes", scalar(VYRMS_TYPE_INT4, static_cast<uint16_t>(0x0201)),
         "49 4E 54 34 00 00 00 02 01 02", 2},
        {"empty attribute", [](VYRMSAttr*) {}, "4E 55 4C 4C 00 00 00 00", 0},
    };
    for (const Case& c : cases) {
        Owned attribute;
        c.build(attribute.get());
        Bytes encoded = Encode(attribute.record);
        EXPECT_EQ(Hex(encoded), c.hex) << c.name;
        // The size computed ahead of writing must agree with what the writer produces, or a buffer
        // allocated from it would be too short or too long.
        EXPECT_EQ(VYRMSStream_AttrSize(attribute.get()), static_cast<int32_t>(encoded.size()));
        Owned decoded;
        EXPECT_EQ(Decode(encoded, decoded.get()), static_cast<int32_t>(encoded.size())) << c.name;
        EXPECT_EQ(decoded.record.type, attribute.record.type) << c.name;
        EXPECT_EQ(decoded.record.size, c.decoded_size) << c.name;
        EXPECT_EQ(Encode(decoded.record), encoded) << c.name;
    }

    Owned text;
    *text.get() = Text_Attr("abc");
    Owned decoded;
    Decode(Encode(text.record), decoded.get());
    EXPECT_EQ(std::memcmp(decoded.record.data, "abc", 4), 0);  // ends in its NUL
}

// Entry i of the table is the index in the second array of the byte found at i in the first. The
// rotated case fixes that direction: 1 sits at index 3 of {2, 3, 4, 1}, so entry 0 is 3, whereas
// the inverse table would be {1, 2, 3, 0}. Reversal can't tell the two apart because it is its own
// inverse.
TEST(VyrmsBuffer, ByteOrderTablesMapEqualBytes) {
    const unsigned char forward[4] = {1, 2, 3, 4}, backward[4] = {4, 3, 2, 1};
    const unsigned char rotated[4] = {2, 3, 4, 1};
    int table[4];
    VYRMS_Build_Byte_Order_Table(forward, backward, table, 4);
    EXPECT_EQ(std::vector<int>(table, table + 4), (std::vector<int>{3, 2, 1, 0}));
    VYRMS_Build_Byte_Order_Table(forward, rotated, table, 4);
    EXPECT_EQ(std::vector<int>(table, table + 4), (std::vector<int>{3, 0, 1, 2}));
    VYRMS_Build_Byte_Order_Table(forward, forward, table, 4);
    EXPECT_EQ(std::vector<int>(table, table + 4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(VyrmsBuffer, DecodingReversesTheKeyChainAndASecondRoundRestoresIt) {
    Owned object(VYRMS_Code("Ordr"));
    // Each new key goes to the front of the chain, so setting C, B, A leaves A first and OCLA,
    // present since creation, last.
    for (const char* key : {"Ckey", "Bkey", "Akey"}) {  // the chain now runs A, B, C, OCLA
        VYRMSAttr value = Text_Attr(key);
        ASSERT_EQ(VYRMSObject_Set(object.get(), &value, Code_Of(key)), 0);
    }
    // The first letter of a key is its highest byte, so shifting by 24 gives one readable letter
    // per node in chain order.
    auto keys = [](const VYRMSAttr& o) {
        std::string order;
        for (VYRMSNode* node = static_cast<VYRMSNode*>(o.data); node; node = node->next)
            order += static_cast<char>(node->key >> 24);
        return order;
    };
    EXPECT_EQ(keys(object.record), "ABCO");
    Owned once, twice;
    // The result is what comes of putting each node read at the front: A, B, C, OCLA on the wire
    // become OCLA, C, B, A in memory. Code that compares encodings must therefore allow for two
    // rounds, not one, once an object has several keys.
    Decode(Encode(object.record), once.get());
    EXPECT_EQ(keys(once.record), "OCBA");
    Decode(Encode(once.record), twice.get());
    EXPECT_EQ(keys(twice.record), "ABCO");
    EXPECT_EQ(Dump(twice.record), Dump(object.record));
}

// The object mixes text, a number and a list, so the cuts fall inside type codes, lengths, keys
// and payloads alike. A failure after some nodes were already decoded must still leave the result
// empty, with no partial object in it.
TEST(VyrmsBuffer, ACutBufferDecodesToNothingAndIsNotReadPastItsEnd) {
    Owned object(VYRMS_Code("Cut "));
    VYRMSObject_SetString(object.get(), VYRMS_Code("Text"), "some text");
    VYRMSObject_SetLong(object.get(), VYRMS_Code("Long"), -5);
    VYRMSAttr list;
    VYRMSAttrList_New(&list);
    for (int i = 0; i < 3; i++) {
        VYRMSAttr item = Int_Attr(i);
        VYRMSAttrList_Append(&list, &item);
    }
    VYRMSObject_Set(object.get(), &list, VYRMS_Code("List"));
    const Bytes whole = Encode(object.record);
    // The loop starts at 0, the empty buffer, and stops one byte short of the full encoding, so
    // every length it tries has to be refused.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        Owned decoded;
        EXPECT_EQ(Decode(Bytes(whole.begin(), whole.begin() + cut), decoded.get()), 0) << cut;
        EXPECT_EQ(decoded.record.type, VYRMS_TYPE_NULL) << cut;
        EXPECT_EQ(decoded.record.data, nullptr) << cut;
    }
    Owned decoded;
    // Surplus bytes are no error. The reader stops after one attribute and reports only what it
    // used, which lets a caller go on reading from there.
    Bytes longer = whole;
    longer.push_back(0x42);
    EXPECT_EQ(Decode(longer, decoded.get()), static_cast<int32_t>(whole.size()));
}

TEST(VyrmsBuffer, HostileSizesAndCountsAreRefused) {
    // A valid 12-byte INT4, used as filler so that a case fails through its size or count and not
    // through a malformed item.
    const Bytes ints = Concat({From_Text("INT4"), Int32_Bytes(4), Int32_Bytes(1)});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Sizes and counts are read as signed 32-bit values, so 0xFFFFFFFF is -1; adding one for a
    // text's NUL would turn it into 0, which is why the sign matters before any arithmetic. In the
    // last case the list's first item decodes properly and the second fails inside an object, so
    // the item already built must be discarded too.
    const Case cases[] = {
        {"negative text size", Concat({From_Text("CSTR"), Int32_Bytes(0xFFFFFFFF), From_Text("abc")})},
        {"text past the end", Concat({From_Text("CSTR"), Int32_Bytes(16), From_Text("abc")})},
        {"raw bytes past the end", Concat({From_Text("ABCD"), Int32_Bytes(0x7FFFFFFF), ints})},
        {"list count beyond the bytes", Concat({From_Text("LIST"), Int32_Bytes(0x7FFFFFFF), ints})},
        {"list count one too many", Concat({From_Text("LIST"), Int32_Bytes(2), ints})},
        {"object count beyond the bytes", Concat({From_Text("OBJE"), Int32_Bytes(0x10000000), ints})},
        {"object node without value", Concat({From_Text("OBJE"), Int32_Bytes(1), From_Text("KEY1"),
                                              From_Text("INT4"), Int32_Bytes(4)})},
        {"negative list count", Concat({From_Text("LIST"), Int32_Bytes(0x80000000), ints})},
        {"a bad item deep inside",
         Concat({From_Text("LIST"), Int32_Bytes(2), ints, From_Text("OBJE"), Int32_Bytes(1),
                 From_Text("KEY1"), From_Text("CSTR"), Int32_Bytes(0xFFFFFFF0)})},
    };
    for (const Case& c : cases) {
        Owned decoded;
        EXPECT_EQ(Decode(c.bytes, decoded.get()), 0) << c.name;
        EXPECT_EQ(decoded.record.data, nullptr) << c.name;
    }

    // An attribute that already holds data is not decoded into.
    VYRMSAttr holding = Int_Attr(3);
    // Refusing here keeps the old data from being overwritten and lost. The bytes themselves are
    // valid, so only the state of the target can cause the 0.
    EXPECT_EQ(Decode(ints, &holding), 0);
    VYRMSAttr_Delete(&holding);
}

namespace {

// Lists and objects nested depth deep (the outermost counts), an INT4 inside.
Bytes Nested(int depth, bool objects) {
    // Built from the inside out, each pass wrapping the bytes so far in one more container of a
    // single entry. Depth 2 with lists gives 8 + 8 + 12 = 28 bytes; with objects each level costs
    // 12 because of the key, giving 36.
    Bytes bytes = Concat({From_Text("INT4"), Int32_Bytes(4), Int32_Bytes(7)});
    for (int level = 0; level < depth; level++) {
        if (objects)
            bytes = Concat({From_Text("OBJE"), Int32_Bytes(1), From_Text("Nest"), bytes});
        else
            bytes = Concat({From_Text("LIST"), Int32_Bytes(1), bytes});
    }
    return bytes;
}

}  // namespace

// Lists and objects are tried separately because both have to count toward the limit. With one
// entry per level there is no key order to reverse, so a single round trip already gives back the
// same bytes.
TEST(VyrmsBuffer, NestingDeeperThanSixtyFourIsRefused) {
    for (bool objects : {false, true}) {
        Owned deepest, too_deep;
        Bytes allowed = Nested(VYRMS_MAX_NESTING, objects);
        EXPECT_EQ(Decode(allowed, deepest.get()), static_cast<int32_t>(allowed.size()));
        EXPECT_EQ(Encode(deepest.record), allowed);
        EXPECT_EQ(Decode(Nested(VYRMS_MAX_NESTING + 1, objects), too_deep.get()), 0);
        EXPECT_EQ(too_deep.record.data, nullptr);
    }
}

TEST(VyrmsBuffer, StreamOperationsReportMissingArgumentsAndEmptyResults) {
    Owned object(VYRMS_Code("Strm"));
    int32_t length = 0;
    EXPECT_EQ(VYRMSObject_StreamSize(object.get(), &length), 0);
    // The object holds only its OCLA node: 8 bytes of header, a 4-byte key and a 12-byte TYPE
    // attribute.
    EXPECT_EQ(length, 24);
    EXPECT_EQ(VYRMSObject_StreamSize(object.get(), nullptr), -1);
    unsigned char bytes[24];
    unsigned char* position = bytes;
    // One byte short. The write must fail as a whole and leave position at the start, since the
    // next call reuses it with room for all 24.
    int32_t remaining = 23;
    EXPECT_EQ(VYRMSObject_WriteStream(object.get(), &position, &remaining), -1);  // does not fit
    EXPECT_EQ(position, bytes);
    remaining = 24;
    EXPECT_EQ(VYRMSObject_WriteStream(object.get(), &position, &remaining), 0);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(VYRMSObject_WriteStream(object.get(), nullptr, &remaining), -1);

    Owned read;
    const unsigned char* cursor = bytes;
    remaining = 24;
    // The failed call must not move cursor, because the following read starts from the same
    // variable and needs all 24 bytes.
    EXPECT_EQ(VYRMSObject_ReadStream(read.get(), &cursor, nullptr), -1);
    EXPECT_EQ(VYRMSObject_ReadStream(read.get(), &cursor, &remaining), 0);
    EXPECT_EQ(Dump(read.record), Dump(object.record));
    Owned nothing;
    // The cursor now stands just past the array, so the reader must look at remaining before
    // touching a byte. An empty read is reported as -1 here, while VYRMSStream_ReadAttr signals a
    // refusal by 0.
    remaining = 0;
    EXPECT_EQ(VYRMSObject_ReadStream(nothing.get(), &cursor, &remaining), -1);
    EXPECT_EQ(VYRMSStream_AttrSize(nullptr), 0);
}

// The 20 bytes fill one line and leave four for the second, which shows that a short line is
// padded in both columns so the text stays aligned. Bytes that don't print appear as dots: 0x351
// ends in 0x51, the Q in the text column.
TEST(VyrmsBuffer, HexDumpShowsSixteenBytesALine) {
    const Bytes bytes =
        Concat({From_Text("VYRLUXMS"), Int32_Bytes(0x351), Int32_Bytes(28), Int32_Bytes(1)});
    EXPECT_EQ(Printed([&](FILE* file) { VYRMS_Dump_Buffer(file, bytes.data(), 20); }),
              "5659524c 55584d53 00000351 0000001c  VYRLUXMS...Q....\n"
              "00000001                             ....            \n");
    EXPECT_EQ(Printed([&](FILE* file) { VYRMS_Dump_Buffer(file, bytes.data(), 0); }), "");
}

// ---------------------------------------------------------------------------
// Randomized round trip and mutation

namespace {

// Fills out with a random attribute, calling itself for the contents of lists and objects. Kinds 7
// and 8 are the containers and are drawn only below depth 6, so the recursion ends. Starting at
// depth 1, at most five containers nest, six with the root object around them, far from the
// nesting limit that would make the decoder refuse.
void Random_Value(std::mt19937& random, VYRMSAttr* out, int depth) {
    const int kinds = depth < 6 ? 9 : 7;
    switch (random() % kinds) {
    case 0: {
        unsigned char byte = random() & 1 ? 0xFF : 0x00;
        VYRMSAttr_Set(out, VYRMS_TYPE_BOOL, &byte, 1);
        return;
    }
    case 1: {
        std::string text(random() % 20, '\0');
        for (char& c : text) c = static_cast<char>(random());  // NUL and escapes included
        // The length is passed explicitly because the text may contain NULs; the extra one counts
        // the terminator that c_str() supplies.
        VYRMSAttr_Set(out, VYRMS_TYPE_CSTR, text.c_str(), static_cast<int32_t>(text.size()) + 1);
        return;
    }
    case 2: {
        int32_t value = static_cast<int32_t>(random());
        VYRMSAttr_Set(out, VYRMS_TYPE_INT4, &value, 4);
        return;
    }
    case 3: {
        // The low half is unsigned, so joining it can't spread a sign bit over the upper 32 bits.
        int64_t value = (static_cast<int64_t>(random()) << 32) | random();
        VYRMSAttr_Set(out, VYRMS_TYPE_INT8, &value, 8);
        return;
    }
    case 4: {
        // Any bit pattern is allowed, NaNs included. That works because the round trip is judged
        // on encoded bytes; a NaN compared as a float would not equal itself.
        uint32_t bits = random();
        VYRMSAttr_Set(out, VYRMS_TYPE_FLT4, &bits, 4);
        return;
    }
    case 5: {
        VYRMSType code = random();
        VYRMSAttr_Set(out, VYRMS_TYPE_TYPE, &code, 4);
        return;
    }
    case 6: {
        // Lengths run from 0 to 8, so the empty attribute with a type is covered as well as odd
        // sizes that match no number.
        Bytes raw(random() % 9);
        for (unsigned char& b : raw) b = static_cast<unsigned char>(random());
        VYRMSAttr_Set(out, random() & 1 ? VYRMS_TYPE_ADDR : VYRMS_Code("Misc"), raw.data(),
                      static_cast<int32_t>(raw.size()));
        return;
    }
    case 7: {
        VYRMSAttrList_New(out);
        for (int n = random() % 5; n > 0; n--) {
            VYRMSAttr item{VYRMS_TYPE_NULL, 0, nullptr};
            Random_Value(random, &item, depth + 1);
            VYRMSAttrList_Append(out, &item);
        }
        return;
    }
    default: {
        VYRMSObject_New(out, VYRMS_Code("Fuzz"));
        for (int n = random() % 5; n > 0; n--) {
            VYRMSAttr value{VYRMS_TYPE_NULL, 0, nullptr};
            Random_Value(random, &value, depth + 1);
            // The last letter is the lowest byte of the code, so adding 0 to 7 gives K000 to K007.
            // With up to four draws from eight keys the same key can come twice, which also
            // exercises setting a key that is already there.
            VYRMSObject_Set(out, &value, VYRMS_Code("K000") + random() % 8);
        }
        return;
    }
    }
}

}  // namespace

TEST(VyrmsBuffer, RandomObjectsSurviveTwoRoundTripsAndMutationsNeverHurt) {
    // The fixed seed makes the generator deliver the same numbers on each run, so a failing
    // iteration can be reproduced.
    std::mt19937 random(20240611);
    for (int iteration = vyr_test::Fuzz_Iterations(300); iteration > 0; iteration--) {
        Owned original;
        VYRMSObject_New(original.get(), VYRMS_Code("Root"));
        VYRMSAttr value{VYRMS_TYPE_NULL, 0, nullptr};
        Random_Value(random, &value, 1);
        VYRMSObject_Set(original.get(), &value, VYRMS_Code("Root"));
        const Bytes encoded = Encode(original.record);

        Owned once, twice;
        ASSERT_EQ(Decode(encoded, once.get()), static_cast<int32_t>(encoded.size()));
        const Bytes reversed = Encode(once.record);
        // One round may change the order of nodes at every object level, so only the size is
        // comparable here; the bytes are compared after the second.
        ASSERT_EQ(reversed.size(), encoded.size());
        ASSERT_EQ(Decode(reversed, twice.get()), static_cast<int32_t>(reversed.size()));
        ASSERT_EQ(Encode(twice.record), encoded);

        // Mutations: flipped bytes, a cut, garbage appended. Whatever decodes
        // must encode to exactly the bytes it used.
        for (int mutation = 0; mutation < 8; mutation++) {
            // Each mutation starts from the intact encoding, so damage doesn't pile up. Of the
            // eight, three overwrite bytes, three cut and two append.
            Bytes damaged = encoded;
            switch (mutation % 3) {
            case 0:
                for (int flips = 1 + random() % 4; flips > 0; flips--)
                    damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
                break;
            // The new length is 0 up to one less than the old, so something is always removed. The
            // modulo can't divide by zero because the root object alone encodes to at least 24
            // bytes.
            case 1: damaged.resize(random() % damaged.size()); break;
            default:
                for (int extra = random() % 16; extra > 0; extra--)
                    damaged.push_back(static_cast<unsigned char>(random()));
                break;
            }
            Owned decoded;
            int32_t used = Decode(damaged, decoded.get());
            // A refusal is an acceptable outcome, and Decode has by then checked that nothing was
            // consumed. For accepted input the sizes are compared, not the bytes, since decoding
            // may have reversed the order of the keys.
            if (used > 0) {
                EXPECT_EQ(VYRMSStream_AttrSize(decoded.get()), used);
            }
        }
    }
}
