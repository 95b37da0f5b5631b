/*
 * Assembles the device attributes record from fixed texts and the settings file, then hands it to
 * the session data store. Both widths are checked before the store is touched, so a refused
 * setting just drops the half-built record. The writes go to absolute positions and together cover
 * 0 to 50 without a gap; a text of another length would leave zero bytes or run into its
 * neighbour.
 */
#include "messages/DeviceAttributes.h"

#include <cstdio>
#include <cstring>

#include "messages/CommandCodes.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "support/ErrorCodes.h"
#include "support/Logger.h"
#include "support/SessionDataStore.h"

namespace {

constexpr const char* SECTION = "DEVICEATTRIBUTES";
constexpr platform::DWORD WORKING_FOLDER_SIZE = 256;
constexpr platform::DWORD TYPE_TEXT_SIZE = 100;

void Put(unsigned char (&message)[DEVICE_ATTRIBUTES_SIZE], int position, const char* text) {
    std::memcpy(message + position, text, std::strlen(text));
}

// The value must lie in 0 to 99, since only two characters are copied; 0 goes out as "00". The
// third byte of the buffer is for the NUL that snprintf writes.
void PutTwoDigits(unsigned char (&message)[DEVICE_ATTRIBUTES_SIZE], int position, int value) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", value);
    message[position] = static_cast<unsigned char>(digits[0]);
    message[position + 1] = static_cast<unsigned char>(digits[1]);
}

// A missing key reads as 0. That is accepted for the printer width but refused for the display
// width, so DisplayWidth has to be present in the settings file.
int ReadInt(const char* key) {
    return static_cast<int>(platform::GetPrivateProfileIntA(SECTION, key, 0, platform::KORU_INI_FILE));
}

}  // namespace

bool ReadDeviceAttributes(std::int32_t* failure) {
    unsigned char message[DEVICE_ATTRIBUTES_SIZE] = {};
    message[0] = CMD_DEVICE_ATTRIBUTES;

    // Shows in the trace which settings file the relative name reaches.
    char folder[WORKING_FOLDER_SIZE + 1] = {};
    const platform::DWORD folderLength = platform::GetCurrentDirectoryA(sizeof folder, folder);
    // The call returns 0 on failure and the size it needs when the buffer is too small; in both
    // cases the buffer holds no usable path, so an empty one is traced.
    if (folderLength == 0 || folderLength >= sizeof folder) folder[0] = '\0';
    Trace(4, "%s", folder);

    char type[TYPE_TEXT_SIZE] = {};
    platform::GetPrivateProfileStringA(SECTION, "Type", "", type, sizeof type, platform::KORU_INI_FILE);

    Put(message, 1, "QVT Koru.dll    ");
    Put(message, DA_VENDOR_INFO_POSITION, "000122");
    Put(message, DA_ECR_VERSION_POSITION, "      ");
    Put(message, 29, "1.25 02.05.08");
    Trace(3, "DA Version: %.13s", type);

    const int printerWidth = ReadInt("PrinterWidth");
    if (printerWidth != 0 && (printerWidth < 18 || printerWidth > 99)) {
        Trace(1, "CKoruCtrl::ReadDeviceAttributes() : Error in ini file: Invalid Value of printerWidth");
        if (failure != nullptr) *failure = KORU_ERR_INVALID_PRINTER_WIDTH;
        return false;
    }
    const int displayWidth = ReadInt("DisplayWidth");
    if (displayWidth < 10 || displayWidth > 99) {
        Trace(1, "CKoruCtrl::ReadDeviceAttributes() : Error in ini file: Invalid Value of displayWidth");
        if (failure != nullptr) *failure = KORU_ERR_INVALID_DISPLAY_WIDTH;
        return false;
    }
    PutTwoDigits(message, DA_PRINTER_WIDTH_POSITION, printerWidth);
    PutTwoDigits(message, DA_DISPLAY_WIDTH_POSITION, displayWidth);
    message[42] = ' ';
    message[47] = '2';
    message[48] = ' ';

    // Just the value 1 turns this on; a missing key or another number leaves a space.
    if (ReadInt("CutterSupport") == 1) {
        Trace(3, "CKoruCtrl::ReadDeviceAttributes() : CutterSupport enabled");
        message[DA_CUTTER_POSITION] = '1';
    } else {
        Trace(3, "CKoruCtrl::ReadDeviceAttributes() : CutterSupport disabled");
        message[DA_CUTTER_POSITION] = ' ';
    }
    if (ReadInt("IndicateEotTransaction") == 1) {
        Trace(3, "CKoruCtrl::ReadDeviceAttributes() : BackupSolution WILL be flagged if supported by terminal");
        message[DA_BACKUP_SOLUTION_POSITION] = '!';
    } else {
        Trace(3, "CKoruCtrl::ReadDeviceAttributes() : BackupSolution will NOT be flagged");
        message[DA_BACKUP_SOLUTION_POSITION] = ' ';
    }

    SessionDataStore::Instance().SetDeviceAttributes(message);
    return true;
}
