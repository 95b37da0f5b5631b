// The values the cash register reads from the last transaction result: the numbers that
// the control derives from the stored local mode record (result code, issuer, verification
// method, backup-solution flag). Pure functions over a copy of the record; the control's
// thread calls them from its property getters and from KickOnLocalMode.
#pragma once

#include <cstdint>

#include "koru/koru.h"
#include "support/SessionDataStore.h"

// X(name, value, meaning): the values of OnLocalMode's Result, which koru.h's enum
// koru_result_code is generated from. A busy terminal's refusal comes as "not completed".
#define KORU_RESULT_CODES(X)                                                                           \
    X(KORU_RESULT_DECLINED, 0, "declined, or an answer other than approved")                           \
    X(KORU_RESULT_APPROVED, 1, "approved")                                                             \
    X(KORU_RESULT_NOT_COMPLETED, 2, "not completed: no result, an error, or the terminal was busy")

namespace LocalModeResultView {

// One of KORU_RESULT_CODES: the Result argument of OnLocalMode.
std::int32_t ResultCode(const LocalModeResult& result);

// The two IssuerID digits as a number; 0 when they are not two digits.
std::int32_t Issuer(const LocalModeResult& result);

// The verification method 0 to 3 with inRange true; for any other stored byte the decimal
// value of that one character (0 for a non-digit) with inRange false.
std::int32_t VerificationMethod(const LocalModeResult& result, bool* inRange);

// True when the received message has a space at position 1 and '"' at position 2.
bool IsBackupSolution(const LocalModeResult& result);

}  // namespace LocalModeResultView
