/*
 * Each function here works only from the record it is given, and falls back to a fixed or derived
 * value when a stored character is unexpected.
 */
#include "messages/LocalModeResultView.h"

// Stops the build when a constant's value differs from the table's.
#define KORU_RESULT_CODE_CHECK(name, value, meaning) static_assert(name == value, #name);
KORU_RESULT_CODES(KORU_RESULT_CODE_CHECK)
#undef KORU_RESULT_CODE_CHECK

namespace LocalModeResultView {

std::int32_t ResultCode(const LocalModeResult& result) {
    // Checked first, so even a ResultAcc of 0x30 cannot give approved here.
    if (result.Result == 0) return KORU_RESULT_NOT_COMPLETED;
    switch (static_cast<unsigned char>(result.ResultAcc)) {
    case 0x20: return KORU_RESULT_DECLINED;
    case 0x21: return KORU_RESULT_NOT_COMPLETED;
    case 0x22: return KORU_RESULT_DECLINED;
    case 0x30: return KORU_RESULT_APPROVED;
    default: return KORU_RESULT_DECLINED;
    }
}

std::int32_t Issuer(const LocalModeResult& result) {
    const char high = result.IssuerID[0];
    const char low = result.IssuerID[1];
    if (high < '0' || high > '9' || low < '0' || low > '9') return 0;
    return (high - '0') * 10 + (low - '0');
}

std::int32_t VerificationMethod(const LocalModeResult& result, bool* inRange) {
    const std::int32_t stored = result.VerificationMethod;
    // Compares character codes: a stored 50 ('2') gives 2, while a stored 0 gives 0 with inRange
    // false.
    if (stored >= '0' && stored <= '3') {
        *inRange = true;
        return stored - '0';
    }
    *inRange = false;
    if (stored >= '0' && stored <= '9') return stored - '0';
    return 0;
}

// A zero or negative length also gives false.
bool IsBackupSolution(const LocalModeResult& result) {
    // Positions 1 and 2 only count when the terminal actually sent them.
    if (result.message.length < 3) return false;
    return result.message.data[1] == 0x20 && result.message.data[2] == 0x22;
}

}  // namespace LocalModeResultView
