/*
 * Checks the VARIANT functions for tag values, overlapping value members and ownership: clearing
 * frees a string or releases an interface, copying duplicates a string, and a by-reference value
 * only borrows its target. The tests build variants on the stack and set the tag and its matching
 * member by hand, while CTestTarget's counter shows whether a reference was given back.
 */
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include "TestObjects.h"
#include "platform/com/BstrText.h"
#include "platform/com/Dispatch.h"

using namespace platform;

TEST(VariantTest, TypeTagsHaveTheirWindowsValues) {
    struct Case {
        VARTYPE vt;
        int value;
    };
    const Case cases[] = {{VT_EMPTY, 0}, {VT_I2, 2},   {VT_I4, 3},   {VT_BSTR, 8},   {VT_ERROR, 10},
                          {VT_I1, 16},   {VT_UI1, 17}, {VT_UI2, 18}, {VT_UI4, 19},   {VT_INT, 22},
                          {VT_UINT, 23}, {VT_BYREF, 0x4000}};
    for (const Case& c : cases) EXPECT_EQ(c.vt, c.value);
    EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_PARAMNOTFOUND), 0x80020004u);
}

TEST(VariantTest, OneByteValueReadsUnsignedThroughTheByteMember) {
    // The value members share storage, so -1 written through cVal reads as 255 through bVal, and
    // the character '0' reads as 0x30 through the byte pointer.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I1;
    v.cVal = -1;
    EXPECT_EQ(v.bVal, 255);
    v.vt = VT_I2;
    v.iVal = -1;
    EXPECT_EQ(v.uiVal, 65535);
    CHAR referenced = '0';
    v.vt = VT_BYREF | VT_I1;
    v.pcVal = &referenced;
    EXPECT_EQ(*v.pbVal, 0x30);
}

TEST(VariantTest, InitMakesEmptyAndClearFreesAndEmpties) {
    VARIANT v;
    // A garbage tag shows that VariantInit overwrites whatever the memory held before.
    v.vt = 0x7777;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = AnsiToBstr("1234");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    comtest::CTestTarget target;
    // The count starts at 0, so this makes it 1 and the Release inside VariantClear brings it back
    // to 0. That Release only counts, so the stack object survives.
    target.AddRef();
    v.vt = VT_UNKNOWN;
    v.punkVal = &target;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(target.references.load(), 0u);
}

TEST(VariantTest, ClearLeavesUnknownTypeAlone) {
    VARIANT v;
    VariantInit(&v);
    v.vt = 0x0FFE;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, 0x0FFE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantTest, CopyDuplicatesStringsButNotReferences) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = AnsiToBstr("0000");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), u"0000");

    BSTR referenced = source.bstrVal;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_BSTR;
    byReference.pbstrVal = &referenced;
    ASSERT_EQ(VariantCopy(&copy, &byReference), S_OK);  // frees the earlier copy first
    EXPECT_EQ(copy.vt, VT_BYREF | VT_BSTR);
    // The address itself was copied, so the copy is usable only while `referenced` lives.
    EXPECT_EQ(copy.pbstrVal, &referenced);
    EXPECT_EQ(VariantClear(&copy), S_OK);  // owns nothing
    EXPECT_EQ(VariantClear(&source), S_OK);
}

TEST(VariantTest, OmittedArgumentIsErrorParamNotFound) {
    VARIANT omitted;
    VariantInit(&omitted);
    omitted.vt = VT_ERROR;
    omitted.scode = DISP_E_PARAMNOTFOUND;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &omitted), S_OK);
    EXPECT_EQ(copy.vt, VT_ERROR);
    EXPECT_EQ(copy.scode, DISP_E_PARAMNOTFOUND);
}
