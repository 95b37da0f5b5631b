// The serial line's speed from the settings file ([TERMINAL] BaudRate), checked against the
// rates the serial port can be set to, so a wrong one is named at Open instead of failing
// later as a port that "could not be opened". Any thread may call; it reads the file.
#pragma once

#include <cstdint>

// The rates a serial port takes, as koru.ini writes them and the error table names them.
#define KORU_BAUD_RATES_TEXT                                                                                 \
    "110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 230400, " \
    "256000, 460800 or 921600"

// The BaudRate setting (9600 when the key is missing) in `*rate`; false when it is not one
// of KORU_BAUD_RATES_TEXT.
bool ReadBaudRateSetting(std::int32_t* rate);
