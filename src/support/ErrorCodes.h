// The one table of the codes a till can see in `LastError` and `OnError`: each with its
// name, a short English meaning and what to check. Code refers to a code by its name
// (`KORU_ERR_TERMINAL_SILENT`), and `koru`, the C interface and the README take their texts
// from here. The Norwegian texts shown at the till stay where they are raised; this table
// only explains the number beside them.
//
// Codes 7000 to 7099 are Koru's own, for faults the terminal protocol has no code for.
// Socket failures on the router link reach the till as the Winsock code (10000 to 11999);
// `FindErrorCode` answers those with one generic entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "koru/koru.h"
#include "support/BaudRateSetting.h"

// X(name, code, meaning, what to check: a phrase that starts with a verb)
#define KORU_ERROR_CODES(X)                                                                                         \
    X(KORU_ERR_GET_COMMAND_FAILED, 1000, "the controller found its command queue empty",                           \
      "an internal fault: send the trace log to support")                                                           \
    X(KORU_ERR_CONTROLLER_START_FAILED, 1008, "the controller did not start within 10 s",                          \
      "check the trace log at level 1 and the settings of the link and the host")                                            \
    X(KORU_ERR_NO_BUFFER, 1037, "no memory for a result text", "check the till process's memory")                         \
    X(KORU_ERR_CREATE_EVENT_FAILED, 1038, "Open could not create the control's command event",                     \
      "check the till process's handles and memory; restart the till program")                                      \
    X(KORU_ERR_SET_EVENT_FAILED, 1040, "the controller could not signal that it is ready",                         \
      "an internal fault: send the trace log to support")                                                           \
    X(KORU_ERR_PORT_OPEN_FAILED, 2000, "the serial port could not be opened",                                       \
      "check ComPort, the device behind it in [PORTS], its permissions, and that no other program holds it")              \
    X(KORU_ERR_PORT_MISSING, 2003, "the serial port does not exist",                                                \
      "check ComPort and the device named for it in [PORTS]")                                                            \
    X(KORU_ERR_TRANSACTION_IN_PROGRESS, 2007, "another transaction is in progress",                                 \
      "wait for the OnLocalMode of the command under way")                                                          \
    X(KORU_ERR_TERMINAL_SILENT, 2008, "no answer from the terminal within 65 s",                                    \
      "check that the terminal is on and connected; outcome unknown: check the terminal's last receipt before you try again")                 \
    X(KORU_ERR_NO_ACK, 2009, "the terminal did not acknowledge a frame after 4 tries",                              \
      "check cable, port, BaudRate")                                                                                \
    X(KORU_ERR_NOT_OPEN, 2016, "the session is not open", "call Open first and wait for its OnLocalMode")           \
    X(KORU_ERR_NAK_LIMIT, 2017, "the terminal refused a frame (NAK) 4 times",                                       \
      "check the cable, line noise and BaudRate")                                                     \
    X(KORU_ERR_MESSAGE_FORMAT, 2024, "the terminal sent a message that could not be read",                          \
      "check the terminal's software version; send the trace log to support")                                            \
    X(KORU_ERR_NO_APPLICATION_ACK, 2025, "the terminal has not yet acknowledged the previous command",              \
      "wait a moment and send the command again")                                                                   \
    X(KORU_ERR_COMM_THREAD_STUCK, 2026, "the serial link did not stop within 5 s at Close",                         \
      "check the serial port's driver; restart the till program")                                                         \
    X(KORU_ERR_ROUTER_NOT_CONNECTED, 2101, "a message was sent while the router link was not connected",            \
      "check that the message router runs, its IpAddress and Port")                                                       \
    X(KORU_ERR_ROUTER_TIMEOUT, 2102, "a message from the router stopped arriving (100 ms)",                         \
      "check the message router and the network between it and the till")                                                 \
    X(KORU_ERR_ROUTER_SOCKET, 2103, "the router connection failed or was closed",                                   \
      "check that the message router runs, and its trace")                                                                    \
    X(KORU_ERR_ROUTER_LENGTH, 2104, "the router sent a message longer than 4096 bytes",                             \
      "check the message router's version")                                                                               \
    X(KORU_ERR_CONNECT_FAILED, 2106, "the connection to the message router failed",                                 \
      "check that the message router runs, [MSGROUTER] IpAddress and Port")                                               \
    X(KORU_ERR_COMM_THREAD_NOT_READY, 2997, "the serial link's thread did not report ready within 5 s at Open",    \
      "check the trace log at level 1; restart the till program")                                                   \
    X(KORU_ERR_COMM_THREAD_PRIORITY, 2998, "the serial link's thread could not be given its raised priority at Open", \
      "check the till process's rights to raise a thread's priority")                                               \
    X(KORU_ERR_COMM_THREAD_CREATE_FAILED, 2999, "the serial link's thread could not be created at Open",           \
      "check the till process's memory and thread limits")                                                          \
    X(KORU_ERR_INVALID_TYPE, 3001, "a type argument is invalid", "check the TYPE values the method accepts")              \
    X(KORU_ERR_INTERNAL_INTERFACE, 4001, "Open could not hand the control's internal interface to the controller", \
      "an internal fault: send the trace log to support")                                                           \
    X(KORU_ERR_INVALID_COMMAND, 5002, "the controller got a command it does not know",                              \
      "an internal fault: send the trace log to support")                                                           \
    X(KORU_ERR_ALREADY_OPEN, 6001, "the session is already open", "call Close before the next Open")                \
    X(KORU_ERR_COMMAND_UNDER_WAY, 6003, "refused because of the command under way",                                 \
      "wait for the OnLocalMode of the command under way")                                                          \
    X(KORU_ERR_REPORT_WRITE_FAILED, 7001, "a reconciliation report could not be written to its file",               \
      "check the disk space and permissions of ReconcilliationReportFile; ask the terminal for the report again")   \
    X(KORU_ERR_INVALID_PRINTER_WIDTH, 7002, "the setting [DEVICEATTRIBUTES] PrinterWidth is neither 0 nor 18 to 99", \
      "set PrinterWidth in koru.ini to 0 (no printer) or a width of 18 to 99, then create the control again")       \
    X(KORU_ERR_INVALID_DISPLAY_WIDTH, 7003, "the setting [DEVICEATTRIBUTES] DisplayWidth is missing or not 10 to 99", \
      "set DisplayWidth in koru.ini to a width of 10 to 99, then create the control again")                          \
    X(KORU_ERR_SESSION_HELD, 7010, "another control of this process holds the session",                              \
      "use one control per process, or Close the other control before this Open")                                  \
    X(KORU_ERR_CONTROLLER_NOT_ENDED, 7011, "the controller of the previous session has not ended yet",               \
      "wait a few seconds and Open again; if it stays, restart the till program and send the trace log to support") \
    X(KORU_ERR_AMOUNT_OUT_OF_RANGE, 7030, "a command's amount was not 0 to 2147483647; nothing was sent to the terminal", \
      "pass amounts in the currency's smallest unit, 0 to 2147483647")                                             \
    X(KORU_ERR_INVALID_BAUD_RATE, 7031, "the setting [TERMINAL] BaudRate is not a rate a serial port takes",       \
      "set BaudRate in koru.ini to " KORU_BAUD_RATES_TEXT " (the terminal's own setting), then Open again")

// One entry of the table.
struct ErrorCodeInfo {
    std::int32_t code;
    const char* name;
    const char* meaning;
    const char* check;
};

// The codes by name are koru.h's enum koru_error_code, which is generated from the table
// above (make koru-header) and checked against it at build time.

// The first and last of the codes reserved for Koru's own faults.
constexpr std::int32_t KORU_OWN_CODES_FIRST = 7000;
constexpr std::int32_t KORU_OWN_CODES_LAST = 7099;

// The Winsock codes of the router link, which share one entry.
constexpr std::int32_t KORU_SOCKET_CODES_FIRST = 10000;
constexpr std::int32_t KORU_SOCKET_CODES_LAST = 11999;

// Every entry, in the order of the codes.
const ErrorCodeInfo* ErrorCodeTable(std::size_t* count);

// The entry of `code`, the generic socket entry for a Winsock code, or nullptr for a code
// the component never raises (0 included).
const ErrorCodeInfo* FindErrorCode(std::int32_t code);

// "the terminal did not acknowledge a frame after 4 tries (check cable, port, BaudRate)";
// for an unknown code "unknown error code". Static storage: never freed.
const char* ErrorCodeText(std::int32_t code);
