/*
 * Exercises the control's properties from both sides: tests put records into the session data
 * store and read them through the getters, or call setters and look for the effect in the device
 * attributes record, the router settings or a message the bench's terminal received. The store is
 * one shared instance, so what a test writes there is what the control reads, with no open session
 * needed. Tests that check what goes over the line open the session first, because the attributes
 * are sent during that handshake. Router settings live outside the control, so tests that change
 * address and port reset them at their end.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/ControlBench.h"
#include "link/RouterSettings.h"
#include "platform/posix/Syscall.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

// Derives the two fields next to the text from fixed character positions: a space at position 1
// sets Result to 1, and position 2 becomes ResultAcc as its character code. "D 0" gives 1 and 48,
// "DX0" gives 0 and 48, and a lone "D" gives 0 and 0. Fields not set here stay zero. The text has
// to fit message.data.
LocalModeResult ResultWith(const std::string& message) {
    LocalModeResult result{};
    result.message.length = static_cast<std::int32_t>(message.size());
    std::memcpy(result.message.data, message.data(), message.size());
    result.Result = message.size() > 1 && message[1] == ' ' ? 1 : 0;
    result.ResultAcc = message.size() > 2 ? message[2] : 0;
    return result;
}

// Builds the string with the record's full size instead of stopping at a zero byte, so positions
// in it equal positions in the record. The tests read 23 to 28 for the ECR system version, 43 and
// 44 for the width and 50 for the cutter mark.
std::string DeviceAttributes() {
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore::Instance().GetDeviceAttributes(record);
    return std::string(reinterpret_cast<char*>(record), sizeof record);
}

class KoruCtrlPropertiesTest : public ::testing::Test {
protected:
    // Has to stay the first member: session is initialised from it, and members are initialised in
    // the order of their declaration.
    ControlBench bench;
    ControlSession& session = bench.Session();
    SessionDataStore& store = SessionDataStore::Instance();
};

}  // namespace

// The outputs start at -1 so that a getter which leaves them untouched fails the test.
// BackupSolution reports the missing result through S_FALSE and still writes 0.
TEST_F(KoruCtrlPropertiesTest, BeforeAnyTransactionTheResultPropertiesShowNoResult) {
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeResult), 2);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeIssuer), 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_TotalAmount), 0);
    SHORT resultAcc = -1;
    EXPECT_EQ(session->get_ResultAcc(&resultAcc), S_OK);
    EXPECT_EQ(resultAcc, 0);
    LONG backup = -1;
    EXPECT_EQ(session->get_BackupSolution(&backup), S_FALSE);
    EXPECT_EQ(backup, 0);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_LocalModeResultData), "");
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 0);
    // LocalMode reads 1 while no command is under way, which is also the state of a control that
    // was never opened.
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
}

// The result property depends on both stored fields. "D 0" and "DX0" share the third character
// '0', but only the first has Result 1, so they read 1 and 2. With Result 1 the third character
// decides: '0' gives 1, '!' gives 2, and a space, a double quote or '5' gives 0.
TEST_F(KoruCtrlPropertiesTest, ResultCodeAndResultAccFollowTheStoredMessage) {
    struct Case {
        const char* message;
        LONG result;
        SHORT resultAcc;
    };
    const Case cases[] = {{"D 0", 1, 48}, {"D !", 2, 33}, {"D  ", 0, 32}, {"D \"", 0, 34}, {"DX0", 2, 48}, {"D 5", 0, 53}};
    for (const Case& c : cases) {
        store.SetLocalModeResult(ResultWith(c.message));
        SHORT resultAcc = -1;
        session->get_ResultAcc(&resultAcc);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeResult), c.result) << c.message;
        EXPECT_EQ(resultAcc, c.resultAcc) << c.message;
        // The data property leaves out the leading message code, so "D 0" reads back as a space
        // followed by 0.
        EXPECT_EQ(session.Text(&IKoruCtrl::get_LocalModeResultData), std::string(c.message + 1)) << c.message;
    }
    // Storing the empty result differs from having stored nothing: the result code is 2 in both
    // cases, but ResultAcc now reads 48, the character '0', instead of 0.
    store.SetLocalModeResult(EmptyLocalModeResult());
    SHORT resultAcc = -1;
    session->get_ResultAcc(&resultAcc);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeResult), 2);
    EXPECT_EQ(resultAcc, 48);
}

// The record holds the method as a character code, so '3' (51) reads as 3. A digit above 3 is
// still converted but answered with S_FALSE, as '7' shows; 'X' and a zero field give 0 with
// S_FALSE, so a caller needs the return code to tell them from a stored '0'.
TEST_F(KoruCtrlPropertiesTest, VerificationMethodIsInRangeOnlyForZeroToThree) {
    struct Case {
        std::int32_t stored;
        LONG value;
        HRESULT hr;
    };
    const Case cases[] = {{'0', 0, S_OK}, {'3', 3, S_OK}, {'7', 7, S_FALSE}, {'X', 0, S_FALSE}, {0, 0, S_FALSE}};
    for (const Case& c : cases) {
        LocalModeResult result = ResultWith("D 0");
        result.VerificationMethod = c.stored;
        store.SetLocalModeResult(result);
        LONG value = -1;
        EXPECT_EQ(session->get_VerificationMethod(&value), c.hr) << c.stored;
        EXPECT_EQ(value, c.value) << c.stored;
    }
}

// The issuer is text in the record and a number in the property: "07" becomes 7. The session
// number goes the other way, from 42 to "42". BackupSolution is 1 with S_OK for this result, whose
// third character is a double quote.
TEST_F(KoruCtrlPropertiesTest, IssuerSessionNumberAndBackupSolutionAreDerivedFromTheRecord) {
    LocalModeResult result = ResultWith("D \"");
    // Three bytes are copied so that the terminating zero goes along with the two digits.
    std::memcpy(result.IssuerID, "07", 3);
    result.SessionNumber = 42;
    store.SetLocalModeResult(result);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeIssuer), 7);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_SessionNumber), "42");
    LONG backup = -1;
    EXPECT_EQ(session->get_BackupSolution(&backup), S_OK);
    EXPECT_EQ(backup, 1);
    EXPECT_TRUE(bench.trace.Has("get_BackupSolution() : BackupSolution=true"));

    // Text that does not start with a digit gives issuer 0, not the 7 read before.
    std::memcpy(result.IssuerID, "A1", 3);
    store.SetLocalModeResult(result);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalModeIssuer), 0);
}

// Rows sit on both sides of the length limits: 6 and 7 characters for VendorInfo, 19 and 20 for
// ManualCardData, 3, 4 and 5 around the exact length of ExpiryDate. The router address refuses its
// 16 characters and the empty text with S_FALSE, not E_INVALIDARG, and OperID accepts an empty
// text.
TEST_F(KoruCtrlPropertiesTest, TextSettersRefuseLengthsOutsideTheirRange) {
    using Setter = HRESULT (IKoruCtrl::*)(BSTR);
    struct Case {
        Setter setter;
        const char* name;
        const char* text;
        HRESULT hr;
    };
    const Case cases[] = {
        {&IKoruCtrl::put_VendorInfo, "VendorInfo", "ABCDEF", S_OK},
        {&IKoruCtrl::put_VendorInfo, "VendorInfo", "ABCDEFG", E_INVALIDARG},
        {&IKoruCtrl::put_VendorInfo, "VendorInfo", "", E_INVALIDARG},
        {&IKoruCtrl::put_ManualCardData, "ManualCardData", "1234567890123456789", S_OK},
        {&IKoruCtrl::put_ManualCardData, "ManualCardData", "12345678901234567890", E_INVALIDARG},
        {&IKoruCtrl::put_ManualCardData, "ManualCardData", "", E_INVALIDARG},
        {&IKoruCtrl::put_ExpiryDate, "ExpiryDate", "1229", S_OK},
        {&IKoruCtrl::put_ExpiryDate, "ExpiryDate", "122", E_INVALIDARG},
        {&IKoruCtrl::put_ExpiryDate, "ExpiryDate", "12290", E_INVALIDARG},
        {&IKoruCtrl::put_CVC, "CVC", "123", S_OK},
        {&IKoruCtrl::put_CVC, "CVC", "1234", E_INVALIDARG},
        {&IKoruCtrl::put_ECRSystemVersionNumber, "ECRSystemVersionNumber", "ABCDEFG", E_INVALIDARG},
        {&IKoruCtrl::put_ECRSystemVersionNumber, "ECRSystemVersionNumber", "", E_INVALIDARG},
        {&IKoruCtrl::put_MsgRouterIpAddress, "MsgRouterIpAddress", "192.168.100.1001", S_FALSE},
        {&IKoruCtrl::put_MsgRouterIpAddress, "MsgRouterIpAddress", "", S_FALSE},
        {&IKoruCtrl::put_OperID, "OperID", "", S_OK},
    };
    for (const Case& c : cases) {
        ControlBstr text(c.text);
        EXPECT_EQ((session.Control()->*c.setter)(text), c.hr) << c.name << " \"" << c.text << "\"";
    }
    // By COM convention a null BSTR means an empty string, so it gets the same answer as the empty
    // row above.
    EXPECT_EQ(session->put_VendorInfo(nullptr), E_INVALIDARG);
}

TEST_F(KoruCtrlPropertiesTest, VendorInfoReadsBackAndGoesToTheTerminalInTheNextOpen) {
    ControlBstr vendor("KORU42");
    ASSERT_EQ(session->put_VendorInfo(vendor), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_VendorInfo), "KORU42");
    ControlBstr tooLong("KORU421");
    // A refused text must leave the accepted one in place, which the next read confirms.
    EXPECT_EQ(session->put_VendorInfo(tooLong), E_INVALIDARG);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_VendorInfo), "KORU42");

    ASSERT_TRUE(session.OpenSession());
    std::string attributes;
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('a', attributes));
    // Asserted before the positions are read, because substr throws when its start lies beyond the
    // end.
    ASSERT_EQ(attributes.size(), 51u);
    EXPECT_EQ(attributes.substr(17, 6), "KORU42");
    // Pins the tail of the message from position 42: the width 40 stands at 43 and 44, and the
    // cutter mark '1' is the last character, at 50.
    EXPECT_EQ(attributes.substr(42, 9), " 40202  1");
}

// Every other text field of the message is padded with spaces; zero bytes after a short
// vendor text reached the terminal as part of it.
TEST_F(KoruCtrlPropertiesTest, AShortVendorInfoGoesToTheTerminalPaddedWithSpaces) {
    ControlBstr vendor("AB");
    ASSERT_EQ(session->put_VendorInfo(vendor), S_OK);
    // The padding belongs to the message alone; the property returns the two characters that were
    // set.
    EXPECT_EQ(session.Text(&IKoruCtrl::get_VendorInfo), "AB");
    ASSERT_TRUE(session.OpenSession());
    std::string attributes;
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('a', attributes));
    ASSERT_EQ(attributes.size(), 51u);
    EXPECT_EQ(attributes.substr(17, 6), std::string("AB    ", 6));
}

// A shorter text overwrites from the front and keeps the rest: "XYZ" over "ABCDEF" gives "XYZDEF".
// The setter changes the stored record directly, so no Open is needed to see it, and the field
// that follows at position 29 must stay where it is.
TEST_F(KoruCtrlPropertiesTest, EcrSystemVersionNumberChangesOnlyThePositionsGiven) {
    ControlBstr six("ABCDEF");
    ControlBstr three("XYZ");
    ASSERT_EQ(session->put_ECRSystemVersionNumber(six), S_OK);
    ASSERT_EQ(session->put_ECRSystemVersionNumber(three), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_ECRSystemVersionNumber), "XYZDEF");
    EXPECT_EQ(DeviceAttributes().substr(23, 6), "XYZDEF");
    EXPECT_EQ(DeviceAttributes().substr(29, 13), "1.25 02.05.08");
}

// Both setters write the same two digits, so the last accepted call wins. Values above 99 and
// negative ones answer S_FALSE and keep the old digits, which is why 42 survives 100 and -1. A
// single digit gets a leading zero: 7 is stored as "07".
TEST_F(KoruCtrlPropertiesTest, PrinterWidthAndMaxPrintSizeShareTheTwoDigitField) {
    EXPECT_EQ(session->put_PrinterWidth(42), S_OK);
    EXPECT_EQ(DeviceAttributes().substr(43, 2), "42");
    EXPECT_EQ(session->put_PrinterWidth(100), S_FALSE);
    EXPECT_EQ(session->put_PrinterWidth(-1), S_FALSE);
    EXPECT_EQ(DeviceAttributes().substr(43, 2), "42");
    EXPECT_EQ(session->put_MaxPrintSize(99), S_OK);
    EXPECT_EQ(DeviceAttributes().substr(43, 2), "99");
    EXPECT_EQ(session->put_MaxPrintSize(100), S_FALSE);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::put_MaxPrintSize() ERROR new value > 99"));
    EXPECT_EQ(session->put_MaxPrintSize(-5), S_FALSE);
    EXPECT_EQ(session->put_PrinterWidth(7), S_OK);
    EXPECT_EQ(DeviceAttributes().substr(43, 2), "07");
}

// The order of the calls carries the test: 0 first blanks the mark, so that 5, accepted with S_OK
// but without effect, would be noticed if it were treated like 1.
TEST_F(KoruCtrlPropertiesTest, CutterMarkFollowsOnlyZeroAndOne) {
    EXPECT_EQ(session->put_ECR_Cutter(0), S_OK);
    EXPECT_EQ(DeviceAttributes()[50], ' ');
    EXPECT_EQ(session->put_ECR_Cutter(5), S_OK);
    EXPECT_EQ(DeviceAttributes()[50], ' ');
    EXPECT_EQ(session->put_ECR_Cutter(1), S_OK);
    EXPECT_EQ(DeviceAttributes()[50], '1');
}

// The value is fitted to exactly four characters: "AB" gains two spaces, "ABCDEFG" is cut to
// "ABCD", and null gives four spaces.
TEST_F(KoruCtrlPropertiesTest, OperIdIsPaddedToFourCharactersAndNotSentWithCommands) {
    ControlBstr two("AB");
    ASSERT_EQ(session->put_OperID(two), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_OperID), "AB  ");
    ControlBstr seven("ABCDEFG");
    ASSERT_EQ(session->put_OperID(seven), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_OperID), "ABCD");
    ASSERT_EQ(session->put_OperID(nullptr), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_OperID), "    ");

    // Sets a value other than blank again, so that the "0000" found in the purchase message shows
    // that the property was not used for it.
    ASSERT_EQ(session->put_OperID(two), S_OK);
    ASSERT_TRUE(session.OpenSession());
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_OK);
    std::string transfer;
    ASSERT_TRUE(bench.terminal.NextMessageWithCode('Q', transfer));
    EXPECT_EQ(transfer.substr(21, 4), "0000");
}

TEST_F(KoruCtrlPropertiesTest, RouterPropertiesReachTheRouterSettings) {
    ControlBstr address("10.1.2.3");
    ASSERT_EQ(session->put_MsgRouterIpAddress(address), S_OK);
    ControlBstr tooLong("10.100.100.10001");
    EXPECT_EQ(session->put_MsgRouterIpAddress(tooLong), S_FALSE);
    char stored[ROUTER_ADDRESS_SIZE];
    GetRouterIpAddress(stored, sizeof stored);
    EXPECT_STREQ(stored, "10.1.2.3");
    // A SHORT ends at 32767, so a higher port is passed as the negative number with the same 16
    // bits: 60001 becomes -5535, and RouterPort gives 60001 back.
    EXPECT_EQ(session->put_MsgRouterPort(static_cast<SHORT>(60001 - 65536)), S_OK);
    EXPECT_EQ(RouterPort(), 60001);
    EXPECT_EQ(session->put_MsgRouterOn(-1), S_OK);
    EXPECT_EQ(RouterSwitch(), -1);
    // Withdraws the address and port, which would otherwise outlive this control and be met by
    // later tests in the process.
    SetRouterIpAddress(nullptr);
    SetRouterPort(0);
}

// Both terminals are on the same machine, so the port decides which one is reached. The accept
// counts show that the connection went to the second terminal and that the bench's own was not
// tried.
TEST_F(KoruCtrlPropertiesTest, RouterAddressPropertyRedirectsTheNextOpen) {
    ControlTerminal other;
    ControlBstr address("127.0.0.1");
    ASSERT_EQ(session->put_MsgRouterIpAddress(address), S_OK);
    ASSERT_EQ(session->put_MsgRouterPort(static_cast<SHORT>(other.Port())), S_OK);
    EXPECT_TRUE(session.OpenSession());
    EXPECT_EQ(other.Peer().AcceptedCount(), 1);
    EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 0);
    LONG retVal = 0;
    // Closes the session while the second terminal still exists: it is a local of this test and is
    // destroyed before the fixture's bench.
    session->Close(&retVal);
    SetRouterIpAddress(nullptr);
    SetRouterPort(0);
}

// The stored texts use the 7-bit Norwegian character set, in which brackets, braces, backslash and
// bar stand for national letters: '[' reads as Æ, '\' as Ø, and "{}|" as "æåø".
TEST_F(KoruCtrlPropertiesTest, StoreViewsShowTheirRecordsAndNationalLetters) {
    store.SetDisplayText("P[ KORT");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_DisplayText), "PÆ KORT");
    store.SetPrintText("BEL\\P {}|");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_PrintText), "BELØP æåø");
    StatusResponse status{};
    std::memcpy(status.terminalId, "TERM0001", 9);
    std::memcpy(status.site, "SITE01", 7);
    std::memcpy(status.softwareVersion, "0102", 5);
    store.SetStatusResponse(status);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_TerminalID), "TERM0001");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_Site), "SITE01");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_Term_sw_version), "0102");
    LinkMessage received{};
    // The zero byte inside the literal is deliberate, so the length comes from sizeof minus the
    // terminator; strlen would stop after "AB".
    const char sendData[] = "I0720000000AB\0CD";
    received.length = sizeof sendData - 1;
    std::memcpy(received.data, sendData, sizeof sendData - 1);
    store.SetReceivedSendData(received);
    BSTR text = nullptr;
    EXPECT_EQ(session->get_ReceivedSendData(&text), S_OK);
    // SysStringLen reads the length stored with the BSTR and so counts past the inner zero.
    EXPECT_EQ(SysStringLen(text), sizeof sendData - 1);
    SysFreeString(text);
    // rfind with start 0 can match only at the beginning, so this tests a prefix and leaves the
    // rest of the version text open.
    EXPECT_TRUE(session.Text(&IKoruCtrl::get_Version).rfind("KORU - Version 00.01.25", 0) == 0);
}

// Pins the answers of members that have little behind them, return codes included, as callers see
// them. They are not uniform: setting LoyaltyInfo gives S_FALSE while reading it gives S_OK with
// an empty text.
TEST_F(KoruCtrlPropertiesTest, DeclaredOnlyMembersAnswerAsDeclared) {
    ControlBstr text("X");
    EXPECT_EQ(session->put_LoyaltyInfo(text), S_FALSE);
    EXPECT_EQ(session->put_AuthorisationInput(text), S_FALSE);
    EXPECT_EQ(session->put_DisableLombaDialog(1), S_FALSE);
    EXPECT_EQ(session->put_SendDataResponse(1), S_FALSE);
    HRESULT hr = S_OK;
    EXPECT_EQ(ControlText(session.Control(), &IKoruCtrl::get_AuthorisationOutput, &hr), "");
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(ControlText(session.Control(), &IKoruCtrl::get_PinKeys, &hr), "");
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(ControlText(session.Control(), &IKoruCtrl::get_LoyaltyInfo, &hr), "");
    EXPECT_EQ(hr, S_OK);
    SHORT value = -1;
    EXPECT_EQ(session->get_CardStatus(&value), S_FALSE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(session->get_LastStatus(&value), S_FALSE);
    EXPECT_EQ(session->get_CommPort(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(session->get_PrintSignature(&value), S_OK);
    EXPECT_EQ(session->get_CardReaderStatus(&value), S_OK);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_SystemStatus), 0);
    // Setting TerminalID reports S_OK without changing anything, so the value is compared with
    // whatever it was before the call.
    const std::string terminalId = session.Text(&IKoruCtrl::get_TerminalID);
    EXPECT_EQ(session->put_TerminalID(text), S_OK);
    EXPECT_EQ(session.Text(&IKoruCtrl::get_TerminalID), terminalId);
}

// When the text for a getter cannot be allocated, the caller gets S_FALSE and a null pointer,
// LastError becomes 1037 and OnError is raised once.
TEST_F(KoruCtrlPropertiesTest, NoMemoryForAStoredMessageGives1037AndOnError) {
    LinkMessage received{};
    received.length = 5;
    std::memcpy(received.data, "I07AB", 5);
    store.SetReceivedSendData(received);
    store.SetLocalModeResult(ResultWith("D 0"));
    using Getter = HRESULT (IKoruCtrl::*)(BSTR*);
    for (Getter getter : {&IKoruCtrl::get_ReceivedSendData, &IKoruCtrl::get_LocalModeResultData}) {
        // Cleared in each round, so that the 1037 of the first getter cannot pass for the second
        // one's.
        store.SetLastErrorCode(0);
        const int errors = session.Sink().Count(DISPID_ONERROR);
        // The fault covers just the getter call and is lifted before the checks, which allocate
        // memory themselves.
        platform::sys::FailCall(platform::sys::Call::Calloc, 1, ENOMEM);
        BSTR text = nullptr;
        EXPECT_EQ((session.Control()->*getter)(&text), S_FALSE);
        platform::sys::ResetFaults();
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 1037);
        EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), errors + 1);
        EXPECT_EQ(session.Sink().Last(DISPID_ONERROR).lastError, 1037);
    }
    // The failed read must not have damaged the stored message: the same getter returns it once
    // memory is available.
    EXPECT_EQ(session.Text(&IKoruCtrl::get_ReceivedSendData), "I07AB");
}
