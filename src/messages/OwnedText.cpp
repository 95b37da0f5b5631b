/*
 * Makes the terminated copy with a non-throwing allocation, so a failure leaves no text and length
 * 0.
 */
#include "messages/OwnedText.h"

#include <cstring>
#include <new>

void OwnedText::Assign(const void* bytes, std::size_t length) {
    // Frees the old copy before the new bytes are copied, so `bytes` must not point into it.
    m_text.reset(new (std::nothrow) char[length + 1]);
    m_length = 0;
    if (m_text == nullptr) return;
    if (length > 0) std::memcpy(m_text.get(), bytes, length);
    m_text[length] = '\0';
    m_length = length;
}
