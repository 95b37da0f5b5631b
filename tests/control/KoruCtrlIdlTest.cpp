/*
 * Checks the type library source against the C++ header in one process, by reading the source as
 * text and the header through member pointers. HeaderSlots yields the names and table positions as
 * the compiler sees them, while ReadIdl and IdlMembers yield the names and DISPIDs as the source
 * spells them. The first test walks the two lists in step, so order matters there; the second
 * looks a sample of members up by name and compares the event list as a whole. A new interface
 * member needs a line in HeaderSlots and a higher expected count.
 */
#include "control/IKoruCtrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The type library source must describe the function table this header declares: a Windows
// till calls IKoruCtrl by position, through the table the type library gives it, while
// koru.dll implements the table of the header. The position of a C++ virtual member is
// read from its member pointer (the Itanium ABI stores 1 + its byte offset in the table).

namespace {

template <class Member>
int TableIndex(Member member) {
    // The bits are copied because a member pointer can't be cast to an integer. It is wider than
    // one word under this ABI, and the copy takes its first word, the one that holds the table
    // position.
    std::uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    // With 8-byte pointers the entry at byte offset 56 is stored as 57, and (57 - 1) / 8 gives
    // index 7. A pointer to a non-virtual function holds an address here, so the result would be
    // meaningless.
    return static_cast<int>((raw - 1) / sizeof(void*));
}

struct Slot {
    std::string name;
    int index;
};

// One token gives both the text and the member pointer, so a slot's name can't drift from the
// member it measures.
#define MEMBER(name) Slot{#name, TableIndex(&IKoruCtrl::name)}

// The order is written by hand and has to follow the interface block of the type library source,
// since the test pairs the two lists by position.
std::vector<Slot> HeaderSlots() {
    return {
        MEMBER(Open),
        MEMBER(get_CommPort),
        MEMBER(put_CommPort),
        MEMBER(get_CommSettings),
        MEMBER(get_DisplayText),
        MEMBER(get_PrintText),
        MEMBER(get_Timestamp),
        MEMBER(get_CardData),
        MEMBER(get_LoyaltyInfo),
        MEMBER(put_LoyaltyInfo),
        MEMBER(get_VendorInfo),
        MEMBER(put_VendorInfo),
        MEMBER(get_LastError),
        MEMBER(get_LocalMode),
        MEMBER(get_Active),
        MEMBER(get_Version),
        MEMBER(get_LocalModeResult),
        MEMBER(get_LocalModeIssuer),
        MEMBER(get_VerificationMethod),
        MEMBER(get_SessionNumber),
        MEMBER(get_BackupSolution),
        MEMBER(get_TerminalID),
        MEMBER(put_TerminalID),
        MEMBER(get_Term_sw_version),
        MEMBER(put_PrinterWidth),
        MEMBER(put_DisableLombaDialog),
        MEMBER(put_ECR_Cutter),
        MEMBER(get_Site),
        MEMBER(get_StanAuth),
        MEMBER(put_ManualCardData),
        MEMBER(put_ExpiryDate),
        MEMBER(get_AuthorisationOutput),
        MEMBER(put_AuthorisationInput),
        MEMBER(get_OperID),
        MEMBER(put_OperID),
        MEMBER(put_CountryCode),
        MEMBER(get_ReceivedSendData),
        MEMBER(put_SendDataResponse),
        MEMBER(get_CardStatus),
        MEMBER(get_LastStatus),
        MEMBER(get_PinKeys),
        MEMBER(put_CVC),
        MEMBER(get_PrintSignature),
        MEMBER(get_SystemStatus),
        MEMBER(get_CardReaderStatus),
        MEMBER(put_MaxPrintSize),
        MEMBER(get_PrintLine),
        MEMBER(get_TotalAmount),
        MEMBER(get_ResultAcc),
        MEMBER(get_LocalModeResultData),
        MEMBER(Close),
        MEMBER(Purchase),
        MEMBER(Return),
        MEMBER(Reversal),
        MEMBER(Withdraw),
        MEMBER(Cashback),
        MEMBER(Administration),
        MEMBER(DeviceAttribute),
        MEMBER(Deposit),
        MEMBER(AddTips),
        MEMBER(Authorisation),
        MEMBER(Capture),
        MEMBER(SendB2B),
        MEMBER(RecvB2B),
        MEMBER(AuthorisationDelete),
        MEMBER(Balance),
        MEMBER(SendData),
        MEMBER(TransferAmount),
        MEMBER(put_ECRSystemVersionNumber),
        MEMBER(get_ECRSystemVersionNumber),
        MEMBER(put_MsgRouterOn),
        MEMBER(put_MsgRouterIpAddress),
        MEMBER(put_MsgRouterPort),
        MEMBER(TransferAmount_V2)
    };
}

std::string ReadIdl() {
    std::string path = __FILE__;
    // The source tree is found from this file's own path: /x/tests/control/KoruCtrlIdlTest.cpp
    // leads to /x/src/control/KoruCtrl.idl. A file that can't be opened gives an empty string, not
    // an error.
    path = path.substr(0, path.rfind("/tests/")) + "/src/control/KoruCtrl.idl";
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The members of one interface or dispinterface block, in order: "get_X", "put_X" or the
// method name, with its DISPID.
std::vector<std::pair<std::string, int>> IdlMembers(const std::string& idl, const std::string& opening) {
    std::vector<std::pair<std::string, int>> members;
    const std::size_t start = idl.find(opening);
    if (start == std::string::npos) return members;
    // The block ends at the first "};" after the opening, which keeps members of later blocks out
    // of the result.
    const std::string block = idl.substr(start, idl.find("};", start) - start);
    // The pattern is strict about spacing and attribute order: "[propget, id(2)] HRESULT
    // CommPort(" matches, but a member with a further attribute or a line break inside is skipped
    // silently. The count check in the first test is what notices a skipped interface member.
    const std::regex member(R"(\[(propget, |propput, )?id\((\d+)\)\] (HRESULT|void) (\w+)\()");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), member); it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1];
        // Methods have no property attribute, so the first group is empty and the name stays bare.
        // The prefixes rebuild the C++ names, which keeps the getter and the setter of one
        // property apart.
        const std::string prefix = kind.empty() ? "" : kind == "propget, " ? "get_" : "put_";
        members.emplace_back(prefix + (*it)[4].str(), std::stoi((*it)[2]));
    }
    return members;
}

}  // namespace

TEST(KoruCtrlIdlTest, TheTypeLibraryDescribesTheFunctionTableOfTheHeader) {
    const std::string idl = ReadIdl();
    ASSERT_FALSE(idl.empty());
    const auto members = IdlMembers(idl, "interface IKoruCtrl : IDispatch");
    const std::vector<Slot> slots = HeaderSlots();
    // The sizes are asserted, not just expected, because the loop below indexes both lists with
    // one counter.
    ASSERT_EQ(members.size(), 74u);
    ASSERT_EQ(slots.size(), members.size());
    // IUnknown's three and IDispatch's four entries come first.
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].first, slots[i].name) << "entry " << i;
        // Open, at i = 0, must sit at entry 7, and TransferAmount_V2, at i = 73, at entry 80.
        EXPECT_EQ(slots[i].index, static_cast<int>(7 + i)) << slots[i].name;
    }
}

TEST(KoruCtrlIdlTest, TheDispidsOfTheTypeLibraryAreThoseOfTheHeader) {
    const std::string idl = ReadIdl();
    const std::vector<std::pair<std::string, int>> expected = {
        {"Open", DISPID_KORU_OPEN},           {"get_CommPort", DISPID_KORU_COMMPORT},
        {"get_Version", DISPID_KORU_VERSION}, {"Close", DISPID_KORU_CLOSE},
        {"Purchase", DISPID_KORU_PURCHASE},   {"put_ECRSystemVersionNumber", DISPID_KORU_ECRSYSTEMVERSIONNUMBER},
        {"put_MsgRouterPort", DISPID_KORU_MSGROUTERPORT}, {"TransferAmount_V2", DISPID_KORU_TRANSFERAMOUNT_V2},
        {"SendData", DISPID_KORU_SENDDATA},   {"Balance", DISPID_KORU_BALANCE}};
    const auto members = IdlMembers(idl, "interface IKoruCtrl : IDispatch");
    for (const auto& [name, dispid] : expected) {
        // Without this flag a name absent from the source would pass, as the inner loop would
        // simply compare nothing.
        bool found = false;
        for (const auto& member : members) {
            if (member.first == name) {
                found = true;
                EXPECT_EQ(member.second, dispid) << name;
            }
        }
        EXPECT_TRUE(found) << name;
    }
    const auto events = IdlMembers(idl, "dispinterface _IKoruCtrlEvents");
    const std::vector<std::pair<std::string, int>> expectedEvents = {
        {"OnDisplayText", DISPID_ONDISPLAYTEXT}, {"OnPrinterText", DISPID_ONPRINTERTEXT},
        {"OnLocalMode", DISPID_ONLOCALMODE},     {"OnStatus", DISPID_ONSTATUS},
        {"OnError", DISPID_ONERROR},             {"OnSendDataReceived", DISPID_ONSENDDATARECEIVED},
        {"OnRcvB2B", DISPID_ONRCVB2B}};
    // Comparing whole vectors also fixes the order and number of the events, which the lookup by
    // name above does not do for the interface.
    EXPECT_EQ(events, expectedEvents);
}
