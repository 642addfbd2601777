// Helpers shared by the option-processing tests: an owned option object, a
// readable description of its keys, a working directory of its own, and the
// text a call printed to standard error.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/file_stream.h"
#include "shell/vyrms.h"
#include "support/test_support.h"

namespace option_test {

// An option object of class "ROpt", deleted with the holder.
class Options {
public:
    Options() { VYRMSObject_New(&object_, VYRMS_Code("ROpt")); }
    ~Options() { VYRMSAttr_Delete(&object_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    VYRMSObject* get() { return &object_; }

private:
    VYRMSObject object_;
};

inline std::string Key_Text(VYRMSType key) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((key >> shift) & 0xff);
    return text;
}

// Keys that hold one character code.
inline bool Is_Letter_Key(VYRMSType key) {
    for (VYRMSType letter_key : {VYRMS_Code("OFTy"), VYRMS_Code("HFTy"), VYRMS_Code("VMod"), VYRMS_Code("Palt"),
                                 VYRMS_Code("RAct")})
        if (key == letter_key) return true;
    return false;
}

inline std::string Describe_Value(VYRMSType key, const VYRMSAttr& value);

// "key=value" for every key but the class, sorted by key and joined by
// blanks: texts in quotes, letters of the letter keys as characters (a
// negated one after "!"), lists in [...] and objects in {...}.
inline std::string Describe_Object(const VYRMSAttr& object) {
    std::vector<std::string> entries;
    for (const VYRMSNode* node = static_cast<const VYRMSNode*>(object.data); node; node = node->next)
        if (node->key != VYRMS_KEY_OCLA) entries.push_back(Key_Text(node->key) + "=" + Describe_Value(node->key, node->value));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : " ") + entry;
    return text;
}

inline std::string Describe_Value(VYRMSType key, const VYRMSAttr& value) {
    const unsigned char* data = static_cast<const unsigned char*>(value.data);
    char number[64];
    switch (value.type) {
        case VYRMS_TYPE_BOOL:
            return data && data[0] ? "On" : "Off";
        case VYRMS_TYPE_INT4: {
            int32_t n = 0;
            std::memcpy(&n, data, sizeof n);
            if (Is_Letter_Key(key)) return (n < 0 ? "!" : "") + std::string(1, static_cast<char>(n < 0 ? -n : n));
            return std::to_string(n);
        }
        case VYRMS_TYPE_FLT4: {
            float f = 0;
            std::memcpy(&f, data, sizeof f);
            std::snprintf(number, sizeof number, "%g", static_cast<double>(f));
            return std::string(number) + "f";
        }
        case VYRMS_TYPE_CSTR:
            return "'" + std::string(data ? reinterpret_cast<const char*>(data) : "") + "'";
        case VYRMS_TYPE_LIST: {
            std::string text = "[";
            const VYRMSAttr* items = static_cast<const VYRMSAttr*>(value.data);
            for (int32_t i = 0; i < value.size; i++) text += (i ? "," : "") + Describe_Value(0, items[i]);
            return text + "]";
        }
        case VYRMS_TYPE_OBJE:
            return "{" + Describe_Object(value) + "}";
        default:
            return "?";
    }
}

inline std::string Describe(Options& options) { return Describe_Object(*options.get()); }

// Runs the call and gives what it printed to standard error.
template <class F>
std::string Stderr_Of(F&& call) {
    testing::internal::CaptureStderr();
    call();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// Occurrences of part in text.
inline int Count_Of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

// A fresh temporary working directory with the platform object in place;
// the previous directory comes back afterwards.
class OptionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd_), 0); }

    void Write(const std::string& name, const std::string& content) { dir_.write(name, content); }
    std::string Read(const std::string& name) { return dir_.read(name); }
    bool Exists(const std::string& name) { return dir_.exists(name); }

    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;

private:
    char saved_cwd_[4096];
};

}  // namespace option_test
