/*
 * Runs ReadDeviceAttributes against a koru.ini written for each test and checks the 51-byte block
 * it leaves in SessionDataStore, together with its log traces. Preset must come before the call,
 * because the store is a singleton shared by the tests and its known filling shows whether
 * anything was written. A refused width or a missing settings file makes the function return false
 * and leaves the stored block as it was.
 */
#include "messages/DeviceAttributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "messages/LogCapture.h"
#include "support/SessionDataStore.h"

namespace {

// Builds the string with an explicit size, because the block may hold zero bytes that would
// otherwise cut it short.
std::string Stored() {
    unsigned char bytes[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore::Instance().GetDeviceAttributes(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Resets the store before filling the attributes with one repeated byte, so that nothing from an
// earlier test remains.
void Preset(unsigned char fill) {
    unsigned char bytes[DEVICE_ATTRIBUTES_SIZE];
    std::memset(bytes, fill, sizeof bytes);
    SessionDataStore::Instance().InitDataStore();
    SessionDataStore::Instance().SetDeviceAttributes(bytes);
}

std::string Ini(const std::string& keys) { return "[DEVICEATTRIBUTES]\n" + keys; }

// Positions 0 to 41 of the block, which do not depend on the settings file.
constexpr char kFixedHead[] = "aQVT Koru.dll    000122      1.25 02.05.08";

}  // namespace

TEST(DeviceAttributesTest, BuildsAllFiftyOneBytesAndTracesInOrder) {
    LogCapture log(3);
    log.Dir().Write("koru.ini", Ini("Type=Kasse\nPrinterWidth=40\nDisplayWidth=20\nCutterSupport=1\n"
                                    "IndicateEotTransaction=0\n"));
    Preset(0);
    ASSERT_TRUE(ReadDeviceAttributes());
    // After the 42 fixed characters comes a blank at 42, the widths 40 and 20 at 43 to 46, a 2 at
    // 47, blanks at 48 and 49, and the cutter flag 1 at 50. Position 49 is blank because
    // IndicateEotTransaction is 0.
    EXPECT_EQ(Stored(), std::string(kFixedHead) + " 40202  1");
    ASSERT_EQ(Stored().size(), 51u);

    const std::string text = log.Text();
    const std::size_t folder = text.find(" " + std::filesystem::current_path().string() + "\n");
    const std::size_t version = text.find("DA Version: Kasse\n");
    const std::size_t cutter = text.find("CKoruCtrl::ReadDeviceAttributes() : CutterSupport enabled");
    const std::size_t backup = text.find("CKoruCtrl::ReadDeviceAttributes() : BackupSolution will NOT be flagged");
    // Presence is asserted before order: npos is the largest size_t, so a missing last trace would
    // otherwise pass the comparison.
    ASSERT_NE(folder, std::string::npos) << text;
    ASSERT_NE(version, std::string::npos) << text;
    ASSERT_NE(cutter, std::string::npos) << text;
    ASSERT_NE(backup, std::string::npos) << text;
    EXPECT_LT(folder, version);
    EXPECT_LT(version, cutter);
    EXPECT_LT(cutter, backup);
}

TEST(DeviceAttributesTest, WidthsAreCheckedPrinterFirst) {
    const char* printerTrace = "CKoruCtrl::ReadDeviceAttributes() : Error in ini file: Invalid Value of printerWidth";
    const char* displayTrace = "CKoruCtrl::ReadDeviceAttributes() : Error in ini file: Invalid Value of displayWidth";
    // The printer width may be 0, which is also what a missing key gives, or 18 to 99; the display
    // width must be 10 to 99 and has no such exception, so leaving it out is an error. Both are
    // stored as two digits, so 0 and 16 become "0016".
    struct Case {
        const char* keys;
        bool stored;
        const char* widths;  // positions 43 to 46 when stored
        const char* trace;
    } cases[] = {
        {"PrinterWidth=0\nDisplayWidth=16\n", true, "0016", nullptr},
        {"DisplayWidth=16\n", true, "0016", nullptr},
        {"PrinterWidth=18\nDisplayWidth=10\n", true, "1810", nullptr},
        {"PrinterWidth=99\nDisplayWidth=99\n", true, "9999", nullptr},
        {"PrinterWidth=17\nDisplayWidth=20\n", false, nullptr, printerTrace},
        {"PrinterWidth=100\nDisplayWidth=20\n", false, nullptr, printerTrace},
        {"PrinterWidth=-1\nDisplayWidth=20\n", false, nullptr, printerTrace},
        {"PrinterWidth=40\nDisplayWidth=9\n", false, nullptr, displayTrace},
        {"PrinterWidth=40\nDisplayWidth=100\n", false, nullptr, displayTrace},
        {"PrinterWidth=40\n", false, nullptr, displayTrace},
        {"PrinterWidth=17\nDisplayWidth=9\n", false, nullptr, printerTrace},
    };
    for (const Case& c : cases) {
        LogCapture log(1);
        log.Dir().Write("koru.ini", Ini(c.keys));
        Preset('#');
        EXPECT_EQ(ReadDeviceAttributes(), c.stored) << c.keys;
        const std::string text = log.Text();
        if (c.stored) {
            EXPECT_EQ(Stored().substr(43, 4), c.widths) << c.keys;
            EXPECT_EQ(text.find("Invalid Value"), std::string::npos) << c.keys;
        } else {
            // The filling has to survive in all 51 positions: a refused width must not leave a
            // half-built block behind.
            EXPECT_EQ(Stored(), std::string(51, '#')) << c.keys;
            EXPECT_NE(text.find(c.trace), std::string::npos) << c.keys;
            // A display width problem is reported only after the printer width passed.
            if (c.trace == printerTrace) {
                EXPECT_EQ(text.find(displayTrace), std::string::npos) << c.keys;
            }
        }
    }
}

TEST(DeviceAttributesTest, OnlyTheValueOneSwitchesFlagsOn) {
    // Values such as 2 and -1 count as off, the same as a missing key. The backup flag is stored
    // as '!' and the cutter flag as '1'; off is a blank for both.
    struct Case {
        const char* keys;
        char backup;  // position 49
        char cutter;  // position 50
        const char* trace;
    } cases[] = {
        {"IndicateEotTransaction=1\n", '!', ' ',
         "CKoruCtrl::ReadDeviceAttributes() : BackupSolution WILL be flagged if supported by terminal"},
        {"IndicateEotTransaction=2\nCutterSupport=2\n", ' ', ' ',
         "CKoruCtrl::ReadDeviceAttributes() : CutterSupport disabled"},
        {"IndicateEotTransaction=-1\nCutterSupport=-1\n", ' ', ' ',
         "CKoruCtrl::ReadDeviceAttributes() : BackupSolution will NOT be flagged"},
        {"CutterSupport=1\nIndicateEotTransaction=1\n", '!', '1',
         "CKoruCtrl::ReadDeviceAttributes() : CutterSupport enabled"},
    };
    for (const Case& c : cases) {
        LogCapture log(3);
        // Valid widths are needed in each case, since a missing display width would make the call
        // fail.
        log.Dir().Write("koru.ini", Ini(std::string("PrinterWidth=40\nDisplayWidth=20\n") + c.keys));
        Preset(0);
        ASSERT_TRUE(ReadDeviceAttributes()) << c.keys;
        EXPECT_EQ(Stored()[49], c.backup) << c.keys;
        EXPECT_EQ(Stored()[50], c.cutter) << c.keys;
        EXPECT_NE(log.Text().find(c.trace), std::string::npos) << c.keys;
    }
}

TEST(DeviceAttributesTest, TypeTextIsTracedCutTo13Characters) {
    LogCapture log(3);
    log.Dir().Write("koru.ini", Ini("Type=ABCDEFGHIJKLMNOP\nPrinterWidth=40\nDisplayWidth=20\n"));
    Preset(0);
    ASSERT_TRUE(ReadDeviceAttributes());
    // The line break in the search text proves the cut: M is the 13th letter, and nothing may
    // follow it.
    EXPECT_NE(log.Text().find("DA Version: ABCDEFGHIJKLM\n"), std::string::npos);
    // The type text goes to the trace only; the start of the block stays the same.
    EXPECT_EQ(Stored().substr(0, 42), kFixedHead);
}

TEST(DeviceAttributesTest, WithoutSettingsFileNothingIsStoredOrTraced) {
    LogCapture log(0);
    Preset(0);
    EXPECT_FALSE(ReadDeviceAttributes());
    EXPECT_EQ(Stored(), std::string(51, '\0'));
    // Checks that the log file was not even created, which is stricter than finding no text in it.
    EXPECT_FALSE(std::filesystem::exists(log.Dir().File("msg_20261222.log")));
}
