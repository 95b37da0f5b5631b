// Single-field changes of the device attributes record that the control's properties and
// its DeviceAttribute method make. Each change reads the whole record from the session
// data store, changes its bytes and writes it back; the controller sends the record as it
// then stands. Called on the control's thread only.
#pragma once

#include <cstddef>

namespace DeviceAttributeFields {

// Copies the field, up to its first zero byte, into out (size at least field size + 1).
void GetVendorInfo(char* out, std::size_t size);
void GetEcrSystemVersion(char* out, std::size_t size);

// `length` is 1 to 6; the caller has checked it. The vendor bytes after a shorter text
// are zero; the version bytes after a shorter text keep what they held.
void SetVendorInfo(const char* text, std::size_t length);
void SetEcrSystemVersion(const char* text, std::size_t length);

// Writes 0 to 99 as two digits; false, and nothing changed, for any other value.
bool SetPrinterWidth(int width);

// 1 marks a cutter, 0 clears the mark, any other value leaves it.
void SetCutter(int value);

// The backup-solution request: '!' when on, a space when off.
void SetBackupSolutionFlag(bool on);

}  // namespace DeviceAttributeFields
