/*
 * Drives an opened control through its COM methods against a scripted terminal and checks the
 * exact messages the terminal receives. A typical test issues a command, takes the message with
 * Received and then calls Finish, because a command still in progress makes the control refuse
 * most others. Refusals are checked through several channels that differ by method and cause: the
 * HRESULT, the result argument, get_LastError, the OnError event and the trace. The last-error
 * code lives in a shared store, which tests preset to tell a new code from an old one.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "common/ControlBench.h"
#include "platform/Process.h"
#include "support/SessionDataStore.h"

using namespace platform;

namespace {

// The width of one amount field: an amount that is not sent is filled with blanks, not zeros.
const std::string SPACES11(11, ' ');

// Writes the union member that belongs to the type tag, so -1 as VT_I1 is stored as the single
// byte 0xFF. VT_I4 and VT_INT share the default branch because both are 32-bit values in the same
// storage.
VARIANT Number(VARTYPE type, LONG value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = type;
    switch (type) {
    case VT_I1: variant.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: variant.bVal = static_cast<BYTE>(value); break;
    case VT_I2: variant.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: variant.uiVal = static_cast<USHORT>(value); break;
    default: variant.lVal = value; break;
    }
    return variant;
}

class KoruCtrlMethodsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against a control that did not open.
    void SetUp() override { ASSERT_TRUE(session.OpenSession()); }

    // The transfer or administration message the terminal received for the last command.
    std::string Received(char code) {
        // The fatal assertion macros return without a value and cannot be used in a function that
        // returns a string. A missing message is therefore recorded as a failure and whatever the
        // string holds is returned.
        std::string message;
        EXPECT_TRUE(bench.terminal.NextMessageWithCode(code, message)) << "no '" << code << "' message";
        return message;
    }
    // Waits for the command's result, so the next one can start.
    void Finish() { ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, session.Sink().Count(DISPID_ONLOCALMODE) + 1)); }

    // The bench must be declared before the session, because members are initialised in
    // declaration order and the reference is taken from it.
    ControlBench bench;
    ControlSession& session = bench.Session();
    SessionDataStore& store = SessionDataStore::Instance();
};

}  // namespace

// A transfer without texts has 62 characters: the code and 25 more, then three blocks of a type
// character and an 11-character amount, 26 + 3 * 12. The blocks start at 26, 38 and 50, and the
// operator ID lies at 21 to 24, here still "0000".
TEST_F(KoruCtrlMethodsTest, PurchaseQueuesTheTransferWithFixedTypesAndThePreviousOperatorId) {
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(1250, ControlMissing(), &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    // get_LocalMode reads 0 while a command is running and 1 when the control is idle, so it
    // serves as the busy indicator throughout these tests.
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 0);
    const std::string transfer = Received('Q');
    ASSERT_EQ(transfer.size(), 62u);
    EXPECT_EQ(transfer.substr(0, 26), "Q" + std::string(25, '0'));
    EXPECT_EQ(transfer[26], '0');
    EXPECT_EQ(transfer.substr(27, 11), "00000001250");
    EXPECT_EQ(transfer[38], '0');
    EXPECT_EQ(transfer.substr(39, 11), SPACES11);
    EXPECT_EQ(transfer[50], '0');
    EXPECT_EQ(transfer.substr(51, 11), SPACES11);
    Finish();
}

TEST_F(KoruCtrlMethodsTest, OnlyCashbackCarriesThePurchaseAmount) {
    LONG retVal = 0;
    ASSERT_EQ(session->Cashback(3000, 2500, ControlMissing(), &retVal), S_OK);
    std::string transfer = Received('Q');
    EXPECT_EQ(transfer[26], '3');
    EXPECT_EQ(transfer.substr(27, 11), "00000003000");
    EXPECT_EQ(transfer.substr(39, 11), "00000002500");
    // The next transfer would be refused as long as this one has no result.
    Finish();
    // The same purchase amount of 2500 is passed with type '1' and must leave its field blank.
    ASSERT_EQ(session->TransferAmount(Number(VT_UI1, 0x31), ControlMissing(), 3000, 2500, 0, nullptr, nullptr, &retVal),
              S_OK);
    transfer = Received('Q');
    EXPECT_EQ(transfer[26], '1');
    EXPECT_EQ(transfer.substr(39, 11), SPACES11);
    Finish();
}

TEST_F(KoruCtrlMethodsTest, FixedTypeMethodsSendTheirTypeCharacter) {
    using AmountMethod = HRESULT (IKoruCtrl::*)(LONG, VARIANT, LONG*);
    // Purchase ('0') and Cashback ('3') have tests of their own. These seven share one signature
    // and can be called through a member pointer.
    const std::pair<AmountMethod, char> methods[] = {
        {&IKoruCtrl::Return, '1'},        {&IKoruCtrl::Reversal, '2'}, {&IKoruCtrl::Authorisation, '4'},
        {&IKoruCtrl::Capture, '5'},       {&IKoruCtrl::AddTips, '7'},  {&IKoruCtrl::Deposit, '8'},
        {&IKoruCtrl::Withdraw, '9'},
    };
    for (const auto& [method, type] : methods) {
        LONG retVal = 0;
        ASSERT_EQ((session.Control()->*method)(10, ControlMissing(), &retVal), S_OK) << type;
        EXPECT_EQ(retVal, 1);
        EXPECT_EQ(Received('Q')[26], type);
        Finish();
    }
}

// The value must fit an unsigned byte after being read in its own type: -1 is refused as I2 or I4
// but becomes 0xFF as I1, and 256 is refused. A byte given by reference is followed, whereas a
// string is refused even if it holds a valid digit. Being a digit is not required, as 0xFF is sent
// unchanged.
TEST_F(KoruCtrlMethodsTest, TransactionTypeIsReadByItsVariantType) {
    BYTE referenced = '5';
    // Holds the address of a local variable, which must outlive the loop that uses it.
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_UI1;
    byReference.pbVal = &referenced;
    VARIANT text = ControlString("0");
    struct Case {
        const char* name;
        VARIANT type;
        int sentType;  // -1: refused
    };
    const Case cases[] = {
        {"I2 -1", Number(VT_I2, -1), -1},        {"I1 -1", Number(VT_I1, -1), 0xFF},
        {"I4 0x34", Number(VT_I4, 0x34), 0x34},  {"I4 256", Number(VT_I4, 256), -1},
        {"I4 -1", Number(VT_I4, -1), -1},        {"UI2 0x32", Number(VT_UI2, 0x32), 0x32},
        {"UI1 by reference", byReference, '5'},  {"string", text, -1},
        {"omitted", ControlMissing(), -1},       {"INT 0x38", Number(VT_INT, 0x38), 0x38},
    };
    for (const Case& c : cases) {
        // Clearing the code first means that a 3001 read below was set by this very call.
        store.SetLastErrorCode(0);
        const int errors = session.Sink().Count(DISPID_ONERROR);
        // Starting from 7 tells a result that was set to 0 from one that was left alone.
        LONG retVal = 7;
        const HRESULT hr = session->TransferAmount(c.type, ControlMissing(), 100, 0, 0, nullptr, nullptr, &retVal);
        if (c.sentType < 0) {
            EXPECT_EQ(hr, S_FALSE) << c.name;
            EXPECT_EQ(retVal, 0) << c.name;
            EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 3001) << c.name;
            // A bad type raises no OnError, so a till learns of it from the return values and
            // get_LastError alone.
            EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), errors) << c.name;
            EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1) << c.name;
        } else {
            EXPECT_EQ(hr, S_OK) << c.name;
            EXPECT_EQ(retVal, 1) << c.name;
            // Where char is signed, the byte 0xFF would be -1 and differ from the expected 255
            // without this cast.
            EXPECT_EQ(static_cast<unsigned char>(Received('Q')[26]), c.sentType) << c.name;
            Finish();
        }
    }
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::TransferAmount : invalid parameter"));
    ControlFree(text);
}

// The data text may have 40 characters, and one more makes it vanish entirely instead of being
// cut. The transfer itself still goes out, at its bare length of 62.
TEST_F(KoruCtrlMethodsTest, TextsLongerThanTheirFieldAreDroppedWhole) {
    const std::string forty(40, 'D');
    ControlBstr data41(forty + "D");
    ControlBstr data40(forty);
    ControlBstr details("XYZ");
    LONG retVal = 0;
    ASSERT_EQ(session->TransferAmount(Number(VT_I1, '0'), ControlMissing(), 1, 0, 0, nullptr, data41, &retVal), S_OK);
    EXPECT_EQ(Received('Q').size(), 62u);
    Finish();
    ASSERT_EQ(session->TransferAmount(Number(VT_I1, '0'), ControlMissing(), 1, 0, 0, details, data40, &retVal), S_OK);
    const std::string transfer = Received('Q');
    // The data text comes first on the wire, although the details precede it in the argument list,
    // and the character 0x1C separates the two.
    EXPECT_EQ(transfer.substr(62), forty + "\x1C" + "XYZ");
    Finish();
    // For the details 513 characters is too long, with the same effect.
    ControlBstr details513(std::string(513, 'T'));
    ASSERT_EQ(session->TransferAmount(Number(VT_I1, '0'), ControlMissing(), 1, 0, 0, details513, nullptr, &retVal),
              S_OK);
    EXPECT_EQ(Received('Q').size(), 62u);
    Finish();
}

TEST_F(KoruCtrlMethodsTest, OperatorIdFollowsTextArgumentsAndIsKeptOtherwise) {
    VARIANT two = ControlString("AB");
    VARIANT empty = ControlString("");
    BSTR longText = SysAllocString(OLESTR("WXYZ12"));
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_BSTR;
    byReference.pbstrVal = &longText;
    struct Case {
        VARIANT operId;
        const char* sent;
    };
    // The order of the rows matters, since an omitted or numeric argument repeats the ID of the
    // row before. Text is padded with blanks to four characters or cut to four, so "WXYZ12" is
    // sent as "WXYZ", and an empty string counts as text and clears the ID.
    const Case cases[] = {{two, "AB  "}, {ControlMissing(), "AB  "}, {Number(VT_I4, 1234), "AB  "},
                          {byReference, "WXYZ"}, {empty, "    "}};
    for (const Case& c : cases) {
        LONG retVal = 0;
        ASSERT_EQ(session->Purchase(100, c.operId, &retVal), S_OK);
        EXPECT_EQ(Received('Q').substr(21, 4), c.sent);
        Finish();
    }
    // A null result pointer is rejected before the control is marked busy: the same command
    // succeeds right afterwards without a Finish in between.
    ASSERT_EQ(session->Administration(0x3135, ControlMissing(), nullptr), E_POINTER);
    LONG retVal = 0;
    ASSERT_EQ(session->Administration(0x3135, two, &retVal), S_OK);
    EXPECT_EQ(Received('S').substr(21, 4), "AB  ");
    Finish();
    ControlFree(two);
    ControlFree(empty);
    SysFreeString(longText);
}

// The second type, 300, does not fit a byte. The call is refused as a whole and quietly, with an
// error code and a trace line but no event.
TEST_F(KoruCtrlMethodsTest, TransferAmountV2RefusesBadTypesWithoutMarkingTheControlBusy) {
    ControlBstr operId("12");
    LONG retVal = 7;
    EXPECT_EQ(session->TransferAmount_V2(operId, 0x30, 100, 300, 0, 0x30, 0, nullptr, nullptr, &retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 3001);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::TransferAmount_V2 : invalid parameter type2"));

    ASSERT_EQ(session->TransferAmount_V2(operId, 0x30, 100, 0x33, 50, 0x31, 7, nullptr, nullptr, &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    const std::string transfer = Received('Q');
    EXPECT_EQ(transfer.substr(21, 4), "12  ");
    EXPECT_EQ(transfer.substr(26, 12), "000000000100");
    // The second amount of 50 is sent as blanks here, where the first type is '0', although its
    // own type character is sent. The third block carries both its type and its amount.
    EXPECT_EQ(transfer.substr(38, 12), "3" + SPACES11);
    EXPECT_EQ(transfer.substr(50, 12), "100000000007");
    Finish();
}

TEST_F(KoruCtrlMethodsTest, TransferAmountV2WithAFiveCharacterOperIdIsAnInvalidArgument) {
    // 77 is a marker: it must still be there afterwards, because this refusal is reported through
    // the HRESULT alone. An ID passed as a VARIANT would have been cut to four characters instead.
    store.SetLastErrorCode(77);
    ControlBstr operId("12345");
    LONG retVal = 7;
    EXPECT_EQ(session->TransferAmount_V2(operId, 0x30, 100, 0x30, 0, 0x30, 0, nullptr, nullptr, &retVal),
              E_INVALIDARG);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 77);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
}

TEST_F(KoruCtrlMethodsTest, Administration3132IsTheOneCodeAcceptedDuringATransfer) {
    // With this answer the transfer gets no result, so the control stays busy for the rest of the
    // test and Finish is not called.
    bench.terminal.Answer('Q', {"[00]"});
    LONG retVal = 0;
    ASSERT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_OK);
    Received('Q');
    ASSERT_EQ(session->Administration(0x3132, ControlMissing(), &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    const std::string admin = Received('S');
    ASSERT_EQ(admin.size(), 28u);
    // The code is two ASCII characters packed into a number: 0x31 and 0x32 are sent as "12". With
    // 25 characters before them and the closing 0x1C the message has 28.
    EXPECT_EQ(admin.substr(25, 3), "12\x1C");

    // Any other code has to wait. The refusal has a number of its own, 6003, where a second
    // transfer gets 2007, and unlike a bad argument it raises OnError.
    EXPECT_EQ(session->Administration(0x3135, ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 6003);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2007);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::TransferAmount : Another transaction is in progress"));
}

TEST_F(KoruCtrlMethodsTest, Administration3033ShowsDownloadInsideOnPrinterTextOnly) {
    LONG retVal = 0;
    ASSERT_EQ(session->Administration(0x3033, ControlMissing(), &retVal), S_OK);
    // The event has already fired when the call returns, so no waiting is needed. The sink keeps
    // the text it read during the event, while get_PrintText is empty again afterwards.
    ASSERT_EQ(session.Sink().Count(DISPID_ONPRINTERTEXT), 1);
    EXPECT_EQ(session.Sink().Last(DISPID_ONPRINTERTEXT).printText, "Download");
    EXPECT_EQ(session.Text(&IKoruCtrl::get_PrintText), "");
    EXPECT_EQ(Received('S').substr(25, 2), "03");
    Finish();
}

TEST_F(KoruCtrlMethodsTest, DeviceAttributeSetsTheBackupFlagOfTheNextAttributesMessage) {
    // Opening the session already produced one attributes message. It must be taken first, or the
    // loop would read it in place of its own.
    Received('a');
    // Just the value 1 sets the flag, so 5 gives a blank as 0 does.
    const std::pair<SHORT, char> cases[] = {{1, '!'}, {0, ' '}, {5, ' '}};
    for (const auto& [op2, flag] : cases) {
        LONG retVal = 0;
        ASSERT_EQ(session->DeviceAttribute(op2, ControlMissing(), &retVal), S_OK);
        EXPECT_EQ(retVal, 1);
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 0);
        const std::string attributes = Received('a');
        ASSERT_EQ(attributes.size(), 51u);
        EXPECT_EQ(attributes[49], flag) << op2;
        Finish();
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
    }
}

TEST_F(KoruCtrlMethodsTest, SendDataQueuesTheICodeAndTheRest) {
    VARIANT five = ControlString("17ABCDE");
    LONG retVal = 0;
    ASSERT_EQ(session->SendData(five, &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    // The first two characters of the buffer follow the message code, then eight fixed characters,
    // then the rest of the buffer. That makes 11 characters before the payload.
    EXPECT_EQ(Received('I'), "I1720000000ABCDE");
    ControlFree(five);

    // Two characters of code and 1025 of payload make 1027, the longest buffer accepted. It can be
    // sent without a Finish after the first one.
    VARIANT longest = ControlString(("07" + std::string(1025, 'x')).c_str());
    ASSERT_EQ(session->SendData(longest, &retVal), S_OK);
    EXPECT_EQ(Received('I').size(), 11u + 1025u);
    ControlFree(longest);
}

TEST_F(KoruCtrlMethodsTest, SendDataRefusesABufferThatIsNotTwoTo1027Characters) {
    VARIANT one = ControlString("1");
    VARIANT tooLong = ControlString(("07" + std::string(1026, 'x')).c_str());
    // The lengths lie just outside the range, 1 and 1028. The number shows that a value which is
    // not text is refused, not converted.
    const VARIANT cases[] = {one, tooLong, Number(VT_I4, 1707), ControlMissing()};
    for (const VARIANT& buffer : cases) {
        LONG retVal = 7;
        EXPECT_EQ(session->SendData(buffer, &retVal), S_FALSE);
        EXPECT_EQ(retVal, 0);
    }
    std::string message;
    // Refused calls must also leave the line silent, which can only be shown by waiting for a
    // message that does not come.
    EXPECT_FALSE(bench.terminal.NextMessageWithCode('I', message, 300));
    ControlFree(one);
    ControlFree(tooLong);
}

TEST_F(KoruCtrlMethodsTest, ATransferThatPerformCtrlCommandRefusesLeavesTheControlIdle) {
    bench.terminal.Answer('I', {});  // never acknowledged
    VARIANT data = ControlString("07XYZ");
    LONG retVal = 0;
    ASSERT_EQ(session->SendData(data, &retVal), S_OK);
    ControlFree(data);
    Received('I');
    // The unacknowledged data message does not count as a running transaction, so Purchase gets
    // past the busy check and is refused later, with 2025 in place of 2007. The busy mark it had
    // set must be taken back, and the session stays open.
    EXPECT_EQ(session->Purchase(100, ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2025);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_Active), 1);
}

TEST_F(KoruCtrlMethodsTest, AnAdministrationThatPerformCtrlCommandRefusesRestoresTheMarks) {
    bench.terminal.Answer('I', {});
    VARIANT data = ControlString("07XYZ");
    LONG retVal = 0;
    ASSERT_EQ(session->SendData(data, &retVal), S_OK);
    ControlFree(data);
    Received('I');
    // Unlike Purchase, this method reports success when the command is refused at that stage, so
    // the refusal shows in get_LastError alone. The control must be idle again all the same.
    EXPECT_EQ(session->Administration(0x3135, ControlMissing(), &retVal), S_OK);
    EXPECT_EQ(retVal, 1);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2025);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1);
}

// Builds its own bench because the fixture would open the session. Balance, DeviceAttribute and
// SendData report 2016 through the platform's last error, while Administration sets the control's
// own code and raises OnError.
TEST(KoruCtrlClosedMethodsTest, MethodsOnAClosedControlAreRefusedEachInItsOwnWay) {
    ControlBench bench;
    ControlSession& session = bench.Session();
    SessionDataStore::Instance().SetLastErrorCode(1234);
    VARIANT data = ControlString("17ABC");
    LONG retVal = 7;
    // Reset before each call so that the 2016 cannot be left over from the previous one.
    SetLastError(0);
    EXPECT_EQ(session->Balance(ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(GetLastError(), 2016u);
    SetLastError(0);
    EXPECT_EQ(session->DeviceAttribute(1, ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(GetLastError(), 2016u);
    SetLastError(0);
    EXPECT_EQ(session->SendData(data, &retVal), S_FALSE);
    EXPECT_EQ(GetLastError(), 2016u);
    // The marker 1234 shows that the three calls above did not touch the control's own code.
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 1234);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 0);
    ControlFree(data);

    EXPECT_EQ(session->Administration(0x3135, ControlMissing(), &retVal), S_FALSE);
    EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), 2016);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 1);
    ControlBstr operId("1");
    EXPECT_EQ(session->TransferAmount_V2(operId, 0x30, 1, 0x30, 0, 0x30, 0, nullptr, nullptr, &retVal), S_FALSE);
    EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), 2);
    EXPECT_TRUE(bench.trace.Has("CKoruCtrl::TransferAmount_V2 : open not performed"));

    // For these three the return value alone is checked.
    EXPECT_EQ(session->AuthorisationDelete(ControlMissing(), &retVal), S_FALSE);
    LONG length = 0;
    EXPECT_EQ(session->SendB2B(ControlMissing(), &length, &retVal), S_FALSE);
    EXPECT_EQ(session->RecvB2B(ControlMissing(), &length, &retVal), S_FALSE);
    EXPECT_EQ(retVal, 0);
    EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 0);
}

// The terminal reads an amount as an unsigned number: -5 would be paid as 4294967291. Every
// method with an amount refuses a negative one itself, and nothing reaches the terminal.
TEST_F(KoruCtrlMethodsTest, ANegativeAmountIsRefusedByEveryMethodThatSendsOne) {
    ControlBstr operId("12");
    using Call = std::function<HRESULT(IKoruCtrl*, LONG*)>;
    // Each call has one negative amount and is otherwise valid, so nothing else can cause the
    // refusal. INT32_MIN is included because it has no positive counterpart in 32 bits.
    const std::pair<const char*, Call> calls[] = {
        {"Purchase", [](IKoruCtrl* c, LONG* r) { return c->Purchase(-5, ControlMissing(), r); }},
        {"Return", [](IKoruCtrl* c, LONG* r) { return c->Return(-1, ControlMissing(), r); }},
        {"Reversal", [](IKoruCtrl* c, LONG* r) { return c->Reversal(INT32_MIN, ControlMissing(), r); }},
        {"Withdraw", [](IKoruCtrl* c, LONG* r) { return c->Withdraw(-5, ControlMissing(), r); }},
        {"Deposit", [](IKoruCtrl* c, LONG* r) { return c->Deposit(-5, ControlMissing(), r); }},
        {"AddTips", [](IKoruCtrl* c, LONG* r) { return c->AddTips(-5, ControlMissing(), r); }},
        {"Authorisation", [](IKoruCtrl* c, LONG* r) { return c->Authorisation(-5, ControlMissing(), r); }},
        {"Capture", [](IKoruCtrl* c, LONG* r) { return c->Capture(-5, ControlMissing(), r); }},
        {"Cashback total", [](IKoruCtrl* c, LONG* r) { return c->Cashback(-5, 10, ControlMissing(), r); }},
        {"Cashback purchase", [](IKoruCtrl* c, LONG* r) { return c->Cashback(10, -5, ControlMissing(), r); }},
        {"TransferAmount top-up",
         [](IKoruCtrl* c, LONG* r) {
             return c->TransferAmount(Number(VT_UI1, 0x30), ControlMissing(), 10, 0, -5, nullptr, nullptr, r);
         }},
        {"TransferAmount_V2 third",
         [&](IKoruCtrl* c, LONG* r) {
             // The lambda captures by reference to reach operId, which lives until the end of the
             // test.
             return c->TransferAmount_V2(operId, 0x30, 10, 0x30, 0, 0x31, -5, nullptr, nullptr, r);
         }},
    };
    int errors = 0;
    for (const auto& [name, call] : calls) {
        store.SetLastErrorCode(0);
        LONG retVal = 7;
        EXPECT_EQ(call(session.Control(), &retVal), S_FALSE) << name;
        EXPECT_EQ(retVal, 0) << name;
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LastError), KORU_ERR_AMOUNT_OUT_OF_RANGE) << name;
        // The sink's count is never reset, so the running total proves exactly one event per
        // refusal. A bad type, by contrast, raises none.
        EXPECT_EQ(session.Sink().Count(DISPID_ONERROR), ++errors) << name;
        EXPECT_EQ(session.Long(&IKoruCtrl::get_LocalMode), 1) << name << ": the control stays idle";
    }
    // A transfer whose unused purchase amount is negative sends 0 there, so it goes.
    LONG retVal = 0;
    ASSERT_EQ(session->TransferAmount(Number(VT_UI1, 0x30), ControlMissing(), 1250, -5, 0, nullptr, nullptr, &retVal),
              S_OK);
    const std::string transfer = Received('Q');
    EXPECT_EQ(transfer.substr(27, 11), "00000001250") << "the refused commands sent nothing before it";
    EXPECT_EQ(transfer.substr(39, 11), SPACES11);
    Finish();
}
