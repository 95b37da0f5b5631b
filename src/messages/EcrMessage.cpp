/*
 * Supplies the neutral defaults that message classes override, and the length check for received
 * records.
 */
#include "messages/EcrMessage.h"

void EcrMessage::GetByteArray(LinkMessage&) const {}

unsigned char EcrMessage::GetCommandCode() const { return 0; }

bool EcrMessage::IsValid() const { return false; }

EcrMessage::~EcrMessage() = default;

int EcrMessage::ReceivedLength(const LinkMessage& message) {
    // A completely full record is still accepted.
    if (message.length < 0 || message.length > LINK_MESSAGE_DATA_SIZE) return -1;
    return message.length;
}
