// The settings folder of Profile.h, shared by every platform: only text is joined here.
#include <mutex>

#include "platform/Process.h"
#include "platform/Profile.h"

namespace platform {

namespace {

std::mutex folderLock;
std::string settingsFolder;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "/x", "\x", "\\server\x" and "C:\x" name a file wherever the program runs.
bool IsAbsolute(const std::string& path) {
    if (!path.empty() && IsSeparator(path.front())) return true;
    return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

}  // namespace

void SetSettingsFolder(const char* folder) {
    std::lock_guard<std::mutex> lock(folderLock);
    settingsFolder = folder != nullptr ? folder : "";
}

std::string ResolvePath(const std::string& folder, const char* path) {
    std::string resolved = path != nullptr ? path : "";
    if (resolved.empty() || IsAbsolute(resolved) || folder.empty()) return resolved;
    return folder + (IsSeparator(folder.back()) ? "" : PATH_SEPARATOR) + resolved;
}

std::string SettingsPath(const char* path) {
    std::lock_guard<std::mutex> lock(folderLock);
    return ResolvePath(settingsFolder, path);
}

}  // namespace platform
