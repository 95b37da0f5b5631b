/*
 * Checks that JsonLine keeps its fields in the order they were added and escapes text so that
 * parsing gives the same bytes back.
 */
#include "JsonLine.h"

#include <gtest/gtest.h>

#include "common/FlatJson.h"

namespace {

TEST(JsonLineTest, FieldsKeepTheirOrderAndKinds) {
    const std::string text = JsonLine().Add("phase", "open").Add("call", "Open").Add("RetVal", 1).Add("HRESULT", -2147024809).Text();
    EXPECT_EQ(text, "{\"phase\":\"open\",\"call\":\"Open\",\"RetVal\":1,\"HRESULT\":-2147024809}");
}

TEST(JsonLineTest, ControlBytesQuotesAndBackslashesAreEscaped) {
    // The count covers all eleven bytes, the last being 7F, which is escaped although JSON would
    // allow it as it is.
    const std::string raw = std::string("A\x1c" "B\"C\\D\nE\x01\x7f", 11);
    const std::string quoted = JsonLine::Quote(raw);
    EXPECT_EQ(quoted, "\"A\\u001cB\\\"C\\\\D\\nE\\u0001\\u007f\"");
    FlatJson back;
    ASSERT_TRUE(FlatJson::Parse("{\"t\":" + quoted + "}", back));
    EXPECT_EQ(back.Text("t"), raw);
}

TEST(JsonLineTest, Utf8TextPassesUnchanged) {
    EXPECT_EQ(JsonLine::Quote("BEL\xC3\x98P \xE2\x82\xAC"), "\"BEL\xC3\x98P \xE2\x82\xAC\"");
}

}  // namespace
