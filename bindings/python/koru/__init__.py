"""Koru for Python tills: the card terminal through libkoru's C interface.

    import koru
    with koru.Terminal("/etc/till", on_display=print) as terminal:
        result = terminal.purchase(12500, operator="0001", timeout=120)
        print(result.approved, result.card_data)

A Terminal belongs to the thread that created it, which must be the one calling it, and
one exists per process. Display and receipt lines reach the on_display and on_receipt
callbacks (or every event on_event) while a command waits; events() iterates over them
directly, and the *_async forms wait on the event descriptor inside an asyncio loop.

After a crash, koru.last_transaction(settings_dir) tells what became of the last command
from the journal, on any thread and before a Terminal exists.
"""

import asyncio
import ctypes
import dataclasses
import enum
import time
from typing import Callable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

from . import _mask, _native
from ._codes import AdministrationCode, ErrorCode, ResultCode

__version__ = "1.2.0"

__all__ = ["Terminal", "Result", "Event", "EventKind", "Property", "KoruError", "TerminalError",
           "TerminalTimeout", "TerminalClosed", "error_text", "version", "Outcome", "Transaction", "last_transaction",
           "JournalState", "JournalStatus", "ErrorCode", "ResultCode", "AdministrationCode"]

_OK, _REFUSED, _TIMEOUT = 0, 1, 5
_FS = "\x1c"


class EventKind(enum.IntEnum):
    """The kind of an Event, numbered as the control numbers its events."""
    DISPLAY_TEXT = 1
    PRINTER_TEXT = 2
    LOCAL_MODE = 3
    ERROR = 5
    SEND_DATA_RECEIVED = 6
    RCV_B2B = 7


class Property(enum.IntEnum):
    """The control's properties for Terminal.get and Terminal.set, numbered as koru.h's
    KORU_PROP_*; the text ones take and give a str, the others an int."""
    COMM_PORT = 2
    COMM_SETTINGS = 3
    DISPLAY_TEXT = 4
    PRINT_TEXT = 5
    TIMESTAMP = 6
    CARD_DATA = 7
    LOYALTY_INFO = 8
    VENDOR_INFO = 9
    LAST_ERROR = 10
    LOCAL_MODE = 11
    ACTIVE = 12
    VERSION = 13
    LOCAL_MODE_RESULT = 14
    LOCAL_MODE_ISSUER = 15
    VERIFICATION_METHOD = 16
    SESSION_NUMBER = 17
    BACKUP_SOLUTION = 18
    TERMINAL_ID = 19
    TERM_SW_VERSION = 20
    PRINTER_WIDTH = 21
    DISABLE_LOMBA_DIALOG = 22
    ECR_CUTTER = 23
    SITE = 24
    STAN_AUTH = 25
    MANUAL_CARD_DATA = 26
    EXPIRY_DATE = 27
    AUTHORISATION_OUTPUT = 28
    AUTHORISATION_INPUT = 29
    OPER_ID = 30
    COUNTRY_CODE = 31
    RECEIVED_SEND_DATA = 32
    SEND_DATA_RESPONSE = 33
    CARD_STATUS = 34
    LAST_STATUS = 35
    PIN_KEYS = 36
    CVC = 37
    PRINT_SIGNATURE = 38
    SYSTEM_STATUS = 39
    CARD_READER_STATUS = 40
    MAX_PRINT_SIZE = 41
    PRINT_LINE = 42
    TOTAL_AMOUNT = 43
    RESULT_ACC = 44
    LOCAL_MODE_RESULT_DATA = 45
    ECR_SYSTEM_VERSION_NUMBER = 65
    MSG_ROUTER_ON = 66
    MSG_ROUTER_IP_ADDRESS = 67
    MSG_ROUTER_PORT = 68


_TEXT_PROPERTIES = {Property.COMM_SETTINGS, Property.LOYALTY_INFO, Property.AUTHORISATION_OUTPUT,
                    Property.AUTHORISATION_INPUT, Property.PIN_KEYS, Property.PRINT_LINE, Property.DISPLAY_TEXT, Property.PRINT_TEXT, Property.TIMESTAMP, Property.CARD_DATA,
                    Property.VENDOR_INFO, Property.VERSION, Property.SESSION_NUMBER, Property.TERMINAL_ID,
                    Property.TERM_SW_VERSION, Property.SITE, Property.STAN_AUTH, Property.MANUAL_CARD_DATA,
                    Property.EXPIRY_DATE, Property.OPER_ID, Property.RECEIVED_SEND_DATA, Property.CVC,
                    Property.LOCAL_MODE_RESULT_DATA, Property.ECR_SYSTEM_VERSION_NUMBER,
                    Property.MSG_ROUTER_IP_ADDRESS}


def _property(prop: "Property") -> "Property":
    if isinstance(prop, bool) or not isinstance(prop, int):
        raise TypeError("a Property, not %s" % type(prop).__name__)
    return Property(prop)


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _bytes(text: Optional[str], what: str = "text") -> Optional[bytes]:
    if text is None:
        return None
    if not isinstance(text, str):
        raise TypeError("%s: a str or None, not %s" % (what, type(text).__name__))
    return text.encode("utf-8")


_AMOUNT_MAX = 2 ** 31 - 1


def _checked_amount(value: int, what: str = "amount") -> int:
    """`value` checked as an amount: an int of 0 to 2^31-1. The C interface takes 32 bits, so a
    larger number would be cut, and the terminal reads a negative one as more than 2^31."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: an int, not %s" % (what, type(value).__name__))
    if not 0 <= value <= _AMOUNT_MAX:
        raise ValueError("%s: %d is not 0 to %d" % (what, value, _AMOUNT_MAX))
    return value


def _administration_code(code: Union["AdministrationCode", str]) -> int:
    """The 16-bit code of an AdministrationCode or of two characters ("12" is 0x3132)."""
    if isinstance(code, AdministrationCode):
        return int(code)
    if isinstance(code, str):
        if len(code) != 2 or not all(" " <= c <= "~" for c in code):
            raise ValueError("administration code: two ASCII characters such as \"12\", not %r" % code)
        return ord(code[0]) << 8 | ord(code[1])
    raise TypeError("administration code: an AdministrationCode or two characters such as \"12\", not %r"
                    % (code,))


def _type(value: int) -> int:
    """A transaction type: one byte, 0 to 255 (48 is the character '0')."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("type: an int, not %s" % type(value).__name__)
    if not 0 <= value <= 255:
        raise ValueError("type: %d is not 0 to 255" % value)
    return value


def error_text(code: int) -> str:
    """What a LastError code means and what to check ("unknown error code" for a code Koru
    never raises). TypeError for something that is not an int."""
    if isinstance(code, bool) or not isinstance(code, int):
        raise TypeError("error_text: an int code, not %s" % type(code).__name__)
    if not -2 ** 31 <= code < 2 ** 31:
        return "unknown error code"
    return _text(_native.library().koru_error_text(code))


def version() -> str:
    """The version of the loaded libkoru, such as "1.2.0"."""
    return _text(_native.library().koru_version())


class KoruError(Exception):
    """A call the C interface did not carry out; `status` is its koru_status name."""

    def __init__(self, status: int, what: str = ""):
        self.status = _text(_native.library().koru_status_text(status))
        super().__init__("%s%s" % (what + ": " if what else "", self.status))


class TerminalError(KoruError):
    """The control or the terminal refused or failed: `code` is LastError, `text` its meaning."""

    def __init__(self, code: int, what: str = ""):
        self.code = code
        self.text = error_text(code)
        Exception.__init__(self, "%s%d: %s" % (what + ": " if what else "", code, self.text))
        self.status = "KORU_REFUSED"


class TerminalClosed(KoruError):
    """A call on a Terminal that is closed: destroyed (the with block has ended), or closed
    by close() while its command waited."""

    def __init__(self, what: str) -> None:
        Exception.__init__(self, what)
        self.status = "KORU_CLOSED"


class TerminalTimeout(KoruError, TimeoutError):
    """No outcome within the time-out; the terminal's last receipt tells what happened."""

    def __init__(self, what: str):
        Exception.__init__(self, what)
        self.status = "KORU_TIMEOUT"


@dataclasses.dataclass(frozen=True, repr=False)
class Result:
    """Every result property, as read when the command ended. The attributes hold what the
    terminal sent; repr() and str() show the card field's last four characters and card
    numbers elsewhere masked."""
    local_mode_result: int
    local_mode_issuer: int
    result_acc: int
    verification_method: int
    total_amount: int
    backup_solution: int
    card_data: str
    timestamp: str
    session_number: str
    stan_auth: str
    local_mode_result_data: str

    @property
    def approved(self) -> bool:
        """True for ResultCode.APPROVED."""
        return self.local_mode_result == ResultCode.APPROVED

    def __repr__(self) -> str:
        shown = dataclasses.replace(self, card_data=_mask.card_field(self.card_data),
                                    session_number=_mask.card_numbers(self.session_number),
                                    stan_auth=_mask.card_numbers(self.stan_auth),
                                    local_mode_result_data=_mask.local_mode_result_data(self.local_mode_result_data))
        return "Result(%s)" % ", ".join("%s=%r" % (field.name, getattr(shown, field.name))
                                        for field in dataclasses.fields(self))

    @classmethod
    def _from(cls, native: _native.Result) -> "Result":
        return cls(native.local_mode_result, native.local_mode_issuer, native.result_acc,
                   native.verification_method, native.total_amount, native.backup_solution,
                   _text(native.card_data), _text(native.timestamp), _text(native.session_number),
                   _text(native.stan_auth), _text(native.local_mode_result_data))


class Outcome(enum.IntEnum):
    """What the journal knows of the last command's outcome."""
    NONE = 0      # the journal holds no command
    UNKNOWN = 1   # no outcome known (none recorded, a failure after the terminal had it,
                  # or a damaged last command): check the terminal
    RESULT = 2
    ERROR = 3


@dataclasses.dataclass(frozen=True)
class Transaction:
    """The journal's last command and what became of it, as `koru last` tells it."""
    outcome: Outcome
    journal: str
    seq: int
    time: str
    method: str
    type1: int
    amount1: int
    type2: int
    amount2: int
    type3: int
    amount3: int
    operator: str
    code: str
    outcome_time: str
    confirmed: bool
    result: Optional[Result]   # card_data holds the last four only; local_mode_result_data is ""
    error_code: int
    error_text: str
    corrupt_lines: int
    torn_last_line: bool

    @property
    def amount(self) -> int:
        """The command's first amount, the one a payment method takes."""
        return self.amount1

    @classmethod
    def _from(cls, native: _native.Transaction) -> "Transaction":
        outcome = Outcome(native.outcome)
        return cls(outcome, _text(native.journal), native.seq, _text(native.time), _text(native.method),
                   native.type1, native.amount1, native.type2, native.amount2, native.type3, native.amount3,
                   _text(native.operator_id), _text(native.code), _text(native.outcome_time),
                   bool(native.confirmed), Result._from(native.result) if outcome == Outcome.RESULT else None,
                   native.error_code, _text(native.error_text), native.corrupt_lines, bool(native.torn_last_line))


def last_transaction(settings_dir: Optional[str] = None) -> Transaction:
    """Reads the journal that settings_dir's koru.ini names (None: the working folder).
    Needs no Terminal; KoruError with status KORU_NO_JOURNAL or KORU_READ_FAILED."""
    lib = _native.library()
    native = ctypes.POINTER(_native.Transaction)()
    status = lib.koru_last_transaction(_bytes(settings_dir, "settings_dir"), ctypes.byref(native))
    if status != _OK:
        raise KoruError(status, "last_transaction")
    try:
        return Transaction._from(native.contents)
    finally:
        lib.koru_free(native)


class JournalState(enum.IntEnum):
    """Whether the journal is off ([KORU] JournalFile not set), writing, or failing."""
    OFF = 0
    OK = 1
    FAILING = 2
    HELD = 3      # another session holds the journal: this one writes nothing into it


@dataclasses.dataclass(frozen=True)
class JournalStatus:
    """Terminal.journal_status(): the state, how many writes failed, the file and the last reason."""
    state: JournalState
    failures: int
    path: str
    failure: str


@dataclasses.dataclass(frozen=True, repr=False)
class Event:
    """One event of the control: its kind, its text, LastError and Active when it was
    raised, and for LOCAL_MODE every result property. `text` is as the terminal sent it;
    repr() shows it with card numbers masked."""
    kind: EventKind
    text: str
    last_error: int
    active: int
    result: Optional[Result]

    def __repr__(self) -> str:
        return "Event(kind=%r, text=%r, last_error=%r, active=%r, result=%r)" % (
            self.kind, _mask.card_numbers(self.text), self.last_error, self.active, self.result)

    @property
    def lines(self) -> list:
        """A receipt's lines (the terminal ends each with the character FS)."""
        return [line for line in self.text.replace("\r", "").replace("\n", _FS).split(_FS) if line]


def _give_settings(lib: ctypes.CDLL, settings: Mapping[str, Mapping[str, Union[str, int]]]) -> None:
    """Replaces the settings given in code with `settings`, checked first as a whole."""
    given = []
    for section, keys in settings.items():
        if not isinstance(section, str) or not isinstance(keys, Mapping):
            raise TypeError("settings: {section: {key: value}}, not %r" % ((section, keys),))
        for key, value in keys.items():
            if not isinstance(key, str) or isinstance(value, bool) or not isinstance(value, (str, int)):
                raise TypeError("settings[%r]: str keys with str or int values, not %r" % (section, (key, value)))
            given.append((section, key, str(value)))
    lib.koru_set_setting(None, None, None)
    for section, key, value in given:
        status = lib.koru_set_setting(_bytes(section), _bytes(key), _bytes(value))
        if status != _OK:
            lib.koru_set_setting(None, None, None)
            raise ValueError("settings[%r][%r]: %r is not a setting (%s)" % (
                section, key, value, _text(lib.koru_status_text(status))))


_Start = Callable[[], int]
_Command = Tuple[str, _Start]


class Terminal:
    """The control: `with Terminal(settings_dir) as t:` creates it and opens the session.

    One Terminal exists per process, and every call must come from the thread that created
    it. Each command sends its message to the terminal and waits, delivering the events to
    the callbacks, until its result: it returns the Result, or raises TerminalError (the
    control or the terminal refused or failed: `.code`, `.text`), TerminalTimeout (no
    outcome in time: check the terminal's last receipt), TerminalClosed (the Terminal was
    closed or destroyed) or KoruError. Arguments are checked before anything is sent:
    ValueError for a value out of range, TypeError for a wrong type. Every command has an
    `*_async` form that waits inside a running asyncio loop instead.

    After a TerminalTimeout the command may still end at the terminal: its late result is
    handed to `on_late_result(command, result)` (and kept in `late_result`) as soon as the
    Terminal pumps again, at the latest when the next command starts.
    """

    def __init__(self, settings_dir: Optional[str] = None, *,
                 on_display: Optional[Callable[[str], None]] = None,
                 on_receipt: Optional[Callable[[List[str]], None]] = None,
                 on_event: Optional[Callable[["Event"], None]] = None,
                 on_late_result: Optional[Callable[[str, Result], None]] = None,
                 settings: Optional[Mapping[str, Mapping[str, Union[str, int]]]] = None,
                 open_timeout: float = 70) -> None:
        """Creates the control from settings_dir's koru.ini (None: the working folder).
        `settings` ({"TERMINAL": {"ComPort": 2}, ...}) are taken before the file's, and with
        them no koru.ini is needed; they replace any given before. KoruError with status
        KORU_NO_SETTINGS when the folder or its koru.ini is missing and no settings are
        given, KORU_ALREADY_EXISTS when the process has a Terminal already."""
        self._lib = _native.library()
        self._k: Optional[int] = None
        if settings is not None:
            _give_settings(self._lib, settings)
        self.on_display, self.on_receipt, self.on_event = on_display, on_receipt, on_event
        self.on_late_result = on_late_result
        self.late_result: Optional[Result] = None
        self.open_timeout = open_timeout
        self.settings_dir = settings_dir
        # The command a TerminalTimeout gave up on, whose result may still come.
        self._unanswered: Optional[str] = None
        # Set by close() and destroy(): a command waiting for its result ends at once.
        self._closed = False
        why = ctypes.c_int(0)
        self._k = self._lib.koru_create(_bytes(settings_dir, "settings_dir"), ctypes.byref(why))
        if not self._k:
            failure = _text(self._lib.koru_last_create_failure())
            raise KoruError(why.value, "koru_create" + (" (%s)" % failure if failure else ""))

    # Life of the session.

    def __enter__(self) -> "Terminal":
        try:
            self.open()
        except BaseException:
            self.destroy()
            raise
        return self

    def __exit__(self, *exc: object) -> bool:
        self.destroy()
        return False

    def open(self) -> Result:
        """Opens the session: sends the device attributes and waits (open_timeout seconds)
        for the terminal's answer. TerminalError when the session did not open."""
        result = self._command("open", lambda: self._lib.koru_open(self._k), self.open_timeout)
        if self.get(Property.ACTIVE) != 1:
            raise TerminalError(self.get(Property.LAST_ERROR), "open")
        return result

    def close(self) -> None:
        """Ends the session before it returns. Called from an event handler during a
        command, that command ends at once with TerminalClosed. Nothing after destroy()."""
        if self._k:
            self._closed = True
            self._check(self._lib.koru_close(self._k), "close")

    def destroy(self) -> None:
        """Closes a session still open and ends the control; the Terminal is spent, and
        any later call raises TerminalClosed."""
        if self._k:
            self._closed = True
            self._lib.koru_destroy(self._k)
            self._k = None

    @property
    def closed(self) -> bool:
        """True once destroy() ran (at the end of the with block)."""
        return not self._k

    # Commands: each sends its message, waits up to `timeout` seconds and returns the
    # Result, or raises as the class says.

    def purchase(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Purchase of `amount` (0 to 2^31-1, the currency's smallest unit); `operator` is
        the operator id, up to 4 characters (None repeats the previous one)."""
        return self._command(*self._amount_command("purchase", amount, operator), timeout)

    def return_(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Return (refund) of `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("return", amount, operator), timeout)

    def reversal(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Reversal of the last transaction of `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("reversal", amount, operator), timeout)

    def withdraw(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Cash withdrawal of `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("withdraw", amount, operator), timeout)

    def deposit(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Deposit of `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("deposit", amount, operator), timeout)

    def add_tips(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Tips of `amount` added to the last transaction; arguments as purchase()."""
        return self._command(*self._amount_command("add_tips", amount, operator), timeout)

    def authorisation(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Authorisation (reservation) of `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("authorisation", amount, operator), timeout)

    def capture(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Capture of an authorised `amount`; arguments as purchase()."""
        return self._command(*self._amount_command("capture", amount, operator), timeout)

    def cashback(self, total: int, purchase: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Purchase with cash back: `total` charged, of which `purchase` is the goods (both
        0 to 2^31-1)."""
        return self._command(*self._cashback_command(total, purchase, operator), timeout)

    def transfer(self, pairs: Sequence[Tuple[int, int]], operator: str = "", data: str = "",
                 article_details: str = "", timeout: float = 120) -> Result:
        """TransferAmount_V2 with up to three (type, amount) pairs: type a byte (48 is the
        character '0', a purchase), amount 0 to 2^31-1; `operator` 1 to 4 characters."""
        return self._command(*self._transfer_command(pairs, operator, data, article_details), timeout)

    def transfer_v1(self, type_: int, total_amount: int, total_purchase_amount: int = 0, top_up_amount: int = 0,
                    operator: Optional[str] = None, top_up_details: Optional[str] = None,
                    data: Optional[str] = None, timeout: float = 120) -> Result:
        """TransferAmount with one type (a byte) and its amounts (each 0 to 2^31-1)."""
        return self._command(*self._transfer_v1_command(type_, total_amount, total_purchase_amount, top_up_amount,
                                                        operator, top_up_details, data), timeout)

    def administration(self, code: Union[AdministrationCode, str], operator: Optional[str] = None,
                       timeout: float = 120) -> Result:
        """Administration: `code` is an AdministrationCode (RECONCILIATION, BALANCE, ...) or
        the code's two characters ("12"); a plain number is refused with TypeError, since
        12 and "12" are different codes to the terminal."""
        return self._command(*self._administration_command(code, operator), timeout)

    def balance(self, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Balance: the administration code "15"."""
        return self._command(*self._balance_command(operator), timeout)

    def device_attribute(self, op2: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """Sends the device attributes again; `op2` 1 asks the terminal to flag backup
        solutions (a 16-bit number)."""
        return self._command(*self._device_attribute_command(op2, operator), timeout)

    def send_data(self, data: str) -> None:
        """Sends `data` (its first two characters the iCode, then up to 1025 characters) to
        the terminal; returns once it is queued, no result follows."""
        self._live("send_data")
        self._check(self._lib.koru_send_data(self._k, _bytes(data, "data")), "send_data")

    # The same commands inside an asyncio loop: each waits on the event descriptor with
    # loop.add_reader, so the loop runs on while the terminal works.

    async def open_async(self) -> Result:
        """open(), awaited."""
        result = await self._command_async("open", lambda: self._lib.koru_open(self._k), self.open_timeout)
        if self.get(Property.ACTIVE) != 1:
            raise TerminalError(self.get(Property.LAST_ERROR), "open")
        return result

    async def purchase_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """purchase(), awaited."""
        return await self._command_async(*self._amount_command("purchase", amount, operator), timeout)

    async def return_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """return_(), awaited."""
        return await self._command_async(*self._amount_command("return", amount, operator), timeout)

    async def reversal_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """reversal(), awaited."""
        return await self._command_async(*self._amount_command("reversal", amount, operator), timeout)

    async def withdraw_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """withdraw(), awaited."""
        return await self._command_async(*self._amount_command("withdraw", amount, operator), timeout)

    async def deposit_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """deposit(), awaited."""
        return await self._command_async(*self._amount_command("deposit", amount, operator), timeout)

    async def add_tips_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """add_tips(), awaited."""
        return await self._command_async(*self._amount_command("add_tips", amount, operator), timeout)

    async def authorisation_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """authorisation(), awaited."""
        return await self._command_async(*self._amount_command("authorisation", amount, operator), timeout)

    async def capture_async(self, amount: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """capture(), awaited."""
        return await self._command_async(*self._amount_command("capture", amount, operator), timeout)

    async def cashback_async(self, total: int, purchase: int, operator: Optional[str] = None,
                             timeout: float = 120) -> Result:
        """cashback(), awaited."""
        return await self._command_async(*self._cashback_command(total, purchase, operator), timeout)

    async def transfer_async(self, pairs: Sequence[Tuple[int, int]], operator: str = "", data: str = "",
                             article_details: str = "", timeout: float = 120) -> Result:
        """transfer(), awaited."""
        return await self._command_async(*self._transfer_command(pairs, operator, data, article_details), timeout)

    async def transfer_v1_async(self, type_: int, total_amount: int, total_purchase_amount: int = 0,
                                top_up_amount: int = 0, operator: Optional[str] = None,
                                top_up_details: Optional[str] = None, data: Optional[str] = None,
                                timeout: float = 120) -> Result:
        """transfer_v1(), awaited."""
        return await self._command_async(*self._transfer_v1_command(
            type_, total_amount, total_purchase_amount, top_up_amount, operator, top_up_details, data), timeout)

    async def administration_async(self, code: Union[AdministrationCode, str], operator: Optional[str] = None,
                                   timeout: float = 120) -> Result:
        """administration(), awaited."""
        return await self._command_async(*self._administration_command(code, operator), timeout)

    async def balance_async(self, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """balance(), awaited."""
        return await self._command_async(*self._balance_command(operator), timeout)

    async def device_attribute_async(self, op2: int, operator: Optional[str] = None, timeout: float = 120) -> Result:
        """device_attribute(), awaited."""
        return await self._command_async(*self._device_attribute_command(op2, operator), timeout)

    # Properties.

    def get(self, prop: Property) -> Union[int, str]:
        """The property's value: a str for a text property, else an int. TypeError for
        something that is not a Property (or its number)."""
        prop = _property(prop)
        self._live(prop.name)
        if prop in _TEXT_PROPERTIES:
            raw = ctypes.c_void_p()
            self._check(self._lib.koru_get_text_alloc(self._k, prop, ctypes.byref(raw)), prop.name)
            try:
                return _text(ctypes.string_at(raw.value)) if raw.value else ""
            finally:
                self._lib.koru_free(raw)
        value = ctypes.c_int32()
        self._check(self._lib.koru_get_int(self._k, prop, ctypes.byref(value)), prop.name)
        return value.value

    def set(self, prop: Property, value: Union[int, str]) -> None:
        """Sets a property: a str for a text property, an int (32 bits, 16 for the short
        ones) for the others; TypeError for the other kind, KoruError
        (KORU_INVALID_ARGUMENT) for a value out of range or a read-only property."""
        prop = _property(prop)
        self._live(prop.name)
        if prop in _TEXT_PROPERTIES:
            if not isinstance(value, str):
                raise TypeError("%s: a str, not %s" % (prop.name, type(value).__name__))
            self._check(self._lib.koru_set_text(self._k, prop, _bytes(value)), prop.name)
        else:
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError("%s: an int, not %s" % (prop.name, type(value).__name__))
            if not -2 ** 31 <= value < 2 ** 31:
                raise ValueError("%s: %d does not fit 32 bits" % (prop.name, value))
            self._check(self._lib.koru_set_int(self._k, prop, value), prop.name)

    # The journal.

    def last_transaction(self) -> Transaction:
        """The last command of this Terminal's journal and its outcome; see last_transaction()."""
        return last_transaction(self.settings_dir)

    def journal_status(self) -> JournalStatus:
        """Whether the journal is off, fine, or failing (with the system's reason)."""
        self._live("journal_status")
        native = _native.Journal()
        self._check(self._lib.koru_journal_status(self._k, ctypes.byref(native)), "journal_status")
        return JournalStatus(JournalState(native.state), native.failures, _text(native.path), _text(native.failure))

    # Events.

    def fileno(self) -> int:
        """The event descriptor: readable when there is work for dispatch() or events()."""
        self._live("fileno")
        return self._lib.koru_event_fd(self._k)

    def next_event(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event (None after `timeout` seconds; `timeout` None waits without limit)."""
        self._live("next_event")
        native = _native.Event()
        milliseconds = -1 if timeout is None else max(0, int(timeout * 1000))
        status = self._lib.koru_next_event(self._k, ctypes.byref(native), milliseconds)
        if status == _TIMEOUT:
            return None
        self._check(status, "next_event")
        result = Result._from(native.result.contents) if native.result else None
        return Event(EventKind(native.kind), _text(native.text), native.last_error, native.active, result)

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """The events as they come, until none came for `timeout` seconds."""
        while True:
            event = self.next_event(timeout)
            if event is None:
                return
            yield event

    def dispatch(self) -> None:
        """Runs what waits for the control's thread and hands queued events to the callbacks."""
        for event in self.events(0):
            self._deliver(event)
            if not self._k:
                return

    # Inside.

    def _live(self, what: str) -> None:
        if not self._k:
            raise TerminalClosed("%s: the Terminal is closed (destroyed, or its with block has ended)" % what)

    def _check(self, status: int, what: str) -> None:
        if status == _REFUSED:
            raise TerminalError(self.get(Property.LAST_ERROR), what)
        if status != _OK:
            raise KoruError(status, what)

    def _deliver(self, event: Event) -> None:
        # The result of a command given up on is the till's to know, not the next command's.
        if event.kind == EventKind.LOCAL_MODE and self._unanswered is not None and event.result is not None:
            command, self._unanswered = self._unanswered, None
            self.late_result = event.result
            if self.on_late_result:
                self.on_late_result(command, event.result)
        if self.on_event:
            self.on_event(event)
        if event.kind == EventKind.DISPLAY_TEXT and self.on_display:
            self.on_display(event.text)
        if event.kind == EventKind.PRINTER_TEXT and self.on_receipt:
            self.on_receipt(event.lines)

    def _amount_command(self, name: str, amount: int, operator: Optional[str]) -> _Command:
        function = getattr(self._lib, "koru_" + name)
        amount, oper = _checked_amount(amount), _bytes(operator, "operator")
        return name, lambda: function(self._k, amount, oper)

    def _cashback_command(self, total: int, purchase: int, operator: Optional[str]) -> _Command:
        total, purchase = _checked_amount(total, "total"), _checked_amount(purchase, "purchase")
        oper = _bytes(operator, "operator")
        return "cashback", lambda: self._lib.koru_cashback(self._k, total, purchase, oper)

    def _transfer_command(self, pairs: Sequence[Tuple[int, int]], operator: str, data: str,
                          article_details: str) -> _Command:
        given = list(pairs)
        if len(given) > 3:
            raise ValueError("transfer: at most three (type, amount) pairs, not %d" % len(given))
        flat: List[int] = []
        for type_, amount in given + [(0, 0)] * (3 - len(given)):
            flat += [_type(type_), _checked_amount(amount)]
        texts = [_bytes(operator, "operator"), _bytes(data, "data"), _bytes(article_details, "article_details")]
        return "transfer", lambda: self._lib.koru_transfer(self._k, texts[0], *flat, texts[1], texts[2])

    def _transfer_v1_command(self, type_: int, total_amount: int, total_purchase_amount: int, top_up_amount: int,
                             operator: Optional[str], top_up_details: Optional[str],
                             data: Optional[str]) -> _Command:
        type_ = _type(type_)
        amounts = [_checked_amount(total_amount, "total_amount"),
                   _checked_amount(total_purchase_amount, "total_purchase_amount"),
                   _checked_amount(top_up_amount, "top_up_amount")]
        texts = [_bytes(operator, "operator"), _bytes(top_up_details, "top_up_details"), _bytes(data, "data")]
        return "transfer_v1", lambda: self._lib.koru_transfer_v1(self._k, type_, texts[0], *amounts, texts[1],
                                                                  texts[2])

    def _administration_command(self, code: Union[AdministrationCode, str], operator: Optional[str]) -> _Command:
        number, oper = _administration_code(code), _bytes(operator, "operator")
        return "administration", lambda: self._lib.koru_administration(self._k, number, oper)

    def _balance_command(self, operator: Optional[str]) -> _Command:
        oper = _bytes(operator, "operator")
        return "balance", lambda: self._lib.koru_balance(self._k, oper)

    def _device_attribute_command(self, op2: int, operator: Optional[str]) -> _Command:
        if isinstance(op2, bool) or not isinstance(op2, int):
            raise TypeError("op2: an int, not %s" % type(op2).__name__)
        if not -2 ** 15 <= op2 < 2 ** 15:
            raise ValueError("op2: %d does not fit 16 bits" % op2)
        oper = _bytes(operator, "operator")
        return "device_attribute", lambda: self._lib.koru_device_attribute(self._k, op2, oper)

    def _start(self, name: str, start: _Start) -> List[int]:
        self._live(name)
        # The control finishes a command given up on only while this thread pumps: let it,
        # so its late result reaches the till before the next command is refused for it.
        if self._unanswered is not None:
            self.dispatch()
            self._live(name)
        self._closed = False
        status = start()
        if status == _REFUSED:
            code = self.get(Property.LAST_ERROR)
            # The refusal's own OnError is queued; it must not count against the next command.
            self.dispatch()
            raise TerminalError(code, name)
        self._check(status, name)
        return []

    def _ended(self, name: str, event: Event, errors: List[int]) -> Optional[Result]:
        """Delivers `event`; the Result when it ends the command (TerminalError after an OnError)."""
        self._deliver(event)
        if self._closed:
            raise TerminalClosed("%s: the Terminal was closed during the command" % name)
        if event.kind == EventKind.ERROR:
            errors.append(event.last_error)
        if event.kind != EventKind.LOCAL_MODE:
            return None
        if errors:
            raise TerminalError(errors[0], name)
        return event.result

    def _gave_up(self, name: str, timeout: float) -> "TerminalTimeout":
        self._unanswered = name
        return TerminalTimeout("%s: no outcome within %g s" % (name, timeout))

    def _command(self, name: str, start: _Start, timeout: float) -> Result:
        errors = self._start(name, start)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            event = self.next_event(max(0.0, left)) if left > 0 else None
            if event is None:
                raise self._gave_up(name, timeout)
            result = self._ended(name, event, errors)
            if result is not None:
                return result

    async def _command_async(self, name: str, start: _Start, timeout: float) -> Result:
        loop = asyncio.get_running_loop()
        done: "asyncio.Future[Result]" = loop.create_future()
        errors = self._start(name, start)

        def ready() -> None:
            if done.done():
                return
            try:
                for event in self.events(0):
                    result = self._ended(name, event, errors)
                    if result is not None:
                        done.set_result(result)
                        return
            except Exception as error:  # handed to the awaiting coroutine
                done.set_exception(error)

        descriptor = self.fileno()
        loop.add_reader(descriptor, ready)
        try:
            ready()
            return await asyncio.wait_for(done, timeout)
        except asyncio.TimeoutError:
            raise self._gave_up(name, timeout) from None
        finally:
            loop.remove_reader(descriptor)
