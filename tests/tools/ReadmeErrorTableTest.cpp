// The README's table of error codes is checked against the one table in the component, so
// that neither can change without the other.
#include "support/ErrorCodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The row has to match the README character for character, blanks and backquotes included, since
// it is searched for as plain text.
std::string Row(const std::string& code, const ErrorCodeInfo& entry) {
    return "| " + code + " | `" + entry.name + "` | " + entry.meaning + " | " + entry.check + " |\n";
}

TEST(ReadmeErrorTableTest, TheReadmeNamesEveryCodeWithItsMeaningAndWhatToCheck) {
    std::ifstream in(KORU_README);
    ASSERT_TRUE(in) << KORU_README;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();

    std::size_t count = 0;
    const ErrorCodeInfo* table = ErrorCodeTable(&count);
    ASSERT_GT(count, 0u);
    std::string expected;
    std::string missing;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string row = Row(std::to_string(table[i].code), table[i]);
        expected += row;
        // Missing rows are collected instead of failing at the first, so one run lists all that
        // must be added.
        if (readme.find(row) == std::string::npos) missing += row;
    }
    // One entry serves the whole range of socket errors, so 10061 is just a sample to find it, and
    // its row is labelled with the range instead of a single code.
    const ErrorCodeInfo* socket = FindErrorCode(10061);
    ASSERT_NE(socket, nullptr);
    const std::string socketRow = Row("10000 to 11999", *socket);
    expected += socketRow;
    if (readme.find(socketRow) == std::string::npos) missing += socketRow;
    EXPECT_TRUE(missing.empty()) << "README.md lacks these rows:\n"
                                 << missing << "\nthe rows of its table under \"### Error codes\" are:\n"
                                 << expected;
}

}  // namespace
