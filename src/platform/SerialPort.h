// Serial communications with the semantics of the Windows COM port functions, so the serial
// link is written once against them. Each open port has a driver thread of its own that owns
// the device, keeps the input queue, raises the comm events and completes overlapped reads,
// writes and comm-event waits by setting the event of their OVERLAPPED block; it sleeps in
// poll() whenever nothing is due. Any thread may call these functions on an open port; the
// serial link calls all of them, after the open, on its comm thread.
//
// Semantics kept from Windows, and the few differences:
// - CreateFileA accepts "COM1" to "COM9" and "\\.\COM1" to "\\.\COM15". The device behind
//   COM<n> is the value of key "COM<n>" in section "PORTS" of the settings file, else
//   /dev/ttyS<n-1>. A missing device fails with ERROR_FILE_NOT_FOUND (2), a device in use or
//   not permitted with ERROR_ACCESS_DENIED (5), anything else (not a terminal device, other
//   errors) with ERROR_GEN_FAILURE (31). Sharing is refused with TIOCEXCL (not for root).
// - SetupComm sets the size of the input queue the driver keeps (4096 until called); the
//   output queue takes any write, as on Windows. Bytes that come while the input queue is full
//   are lost with CE_RXOVER and EV_ERR, as in a UART overrun; with input flow control (fInX or
//   RTS_CONTROL_HANDSHAKE) the driver stops reading instead and the kernel holds them back.
// - SetCommState applies raw mode, the baud rate, parity, data and stop bits; hardware flow
//   control only with fOutxCtsFlow or RTS_CONTROL_HANDSHAKE, software flow control only with
//   fOutX/fInX. DTR is raised unless fDtrControl is 0, RTS unless fRtsControl is 0, so a
//   zero-filled DCB drops both (a device without modem lines ignores this). Rates: 110 to
//   921600 with a speed constant, and 14400, 56000, 128000 and 256000 as arbitrary rates. The settings are read back, and a change the device did not take fails;
//   a pseudo-terminal carries 8 bits without parity whatever the DCB says (GetCommState
//   still returns the DCB that was set).
// - Comm events are recorded only while enabled in the mask; a WaitCommEvent completes at once
//   when events were recorded since the last wait, else it pends until one is. SetCommMask
//   completes a pending wait at once with an empty mask and keeps only recorded events that
//   the new mask still enables. Bytes that the device delivers together count as if they had
//   come one by one on the line, each seen by its own wait: every received byte and every
//   event character not yet reported completes one more wait with EV_RXCHAR or EV_RXFLAG
//   (until the event is disabled), so a burst is not folded into a single event.
//   EV_RXCHAR: a byte entered the input queue; EV_RXFLAG: the
//   event character of the DCB entered it; EV_RX80FULL: the queue is 80 percent full;
//   EV_TXEMPTY: the last queued byte left the device's output; EV_ERR: an input overrun
//   (CE_RXOVER), or a device error or hangup (CE_IOE), the latter raised once until the device
//   delivers bytes again. Parity and framing errors are not seen. A hung-up device is watched
//   again every 500 ms.
// - ReadFile honours COMMTIMEOUTS: it completes at once when the queue holds the whole request
//   or when the time-outs are MAXDWORD/0/0 (then with what the queue holds, maybe nothing);
//   otherwise it pends until the request is complete, the interval time-out passed after a
//   byte, or the total time-out (multiplier * size + constant, none when both are 0) passed.
//   An interval of MAXDWORD with a total time-out completes at the first bytes that come.
//   A time-out completes the read successfully with the bytes that came. A completed or
//   pending read is served first-come from the input queue.
// - WriteFile copies the bytes and pends; writes go out in order, and the write total
//   time-out completes one with the bytes written by then. While the device is hung up,
//   writes fail (at once, or when the hang-up is seen) with ERROR_GEN_FAILURE.
// - An operation that completes at once also sets its block's event. A new operation resets
//   the event when it starts. Cancelling (CancelIo, PurgeComm aborts, closing the port)
//   completes operations with ERROR_OPERATION_ABORTED and sets their events; once the call
//   returns the driver no longer touches the caller's buffer or block.
// - Closing the port with CloseHandle stops and joins the driver thread and closes the device.
#pragma once

#include "platform/Types.h"

namespace platform {

struct CommDevice;
// The handle of an open port. INVALID_HANDLE_VALUE marks a failed open; a null handle is
// never returned.
using HCOMM = CommDevice*;
inline CommDevice* const INVALID_HANDLE_VALUE = reinterpret_cast<CommDevice*>(~std::uintptr_t{0});

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// CreateFileA arguments.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Comm event bits.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RX80FULL = 0x0400;

// PurgeComm flags.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ClearCommError bits.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_IOE = 0x0400;

// DCB values.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

// The state of an overlapped operation while it runs, in OVERLAPPED::Internal.
constexpr DWORD STATUS_PENDING = 0x00000103u;

// The block of one overlapped operation. The caller zeroes it and gives it a manual-reset
// event; the driver fills Internal and InternalHigh when the operation ends.
// Laid out as on Windows, where the two first fields are pointer-sized.
struct OVERLAPPED {
    ULONG_PTR Internal;      // STATUS_PENDING while running, then 0 or the Windows error
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;            // unused for ports
    DWORD OffsetHigh;        // unused for ports
    HANDLE hEvent;           // set when the operation ends
};
static_assert(sizeof(OVERLAPPED) == (sizeof(void*) == 8 ? 32 : 20), "OVERLAPPED keeps the Windows layout");

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;          // longest gap between two bytes, ms; 0 none
    DWORD ReadTotalTimeoutMultiplier;   // ms per requested byte
    DWORD ReadTotalTimeoutConstant;     // ms added to the read total
    DWORD WriteTotalTimeoutMultiplier;  // ms per written byte
    DWORD WriteTotalTimeoutConstant;    // ms added to the write total
};

// The line settings record, laid out as on Windows (28 bytes).
struct DCB {
    DWORD DCBlength;               // 0, 4: sizeof(DCB)
    DWORD BaudRate;                // 4, 4
    DWORD fBinary : 1;             // 8, bits
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;                // 12, 2
    WORD XonLim;                   // 14, 2
    WORD XoffLim;                  // 16, 2
    BYTE ByteSize;                 // 18, 1: 5 to 8
    BYTE Parity;                   // 19, 1: NOPARITY, ODDPARITY, EVENPARITY
    BYTE StopBits;                 // 20, 1: ONESTOPBIT, TWOSTOPBITS
    char XonChar;                  // 21, 1
    char XoffChar;                 // 22, 1
    char ErrorChar;                // 23, 1
    char EofChar;                  // 24, 1
    char EvtChar;                  // 25, 1: raises EV_RXFLAG
    WORD wReserved1;               // 26, 2
};
static_assert(sizeof(DCB) == 28, "DCB keeps the Windows layout");

struct COMSTAT {
    DWORD fFlags;    // unused
    DWORD cbInQue;   // bytes in the input queue
    DWORD cbOutQue;  // bytes not yet sent: not written to the device, or waiting in its output
};

// INVALID_HANDLE_VALUE on failure, with the error in GetLastError. The access, share,
// disposition and flag arguments are those the link passes; other values are not checked.
HCOMM CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// What the last failed CreateFileA of the calling thread tried and why, for the trace: the
// port, the device behind it and the system's reason ("COM1 = /dev/ttyUSB0: Permission
// denied"). Empty when the thread has seen no failure.
void GetCreateFileFailure(char* out, DWORD size);
// Stops the port's driver, cancels whatever is pending and closes the device.
bool CloseHandle(HCOMM port);

bool SetupComm(HCOMM port, DWORD inQueue, DWORD outQueue);
// Parses "baud=<n> parity=<n|o|e> data=<5..8> stop=<1|2>" (any subset, any order) into the
// record; fBinary is set, the other fields are kept.
bool BuildCommDCBA(const char* definition, DCB* dcb);
bool SetCommState(HCOMM port, const DCB* dcb);
bool GetCommState(HCOMM port, DCB* dcb);
bool SetCommMask(HCOMM port, DWORD eventMask);
bool GetCommMask(HCOMM port, DWORD* eventMask);
bool SetCommTimeouts(HCOMM port, const COMMTIMEOUTS* timeouts);
bool GetCommTimeouts(HCOMM port, COMMTIMEOUTS* timeouts);

// True when it completed at once (events in *eventMask). Else false with ERROR_IO_PENDING:
// *eventMask is written and the block's event set when it completes; one wait at a time.
bool WaitCommEvent(HCOMM port, DWORD* eventMask, OVERLAPPED* overlapped);
// True when complete at once (count in *bytesRead when not null), else ERROR_IO_PENDING.
bool ReadFile(HCOMM port, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
bool WriteFile(HCOMM port, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
// The outcome of an operation: true with the count; false with ERROR_IO_INCOMPLETE while it
// runs and wait is false, or with the operation's own error.
bool GetOverlappedResult(HCOMM port, OVERLAPPED* overlapped, DWORD* bytesTransferred, bool wait);
bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped);
// Cancels every operation the calling thread started on the port.
bool CancelIo(HCOMM port);
bool PurgeComm(HCOMM port, DWORD flags);
// Returns and clears the error bits; fills the queue counts when stat is not null.
bool ClearCommError(HCOMM port, DWORD* errors, COMSTAT* stat);

}  // namespace platform
