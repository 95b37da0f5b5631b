/*
 * Expands the error table twice, into compile-time checks and into a constant array that lookups
 * search from the front. The full texts are joined on first use and kept; a code in the socket
 * range without an entry of its own gets one generic entry.
 */
#include "support/ErrorCodes.h"

#include <string>

// koru.h's codes are generated from the table; a table changed without `make koru-header`
// stops the build here.
#define KORU_ERROR_CODE_CHECK(name, code, meaning, check) static_assert(name == code, #name);
KORU_ERROR_CODES(KORU_ERROR_CODE_CHECK)
#undef KORU_ERROR_CODE_CHECK

namespace {

constexpr ErrorCodeInfo TABLE[] = {
#define KORU_ERROR_ENTRY(name, code, meaning, check) {code, #name, meaning, check},
    KORU_ERROR_CODES(KORU_ERROR_ENTRY)
#undef KORU_ERROR_ENTRY
};

constexpr ErrorCodeInfo SOCKET_ERROR_ENTRY = {10000, "KORU_ERR_SOCKET", "a socket error on the router link (Winsock code)",
                                              "check that the message router runs and the network to it"};

// The joined texts are built once, in the order of the table, and never change after.
struct JoinedTexts {
    // Shares its index with TABLE, so ErrorCodeText can use the position it found there.
    std::string texts[sizeof TABLE / sizeof TABLE[0]];
    std::string socketText;
    JoinedTexts() {
        for (std::size_t i = 0; i < sizeof TABLE / sizeof TABLE[0]; ++i)
            texts[i] = std::string(TABLE[i].meaning) + " (" + TABLE[i].check + ")";
        socketText = std::string(SOCKET_ERROR_ENTRY.meaning) + " (" + SOCKET_ERROR_ENTRY.check + ")";
    }
};

const JoinedTexts& Joined() {
    // Initialised on the first call, once even if threads race; the c_str pointers handed out stay
    // valid until static destruction.
    static const JoinedTexts joined;
    return joined;
}

}  // namespace

const ErrorCodeInfo* ErrorCodeTable(std::size_t* count) {
    if (count) *count = sizeof TABLE / sizeof TABLE[0];
    return TABLE;
}

const ErrorCodeInfo* FindErrorCode(std::int32_t code) {
    for (const ErrorCodeInfo& entry : TABLE)
        if (entry.code == code) return &entry;
    // Both ends are included: 10061 gets the generic entry, whose code field reads 10000, not the
    // code asked for.
    if (code >= KORU_SOCKET_CODES_FIRST && code <= KORU_SOCKET_CODES_LAST) return &SOCKET_ERROR_ENTRY;
    return nullptr;
}

const char* ErrorCodeText(std::int32_t code) {
    for (std::size_t i = 0; i < sizeof TABLE / sizeof TABLE[0]; ++i)
        if (TABLE[i].code == code) return Joined().texts[i].c_str();
    if (code >= KORU_SOCKET_CODES_FIRST && code <= KORU_SOCKET_CODES_LAST) return Joined().socketText.c_str();
    return "unknown error code";
}
