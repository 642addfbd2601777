// The standard include file functions.inc against the internal-function
// table: it declares every scalar row exactly once, and each declared name
// takes the row's parameter count (the count its comment tells the user).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "functions/fnintern.h"
#include "function_test_support.h"

namespace {

using vyr_test::FunctionTest;

// One matched row of the include text. The documented count comes from the row's trailing comment,
// so it can disagree with what the parser declares.
struct Entry {
    std::string name;
    int number;
    int documented_count;
};

class FunctionsInc : public FunctionTest {};

TEST_F(FunctionsInc, EveryRowDeclaredWithItsParameterCount) {
    const std::string path = std::string(VYR_SOURCE_DIR) + "/install/share/vyrlux-3.6/include/functions.inc";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();

    // The spacing must match exactly, two blanks before the comment included; a row laid out
    // differently is skipped and shows up as a wrong total below.
    const std::regex row(R"(#declare (\w+) = function \{ internal\((\d+)\) \}  // (\d+) parameters)");
    std::vector<Entry> entries;
    std::set<int> numbers;
    std::string line;
    std::istringstream lines(text.str());
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        entries.push_back({m[1], std::stoi(m[2]), std::stoi(m[3])});
        EXPECT_TRUE(numbers.insert(entries.back().number).second) << "internal(" << m[2] << ") twice";
    }
    // With no duplicates, this total and the end values 0 and count - 1 leave no gap in the
    // numbers. The range asserts also keep the table index in the last loop within bounds.
    ASSERT_EQ(entries.size(), static_cast<size_t>(Internal_Functions_Count));
    ASSERT_EQ(*numbers.begin(), 0);
    ASSERT_EQ(*numbers.rbegin(), Internal_Functions_Count - 1);

    // The whole text is parsed first, because Number_Of finds only names already in the global
    // symbol table.
    ASSERT_EQ(Run_Directives(text.str()), "(no fatal error)");
    for (const Entry& e : entries) {
        EXPECT_EQ(e.name.compare(0, 3, "fn_"), 0) << e.name;
        const int table_count = Internal_Functions[e.number].Parameter_Count;
        EXPECT_EQ(Function_Of(Number_Of(e.name.c_str())).Parameter_Count, table_count) << e.name;
        EXPECT_EQ(e.documented_count, table_count) << e.name;
    }
}

}  // namespace
