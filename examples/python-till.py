#!/usr/bin/env python3
"""A till in Python: one purchase of 125.00 with its display lines, receipt and result.
Usage: python-till.py SETTINGS_FOLDER [AMOUNT_IN_CENTS]   (the folder holds koru.ini)"""

import sys

import koru


def show_display(text):
    print("display:", text)


def show_receipt(lines):
    print("receipt:")
    for line in lines:
        print("   ", line)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    amount = int(sys.argv[2]) if len(sys.argv) > 2 else 12500
    try:
        with koru.Terminal(sys.argv[1], on_display=show_display, on_receipt=show_receipt) as terminal:
            result = terminal.purchase(amount, operator="0001", timeout=120)
    except koru.TerminalError as error:
        print("error %d: %s" % (error.code, error.text))
        return 1
    except koru.KoruError as error:
        print("no outcome:", error)
        return 1
    print("result %d (%s), amount %d, card %s, stan %s" % (
        result.local_mode_result, "approved" if result.approved else "not approved",
        result.total_amount, result.card_data, result.stan_auth))
    return 0 if result.approved else 1


if __name__ == "__main__":
    sys.exit(main())
