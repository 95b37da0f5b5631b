// How koru shows the control's texts to a person: card data masked but for its last four
// characters, control bytes made visible, a receipt broken into its lines, a result spelled
// out. Pure functions, used by the readable output on the main thread.
#pragma once

#include <string>
#include <vector>

// Every character but the last four replaced by '*'.
std::string MaskCardData(const std::string& cardData);

// Control bytes (below 0x20, and 0x7F) shown as <hh>; UTF-8 passes unchanged.
std::string Printable(const std::string& text);

// The lines of a receipt: the terminal separates them with FS (0x1C) or line ends. A
// separator at the very end does not start another line.
std::vector<std::string> ReceiptLines(const std::string& text);

// A terminal time stamp yyyyMMddHHmmss as "yyyy-MM-dd HH:mm:ss"; anything else as Printable.
std::string FormatTimestamp(const std::string& timestamp);

// LocalModeResult in words: 1 APPROVED, 0 DECLINED, anything else NOT COMPLETED.
const char* ResultWord(int localModeResult);
