/* A till in C: one purchase of 125.00 with its display lines, receipt and result.
 * Usage: c-till SETTINGS_FOLDER [AMOUNT_IN_CENTS]   (the folder holds koru.ini) */
#include <koru/koru.h>
#include <stdio.h>
#include <stdlib.h>

/* Shows the events until the command's OnLocalMode; 0 when none came within 120 s. */
static const koru_result* wait_for_result(koru_t* k) {
    koru_event event;
    /* The 120000 ms apply to each call, so a display or receipt event starts a new wait. Any
       status other than KORU_OK ends the loop. */
    while (koru_next_event(k, &event, 120000) == KORU_OK) {
        switch (event.kind) {
        case KORU_EVENT_DISPLAY_TEXT: printf("display: %s\n", event.text); break;
        case KORU_EVENT_PRINTER_TEXT: /* receipt lines end with the character FS (0x1C) */
            printf("receipt:\n");
            for (const char* c = event.text; *c != '\0'; ++c) putchar(*c == '\x1c' ? '\n' : *c);
            break;
        case KORU_EVENT_ERROR:
            printf("error %d: %s\n", event.last_error, koru_error_text(event.last_error));
            break;
        /* The pointer is handed on without a copy; main reads through it before its next call on
           the control. */
        case KORU_EVENT_LOCAL_MODE: return event.result;
        default: break;
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SETTINGS_FOLDER [AMOUNT_IN_CENTS]\n", argv[0]);
        return 2;
    }
    koru_status why;
    koru_t* k = koru_create(argv[1], &why);
    if (k == NULL) {
        fprintf(stderr, "no control: %s\n", koru_status_text(why));
        return 1;
    }
    int approved = 0;
    int32_t active = 0;
    /* The order matters: opening ends with an OnLocalMode of its own, which must be taken from the
       queue here, or the wait after koru_purchase would return it as the purchase's result. */
    if (koru_open(k) == KORU_OK && wait_for_result(k) != NULL &&
        koru_get_int(k, KORU_PROP_ACTIVE, &active) == KORU_OK && active == 1) {
        /* Amounts are in cents, so 12500 is 125.00. */
        const int32_t amount = argc > 2 ? atoi(argv[2]) : 12500;
        if (koru_purchase(k, amount, "0001") == KORU_OK) {
            const koru_result* result = wait_for_result(k);
            if (result != NULL) {
                /* Only 1 counts as approved; any other value leads to exit code 1, as does a
                   missing result. */
                approved = result->local_mode_result == 1;
                printf("result %d (%s), amount %d, card %s, stan %s\n", result->local_mode_result,
                       approved ? "approved" : "not approved", result->total_amount, result->card_data,
                       result->stan_auth);
            }
        }
        koru_close(k);
    }
    int32_t last_error = 0;
    /* Read before koru_destroy ends the control's life; last_error stays 0, and nothing is
       printed, if the call leaves it unset. */
    koru_get_int(k, KORU_PROP_LAST_ERROR, &last_error);
    if (!approved && last_error != 0) printf("last error %d: %s\n", last_error, koru_error_text(last_error));
    koru_destroy(k);
    return approved ? 0 : 1;
}
