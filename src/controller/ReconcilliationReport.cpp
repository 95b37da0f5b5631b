#include "controller/ReconcilliationReport.h"

#include <cstdio>

#include "platform/FileSync.h"
#include "platform/Profile.h"
#include "support/Logger.h"

namespace {

constexpr int REPORT_PATH_SIZE = 512;
constexpr int ICODE_POSITION = 1;
constexpr int LAST_BLOCK_POSITION = 3;
constexpr int REPORT_TEXT_POSITION = 11;
constexpr unsigned char FS = 0x1C;
constexpr unsigned char LAST_BLOCK = '2';

void WriteTag(std::FILE* file, const LinkMessage& message) {
    std::fputc(message.data[ICODE_POSITION], file);
    std::fputc(message.data[ICODE_POSITION + 1], file);
    std::fputc(' ', file);
}

}  // namespace

void StoreReconcilliationData(const LinkMessage& message) {
    char path[REPORT_PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "ReconcilliationReportFile", "", path, sizeof path,
                                       platform::KORU_INI_FILE);
    if (path[0] == '\0') {
        Trace(1,
              "CKoruEventController::StoreReconcilliationData() : Error in ini file: Missing "
              "ReconcilliationReportFile parameter in section [KORU]");
        return;
    }
    Trace(2, "CKoruEventController::StoreReconcilliationData() Storing reconcilliation data to file: %s", path);
    std::FILE* file = std::fopen(platform::SettingsPath(path).c_str(), "a");
    if (file == nullptr) {
        Trace(1, "CKoruEventController::StoreReconcilliationData() ERROR could not open reconcilliation reports file: %s",
              path);
        return;
    }
    // The caller hands over only messages whose iCode was read, so positions 1 and 2 exist.
    const int length = message.length;
    WriteTag(file, message);
    int start = REPORT_TEXT_POSITION;
    for (int i = REPORT_TEXT_POSITION; i < length; ++i) {
        if (message.data[i] != FS) continue;
        std::fwrite(message.data + start, 1, static_cast<std::size_t>(i - start), file);
        std::fputc('\n', file);
        start = i + 1;
        if (start < length) WriteTag(file, message);
    }
    if (start < length) std::fwrite(message.data + start, 1, static_cast<std::size_t>(length - start), file);
    if (length > LAST_BLOCK_POSITION && message.data[LAST_BLOCK_POSITION] == LAST_BLOCK) std::fputc('\n', file);
    std::fflush(file);
    platform::SyncFile(file);
    std::fclose(file);
}
