/*
 * Checks the error code table from two sides: a walk over its entries proves them unique, filled
 * in and reachable through FindErrorCode, and single lookups pin the joined text, the shared entry
 * and the unknown codes.
 */
#include "support/ErrorCodes.h"

#include <gtest/gtest.h>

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
