/*
 * Converts text between UTF-16 units and either UTF-8 or Windows-1252, with the calling
 * conventions and error codes of the Win32 functions of the same names. Both entry points check
 * their arguments, measure the source when its length is -1, then feed a decoder or encoder that
 * writes into an Output. Output either stores or merely counts, so a size query runs the same
 * conversion code as the real call and both agree on the length. Failure is a return of 0 with the
 * reason left in SetLastError.
 */
#include "platform/com/CodePage.h"

#include <climits>

#include "platform/Process.h"

namespace platform {
namespace {

constexpr OLECHAR REPLACEMENT = 0xFFFD;

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F; the five bytes it leaves
// undefined map to the control characters of the same value, as Windows maps them.
constexpr OLECHAR HIGH_CONTROL_RANGE[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Collects output units; with no buffer it only counts, as a size query does.
template <class Unit>
class Output {
public:
    // A size of 0 drops the buffer pointer even if one was given, which turns the run into a
    // count.
    Output(Unit* buffer, int size) : m_buffer(size > 0 ? buffer : nullptr), m_size(size) {}
    void Put(Unit unit) {
        if (m_buffer != nullptr) {
            // Once the buffer is full nothing more is stored, but the units already written stay
            // there, so the buffer holds a partial result when Finish returns 0.
            if (m_count >= m_size) {
                m_overflow = true;
                return;
            }
            m_buffer[m_count] = unit;
        }
        ++m_count;
    }
    int Finish() const {
        if (m_overflow) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Reachable only when counting, since a stored count is at most m_size. UTF-8 can take
        // three bytes for one source unit, so a valid int length can need more than INT_MAX bytes.
        if (m_count > INT_MAX) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return static_cast<int>(m_count);
    }

private:
    Unit* m_buffer;
    int m_size;
    long long m_count = 0;
    bool m_overflow = false;
};

bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == CP_WINDOWS_1252; }

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

void PutCodePoint(Output<OLECHAR>& out, std::uint32_t codePoint) {
    if (codePoint >= 0x10000) {
        // Example: U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten
        // bits 0x200 give 0xDE00.
        codePoint -= 0x10000;
        out.Put(static_cast<OLECHAR>(0xD800 + (codePoint >> 10)));
        out.Put(static_cast<OLECHAR>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.Put(static_cast<OLECHAR>(codePoint));
    }
}

// Decodes UTF-8; a malformed sequence becomes one U+FFFD for its longest valid prefix.
// Returns false on the first malformed sequence when `strict`.
bool DecodeUtf8(const unsigned char* bytes, int length, bool strict, Output<OLECHAR>& out) {
    int i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.Put(lead);
            ++i;
            continue;
        }
        int trailing = 0;
        // These bounds apply to the first trailing byte alone. Narrowing them for 0xE0 and 0xF0
        // rejects overlong forms at the second byte; the loop then widens them back to 0x80 to
        // 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::uint32_t codePoint = 0;
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF match no branch, so trailing stays 0 and the byte is
        // malformed by itself; 0xC0 and 0xC1 could only begin overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        }
        int next = i + 1;
        bool valid = trailing > 0;
        for (int k = 0; valid && k < trailing; ++k) {
            if (next >= length || bytes[next] < low || bytes[next] > high) {
                valid = false;
                break;
            }
            // Each trailing byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            codePoint = (codePoint << 6) | (bytes[next] & 0x3F);
            ++next;
            low = 0x80;
            high = 0xBF;
        }
        if (!valid) {
            if (strict) return false;
            out.Put(REPLACEMENT);
            // next stands on the byte that broke the sequence, which is decoded afresh as a
            // possible lead: E2 82 41 gives U+FFFD and then 'A'. It is at least i + 1, so the loop
            // advances.
            i = next;
            continue;
        }
        PutCodePoint(out, codePoint);
        i = next;
    }
    return true;
}

void EncodeUtf8(const OLECHAR* text, int length, Output<char>& out) {
    for (int i = 0; i < length; ++i) {
        std::uint32_t codePoint = text[i];
        // A high surrogate forms a pair only with a low one right behind it inside length: D83D
        // DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600, written as F0 9F 98 80. A surrogate
        // left alone is written as EF BF BD.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = REPLACEMENT;
        }
        if (codePoint < 0x80) {
            out.Put(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            out.Put(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.Put(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            out.Put(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.Put(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.Put(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            out.Put(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.Put(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.Put(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.Put(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
}

// Inverts the decoding table: the index found is the distance from 0x80, so U+20AC at index 0
// gives byte 0x80. U+0080 is not in the table and fails, while U+0081 at index 1 survives a round
// trip.
bool EncodeAnsiCharacter(OLECHAR character, unsigned char* byte) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        *byte = static_cast<unsigned char>(character);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (HIGH_CONTROL_RANGE[i] == character) {
            *byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, OLECHAR* destination,
                        int destinationSize) {
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0 ||
        (destinationSize > 0 && destination == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!IsAnsi(codePage) && codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
    int length = sourceLength;
    if (length == -1) {
        length = 0;
        while (source[length] != '\0') ++length;
        // The terminator is counted and so converted as well; with an explicit length the output
        // gets one only if the source range holds it.
        ++length;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    Output<OLECHAR> out(destination, destinationSize);
    if (IsAnsi(codePage)) {
        for (int i = 0; i < length; ++i) {
            const unsigned char byte = bytes[i];
            out.Put(byte >= 0x80 && byte <= 0x9F ? HIGH_CONTROL_RANGE[byte - 0x80] : byte);
        }
    } else if (!DecodeUtf8(bytes, length, (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
        // Reached only under MB_ERR_INVALID_CHARS; units decoded before the malformed sequence may
        // already be in destination.
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return out.Finish();
}

int WideCharToMultiByte(UINT codePage, DWORD, const OLECHAR* source, int sourceLength, char* destination,
                        int destinationSize, const char* defaultChar, BOOL* usedDefaultChar) {
    if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0 ||
        (destinationSize > 0 && destination == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!IsAnsi(codePage) && codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
    if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    int length = sourceLength;
    if (length == -1) {
        length = 0;
        while (source[length] != 0) ++length;
        ++length;
    }
    Output<char> out(destination, destinationSize);
    if (codePage == CP_UTF8) {
        EncodeUtf8(source, length, out);
        return out.Finish();
    }
    // Cleared before the loop, so the caller gets a definite answer even when no character needs
    // replacing.
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
    const char fallback = defaultChar != nullptr ? *defaultChar : '?';
    for (int i = 0; i < length; ++i) {
        unsigned char byte = 0;
        if (EncodeAnsiCharacter(source[i], &byte)) {
            out.Put(static_cast<char>(byte));
            continue;
        }
        // A surrogate pair is one character and gets one default character.
        if (source[i] >= 0xD800 && source[i] <= 0xDBFF && i + 1 < length && source[i + 1] >= 0xDC00 &&
            source[i + 1] <= 0xDFFF) {
            ++i;
        }
        out.Put(fallback);
        if (usedDefaultChar != nullptr) *usedDefaultChar = TRUE;
    }
    return out.Finish();
}

}  // namespace platform
