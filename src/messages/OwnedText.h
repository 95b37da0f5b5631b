// A message's own copy of a text: the bytes as given, with a NUL after them, or none at
// all. The message classes keep their texts in it so each copy is freed with its message.
#pragma once

#include <cstddef>
#include <memory>

class OwnedText {
public:
    // Replaces the copy with `length` bytes of `bytes`; holds none when the memory for the
    // copy cannot be had.
    void Assign(const void* bytes, std::size_t length);

    bool IsPresent() const { return m_text != nullptr; }
    // The copy, NUL-terminated (a reader stops at the first NUL inside it), or nullptr.
    const char* Get() const { return m_text.get(); }
    // All copied bytes, including any NUL among them; 0 when there is no copy.
    std::size_t Length() const { return m_length; }

private:
    std::unique_ptr<char[]> m_text;
    std::size_t m_length = 0;
};
