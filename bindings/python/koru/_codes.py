"""The numbers of the C interface as IntEnums: the error codes of LastError and OnError, the
Result values of OnLocalMode, and the administration codes. The first two are koru.h's
koru_error_code and koru_result_code, which come from the component's tables; a test holds
these against koru.h."""

import enum


class ErrorCode(enum.IntEnum):
    """A code of LastError, of an OnError and of TerminalError.code; error_text(code) tells
    what it means and what to check. Winsock codes of the router link (10000 to 11999) are
    not members: TerminalError.code is then a plain int."""
    GET_COMMAND_FAILED = 1000
    CONTROLLER_START_FAILED = 1008
    NO_BUFFER = 1037
    CREATE_EVENT_FAILED = 1038
    SET_EVENT_FAILED = 1040
    PORT_OPEN_FAILED = 2000
    PORT_MISSING = 2003
    TRANSACTION_IN_PROGRESS = 2007
    TERMINAL_SILENT = 2008
    NO_ACK = 2009
    NOT_OPEN = 2016
    NAK_LIMIT = 2017
    MESSAGE_FORMAT = 2024
    NO_APPLICATION_ACK = 2025
    COMM_THREAD_STUCK = 2026
    ROUTER_NOT_CONNECTED = 2101
    ROUTER_TIMEOUT = 2102
    ROUTER_SOCKET = 2103
    ROUTER_LENGTH = 2104
    CONNECT_FAILED = 2106
    COMM_THREAD_NOT_READY = 2997
    COMM_THREAD_PRIORITY = 2998
    COMM_THREAD_CREATE_FAILED = 2999
    INVALID_TYPE = 3001
    INTERNAL_INTERFACE = 4001
    INVALID_COMMAND = 5002
    ALREADY_OPEN = 6001
    COMMAND_UNDER_WAY = 6003
    REPORT_WRITE_FAILED = 7001
    INVALID_PRINTER_WIDTH = 7002
    INVALID_DISPLAY_WIDTH = 7003
    SESSION_HELD = 7010
    CONTROLLER_NOT_ENDED = 7011
    AMOUNT_OUT_OF_RANGE = 7030
    INVALID_BAUD_RATE = 7031


class ResultCode(enum.IntEnum):
    """OnLocalMode's Result (Result.local_mode_result)."""
    DECLINED = 0
    APPROVED = 1
    NOT_COMPLETED = 2  # no result, an error, or the terminal was busy


class AdministrationCode(enum.IntEnum):
    """Terminal administration commands: each is the code's two characters, the first in the
    high byte. Terminal.administration also takes the two characters as a str."""
    RECONCILIATION = 0x3132  # "12": the day's reconciliation, with its report
    BALANCE = 0x3135         # "15": what Terminal.balance sends
    DOWNLOAD = 0x3033        # "03": the terminal fetches its software or parameters
