/*
 * Parses the text of the type library source with regular expressions and compares it with what
 * the C++ header and its member tables say about IKoruCtrl. Two extractors feed the tests:
 * IdlMembers gives names and DISPIDs in file order, for checks where position matters, and
 * DeclaredMembers gives whole signatures as normalised text keyed by name. The expected side comes
 * from member pointers, from the KORU_PROPERTIES and KORU_METHODS macros, and from argument lists
 * written out by hand. Nothing here calls the control, so a failure means that two descriptions
 * disagree.
 */
#include "control/IKoruCtrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

// The type library source must describe the function table this header declares: a Windows
// till calls IKoruCtrl by position, through the table the type library gives it, while
// koru.dll implements the table of the header. The position of a C++ virtual member is
// read from its member pointer (the Itanium ABI stores 1 + its byte offset in the table).

namespace {

// On a 64-bit build a pointer to the second member of IKoruCtrl itself holds 65, and (65 - 1) / 8
// gives entry 8. The formula holds for virtual members only, because a pointer to a non-virtual
// one stores a code address instead.
template <class Member>
int TableIndex(Member member) {
    // Such a member pointer is two words long, and the second is an adjustment of the object
    // pointer. Copying sizeof raw bytes takes just the first word, which holds the table offset.
    std::uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    return static_cast<int>((raw - 1) / sizeof(void*));
}

// The index counts from the start of the whole table, so inherited entries are included in it.
struct Slot {
    std::string name;
    int index;
};

// The text and the member pointer come from one token, so a slot cannot carry the name of one
// member and the index of another.
#define MEMBER(name) Slot{#name, TableIndex(&IKoruCtrl::name)}

// The rows are written in the expected table order while each index comes from the compiler, which
// is what lets a test detect a moved member. A new member of the interface needs a row here at its
// table position, and the count of 74 in the tests has to follow.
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

// Finds the IDL relative to the path this source was compiled under, so that path must contain
// "/tests/" and the source tree must be present when the test runs. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadIdl() {
    std::string path = __FILE__;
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
    // An opening line that is not found gives an empty list, which the callers notice through
    // their size or content checks.
    if (start == std::string::npos) return members;
    // The block runs to the first "};" after the opening line, so members of a later interface are
    // not picked up. If there is no such end, the length is huge and substr stops at the end of
    // the text.
    const std::string block = idl.substr(start, idl.find("};", start) - start);
    // The spacing is matched literally: "[id(1)] HRESULT Open(" yields {"Open", 1}, while a
    // declaration with two blanks before its name is skipped and shows up as a wrong count.
    const std::regex member(R"(\[(propget, |propput, )?id\((\d+)\)\] (HRESULT|void) (\w+)\()");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), member); it != std::sregex_iterator(); ++it) {
        // For a plain method the optional first group takes no part in the match and converts to
        // an empty string, which selects the empty prefix.
        const std::string kind = (*it)[1];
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
    // The sizes are asserted, not just expected, because the loop below reads both vectors with
    // one index.
    ASSERT_EQ(members.size(), 74u);
    ASSERT_EQ(slots.size(), members.size());
    // IUnknown's three and IDispatch's four entries come first.
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].first, slots[i].name) << "entry " << i;
        // Open, at i = 0, must be entry 7, and TransferAmount_V2, at i = 73, must be entry 80.
        // Inserting a member in the middle of the header therefore fails for every entry after it.
        EXPECT_EQ(slots[i].index, static_cast<int>(7 + i)) << slots[i].name;
    }
}

// Checks a selection of the interface's DISPIDs against the header's constants, but the complete
// list of events.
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
        // Without this flag a name absent from the IDL would pass unnoticed, since the inner loop
        // would then compare nothing.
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
    // Comparing the vectors as a whole also fixes the order and the number of the events.
    EXPECT_EQ(events, expectedEvents);
}

namespace {

// The declared types of the members, in the words of the control's documentation: what a
// till compiled against the type library binds to. A VB till whose handler or call does not
// match the declaration fails to compile ("procedure declaration does not match").
enum class Arg { I16, I32, Text, Variant, OptionalVariant, RefI32 };

// The result must match DeclaredMembers character for character: the attributes keep their comma
// and blank, and the star sits directly after the type.
std::string IdlArgument(Arg kind, const std::string& name) {
    switch (kind) {
    case Arg::I16: return "[in] short " + name;
    case Arg::I32: return "[in] long " + name;
    case Arg::Text: return "[in] BSTR " + name;
    case Arg::Variant: return "[in] VARIANT " + name;
    case Arg::OptionalVariant: return "[in, optional] VARIANT " + name;
    case Arg::RefI32: return "[in, out] long* " + name;
    }
    // This text equals no rendered declaration, so a kind without a case above makes the
    // comparison fail.
    return "?";
}

enum class Type { I16, I32, Text };

const char* IdlType(Type type) { return type == Type::I16 ? "short" : type == Type::I32 ? "long" : "BSTR"; }

// One row stands for up to two members, the getter and the setter, which share a DISPID and a name
// in the IDL.
struct PropertyRow {
    int dispid;
    const char* name;
    bool get;
    bool put;
    Type type;
};

// The names of these constants are built by token pasting from the words in the type column of the
// member table. A new word there does not compile until it has a constant here.
constexpr Type TYPE_Short = Type::I16;
constexpr Type TYPE_Long = Type::I32;
constexpr Type TYPE_Text = Type::Text;
// The access column is split into two flags: GetPut pastes to GETS_GetPut and PUTS_GetPut, both
// true, while Get gives true and false.
constexpr bool GETS_Get = true, GETS_Put = false, GETS_GetPut = true;
constexpr bool PUTS_Get = false, PUTS_Put = true, PUTS_GetPut = true;

// From the member table, which the dispatch tables and koru.h come from as well.
const PropertyRow PROPERTIES[] = {
#define KORU_IDL_PROPERTY(dispidName, cName, dispid, member, type, access, note) \
    {dispid, #member, GETS_##access, PUTS_##access, TYPE_##type},
    KORU_PROPERTIES(KORU_IDL_PROPERTY)
#undef KORU_IDL_PROPERTY
};

// The trailing return parameter is not among the arguments. Its name has a field of its own
// because SendData calls it pRetVal where the others say RetVal.
struct MethodRow {
    int dispid;
    const char* name;
    std::vector<std::pair<Arg, const char*>> arguments;
    const char* retValName;
};

std::vector<MethodRow> Methods() {
    // Shared by the methods whose operator argument may be omitted. TransferAmount spells out its
    // own because its VARIANT is not optional, and TransferAmount_V2 takes a BSTR.
    const std::pair<Arg, const char*> operId{Arg::OptionalVariant, "OperID"};
    const std::pair<Arg, const char*> amount{Arg::I32, "Amount"};
    std::vector<MethodRow> rows = {
        {1, "Open", {}, "RetVal"},
        {46, "Close", {}, "RetVal"},
        {51, "Cashback", {{Arg::I32, "Total"}, {Arg::I32, "Purchase"}, operId}, "RetVal"},
        {52, "Administration", {{Arg::I32, "AdmCode"}, operId}, "RetVal"},
        {53, "DeviceAttribute", {{Arg::I16, "OP2"}, operId}, "RetVal"},
        {58, "SendB2B", {{Arg::Variant, "buffer"}, {Arg::RefI32, "len"}}, "RetVal"},
        {59, "RecvB2B", {{Arg::Variant, "buffer"}, {Arg::RefI32, "len"}}, "RetVal"},
        {60, "AuthorisationDelete", {operId}, "RetVal"},
        {61, "Balance", {operId}, "RetVal"},
        {63, "SendData", {{Arg::Variant, "buffer"}}, "pRetVal"},
        {64,
         "TransferAmount",
         {{Arg::Variant, "type"}, {Arg::Variant, "OperID"}, {Arg::I32, "TotalAmount"}, {Arg::I32, "totalPurchaseAmount"},
          {Arg::I32, "topUpAmount"}, {Arg::Text, "topUpDetails"}, {Arg::Text, "data"}},
         "RetVal"},
        {69,
         "TransferAmount_V2",
         {{Arg::Text, "OperID"}, {Arg::I32, "type1"}, {Arg::I32, "amount1"}, {Arg::I32, "type2"}, {Arg::I32, "amount2"},
          {Arg::I32, "type3"}, {Arg::I32, "amount3"}, {Arg::Text, "data"}, {Arg::Text, "articleDetails"}},
         "RetVal"},
    };
    // These eight methods have the same signature, an amount and an optional operator, so just the
    // DISPID and the name vary. With the 12 rows above they make 20 methods.
    const std::pair<int, const char*> fixedType[] = {{47, "Purchase"},      {48, "Return"},  {49, "Reversal"},
                                                     {50, "Withdraw"},      {54, "Deposit"}, {55, "AddTips"},
                                                     {56, "Authorisation"}, {57, "Capture"}};
    for (const auto& [dispid, name] : fixedType) rows.push_back({dispid, name, {amount, operId}, "RetVal"});
    return rows;
}

struct EventRow {
    int dispid;
    const char* name;
    std::vector<std::pair<Arg, const char*>> arguments;
};

// The order of the rows does not matter, as each is looked up by name.
const std::vector<EventRow> EVENTS = {
    {1, "OnDisplayText", {}},
    {2, "OnPrinterText", {}},
    {3, "OnLocalMode", {{Arg::I16, "Result"}, {Arg::I16, "IssuerID"}}},
    {4, "OnStatus", {{Arg::I16, "Status"}}},
    {5, "OnError", {}},
    {6, "OnSendDataReceived", {}},
    {7, "OnRcvB2B", {}},
};

// An empty list gives an empty string, so an event without parameters is rendered with "()".
std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Every member of a block rendered as "id(N) <return> <name>(<parameters>)" with the
// parameters' attributes, types and names as declared, spacing normalised; keyed by
// "get_X", "put_X" or the method name.
std::map<std::string, std::string> DeclaredMembers(const std::string& idl, const std::string& opening) {
    // A key declared twice keeps its last text and takes one place, so a duplicate lowers the size
    // that the test compares.
    std::map<std::string, std::string> members;
    const std::size_t start = idl.find(opening);
    if (start == std::string::npos) return members;
    const std::string block = idl.substr(start, idl.find("};", start) - start);
    // Unlike the pattern in IdlMembers this one accepts any whitespace, line breaks included, so
    // long declarations may be wrapped. Excluding ";" from the parameter list keeps a match from
    // running into the next declaration.
    const std::regex member(R"(\[(propget, |propput, )?id\((\d+)\)\]\s*(HRESULT|void)\s+(\w+)\(([^;]*)\);)");
    // A type is one word with at most one star, which is all that IdlArgument produces.
    const std::regex parameter(R"(\[([^\]]*)\]\s*(\w+\s*\*?)\s*(\w+))");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), member); it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1];
        const std::string key = (kind.empty() ? "" : kind == "propget, " ? "get_" : "put_") + (*it)[4].str();
        const std::string list = (*it)[5];
        std::vector<std::string> parameters;
        for (auto p = std::sregex_iterator(list.begin(), list.end(), parameter); p != std::sregex_iterator(); ++p) {
            // The type group also takes the blank after the word: "[in] long Amount" captures
            // "long " first. Removing whitespace leaves "long" and turns "long *" into "long*".
            std::string type = std::regex_replace((*p)[2].str(), std::regex(R"(\s+)"), "");
            parameters.push_back("[" + (*p)[1].str() + "] " + type + " " + (*p)[3].str());
        }
        members[key] = "id(" + (*it)[2].str() + ") " + (*it)[3].str() + " " + (*it)[4].str() + "(" + Join(parameters) + ")";
    }
    return members;
}

// Builds the expected side in the same format as the last assignment in DeclaredMembers, so the
// two must be changed together. Open becomes "id(1) HRESULT Open([out, retval] long* RetVal)".
std::string Rendered(int dispid, const char* result, const std::string& name, std::vector<std::string> parameters) {
    return "id(" + std::to_string(dispid) + ") " + result + " " + name + "(" + Join(parameters) + ")";
}

}  // namespace

TEST(KoruCtrlIdlTest, EveryMemberIsDeclaredWithTheDocumentedTypes) {
    const std::string idl = ReadIdl();
    // Equal sizes on both sides, plus a match for every expected key, also rule out an
    // undocumented extra member in the IDL.
    std::map<std::string, std::string> expected;
    for (const PropertyRow& row : PROPERTIES) {
        const std::string type = IdlType(row.type);
        // The prefix belongs to the key alone. Inside the text the bare name is used, because the
        // IDL tells the two accessors apart by their attribute.
        if (row.get) expected["get_" + std::string(row.name)] = Rendered(row.dispid, "HRESULT", row.name, {"[out, retval] " + type + "* pVal"});
        if (row.put) expected["put_" + std::string(row.name)] = Rendered(row.dispid, "HRESULT", row.name, {"[in] " + type + " newVal"});
    }
    for (const MethodRow& row : Methods()) {
        std::vector<std::string> parameters;
        for (const auto& [kind, name] : row.arguments) parameters.push_back(IdlArgument(kind, name));
        parameters.push_back("[out, retval] long* " + std::string(row.retValName));
        expected[row.name] = Rendered(row.dispid, "HRESULT", row.name, parameters);
    }
    const auto declared = DeclaredMembers(idl, "interface IKoruCtrl : IDispatch");
    EXPECT_EQ(declared.size(), 74u);
    EXPECT_EQ(expected.size(), 74u);
    for (const auto& [key, rendering] : expected) {
        const auto found = declared.find(key);
        if (found == declared.end()) {
            ADD_FAILURE() << key << " is not declared";
            // Going on to the next key lets one run report all the missing members.
            continue;
        }
        EXPECT_EQ(found->second, rendering);
    }

    const auto declaredEvents = DeclaredMembers(idl, "dispinterface _IKoruCtrlEvents");
    EXPECT_EQ(declaredEvents.size(), EVENTS.size());
    for (const EventRow& row : EVENTS) {
        std::vector<std::string> parameters;
        for (const auto& [kind, name] : row.arguments) parameters.push_back(IdlArgument(kind, name));
        const auto found = declaredEvents.find(row.name);
        // This has to be fatal, since the next line dereferences the iterator.
        ASSERT_NE(found, declaredEvents.end()) << row.name;
        EXPECT_EQ(found->second, Rendered(row.dispid, "void", row.name, parameters));
    }
}

// The argument lists above are the documentation's; the methods themselves, with their
// DISPIDs, are the member table's.
TEST(KoruCtrlIdlTest, TheDocumentedMethodsAreThoseOfTheMemberTable) {
    // Sets make the comparison independent of order, and pairing the number with the name catches
    // two methods that have swapped DISPIDs.
    std::set<std::pair<int, std::string>> documented;
    for (const MethodRow& row : Methods()) documented.emplace(row.dispid, row.name);
    std::set<std::pair<int, std::string>> table;
// Expands to one insertion per method of the table, with the member token turned into its name.
#define KORU_IDL_METHOD(dispidName, dispid, member) table.emplace(dispid, #member);
    KORU_METHODS(KORU_IDL_METHOD)
#undef KORU_IDL_METHOD
    EXPECT_EQ(documented, table);
}
