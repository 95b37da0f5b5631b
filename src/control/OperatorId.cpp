/*
 * Turns text of any length into a fixed four-character id, padded with spaces.
 */
#include "control/OperatorId.h"

void FormatOperatorId(const char* text, std::size_t length, char (&out)[OPER_ID_SIZE + 1]) {
    for (int i = 0; i < OPER_ID_SIZE; ++i) {
        const bool fromText = text != nullptr && static_cast<std::size_t>(i) < length && text[i] != '\0';
        out[i] = fromText ? text[i] : ' ';
        // Once the text has ended it stays ended: characters behind a terminator are not picked up
        // again.
        if (!fromText) text = nullptr;
    }
    out[OPER_ID_SIZE] = '\0';
}
