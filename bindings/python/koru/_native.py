"""The ctypes declarations of koru.h and the search for libkoru.so: the KORU_LIBRARY
environment variable (a file), then the library next to this package, then the library
folder of the prefix the package was installed under (make install PREFIX=X puts the
package in X/lib/python3/dist-packages and the library in X/lib/<multiarch>), then the system's
library path. Loaded once, on first use."""

import atexit
import ctypes
import ctypes.util
import logging
import os

API_MAJOR = 1
_SONAME = "libkoru.so.%d" % API_MAJOR


class Result(ctypes.Structure):
    _fields_ = [
        ("local_mode_result", ctypes.c_int32),
        ("local_mode_issuer", ctypes.c_int32),
        ("result_acc", ctypes.c_int32),
        ("verification_method", ctypes.c_int32),
        ("total_amount", ctypes.c_int32),
        ("backup_solution", ctypes.c_int32),
        ("card_data", ctypes.c_char_p),
        ("timestamp", ctypes.c_char_p),
        ("session_number", ctypes.c_char_p),
        ("stan_auth", ctypes.c_char_p),
        ("local_mode_result_data", ctypes.c_char_p),
    ]


class Event(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("text", ctypes.c_char_p),
        ("last_error", ctypes.c_int32),
        ("active", ctypes.c_int32),
        ("result", ctypes.POINTER(Result)),
    ]


class Transaction(ctypes.Structure):
    _fields_ = [
        ("outcome", ctypes.c_int),
        ("journal", ctypes.c_char_p),
        ("seq", ctypes.c_int64),
        ("time", ctypes.c_char_p),
        ("method", ctypes.c_char_p),
        ("type1", ctypes.c_int32),
        ("amount1", ctypes.c_int32),
        ("type2", ctypes.c_int32),
        ("amount2", ctypes.c_int32),
        ("type3", ctypes.c_int32),
        ("amount3", ctypes.c_int32),
        ("operator_id", ctypes.c_char_p),
        ("code", ctypes.c_char_p),
        ("outcome_time", ctypes.c_char_p),
        ("confirmed", ctypes.c_int32),
        ("result", Result),
        ("error_code", ctypes.c_int32),
        ("error_text", ctypes.c_char_p),
        ("corrupt_lines", ctypes.c_int32),
        ("torn_last_line", ctypes.c_int32),
    ]


class Journal(ctypes.Structure):
    _fields_ = [
        ("state", ctypes.c_int),
        ("failures", ctypes.c_int32),
        ("path", ctypes.c_char_p),
        ("failure", ctypes.c_char_p),
    ]


_i32 = ctypes.c_int32
_text = ctypes.c_char_p
_handle = ctypes.c_void_p
_status = ctypes.c_int

# name: (result type, argument types)
_FUNCTIONS = {
    "koru_create": (_handle, [_text, ctypes.POINTER(_status)]),
    "koru_destroy": (None, [_handle]),
    "koru_open": (_status, [_handle]),
    "koru_close": (_status, [_handle]),
    "koru_cashback": (_status, [_handle, _i32, _i32, _text]),
    "koru_transfer_v1": (_status, [_handle, _i32, _text, _i32, _i32, _i32, _text, _text]),
    "koru_transfer": (_status, [_handle, _text, _i32, _i32, _i32, _i32, _i32, _i32, _text, _text]),
    "koru_administration": (_status, [_handle, _i32, _text]),
    "koru_balance": (_status, [_handle, _text]),
    "koru_device_attribute": (_status, [_handle, _i32, _text]),
    "koru_send_data": (_status, [_handle, _text]),
    "koru_get_int": (_status, [_handle, ctypes.c_int, ctypes.POINTER(_i32)]),
    "koru_set_int": (_status, [_handle, ctypes.c_int, _i32]),
    "koru_get_text_alloc": (_status, [_handle, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p)]),
    "koru_set_text": (_status, [_handle, ctypes.c_int, _text]),
    "koru_free": (None, [ctypes.c_void_p]),
    "koru_next_event": (_status, [_handle, ctypes.POINTER(Event), ctypes.c_int]),
    "koru_event_fd": (ctypes.c_int, [_handle]),
    "koru_dispatch": (_status, [_handle]),
    "koru_last_transaction": (_status, [_text, ctypes.POINTER(ctypes.POINTER(Transaction))]),
    "koru_journal_status": (_status, [_handle, ctypes.POINTER(Journal)]),
    "koru_error_text": (_text, [_i32]),
    "koru_status_text": (_text, [_status]),
    "koru_version": (_text, []),
    "koru_last_create_failure": (_text, []),
    "koru_set_setting": (_status, [_text, _text, _text]),
    "koru_set_log_callback": (None, [ctypes.c_void_p, ctypes.c_void_p]),
}
LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)
AMOUNT_METHODS = ("purchase", "return", "reversal", "withdraw", "deposit", "add_tips", "authorisation", "capture")
for _name in AMOUNT_METHODS:
    _FUNCTIONS["koru_" + _name] = (_status, [_handle, _i32, _text])

_library = None


def _candidates():
    named = os.environ.get("KORU_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here]
    try:
        from . import _installed  # written by the install: where the library is from here
        folders.append(os.path.normpath(os.path.join(here, _installed.LIBRARY_DIR)))
    except ImportError:
        pass
    for folder in folders:
        for name in (_SONAME, "libkoru.so"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                yield path
    yield _SONAME
    found = ctypes.util.find_library("koru")
    if found:
        yield found


def library():
    """The loaded library with its functions declared; OSError when none is found."""
    global _library
    if _library is not None:
        return _library
    tried = []
    for candidate in _candidates():
        try:
            loaded = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
            continue
        for name, (restype, argtypes) in _FUNCTIONS.items():
            function = getattr(loaded, name)
            function.restype = restype
            function.argtypes = argtypes
        _library = loaded
        _forward_trace(loaded)
        return loaded
    raise OSError("libkoru.so not found; set KORU_LIBRARY to its path. Tried: " + "; ".join(tried))


# Koru's trace levels: 1 is what always matters (start-up, errors, refusals), 2 to 4 add
# detail down to every frame.
_LOG_LEVELS = {1: logging.INFO, 2: logging.DEBUG, 3: logging.DEBUG, 4: logging.DEBUG}


def _trace_line(level, line, _user):
    # Runs on Koru's own threads; an exception here would only be printed by ctypes.
    try:
        logging.getLogger("koru").log(_LOG_LEVELS.get(level, logging.DEBUG), "%s",
                                      line.decode("utf-8", "replace") if line else "")
    except Exception:  # noqa: BLE001 - nothing may leave a callback of the library
        pass


_trace_callback = LOG_CALLBACK(_trace_line)


def _forward_trace(loaded):
    """Koru's trace lines (as many as [KORU] TraceLevel lets through) go to the logger
    "koru" too, until the interpreter ends."""
    loaded.koru_set_log_callback(ctypes.cast(_trace_callback, ctypes.c_void_p), None)
    atexit.register(loaded.koru_set_log_callback, None, None)
