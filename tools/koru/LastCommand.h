// koru last: the last command of the transaction journal named in koru.ini and what became
// of it, read from the file alone, without creating the control or opening a session; and
// the warning line of a run during which the journal could not be written. Main thread.
#pragma once

#include <cstdio>

#include "Arguments.h"
#include "EventOutput.h"

int RunLast(const KoruArguments& args, std::FILE* out, std::FILE* err);

// After a session: one warning line when the journal failed while it ran.
void ReportJournalWarning(EventOutput& output);
