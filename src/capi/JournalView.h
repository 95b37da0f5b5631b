// The transaction journal as the C interface shows it: the last command and its outcome as
// one block that the caller frees, and the health of the control's journal. Nothing here
// touches the control, so any thread may call, before or without one.
#pragma once

#include <string>

#include "koru/koru.h"

namespace capi {

// Reads the journal named by the koru.ini of `settingsDir` (null: the working folder).
koru_status ReadLastTransaction(const char* settingsDir, koru_transaction** last);

struct JournalHealth {
    koru_journal_state state = KORU_JOURNAL_OFF;
    int failures = 0;
    std::string path;
    std::string failure;
};

// The journal the control's settings name; `opened`: a session was opened since the
// control was created, so the controller has taken the journal on and its status is ours.
JournalHealth JournalHealthNow(bool opened);

}  // namespace capi
