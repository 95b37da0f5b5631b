// Opening the files the component creates for itself (the trace log, the transaction
// journal, the reconciliation report) so that only the till's user can read them and a link
// planted at their name cannot send the writes to another file. The logger, the journal and
// the report call these from whichever thread writes them; they keep no state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

constexpr std::intptr_t NO_PRIVATE_FILE = -1;

// Opens `path` for appending, created when missing with access for its owner alone (mode
// 0600 where modes exist), never through a symbolic link or reparse point at its last
// component, and not handed to programs the process starts. Returns the descriptor (or the
// HANDLE's value), or NO_PRIVATE_FILE with the system's error code in `error`. Where the
// system has sharing modes, others may read the open file, and write it too unless
// `othersMayWrite` is false.
std::intptr_t OpenPrivateAppend(const char* path, int* error, bool othersMayWrite = true);
// The same as a C stream opened for appending text, for the trace log; nullptr on failure.
std::FILE* OpenPrivateAppendStream(const char* path, int* error);

// Whether `error` from the functions above is the refusal of a link at the last component.
bool IsLinkRefused(int error);
// The system's text of such an error code, or for a refused link the reason in our words.
std::string PrivateFileErrorText(int error);

// Why the folder that holds `path` lets someone other than the till's user replace or add
// files in it (writable by every user, or owned by a user other than ours or the
// administrator), or empty when nothing is known against it.
std::string FolderWarning(const char* path);

}  // namespace platform
