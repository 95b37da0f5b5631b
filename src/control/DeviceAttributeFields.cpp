/*
 * Reads and patches single fields of the fixed-size device attributes record, and the vendor text
 * through the store's own accessors. The getters turn a field into a terminated string with
 * CopyField. The setters, except SetVendorInfo, load the whole record, overwrite bytes at a fixed
 * position and store it again. Nothing locks across that load and store, which is why they must
 * stay on one thread: a second setter in between would have its change overwritten.
 */
#include "control/DeviceAttributeFields.h"

#include <cstdio>
#include <cstring>

#include "messages/DeviceAttributes.h"
#include "support/SessionDataStore.h"

namespace DeviceAttributeFields {
namespace {

// Stops at the field width, a zero byte or a full buffer, whichever comes first. With size 4 and
// the field ABCDEF, out receives ABC and the terminator.
void CopyField(const unsigned char* field, std::size_t width, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    std::size_t length = 0;
    while (length < width && length + 1 < size && field[length] != 0) {
        out[length] = static_cast<char>(field[length]);
        ++length;
    }
    out[length] = '\0';
}

}  // namespace

void GetVendorInfo(char* out, std::size_t size) {
    unsigned char vendor[VENDOR_INFO_SIZE];
    SessionDataStore::Instance().GetVendorInfo(vendor);
    CopyField(vendor, VENDOR_INFO_SIZE, out, size);
    // The spaces a shorter text was padded with are not part of it.
    if (out == nullptr || size == 0) return;
    // AB followed by four spaces comes out as AB, and a field of spaces only as an empty string.
    for (std::size_t length = std::strlen(out); length > 0 && out[length - 1] == ' '; --length) out[length - 1] = '\0';
}

void GetEcrSystemVersion(char* out, std::size_t size) {
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore::Instance().GetDeviceAttributes(record);
    CopyField(record + DA_ECR_VERSION_POSITION, DA_ECR_VERSION_SIZE, out, size);
}

void SetVendorInfo(const char* text, std::size_t length) {
    if (length > VENDOR_INFO_SIZE) length = VENDOR_INFO_SIZE;
    // Padded with spaces, as every other text field of the device attributes message is: the
    // terminal would take zero bytes as part of the vendor text.
    unsigned char vendor[VENDOR_INFO_SIZE];
    std::memset(vendor, ' ', sizeof vendor);
    std::memcpy(vendor, text, length);
    SessionDataStore::Instance().SetVendorInfo(vendor);
}

void SetEcrSystemVersion(const char* text, std::size_t length) {
    if (length > DA_ECR_VERSION_SIZE) length = DA_ECR_VERSION_SIZE;
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore& store = SessionDataStore::Instance();
    store.GetDeviceAttributes(record);
    // Only length bytes change: AB written over 1234 leaves AB34.
    std::memcpy(record + DA_ECR_VERSION_POSITION, text, length);
    store.SetDeviceAttributes(record);
}

bool SetPrinterWidth(int width) {
    if (width < 0 || width > 99) return false;
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore& store = SessionDataStore::Instance();
    store.GetDeviceAttributes(record);
    // Room for two digits and the terminator; the range check above guarantees that they fit.
    // Width 7 is stored as 07.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", width);
    record[DA_PRINTER_WIDTH_POSITION] = static_cast<unsigned char>(digits[0]);
    record[DA_PRINTER_WIDTH_POSITION + 1] = static_cast<unsigned char>(digits[1]);
    store.SetDeviceAttributes(record);
    return true;
}

void SetCutter(int value) {
    if (value != 0 && value != 1) return;
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore& store = SessionDataStore::Instance();
    store.GetDeviceAttributes(record);
    // The cleared mark is a space, not the digit 0.
    record[DA_CUTTER_POSITION] = value == 1 ? '1' : ' ';
    store.SetDeviceAttributes(record);
}

void SetBackupSolutionFlag(bool on) {
    unsigned char record[DEVICE_ATTRIBUTES_SIZE];
    SessionDataStore& store = SessionDataStore::Instance();
    store.GetDeviceAttributes(record);
    record[DA_BACKUP_SOLUTION_POSITION] = on ? '!' : ' ';
    store.SetDeviceAttributes(record);
}

}  // namespace DeviceAttributeFields
