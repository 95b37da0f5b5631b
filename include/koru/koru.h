/* The C interface of Koru for tills on Linux: one control per process behind an opaque
 * handle, its methods as calls that return an outcome, its properties as typed getters and
 * setters in UTF-8, and its events on one queue that the till reads with koru_next_event
 * or drives from its own poll loop through koru_event_fd.
 *
 * Threads: the thread that calls koru_create owns the control. Every function taking a
 * koru_t must be called on that thread (others get KORU_WRONG_THREAD), and that thread must
 * keep pumping (koru_next_event or koru_dispatch) while a session is open, because the
 * terminal's controller waits for it. koru_version, koru_error_text, koru_status_text,
 * koru_set_log_callback, koru_last_transaction and koru_free may be called on any thread,
 * with or without a control. From inside an event callback only the property getters and setters,
 * koru_journal_status and the thread-free functions may be called; the others return
 * KORU_NOT_ALLOWED.
 *
 *     koru_status why;
 *     koru_t* k = koru_create("/etc/till", &why);
 *     koru_open(k);                   then koru_next_event until KORU_EVENT_LOCAL_MODE
 *     koru_purchase(k, 12500, "0001"); then koru_next_event until KORU_EVENT_LOCAL_MODE
 *     koru_close(k);                  ends the session before it returns
 *     koru_destroy(k);
 */
#ifndef KORU_KORU_H
#define KORU_KORU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. The shared library's SONAME carries the major number
 * (libkoru.so.1); a new minor number only adds functions. */
#define KORU_API_VERSION_MAJOR 1
#define KORU_API_VERSION_MINOR 2
#define KORU_API_VERSION (KORU_API_VERSION_MAJOR * 100 + KORU_API_VERSION_MINOR)

#if defined(__GNUC__)
#define KORU_API __attribute__((visibility("default")))
#else
#define KORU_API
#endif

typedef struct koru koru_t;

/* The outcome of a call. */
typedef enum koru_status {
    KORU_OK = 0,               /* done; for a method: accepted, an OnLocalMode follows */
    KORU_REFUSED = 1,          /* the control refused the call: KORU_PROP_LAST_ERROR says why */
    KORU_INVALID_ARGUMENT = 2, /* an argument out of range, a property of another type or access */
    KORU_ALREADY_EXISTS = 3,   /* koru_create while a control exists in the process */
    KORU_CREATE_FAILED = 4,    /* the control or its apartment could not be set up */
    KORU_TIMEOUT = 5,          /* koru_next_event: no event within the time-out */
    KORU_BUFFER_TOO_SMALL = 6, /* koru_get_text: the text was cut; the needed size is given */
    KORU_WRONG_THREAD = 7,     /* called on a thread other than the creating one */
    KORU_NOT_ALLOWED = 8,      /* called from inside an event callback */
    KORU_NO_MEMORY = 9,
    KORU_NO_JOURNAL = 10,      /* koru_last_transaction: koru.ini sets no [KORU] JournalFile */
    KORU_READ_FAILED = 11,     /* koru_last_transaction: the journal is there but cannot be read */
    KORU_NO_SETTINGS = 12      /* koru_create: the folder is missing or holds no koru.ini, and no setting was given */
} koru_status;

/* The events of the control, numbered as the control numbers them. */
typedef enum koru_event_kind {
    KORU_EVENT_NONE = 0,
    KORU_EVENT_DISPLAY_TEXT = 1,       /* text: DisplayText, a line for the customer display */
    KORU_EVENT_PRINTER_TEXT = 2,       /* text: PrintText, receipt lines, each ended by FS (0x1C) */
    KORU_EVENT_LOCAL_MODE = 3,         /* result: the command under way has ended */
    KORU_EVENT_ERROR = 5,              /* last_error: why; OnDisplayText and OnLocalMode follow */
    KORU_EVENT_SEND_DATA_RECEIVED = 6, /* text: ReceivedSendData */
    KORU_EVENT_RCV_B2B = 7             /* text: ReceivedSendData */
} koru_event_kind;

/* OnLocalMode's Result (koru_result.local_mode_result, KORU_PROP_LOCAL_MODE_RESULT). */
/* Generated from the table of Result values by `make koru-header`: edit the table. */
typedef enum koru_result_code {
    KORU_RESULT_DECLINED = 0,      /* declined, or an answer other than approved */
    KORU_RESULT_APPROVED = 1,      /* approved */
    KORU_RESULT_NOT_COMPLETED = 2  /* not completed: no result, an error, or the terminal was busy */
} koru_result_code;
/* End of the generated Result values. */

/* The codes of KORU_PROP_LAST_ERROR and of KORU_EVENT_ERROR's last_error; koru_error_text
 * gives each one's meaning and what to check. */
/* Generated from the table of error codes by `make koru-header`: edit the table. */
typedef enum koru_error_code {
    KORU_ERR_GET_COMMAND_FAILED = 1000,        /* the controller found its command queue empty */
    KORU_ERR_CONTROLLER_START_FAILED = 1008,   /* the controller did not start within 10 s */
    KORU_ERR_NO_BUFFER = 1037,                 /* no memory for a result text */
    KORU_ERR_CREATE_EVENT_FAILED = 1038,       /* Open could not create the control's command event */
    KORU_ERR_SET_EVENT_FAILED = 1040,          /* the controller could not signal that it is ready */
    KORU_ERR_PORT_OPEN_FAILED = 2000,          /* the serial port could not be opened */
    KORU_ERR_PORT_MISSING = 2003,              /* the serial port does not exist */
    KORU_ERR_TRANSACTION_IN_PROGRESS = 2007,   /* another transaction is in progress */
    KORU_ERR_TERMINAL_SILENT = 2008,           /* no answer from the terminal within 65 s */
    KORU_ERR_NO_ACK = 2009,                    /* the terminal did not acknowledge a frame after 4 tries */
    KORU_ERR_NOT_OPEN = 2016,                  /* the session is not open */
    KORU_ERR_NAK_LIMIT = 2017,                 /* the terminal refused a frame (NAK) 4 times */
    KORU_ERR_MESSAGE_FORMAT = 2024,            /* the terminal sent a message that could not be read */
    KORU_ERR_NO_APPLICATION_ACK = 2025,        /* the terminal has not yet acknowledged the previous command */
    KORU_ERR_COMM_THREAD_STUCK = 2026,         /* the serial link did not stop within 5 s at Close */
    KORU_ERR_ROUTER_NOT_CONNECTED = 2101,      /* a message was sent while the router link was not connected */
    KORU_ERR_ROUTER_TIMEOUT = 2102,            /* a message from the router stopped arriving (100 ms) */
    KORU_ERR_ROUTER_SOCKET = 2103,             /* the router connection failed or was closed */
    KORU_ERR_ROUTER_LENGTH = 2104,             /* the router sent a message longer than 4096 bytes */
    KORU_ERR_CONNECT_FAILED = 2106,            /* the connection to the message router failed */
    KORU_ERR_COMM_THREAD_NOT_READY = 2997,     /* the serial link's thread did not report ready within 5 s at Open */
    KORU_ERR_COMM_THREAD_PRIORITY = 2998,      /* the serial link's thread could not be given its raised priority at Open */
    KORU_ERR_COMM_THREAD_CREATE_FAILED = 2999, /* the serial link's thread could not be created at Open */
    KORU_ERR_INVALID_TYPE = 3001,              /* a type argument is invalid */
    KORU_ERR_INTERNAL_INTERFACE = 4001,        /* Open could not hand the control's internal interface to the controller */
    KORU_ERR_INVALID_COMMAND = 5002,           /* the controller got a command it does not know */
    KORU_ERR_ALREADY_OPEN = 6001,              /* the session is already open */
    KORU_ERR_COMMAND_UNDER_WAY = 6003,         /* refused because of the command under way */
    KORU_ERR_REPORT_WRITE_FAILED = 7001,       /* a reconciliation report could not be written to its file */
    KORU_ERR_INVALID_PRINTER_WIDTH = 7002,     /* the setting [DEVICEATTRIBUTES] PrinterWidth is neither 0 nor 18 to 99 */
    KORU_ERR_INVALID_DISPLAY_WIDTH = 7003,     /* the setting [DEVICEATTRIBUTES] DisplayWidth is missing or not 10 to 99 */
    KORU_ERR_SESSION_HELD = 7010,              /* another control of this process holds the session */
    KORU_ERR_CONTROLLER_NOT_ENDED = 7011,      /* the controller of the previous session has not ended yet */
    KORU_ERR_AMOUNT_OUT_OF_RANGE = 7030,       /* a command's amount was not 0 to 2147483647; nothing was sent to the terminal */
    KORU_ERR_INVALID_BAUD_RATE = 7031,         /* the setting [TERMINAL] BaudRate is not a rate a serial port takes */
    KORU_ERR_SOCKET_FIRST = 10000,             /* a socket error on the router link: the Winsock code, up to KORU_ERR_SOCKET_LAST */
    KORU_ERR_SOCKET_LAST = 11999
} koru_error_code;
/* End of the generated error codes. */

/* Every result property, read when OnLocalMode was raised. */
typedef struct koru_result {
    int32_t local_mode_result;   /* OnLocalMode's Result: 1 approved, 0 declined, 2 not completed */
    int32_t local_mode_issuer;   /* OnLocalMode's IssuerID */
    int32_t result_acc;          /* the terminal's result character, 0 to 255 */
    int32_t verification_method;
    int32_t total_amount;        /* in the currency's smallest unit */
    int32_t backup_solution;
    const char* card_data;       /* as the terminal sent it, usually masked */
    const char* timestamp;
    const char* session_number;
    const char* stan_auth;
    const char* local_mode_result_data; /* the whole result message after its code */
} koru_result;

/* One event. Its texts (UTF-8, never NULL) and its result stay valid until the next
 * koru_next_event, koru_dispatch or koru_destroy. */
typedef struct koru_event {
    koru_event_kind kind;
    const char* text;          /* "" for events without a text */
    int32_t last_error;        /* LastError when the event was raised */
    int32_t active;            /* Active when the event was raised: 1 while a session is open */
    const koru_result* result; /* KORU_EVENT_LOCAL_MODE only, else NULL */
} koru_event;

/* Properties, numbered as the control numbers them. INT: koru_get_int/koru_set_int
 * (16-bit ones refuse values outside -32768..32767 with KORU_INVALID_ARGUMENT); TEXT:
 * koru_get_text/koru_get_text_alloc/koru_set_text. "Declared only": the control keeps the
 * member but does nothing with it (a getter gives 0 or "", a setter is refused or ignored). */
/* Generated from the table of properties by `make koru-header`: edit the table. */
typedef enum koru_property {
    KORU_PROP_COMM_PORT = 2,                  /* INT get, set: declared only */
    KORU_PROP_COMM_SETTINGS = 3,              /* TEXT get: declared only */
    KORU_PROP_DISPLAY_TEXT = 4,               /* TEXT get */
    KORU_PROP_PRINT_TEXT = 5,                 /* TEXT get */
    KORU_PROP_TIMESTAMP = 6,                  /* TEXT get */
    KORU_PROP_CARD_DATA = 7,                  /* TEXT get */
    KORU_PROP_LOYALTY_INFO = 8,               /* TEXT get, set: declared only */
    KORU_PROP_VENDOR_INFO = 9,                /* TEXT get, set: 1 to 6 characters */
    KORU_PROP_LAST_ERROR = 10,                /* INT get */
    KORU_PROP_LOCAL_MODE = 11,                /* INT get: 0 while the terminal is in charge */
    KORU_PROP_ACTIVE = 12,                    /* INT get */
    KORU_PROP_VERSION = 13,                   /* TEXT get */
    KORU_PROP_LOCAL_MODE_RESULT = 14,         /* INT get */
    KORU_PROP_LOCAL_MODE_ISSUER = 15,         /* INT get */
    KORU_PROP_VERIFICATION_METHOD = 16,       /* INT get */
    KORU_PROP_SESSION_NUMBER = 17,            /* TEXT get */
    KORU_PROP_BACKUP_SOLUTION = 18,           /* INT get */
    KORU_PROP_TERMINAL_ID = 19,               /* TEXT get, set: the setter does nothing */
    KORU_PROP_TERM_SW_VERSION = 20,           /* TEXT get */
    KORU_PROP_PRINTER_WIDTH = 21,             /* INT set: 0 to 99 */
    KORU_PROP_DISABLE_LOMBA_DIALOG = 22,      /* INT set: declared only */
    KORU_PROP_ECR_CUTTER = 23,                /* INT set: 1 or 0 */
    KORU_PROP_SITE = 24,                      /* TEXT get */
    KORU_PROP_STAN_AUTH = 25,                 /* TEXT get */
    KORU_PROP_MANUAL_CARD_DATA = 26,          /* TEXT set: 1 to 19 characters */
    KORU_PROP_EXPIRY_DATE = 27,               /* TEXT set: 4 characters */
    KORU_PROP_AUTHORISATION_OUTPUT = 28,      /* TEXT get: declared only */
    KORU_PROP_AUTHORISATION_INPUT = 29,       /* TEXT set: declared only */
    KORU_PROP_OPER_ID = 30,                   /* TEXT get, set */
    KORU_PROP_COUNTRY_CODE = 31,              /* INT set */
    KORU_PROP_RECEIVED_SEND_DATA = 32,        /* TEXT get */
    KORU_PROP_SEND_DATA_RESPONSE = 33,        /* INT set: declared only */
    KORU_PROP_CARD_STATUS = 34,               /* INT get: declared only */
    KORU_PROP_LAST_STATUS = 35,               /* INT get: declared only */
    KORU_PROP_PIN_KEYS = 36,                  /* TEXT get: declared only */
    KORU_PROP_CVC = 37,                       /* TEXT set: 3 characters */
    KORU_PROP_PRINT_SIGNATURE = 38,           /* INT get: always 0 */
    KORU_PROP_SYSTEM_STATUS = 39,             /* INT get: always 0 */
    KORU_PROP_CARD_READER_STATUS = 40,        /* INT get: always 0 */
    KORU_PROP_MAX_PRINT_SIZE = 41,            /* INT set: 0 to 99 */
    KORU_PROP_PRINT_LINE = 42,                /* TEXT get: declared only */
    KORU_PROP_TOTAL_AMOUNT = 43,              /* INT get */
    KORU_PROP_RESULT_ACC = 44,                /* INT get */
    KORU_PROP_LOCAL_MODE_RESULT_DATA = 45,    /* TEXT get */
    KORU_PROP_ECR_SYSTEM_VERSION_NUMBER = 65, /* TEXT get, set: 1 to 6 characters */
    KORU_PROP_MSG_ROUTER_ON = 66,             /* INT set: 1 takes the router link at the next open */
    KORU_PROP_MSG_ROUTER_IP_ADDRESS = 67,     /* TEXT set: 1 to 15 characters */
    KORU_PROP_MSG_ROUTER_PORT = 68            /* INT set */
} koru_property;
/* End of the generated properties. */

/* Creating and ending the control. */

/* Creates the control on the calling thread, which becomes its thread. The control reads
 * koru.ini from `settings_dir` (NULL: the working folder), and relative paths in it
 * resolve against that folder; the process's working folder is not changed. NULL on
 * failure, with the reason in `*why` (may be NULL): KORU_NO_SETTINGS when the folder does
 * not exist or holds no koru.ini, and koru_last_create_failure names it. */
KORU_API koru_t* koru_create(const char* settings_dir, koru_status* why);
/* A setting given in code, which the control takes before koru.ini's: `value` for `key` of
 * `section` ("TERMINAL", "ComPort", "2"), names matched without regard to case; a NULL
 * value removes the key, a NULL section removes every setting given so. Process-wide, any
 * thread. Settings the control reads at creation (the [KORU] log and trace keys,
 * MsgRouterOn, [DEVICEATTRIBUTES]) count from the next koru_create, the others from the next
 * koru_open. With settings given, koru_create accepts a folder without koru.ini.
 * KORU_INVALID_ARGUMENT for a NULL key, or a text with a line break. Since 1.2. */
KORU_API koru_status koru_set_setting(const char* section, const char* key, const char* value);
/* Why the calling thread's last koru_create returned NULL, in words that name the folder
 * or file ("the settings folder /etc/till holds no koru.ini"); "" after a success. Valid
 * until that thread's next koru_create. Since 1.2. */
KORU_API const char* koru_last_create_failure(void);
/* Closes a session still open, disconnects and ends the control. Queued events are
 * dropped. NULL, or a call on another thread, does nothing. */
KORU_API void koru_destroy(koru_t* k);

/* The control's methods. `operid` is the operator id, up to 4 characters; NULL repeats the
 * previous one. KORU_OK: accepted, the outcome arrives as KORU_EVENT_LOCAL_MODE.
 * KORU_REFUSED: not started; KORU_PROP_LAST_ERROR tells why, and an OnError may be queued. */

KORU_API koru_status koru_open(koru_t* k);
/* Ends the session before it returns (no event follows); KORU_OK also when none was open. */
KORU_API koru_status koru_close(koru_t* k);
KORU_API koru_status koru_purchase(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_return(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_reversal(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_withdraw(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_deposit(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_add_tips(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_authorisation(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_capture(koru_t* k, int32_t amount, const char* operid);
KORU_API koru_status koru_cashback(koru_t* k, int32_t total, int32_t purchase, const char* operid);
/* TransferAmount: `type` one byte (0 to 255); texts may be NULL. */
KORU_API koru_status koru_transfer_v1(koru_t* k, int32_t type, const char* operid, int32_t total_amount,
                                      int32_t total_purchase_amount, int32_t top_up_amount,
                                      const char* top_up_details, const char* data);
/* TransferAmount_V2: three type and amount pairs; texts may be NULL. */
KORU_API koru_status koru_transfer(koru_t* k, const char* operid, int32_t type1, int32_t amount1, int32_t type2,
                                   int32_t amount2, int32_t type3, int32_t amount3, const char* data,
                                   const char* article_details);
KORU_API koru_status koru_administration(koru_t* k, int32_t adm_code, const char* operid);
KORU_API koru_status koru_balance(koru_t* k, const char* operid);
/* `op2` is 16-bit. */
KORU_API koru_status koru_device_attribute(koru_t* k, int32_t op2, const char* operid);
KORU_API koru_status koru_send_data(koru_t* k, const char* data);

/* Properties. Getters give KORU_OK whenever the control gave a value. */

KORU_API koru_status koru_get_int(koru_t* k, koru_property property, int32_t* value);
KORU_API koru_status koru_set_int(koru_t* k, koru_property property, int32_t value);
/* Copies the text, terminated, into `buffer` of `size` bytes (cut to fit: then
 * KORU_BUFFER_TOO_SMALL) and sets `*needed` (may be NULL) to the size it takes with its
 * terminator. A NULL `buffer` with `size` 0 only asks for the size. */
KORU_API koru_status koru_get_text(koru_t* k, koru_property property, char* buffer, size_t size, size_t* needed);
/* Sets `*text` to a new string that the caller frees with koru_free. */
KORU_API koru_status koru_get_text_alloc(koru_t* k, koru_property property, char** text);
KORU_API koru_status koru_set_text(koru_t* k, koru_property property, const char* text);
KORU_API void koru_free(void* text);

/* Events. */

/* Runs what waits for the control's thread and waits up to `timeout_ms` (negative: without
 * limit) for the next event, which it takes from the queue into `*event`. KORU_TIMEOUT when
 * none came; events come in the order the control raised them. */
KORU_API koru_status koru_next_event(koru_t* k, koru_event* event, int timeout_ms);
/* A descriptor that is readable while there is work: calls waiting for the control's
 * thread or events in the queue. Only poll it, never read it; when it is readable call
 * koru_dispatch or koru_next_event. -1 for NULL. */
KORU_API int koru_event_fd(koru_t* k);
/* Runs what waits for the control's thread without blocking, then hands every queued
 * event to the callback, if one is set (without one they stay queued). */
KORU_API koru_status koru_dispatch(koru_t* k);
typedef void (*koru_event_callback)(koru_t* k, const koru_event* event, void* user);
/* Sets (or with NULL removes) the callback koru_dispatch calls for each event. */
KORU_API koru_status koru_set_callback(koru_t* k, koru_event_callback callback, void* user);

/* Koru's trace. */

/* One trace line: `level` 1 to 4 as in [KORU] TraceLevel, `line` without its time stamp,
 * card numbers already masked as in the log file. Valid during the call only. */
typedef void (*koru_log_callback)(int level, const char* line, void* user);
/* Hands every trace line that [KORU] TraceLevel lets through to `callback` as well as to the
 * log file (NULL removes it); process-wide, with or without a control, on any thread. The
 * callback runs on whichever of Koru's threads traces, often not the till's: it must be
 * quick and thread-safe, and must not call a koru_ function. Since 1.2. */
KORU_API void koru_set_log_callback(koru_log_callback callback, void* user);

/* The transaction journal ([KORU] JournalFile). After a crash in the middle of a payment
 * the journal tells what became of the till's last command, before or without a session. */

typedef enum koru_outcome {
    KORU_OUTCOME_NONE = 0,    /* the journal holds no command (or there is no file yet) */
    KORU_OUTCOME_UNKNOWN = 1, /* no outcome is known: check the terminal. Either the command has
                                 no recorded outcome, or it failed after the terminal had it
                                 (`error_code`, `error_text` say how), or damaged lines follow
                                 the last command that reads (`seq` 0, `corrupt_lines` > 0) */
    KORU_OUTCOME_RESULT = 2,  /* the terminal's result: `result`, `confirmed` */
    KORU_OUTCOME_ERROR = 3    /* it ended in an error: `error_code`, `error_text` */
} koru_outcome;

/* The last command of the journal and its outcome. Texts are UTF-8 and never NULL ("" when
 * the record has no such member); they live inside the struct's own block. */
typedef struct koru_transaction {
    koru_outcome outcome;
    const char* journal;     /* the file that was read */
    /* The command; all 0 or "" for KORU_OUTCOME_NONE. */
    int64_t seq;             /* its sequence number in the journal */
    const char* time;        /* local time, "yyyy-mm-ddThh:mm:ss.mmm" */
    const char* method;      /* "Purchase", "Return", ..., "TransferAmount", "Administration", "SendData" */
    int32_t type1, amount1, type2, amount2, type3, amount3; /* types as bytes: 48 is '0' */
    const char* operator_id;
    const char* code;        /* Administration: its two characters; SendData: its iCode */
    /* The outcome: its record's time for a result or an error. */
    const char* outcome_time;
    int32_t confirmed;       /* 1: the terminal is known to have heard the answer to its result;
                                0: the result is the terminal's, but check that it stands */
    koru_result result;      /* KORU_OUTCOME_RESULT; card_data holds the last four characters
                                only and local_mode_result_data is "" (neither is kept) */
    int32_t error_code;      /* KORU_OUTCOME_ERROR, or KORU_OUTCOME_UNKNOWN after the terminal
                                had the payment: LastError */
    const char* error_text;  /* its meaning, as the journal recorded it */
    int32_t corrupt_lines;   /* damaged lines before the last one */
    int32_t torn_last_line;  /* 1: a crash tore the last line, which was ignored */
} koru_transaction;

/* Reads the journal that `settings_dir`'s koru.ini names (NULL: the working folder; a
 * relative JournalFile resolves against the folder, as for koru_create) and sets `*last`
 * to a new koru_transaction that the caller frees with koru_free. It needs no control, so
 * a till may ask before koru_create; it opens no session and changes nothing. The outcome
 * is that of `koru last`. KORU_NO_JOURNAL when no JournalFile is set, KORU_READ_FAILED when
 * the file cannot be read; `*last` is then NULL. */
KORU_API koru_status koru_last_transaction(const char* settings_dir, koru_transaction** last);

typedef enum koru_journal_state {
    KORU_JOURNAL_OFF = 0,    /* no JournalFile in the control's koru.ini */
    KORU_JOURNAL_OK = 1,     /* its last write succeeded, or none was tried since koru_open */
    KORU_JOURNAL_FAILING = 2, /* its last write, flush, rename or open failed; payments go on */
    KORU_JOURNAL_HELD = 3     /* another session (of this or another process) holds the journal:
                                 this one writes nothing into it; `failure` names the holder */
} koru_journal_state;

typedef struct koru_journal {
    koru_journal_state state;
    int32_t failures;        /* failures since the session's koru_open */
    const char* path;        /* the journal file, "" when off */
    const char* failure;     /* the last failure, with the system's reason; "" when none */
} koru_journal;

/* The health of the control's journal. Its texts stay valid until the next
 * koru_journal_status or koru_destroy. May be called from inside an event callback. */
KORU_API koru_status koru_journal_status(koru_t* k, koru_journal* journal);

/* Texts. */

/* What a LastError code means and what to check, in English; static storage. */
KORU_API const char* koru_error_text(int32_t code);
/* The name of a koru_status ("KORU_REFUSED"); static storage. */
KORU_API const char* koru_status_text(koru_status status);
/* The library's version, "1.0.0"; static storage. */
KORU_API const char* koru_version(void);

#ifdef __cplusplus
}
#endif

#endif
