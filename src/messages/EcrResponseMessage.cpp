/*
 * Converts the four-byte response message in both directions: one constructor takes a code to
 * send, the other checks received bytes, and GetByteArray puts the frame around the stored code.
 * The received form starts out empty and invalid and is filled only after the last check, so each
 * early return leaves it that way.
 */
#include "messages/EcrResponseMessage.h"

#include "messages/CommandCodes.h"
#include "messages/MessageReader.h"
#include "messages/MessageWriter.h"
#include "support/Logger.h"

namespace {

constexpr int RESPONSE_LENGTH = 4;

}  // namespace

EcrResponseMessage::EcrResponseMessage(const char* code) : m_valid(true) {
    m_code[0] = code[0];
    // Reads the second character only when the first is not the terminator, so an empty code is
    // not read past its NUL.
    m_code[1] = code[0] != '\0' ? code[1] : '\0';
}

EcrResponseMessage::EcrResponseMessage(const LinkMessage& received) {
    if (ReceivedLength(received) != RESPONSE_LENGTH) {
        Trace(1, "Class EcrResponseMessage : Invalid length");
        return;
    }
    MessageReader reader(received);
    unsigned char start = 0, end = 0;
    char code[2];
    // The read results need no check: 1 + 2 + 1 bytes are exactly the length tested above.
    reader.ReadByte(start);
    reader.ReadBytes(code, sizeof code);
    reader.ReadByte(end);
    if (start != CMD_RESPONSE) {
        Trace(1, "Class EcrResponseMessage : Invalid Value in start of msg : %02X", start);
        return;
    }
    if (end != RESPONSE_END) {
        Trace(1, "Class EcrResponseMessage : Invalid Value in end of msg : %02X", end);
        return;
    }
    m_code[0] = code[0];
    m_code[1] = code[1];
    m_valid = true;
}

void EcrResponseMessage::GetByteArray(LinkMessage& out) const {
    MessageWriter writer(out);
    writer.AppendByte(CMD_RESPONSE);
    writer.AppendBytes(m_code, 2);
    writer.AppendByte(RESPONSE_END);
}

unsigned char EcrResponseMessage::GetCommandCode() const { return CMD_RESPONSE; }

bool EcrResponseMessage::IsValid() const { return m_valid; }
