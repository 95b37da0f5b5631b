/*
 * Pins down how settings are read from koru.ini: lookup by section and key, defaults, number
 * parsing, odd bytes and the folder the file is taken from. Each test writes its own file into a
 * fresh folder and then reads it through the profile calls. The settings folder is shared by those
 * calls, so the test that sets it also sets it back.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TempDir.h"

using namespace platform;

class ProfileTest : public ::testing::Test {
protected:
    // While no settings folder is set, the ini file is looked for in this folder, which is made
    // the working folder.
    TempDir dir{true};
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
    char value[32];
    // No koru.ini exists yet. The result is the number of characters copied, without the
    // terminator: 4 for "dflt".
    EXPECT_EQ(GetPrivateProfileStringA("KORU", "LogFilePath", "dflt", value, sizeof value, KORU_INI_FILE), 4u);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "TraceLevel", 3, KORU_INI_FILE), 3u);

    dir.Write("koru.ini", "[KORU]\nTraceLevel=2\n");
    // The file is there but has no [HOST] section. The next call finds its section but not the
    // key, and its null default counts as empty text.
    GetPrivateProfileStringA("HOST", "HostIpAddress", "", value, sizeof value, KORU_INI_FILE);
    EXPECT_STREQ(value, "");
    GetPrivateProfileStringA("KORU", "LogFilePrefix", nullptr, value, sizeof value, KORU_INI_FILE);
    EXPECT_STREQ(value, "");
}

TEST_F(ProfileTest, SectionsAndKeysMatchWithoutRegardToCase) {
    // Covers the layout a hand-edited file may have: spaces before the key, around '=' and after
    // the value, quotes around a value, and lines ending in CR LF. None of these become part of
    // the value.
    dir.Write("koru.ini",
              "; comment\n[korU]\n  logfileprefix = koru_ \n[MsgRouter]\r\nIPADDRESS=\"10.0.0.1\"\r\nport=7000\r\n");
    char value[32];
    GetPrivateProfileStringA("KORU", "LogFilePrefix", "", value, sizeof value, KORU_INI_FILE);
    EXPECT_STREQ(value, "koru_");
    GetPrivateProfileStringA("MSGROUTER", "IpAddress", "", value, sizeof value, KORU_INI_FILE);
    EXPECT_STREQ(value, "10.0.0.1");
    EXPECT_EQ(GetPrivateProfileIntA("MSGROUTER", "Port", 6000, KORU_INI_FILE), 7000u);
    // Port exists under [MsgRouter] but not under [KORU], so the search must not run on into the
    // next section.
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "Port", 6000, KORU_INI_FILE), 6000u);
}

TEST_F(ProfileTest, ValueIsCutToTheBufferAndAlwaysTerminated) {
    dir.Write("koru.ini", "[DEVICEATTRIBUTES]\nType=ABCDEFGHIJ\n");
    // Filled with 'x', so the terminator has to come from the call. Five bytes hold "ABCD" and the
    // NUL, and the count returned is 4.
    char value[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetPrivateProfileStringA("DEVICEATTRIBUTES", "Type", "", value, sizeof value, KORU_INI_FILE), 4u);
    EXPECT_STREQ(value, "ABCD");
}

TEST_F(ProfileTest, IntegersAreReadFromTheirLeadingDigits) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42}, {"  17abc", 17}, {"-5", -5}, {"+8", 8}, {"abc", 99}, {"", 99}, {"-", 99}, {"0", 0},
    };
    for (const Case& c : cases) {
        dir.Write("koru.ini", std::string("[TERMINAL]\nBaudRate=") + c.text + "\n");
        // The call returns an unsigned number, so -5 comes back wrapped round; the cast restores
        // the sign.
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("TERMINAL", "BaudRate", 99, KORU_INI_FILE)), c.expected)
            << "value '" << c.text << "'";
    }
}

TEST_F(ProfileTest, FirstOccurrenceWinsAndLaterEditsAreSeenAtOnce) {
    dir.Write("koru.ini", "[HOST]\nHostPort=1\nHostPort=2\n");
    EXPECT_EQ(GetPrivateProfileIntA("HOST", "HostPort", 0, KORU_INI_FILE), 1u);
    // Nothing is called to reload between the write and the read, so values must not be cached
    // from an earlier read.
    dir.Write("koru.ini", "[HOST]\nHostPort=3\n");
    EXPECT_EQ(GetPrivateProfileIntA("HOST", "HostPort", 0, KORU_INI_FILE), 3u);
}

TEST_F(ProfileTest, NulByteEndsTheTextOfItsLineAndTheNextLineStillCounts) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes, since a plain literal would end at the first one. The
    // second line then reads as blank and the third as "LogFilePrefix=ab".
    dir.Write("koru.ini", "[KORU]\n\0junk\nLogFilePrefix=ab\0cd\nTraceLevel=3\n"s);
    char value[32];
    GetPrivateProfileStringA("KORU", "LogFilePrefix", "", value, sizeof value, KORU_INI_FILE);
    EXPECT_STREQ(value, "ab");
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "TraceLevel", 0, KORU_INI_FILE), 3u);
}

TEST_F(ProfileTest, TheSettingsFolderHoldsTheFileAndTheRelativePathsItNames) {
    // Both folders hold a koru.ini, with TraceLevel 3 here and 1 in the working folder, so the
    // number read tells which file was used.
    TempDir settings;
    settings.Write("koru.ini", "[KORU]\nTraceLevel=3\n");
    dir.Write("koru.ini", "[KORU]\nTraceLevel=1\n");
    SetSettingsFolder(settings.Path().c_str());
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "TraceLevel", 0, KORU_INI_FILE), 3u);
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {".", settings.Path() + "/."},
        {"logs/koru", settings.Path() + "/logs/koru"},
        {"/var/log/koru", "/var/log/koru"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsPath(c.path), c.expected) << (c.path ? c.path : "null");
    // A folder given with its slash must not lead to a double one.
    SetSettingsFolder((settings.Path() + "/").c_str());
    EXPECT_EQ(SettingsPath("a.txt"), settings.Path() + "/a.txt");

    // Null returns to the working folder, where TraceLevel is 1, and relative paths are left as
    // given. Without it, later tests would look for their file in a folder that has been removed.
    SetSettingsFolder(nullptr);
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "TraceLevel", 0, KORU_INI_FILE), 1u);
    EXPECT_EQ(SettingsPath("logs"), "logs");
}

// Some Windows editors save koru.ini with a UTF-8 byte order mark before "[KORU]": read as
// part of the section name, it hid the whole section (no trace, no journal) without a word.
TEST_F(ProfileTest, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
    dir.Write("koru.ini", "\xEF\xBB\xBF[KORU]\r\nTraceLevel=2\r\n[HOST]\r\nHostPort=9\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("KORU", "TraceLevel", 0, KORU_INI_FILE), 2u);
    EXPECT_EQ(GetPrivateProfileIntA("HOST", "HostPort", 0, KORU_INI_FILE), 9u);
    // The skipped mark must not be reported as a stray line either.
    EXPECT_TRUE(ProfileStrayLines(KORU_INI_FILE).empty());
}

TEST_F(ProfileTest, StrayLinesAreThoseNoReadCanUse) {
    EXPECT_TRUE(ProfileStrayLines(KORU_INI_FILE).empty()) << "no file, nothing to tell";
    dir.Write("koru.ini",
              "TraceLevel=1\n"                // 1: before any section
              "; a comment\n\n"               // 2, 3: fine
              "[KORU]\n"                      // 4
              "LogFilePath=.\n"               // 5: a key
              "  TraceLevel 3\n"              // 6: no '='
              "\xEF\xBB\xBF[HOST]\n"          // 7: a mark inside the file is not skipped
              "HostPort=9\n"
              "last line without its end");  // 9
    const std::vector<std::string> stray = ProfileStrayLines(KORU_INI_FILE);
    const std::vector<std::string> expected = {
        "line 1: \"TraceLevel=1\", before the first section: no setting reads it",
        "line 6: \"TraceLevel 3\", neither a section, a key, a comment nor blank",
        "line 7: \"\xEF\xBB\xBF[HOST]\", neither a section, a key, a comment nor blank",
        "line 9: \"last line without its end\", neither a section, a key, a comment nor blank",
    };
    EXPECT_EQ(stray, expected);
}
