// Fuzz target: the settings reader. The input is written as the settings file in a private
// working folder, then every key the component reads is looked up as text, with small and
// large buffers, and as an integer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "platform/Profile.h"

namespace {

struct Key {
    const char* section;
    const char* key;
};

// Each entry is looked up six times as text, once for each buffer size, and once as an integer,
// whatever type its value is meant to have.
constexpr Key kKeys[] = {
    {"KORU", "LogFilePath"},          {"KORU", "LogFilePrefix"},          {"KORU", "TraceLevel"},
    {"KORU", "ReconcilliationReportFile"}, {"MSGROUTER", "MsgRouterOn"},  {"MSGROUTER", "IpAddress"},
    {"MSGROUTER", "Port"},            {"DEVICEATTRIBUTES", "Type"},        {"DEVICEATTRIBUTES", "PrinterWidth"},
    {"DEVICEATTRIBUTES", "DisplayWidth"}, {"DEVICEATTRIBUTES", "CutterSupport"},
    {"DEVICEATTRIBUTES", "IndicateEotTransaction"}, {"TERMINAL", "ComPort"}, {"TERMINAL", "BaudRate"},
    {"HOST", "HostIpAddress"},        {"HOST", "HostPort"},                {"PORTS", "COM1"},
};

// Runs from 1, where only the terminator fits, up to 4096, the largest size that still leaves
// guard bytes in the output buffer.
constexpr platform::DWORD kSizes[] = {1, 2, 20, 100, 512, 4096};

// Mode "wb" empties the file first, so nothing of a longer previous input remains; an input of
// size 0 leaves an empty file.
void WriteSettings(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(platform::KORU_INI_FILE, "wb");
    fuzz::Expect(file != nullptr, "settings file written");
    if (size > 0) fuzz::Expect(std::fwrite(data, 1, size, file) == size, "settings file written whole");
    std::fclose(file);
}

// A writable array, because mkdtemp replaces the six X characters in place; the cleanup then uses
// the finished name.
char folder[] = "/tmp/koru-fuzz-profile-XXXXXX";

// The settings file goes first, since rmdir removes only an empty folder.
void RemoveFolder() {
    std::remove(platform::KORU_INI_FILE);
    rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) fuzz::Fail("private working folder");
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteSettings(data, size);
    static char out[4096 + 16];
    for (const Key& key : kKeys) {
        for (platform::DWORD bufferSize : kSizes) {
            // Refilled before each call, because an earlier call with a larger buffer may have
            // overwritten the guard byte: size 1 for one key follows size 4096 for the key before.
            std::memset(out, 'X', sizeof out);
            const platform::DWORD copied = platform::GetPrivateProfileStringA(key.section, key.key, "default", out,
                                                                              bufferSize, platform::KORU_INI_FILE);
            // The count leaves out the terminator, so a size of 20 allows at most 19 characters
            // and a size of 1 allows none.
            fuzz::Expect(copied < bufferSize, "value cut to the buffer");
            fuzz::Expect(out[copied] == '\0', "value terminated after the copied characters");
            fuzz::Expect(out[bufferSize] == 'X', "nothing written past the buffer");
        }
        (void)platform::GetPrivateProfileIntA(key.section, key.key, -7, platform::KORU_INI_FILE);
    }
    return 0;
}
