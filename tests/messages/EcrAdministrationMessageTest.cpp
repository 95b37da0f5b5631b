/*
 * Builds an administration message from a payload, compares its serialised bytes with a stored
 * example and reads its codes and validity back.
 */
#include "messages/EcrAdministrationMessage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "messages/CommandCodes.h"
#include "messages/MessageExamples.h"

TEST(EcrAdministrationMessageTest, Code3135EndsWithItsCharactersAndFieldSeparator) {
    GuiAdministrationPayload payload{};
    payload.AdmCode = 0x3135;
    // Copies exactly four characters, without a terminating NUL.
    std::memcpy(payload.OperID, "0042", 4);
    EcrAdministrationMessage message(payload);
    LinkMessage out{};
    message.GetByteArray(out);
    EXPECT_EQ(BytesOf(out), BytesFromHex(outgoing::kAdministration3135.hex));
    EXPECT_EQ(message.GetAdmCode(), 0x3135);
    EXPECT_EQ(message.GetCommandCode(), CMD_ADMINISTRATION);
    EXPECT_TRUE(message.IsValid());
}
