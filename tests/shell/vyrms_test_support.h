// Helpers shared by the message-system tests: encodings as hex text, dumps
// as strings, an owned record, a fixture with both contexts open, and what
// code writes on standard output.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/vyrms.h"
#include "support/test_support.h"

namespace vyrms_test {

using Bytes = std::vector<unsigned char>;

// The code of a four-character text known only at run time.
inline VYRMSType Code_Of(const std::string& text) {
    VYRMSType code = 0;
    for (size_t i = 0; i < 4; i++)
        code = (code << 8) | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    return code;
}

// "49 4E 54 34" for the bytes I, N, T, 4.
inline std::string Hex(const unsigned char* bytes, size_t count) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        if (i) text += ' ';
        text += cell;
    }
    return text;
}

inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

inline Bytes Encode(const VYRMSAttr& attribute) {
    Bytes bytes(VYRMSStream_AttrSize(&attribute));
    unsigned char* position = bytes.data();
    int32_t remaining = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(VYRMSStream_WriteAttr(&attribute, &position, &remaining),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(remaining, 0);
    return bytes;
}

// What a dump function writes, as text.
template <class F>
std::string Printed(F&& print) {
    char* text = nullptr;
    size_t length = 0;
    FILE* file = open_memstream(&text, &length);
    print(file);
    std::fclose(file);
    std::string result(text, length);
    std::free(text);
    return result;
}

inline std::string Dump(const VYRMSObject& object) {
    return Printed([&](FILE* file) { VYRMSObject_Dump(file, &object); });
}

// A record deleted (whatever it holds) when the test ends.
struct Owned {
    VYRMSAttr record{VYRMS_TYPE_NULL, 0, nullptr};
    Owned() {}
    explicit Owned(VYRMSType object_class) { EXPECT_EQ(VYRMSObject_New(&record, object_class), 0); }
    ~Owned() { VYRMSAttr_Delete(&record); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    VYRMSAttr* get() { return &record; }
};

inline VYRMSAttr Int_Attr(int32_t value) {
    VYRMSAttr attribute{VYRMS_TYPE_NULL, 0, nullptr};
    VYRMSAttr_Set(&attribute, VYRMS_TYPE_INT4, &value, sizeof value);
    return attribute;
}

inline VYRMSAttr Text_Attr(const char* text) {
    VYRMSAttr attribute{VYRMS_TYPE_NULL, 0, nullptr};
    VYRMSAttr_Set(&attribute, VYRMS_TYPE_CSTR, text, static_cast<int32_t>(std::string(text).size()) + 1);
    return attribute;
}

// Opens the render and output contexts as the program does, outside server
// mode, and closes them afterwards.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server_Mode = 0;
        ASSERT_EQ(VYRMS_Open_Context(&Render_Context), 0);
        ASSERT_EQ(VYRMS_Open_Context(&Output_Context), 0);
        ASSERT_EQ(VYRMS_Get_Context_Address(Render_Context, &render_address), 0);
        ASSERT_EQ(VYRMS_Get_Context_Address(Output_Context, &output_address), 0);
    }
    void TearDown() override {
        Server_Mode = 0;
        VYRMS_Fail_Allocation_Countdown = 0;
        if (Render_Context) VYRMS_Close_Context(Render_Context);
        if (Output_Context) VYRMS_Close_Context(Output_Context);
    }
    VYRMSAddress render_address = 0;
    VYRMSAddress output_address = 0;
};

// Runs the code with standard output going to a file; gives what it wrote.
// Nothing else may print meanwhile, so checks come after.
inline std::string Standard_Output_Of(const std::function<void()>& code) {
    vyr_test::TempDir directory;
    const std::string path = directory.file("out");
    int file = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    close(file);
    code();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return vyr_test::read_file(path);
}

// A message object of class "****" with header and destination set.
inline void Make_Message(VYRMSObject* message, const char (&message_class)[5],
                         const char (&identifier)[5], VYRMSAddress destination) {
    ASSERT_EQ(VYRMSObject_New(message, VYRMS_Code("****")), 0);
    ASSERT_EQ(VYRMSMessage_Setup(message, VYRMS_Code(message_class), VYRMS_Code(identifier)), 0);
    ASSERT_EQ(VYRMSMessage_SetDestination(message, destination), 0);
}

}  // namespace vyrms_test
