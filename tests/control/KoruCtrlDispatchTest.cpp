/*
 * Calls the control through IDispatch alone, as a late-bound client does, and checks that ids,
 * names, argument counts and result types lead to the right members. The fixture's Call builds the
 * argument block for most tests; the one for a count without arguments builds its own, because
 * Call cannot produce that mismatch. Apart from the purchase test, the tests never open the
 * session, so they see how members answer on a closed control.
 */
#include "control/KoruCtrl.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/ControlBench.h"
#include "platform/com/BstrText.h"

using namespace platform;

namespace {

class KoruCtrlDispatchTest : public ::testing::Test {
protected:
    // Invokes with the arguments in call order; they are reversed as dispatch wants them.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
        // Call order {10, 5} becomes rgvarg[0] = 5 and rgvarg[1] = 10. The variants are copied
        // shallowly, so any string in them still belongs to the caller, who frees it after the
        // call.
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // Automation requires the new value of a property put to be passed as an argument named
        // DISPID_PROPERTYPUT. The id is a local of this method, so it stays valid through Invoke.
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        // Overwrites the result without freeing it, so a caller that reuses one holding a string
        // must clear it first.
        VariantInit(result);
        return session->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    }

    static VARIANT Long(LONG value) {
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = VT_I4;
        variant.lVal = value;
        return variant;
    }

    // Must be declared before session, which is a reference obtained from it during construction.
    ControlBench bench;
    ControlSession& session = bench.Session();
};

}  // namespace

TEST_F(KoruCtrlDispatchTest, EveryPropertyIsReachedByItsDispid) {
    struct Case {
        DISPID id;
        bool get;
        bool put;
        VARTYPE type;  // of the getter's result
    };
    // Rows with no getter carry type 0, which is not compared; for them the get must fail instead.
    const Case cases[] = {
        {2, true, true, VT_I2},    {3, true, false, VT_BSTR},  {4, true, false, VT_BSTR},  {5, true, false, VT_BSTR},
        {6, true, false, VT_BSTR}, {7, true, false, VT_BSTR},  {8, true, true, VT_BSTR},   {9, true, true, VT_BSTR},
        {10, true, false, VT_I4},  {11, true, false, VT_I4},   {12, true, false, VT_I4},   {13, true, false, VT_BSTR},
        {14, true, false, VT_I4},  {15, true, false, VT_I4},   {16, true, false, VT_I4},   {17, true, false, VT_BSTR},
        {18, true, false, VT_I4},  {19, true, true, VT_BSTR},  {20, true, false, VT_BSTR}, {21, false, true, 0},
        {22, false, true, 0},      {23, false, true, 0},       {24, true, false, VT_BSTR}, {25, true, false, VT_BSTR},
        {26, false, true, 0},      {27, false, true, 0},       {28, true, false, VT_BSTR}, {29, false, true, 0},
        {30, true, true, VT_BSTR}, {31, false, true, 0},       {32, true, false, VT_BSTR}, {33, false, true, 0},
        {34, true, false, VT_I2},  {35, true, false, VT_I2},   {36, true, false, VT_BSTR}, {37, false, true, 0},
        {38, true, false, VT_I2},  {39, true, false, VT_I4},   {40, true, false, VT_I2},   {41, false, true, 0},
        {42, true, false, VT_BSTR}, {43, true, false, VT_I4},  {44, true, false, VT_I2},   {45, true, false, VT_BSTR},
        {65, true, true, VT_BSTR}, {66, false, true, 0},       {67, false, true, 0},       {68, false, true, 0},
    };
    // Ids 2 to 45 make 44 rows and 65 to 68 four more, so a dropped row is noticed.
    ASSERT_EQ(std::size(cases), 48u);
    for (const Case& c : cases) {
        VARIANT result;
        const HRESULT got = Call(c.id, DISPATCH_PROPERTYGET, {}, &result);
        if (c.get) {
            // S_FALSE passes too: what matters is that the getter was reached and gave the right
            // type.
            EXPECT_TRUE(got == S_OK || got == S_FALSE) << c.id;
            EXPECT_EQ(result.vt, c.type) << c.id;
        } else {
            EXPECT_EQ(got, DISP_E_MEMBERNOTFOUND) << c.id;
        }
        VariantClear(&result);
        if (!c.put) continue;
        // The put must reach the member: a number for the 16-bit ones, a text otherwise.
        const bool text = c.id == 8 || c.id == 9 || c.id == 19 || c.id == 26 || c.id == 27 || c.id == 29 ||
                          c.id == 30 || c.id == 37 || c.id == 65 || c.id == 67;
        VARIANT value = text ? ControlString("1") : Long(0);
        const HRESULT put = Call(c.id, DISPATCH_PROPERTYPUT, {value}, &result);
        // Other failures are accepted, since a setter may refuse the value; only a missing member
        // or a wrong argument type means that dispatch went astray.
        EXPECT_NE(put, DISP_E_MEMBERNOTFOUND) << c.id;
        EXPECT_NE(put, DISP_E_TYPEMISMATCH) << c.id;
        ControlFree(value);
    }
    VARIANT result;
    // Id 62 lies between the method ids but belongs to no member, whether asked for as a property
    // or as a method.
    EXPECT_EQ(Call(62, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST_F(KoruCtrlDispatchTest, PropertyPutsByDispidHaveTheirEffect) {
    VARIANT result;
    VARIANT vendor = ControlString("ABC123");
    ASSERT_EQ(Call(DISPID_KORU_VENDORINFO, DISPATCH_PROPERTYPUT, {vendor}, &result), S_OK);
    ControlFree(vendor);
    ASSERT_EQ(Call(DISPID_KORU_VENDORINFO, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(BstrToUtf8(result.bstrVal), "ABC123");
    VariantClear(&result);
    VARIANT tooLong = ControlString("1234567");
    // The setter refuses seven characters, and its own error must come back through Invoke
    // unchanged.
    EXPECT_EQ(Call(DISPID_KORU_ECRSYSTEMVERSIONNUMBER, DISPATCH_PROPERTYPUT, {tooLong}, &result), E_INVALIDARG);
    ControlFree(tooLong);
}

TEST_F(KoruCtrlDispatchTest, EveryMethodIsReachedByItsDispidOnAClosedControl) {
    const DISPID methods[] = {47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 63, 64, 69, 46};
    for (DISPID id : methods) {
        std::vector<VARIANT> arguments;
        // Builds the shortest argument list used for each method: two numbers for 51, seven values
        // for 64, nine for 69, one amount for the rest of 47 to 57, and none for the others.
        if (id == 51) arguments = {Long(10), Long(5)};
        else if (id == 64) arguments = {Long('0'), ControlMissing(), Long(1), Long(0), Long(0), ControlString(""),
                                         ControlString("")};
        else if (id == 69) arguments = {ControlString("1"), Long('0'), Long(1), Long('0'), Long(0), Long('0'), Long(0),
                                         ControlString(""), ControlString("")};
        else if (id >= 47 && id <= 57) arguments = {Long(10)};
        VARIANT result;
        const HRESULT hr = Call(id, DISPATCH_METHOD, arguments, &result);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << id << " " << std::hex << hr;
        EXPECT_EQ(result.vt, VT_I4) << id;
        // On a closed control 46 is the one method in the list that reports 1; the others report 0
        // in the result while the call itself still succeeds.
        EXPECT_EQ(result.lVal, id == 46 ? 1 : 0) << id;
        for (VARIANT& argument : arguments) VariantClear(&argument);
    }
    // None of the calls above may have made the control connect to the terminal.
    EXPECT_EQ(bench.terminal.Peer().AcceptedCount(), 0);
}

TEST_F(KoruCtrlDispatchTest, OpenAndPurchaseByDispidWithTheOperatorIdOmitted) {
    VARIANT result;
    ASSERT_EQ(Call(DISPID_KORU_OPEN, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    // The purchase is sent only after the local mode event that follows opening.
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE));
    ASSERT_EQ(Call(DISPID_KORU_PURCHASE, DISPATCH_METHOD, {Long(990)}, &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    ASSERT_TRUE(session.WaitForEvents(DISPID_ONLOCALMODE, 2));
    EXPECT_EQ(session.Long(&IKoruCtrl::get_TotalAmount), 990);
    // The operator id may be left out, as above, but the amount may not.
    EXPECT_EQ(Call(DISPID_KORU_PURCHASE, DISPATCH_METHOD, {}, &result), DISP_E_BADPARAMCOUNT);
}

TEST_F(KoruCtrlDispatchTest, ACountWithoutItsArgumentsIsRefused) {
    struct Case {
        DISPID id;
        WORD flags;
    };
    const Case cases[] = {{DISPID_KORU_PURCHASE, DISPATCH_METHOD},
                          {DISPID_KORU_VENDORINFO, DISPATCH_PROPERTYPUT},
                          {DISPID_KORU_TRANSFERAMOUNT_V2, DISPATCH_METHOD}};
    for (const Case& c : cases) {
        // Claims two arguments while the array pointer is null, so a dispatcher that trusted the
        // count would read through null.
        DISPPARAMS params{nullptr, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(session->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result, nullptr, nullptr),
                  E_INVALIDARG)
            << c.id;
        // The result keeps its initial empty type, so nothing was stored before the refusal.
        EXPECT_EQ(result.vt, VT_EMPTY) << c.id;
    }
}

TEST_F(KoruCtrlDispatchTest, NamesResolveToDispidsWithoutRegardToCase) {
    struct Case {
        const OLECHAR* name;
        DISPID id;
    };
    // Covers the mixed, all lower and all upper case spellings.
    const Case cases[] = {{u"Purchase", 47}, {u"transferamount_v2", 69}, {u"LASTERROR", 10}, {u"MsgRouterPort", 68}};
    for (const Case& c : cases) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 0;
        EXPECT_EQ(session->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, c.id);
    }
    LPOLESTR unknown[1] = {const_cast<LPOLESTR>(u"Refund")};
    // Starts at 0 so that the check for DISPID_UNKNOWN proves the call wrote it.
    DISPID id = 0;
    EXPECT_EQ(session->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}
