// The settings file: reads ".\koru.ini" (here "./koru.ini" in the settings folder, by
// default the working folder) with the semantics of the Windows profile functions. Nothing
// is cached: every call reads the file, so a changed setting takes effect at the next read.
// Any thread may call.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

// The settings file of the component, relative to the working folder.
extern const char* const KORU_INI_FILE;

// Makes `folder` the settings folder: the profile functions then read a relative file name
// from there, and SettingsPath resolves against it, as for a program started in that
// folder, without changing the process's working folder. Null or "" is the working folder
// again. An embedding program sets it before it creates the control.
void SetSettingsFolder(const char* folder);

// `path` (a file or folder named in the settings) as it is to be opened: a relative path
// is taken from the settings folder; an absolute one, or any path while the settings
// folder is the working folder, is returned as it is.
std::string SettingsPath(const char* path);

// `path` as SettingsPath would give it were `folder` the settings folder, whatever the
// settings folder is: for a reader of another folder's settings.
std::string ResolvePath(const std::string& folder, const char* path);

// Copies the value of `key` in `section` (both matched without regard to case) into
// `out`, cut to size - 1 characters and always terminated; `defaultValue` (or "") when
// the file, the section or the key is missing. Leading and trailing blanks of the value
// are dropped and one pair of enclosing quotes is removed. Returns the number of
// characters copied, without the terminator.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                               const char* fileName);

// Whether the settings file is there to be read; without it every read gives its default.
bool ProfileFileExists(const char* fileName);

// The lines of the settings file that no read can use, each as "line N: <text>, <why>": a
// line before the first section, and one that is neither a section, a key, a comment nor
// blank. A UTF-8 byte order mark at the start of the file is not part of its first line.
// Empty when the file is missing.
std::vector<std::string> ProfileStrayLines(const char* fileName);

// The UTF-8 byte order mark some editors put at the start of the file.
constexpr char PROFILE_BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// Reads the value of `key` in `section` from the file at `path` itself, as the functions
// above read it (a byte order mark at the start skipped, settings given in code not
// consulted); false when the file, the section or the key is missing. The bytes of the value
// are the file's.
bool ReadProfileFile(const std::string& path, const char* section, const char* key, std::string& value);

// Settings given in code, which every read takes before the file's: `value` for `key` of
// `section` (matched without regard to case); a null value removes the key, a null section
// removes them all. For an embedding program that keeps its settings elsewhere; any thread.
void SetProfileOverride(const char* section, const char* key, const char* value);
// Whether any setting was given in code.
bool HasProfileOverrides();
// The value given in code for section/key, if there is one.
bool ProfileOverride(const char* section, const char* key, std::string& value);
// An integer value as GetPrivateProfileIntA reads it from a text.
UINT ProfileIntFromText(const std::string& value, int defaultValue);

// Reads an integer value: leading blanks, an optional sign, then decimal digits up to the
// first other character. `defaultValue` when the key is missing or holds no digits.
UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* fileName);

}  // namespace platform
