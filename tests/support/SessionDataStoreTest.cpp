/*
 * Checks what the shared session store keeps, converts and cuts. The store is a single instance,
 * so each test starts with InitDataStore to get rid of what the one before left. Values go in
 * through setters and come back as copies in the caller's buffers.
 */
#include "support/SessionDataStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class SessionDataStoreTest : public ::testing::Test {
protected:
    void SetUp() override { store.InitDataStore(); }
    SessionDataStore& store = SessionDataStore::Instance();
};

std::string Display(SessionDataStore& store) {
    // One byte more than the field, for the terminator.
    char text[DISPLAY_TEXT_SIZE + 1];
    store.GetDisplayText(text, sizeof text);
    return text;
}

}  // namespace

TEST_F(SessionDataStoreTest, NationalCharactersAreMappedWhenStored) {
    store.SetDisplayText("P[ Kort");
    EXPECT_EQ(Display(store), "P\xC6 Kort");
    // Six characters are replaced by single bytes for national letters, for example '[' by 0xC6,
    // while '^' and '~' stay as they are.
    store.SetPrintText("[\\]{|}^~");
    char text[PRINT_TEXT_SIZE + 1];
    store.GetPrintText(text, sizeof text);
    EXPECT_STREQ(text, "\xC6\xD8\xC5\xE6\xF8\xE5^~");
}

TEST_F(SessionDataStoreTest, TextsAreCutToTheirFields) {
    store.SetDisplayText(std::string(200, 'd').c_str());
    EXPECT_EQ(Display(store), std::string(128, 'd'));

    std::string whole(2048, 'p');
    char text[PRINT_TEXT_SIZE + 8];
    store.SetPrintText(whole.c_str());
    store.GetPrintText(text, sizeof text);
    EXPECT_EQ(std::string(text), whole);
    // The text fills its field at 2048 characters, so the added "q" is dropped and the same text
    // comes back.
    store.SetPrintText((whole + "q").c_str());
    store.GetPrintText(text, sizeof text);
    EXPECT_EQ(std::string(text), whole);

    // A small buffer gets a shortened text that is still terminated: three characters and the
    // zero.
    char small[4];
    store.GetPrintText(small, sizeof small);
    EXPECT_STREQ(small, "ppp");
}

TEST_F(SessionDataStoreTest, ClearKeepsErrorCodeAndAttributes) {
    store.SetLastErrorCode(2017);
    unsigned char attributes[DEVICE_ATTRIBUTES_SIZE];
    std::memset(attributes, 'a', sizeof attributes);
    store.SetDeviceAttributes(attributes);
    store.SetDisplayText("Hei");
    LocalModeResult result = EmptyLocalModeResult();
    result.TotalAmount = 1250;
    store.SetLocalModeResult(result);

    // Clearing drops the texts and the result, but the error code and the device attributes must
    // outlast it.
    store.ClearDataStore();

    EXPECT_EQ(store.GetLastErrorCode(), 2017);
    EXPECT_EQ(Display(store), "");
    LocalModeResult cleared = store.GetLocalModeResult();
    LocalModeResult zero{};
    // Clearing leaves all bytes of the result zero, ResultAcc included, unlike
    // EmptyLocalModeResult, which sets that field to the character '0'.
    EXPECT_EQ(std::memcmp(&cleared, &zero, sizeof zero), 0);
    unsigned char kept[DEVICE_ATTRIBUTES_SIZE];
    store.GetDeviceAttributes(kept);
    EXPECT_EQ(std::memcmp(kept, attributes, sizeof kept), 0);
}

TEST_F(SessionDataStoreTest, EmptyResultIsZeroButResultAcc) {
    LocalModeResult empty = EmptyLocalModeResult();
    EXPECT_EQ(empty.ResultAcc, '0');
    // With the one exception set to zero, the rest can be compared as a block.
    empty.ResultAcc = 0;
    LocalModeResult zero{};
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
}

TEST_F(SessionDataStoreTest, VendorInfoIsBytes17To22OfTheAttributes) {
    unsigned char attributes[DEVICE_ATTRIBUTES_SIZE];
    std::memset(attributes, '.', sizeof attributes);
    store.SetDeviceAttributes(attributes);
    const unsigned char vendor[VENDOR_INFO_SIZE] = {'V', 'E', 'N', 'D', 'O', 'R'};
    store.SetVendorInfo(vendor);
    unsigned char after[DEVICE_ATTRIBUTES_SIZE];
    store.GetDeviceAttributes(after);
    for (int i = 0; i < DEVICE_ATTRIBUTES_SIZE; ++i) {
        // The vendor bytes are a window into the attributes, not a field of their own: vendor[0]
        // lands at 17 and vendor[5] at 22, and the dots around them must survive.
        if (i >= 17 && i <= 22) {
            EXPECT_EQ(after[i], vendor[i - 17]) << i;
        } else {
            EXPECT_EQ(after[i], '.') << i;
        }
    }
    unsigned char read[VENDOR_INFO_SIZE];
    store.GetVendorInfo(read);
    EXPECT_EQ(std::memcmp(read, vendor, sizeof read), 0);
}
