#include "support/ErrorCodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

TEST(ErrorCodesTest, EveryCodeIsUniqueAndEveryEntryExplainsItself) {
    std::size_t count = 0;
    const ErrorCodeInfo* table = ErrorCodeTable(&count);
    ASSERT_GT(count, 0u);
    std::set<std::int32_t> seen;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(seen.insert(table[i].code).second) << table[i].code;
        EXPECT_GT(std::string(table[i].meaning).size(), 0u) << table[i].code;
        EXPECT_GT(std::string(table[i].check).size(), 0u) << table[i].code;
        // The lookup must return the table's own entry, not a copy, since the pointers are
        // compared.
        EXPECT_EQ(FindErrorCode(table[i].code), &table[i]);
    }
}

TEST(ErrorCodesTest, TextJoinsMeaningAndWhatToCheck) {
    EXPECT_STREQ(ErrorCodeText(KORU_ERR_NO_ACK),
                 "the terminal did not acknowledge a frame after 4 tries (check cable, port, BaudRate)");
}

TEST(ErrorCodesTest, SocketCodesShareOneEntryAndUnknownCodesHaveNone) {
    ASSERT_NE(FindErrorCode(10054), nullptr);
    EXPECT_EQ(FindErrorCode(10054), FindErrorCode(10061));
    EXPECT_EQ(FindErrorCode(0), nullptr);
    EXPECT_EQ(FindErrorCode(4242), nullptr);
    // An unknown code still yields a printable text, although FindErrorCode gives null for it.
    EXPECT_STREQ(ErrorCodeText(4242), "unknown error code");
}

namespace {

std::string SourceRoot() {
    const std::string path = __FILE__;
    return path.substr(0, path.rfind("/tests/")) + "/src";
}

}  // namespace

// A code raised as a bare number is one the table, and so koru_error_text, the koru command
// and the README, may not know: every place that raises a code names it.
TEST(ErrorCodesTest, EveryCodeTheSourcesRaiseIsNamedFromTheTable) {
    const std::regex raised(
        R"((FailOpen|TerminalError|SetLastErrorCode)\(\s*(\d+)|return\s+(\d{4})\s*;)");
    std::string found;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SourceRoot())) {
        const std::string path = entry.path().string();
        if (path.find("/platform/") != std::string::npos) continue;
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        ++files;
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, raised)) found += path + ":" + std::to_string(number) + ": " + line + "\n";
        }
    }
    EXPECT_GT(files, 50u);
    EXPECT_TRUE(found.empty()) << "codes raised by number, not by their name in ErrorCodes.h:\n" << found;
}

// The codes that Open and the serial link's start raise when the system refuses them a
// resource; each has its entry, so a till that sees one learns what to check.
TEST(ErrorCodesTest, TheCodesOfAFailedStartHaveTheirEntries) {
    for (std::int32_t code : {1038, 2997, 2998, 2999, 4001}) {
        const ErrorCodeInfo* entry = FindErrorCode(code);
        ASSERT_NE(entry, nullptr) << code;
        EXPECT_STRNE(ErrorCodeText(code), "unknown error code") << code;
    }
}
