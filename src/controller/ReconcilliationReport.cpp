#include "controller/ReconcilliationReport.h"

#include <string>

#include "platform/AppendFile.h"
#include "platform/PrivateFile.h"
#include "platform/Profile.h"
#include "support/Logger.h"

namespace {

constexpr int REPORT_PATH_SIZE = 512;
constexpr int ICODE_POSITION = 1;
constexpr int LAST_BLOCK_POSITION = 3;
constexpr int REPORT_TEXT_POSITION = 11;
constexpr unsigned char FS = 0x1C;
constexpr unsigned char LAST_BLOCK = '2';

void AppendTag(std::string& out, const LinkMessage& message) {
    out += static_cast<char>(message.data[ICODE_POSITION]);
    out += static_cast<char>(message.data[ICODE_POSITION + 1]);
    out += ' ';
}

void AppendText(std::string& out, const LinkMessage& message, int from, int to) {
    out.append(reinterpret_cast<const char*>(message.data + from), static_cast<std::size_t>(to - from));
}

// The file lines of one block, tagged with its iCode. The caller hands over only messages
// whose iCode was read, so positions 1 and 2 exist.
std::string ReportLines(const LinkMessage& message) {
    // With iCode 01 and the text AB, FS, CD, the result is "01 AB", a newline and "01 CD"; a final
    // newline follows only if byte 3 is '2'. A block of 11 bytes or fewer has no text and yields
    // the tag alone.
    const int length = message.length;
    std::string lines;
    AppendTag(lines, message);
    int start = REPORT_TEXT_POSITION;
    for (int i = REPORT_TEXT_POSITION; i < length; ++i) {
        if (message.data[i] != FS) continue;
        AppendText(lines, message, start, i);
        lines += '\n';
        start = i + 1;
        // An FS at the very end of the block starts no further line, so no tag is left standing
        // without text.
        if (start < length) AppendTag(lines, message);
    }
    if (start < length) AppendText(lines, message, start, length);
    // Added whatever the text ended with: a last block that closes with FS therefore leaves an
    // empty line after it.
    if (length > LAST_BLOCK_POSITION && message.data[LAST_BLOCK_POSITION] == LAST_BLOCK) lines += '\n';
    return lines;
}

}  // namespace

bool StoreReconcilliationData(const LinkMessage& message) {
    char path[REPORT_PATH_SIZE] = {};
    platform::GetPrivateProfileStringA("KORU", "ReconcilliationReportFile", "", path, sizeof path,
                                       platform::KORU_INI_FILE);
    if (path[0] == '\0') {
        Trace(1,
              "CKoruEventController::StoreReconcilliationData() : Error in ini file: Missing "
              "ReconcilliationReportFile parameter in section [KORU]");
        return true;
    }
    Trace(2, "CKoruEventController::StoreReconcilliationData() Storing reconcilliation data to file: %s", path);
    platform::AppendFile file;
    if (!file.Open(platform::SettingsPath(path).c_str())) {
        // A file that cannot be opened loses the block as surely as a full disk does, so the
        // till hears of it the same way.
        Trace(1,
              "CKoruEventController::StoreReconcilliationData() ERROR could not open reconcilliation reports file: %s "
              "(%s)",
              path, file.ErrorText());
        return false;
    }
    const std::string warning = platform::FolderWarning(platform::SettingsPath(path).c_str());
    if (!warning.empty()) {
        Trace(1, "CKoruEventController::StoreReconcilliationData() WARNING: %s, so others may change the report",
              warning.c_str());
    }
    const std::string lines = ReportLines(message);
    // Close flushes through to the disk: it runs after a failed write too, so the
    // descriptor never stays open, but the first failure is the one reported.
    const bool written = file.Write(lines.data(), lines.size());
    std::string failure = written ? "" : file.ErrorText();
    const bool closed = file.Close();
    if (written && !closed) failure = file.ErrorText();
    if (!written || !closed) {
        Trace(1,
              "CKoruEventController::StoreReconcilliationData() ERROR could not write reconcilliation reports file: "
              "%s (%s)",
              path, failure.c_str());
        return false;
    }
    return true;
}
