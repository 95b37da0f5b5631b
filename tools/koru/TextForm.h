// How koru shows the control's texts to a person: card data masked, control characters
// made visible, a receipt broken into its lines, a result spelled out. Pure functions,
// used by the output on the main thread.
#pragma once

#include <string>
#include <vector>

// Every character but the last four replaced by '*'.
std::string MaskCardData(const std::string& cardData);

// The local mode message as LocalModeResultData gives it (without its command code): the
// card field (from the fifth character up to its ';', or to the end) masked but for its
// last four characters, a time stamp of 14 characters after it as it is, and the rest (the
// short fields of the result, and whatever else a terminal put there) by the digit rule.
std::string MaskLocalModeResultData(const std::string& data);

// Free text from the terminal (display, receipt, send data): every card number in it
// (13 to 19 digits passing the Luhn check) shown as its first six and last four digits.
std::string MaskCardNumbers(const std::string& text);

// Control characters shown as <hh>: C0 (below 0x20), DEL and C1 (U+0080 to U+009F, in
// UTF-8 two bytes) by their code. Other UTF-8 passes unchanged.
std::string Printable(const std::string& text);

// The lines of a receipt: the terminal separates them with FS (0x1C) or line ends. A
// separator at the very end does not start another line. Each line is Printable.
std::vector<std::string> ReceiptLines(const std::string& text);

// A terminal time stamp yyyyMMddHHmmss as "yyyy-MM-dd HH:mm:ss"; anything else as Printable.
std::string FormatTimestamp(const std::string& timestamp);

// LocalModeResult in words: 1 APPROVED, 0 DECLINED, anything else NOT COMPLETED.
const char* ResultWord(int localModeResult);
