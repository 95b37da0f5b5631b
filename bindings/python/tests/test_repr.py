"""What the package prints of a result or an event: card data masked as the library masks its
trace, while the attributes keep what the terminal sent."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import koru  # noqa: E402
from koru import _mask  # noqa: E402

PAN = "4716200182633043"


def result(**changes):
    fields = dict(local_mode_result=1, local_mode_issuer=3, result_acc=48, verification_method=1,
                  total_amount=100, backup_solution=0, card_data=PAN, timestamp="20261222101507",
                  session_number="001", stan_auth="000001654321",
                  local_mode_result_data=" 003" + PAN + ";20261222101507;1;001;000001654321;1234;00000000100;;")
    fields.update(changes)
    return koru.Result(**fields)


class DigitRuleTest(unittest.TestCase):
    def test_the_rule_of_the_library(self):
        # The same cases as the library's own test of the rule.
        cases = [
            ("KORT 4925000000000004 OK", "KORT 492500******0004 OK"),
            ("4222222222222", "422222***2222"),
            ("4000123456789010", "4000123456789010"),
            ("4222222222223", "4222222222223"),
            ("4111 1111 1111 1111", "4111 11** **** 1111"),
            ("4111-1111-1111-1111", "4111-11**-****-1111"),
            ("KORT 3782 822463 10005 OK", "KORT 3782 82**** *0005 OK"),
            ("4111  1111 1111 1111", "4111  1111 1111 1111"),
            ("00000004200" "4111111111111111", "00000004200************1111"),
            ("4925000000000005", "492500000***0005"),
            ("Q0000000000000000000000000000000000000 OK", "Q0000000000000000000000000000000000000 OK"),
            ("00000000000000004200", "000000**********4200"),
            ("4111111111111111=25121010000012345678?", "411111******1111=********************?"),
            (";4111111111111111D2512101123", ";411111******1111D**********"),
            ("4111111111111111DATO", "411111******1111DATO"),
            ("123456=2512, 4000123456789010D99", "123456=2512, 4000123456789010D99"),
            ("19:58:11.123  : 2027-01-02 NOK 42.00 STAN 000123 127.0.0.1",
             "19:58:11.123  : 2027-01-02 NOK 42.00 STAN 000123 127.0.0.1"),
            ("KORT \u00d8 4111111111111111", "KORT \u00d8 411111******1111"),
        ]
        for text, shown in cases:
            self.assertEqual(_mask.card_numbers(text), shown, text)


class ReprTest(unittest.TestCase):
    def test_a_result_shows_the_card_fields_last_four_and_no_card_number(self):
        shown = repr(result(local_mode_result_data=" 003" + PAN + ";20261222101507;1;001;;;;KORT 4716 2001 8263 3043;"))
        for hidden in (PAN, "00182633", "2001 8263", PAN[6:12]):
            self.assertNotIn(hidden, shown)
        self.assertIn("card_data='************3043'", shown)
        self.assertIn(";20261222101507;1;001;;;;KORT 4716 20** **** 3043;", shown)
        self.assertEqual(str(result()), repr(result()))
        # The attributes are the explicit way to the raw values.
        self.assertEqual(result().card_data, PAN)

    def test_an_event_shows_its_text_and_result_masked(self):
        event = koru.Event(koru.EventKind.PRINTER_TEXT, "KORT " + PAN + "\x1cSPOR " + PAN + "=2512101987", 0, 1,
                           result())
        shown = repr(event)
        self.assertNotIn(PAN, shown)
        self.assertNotIn("2512101987", shown)
        self.assertIn("KORT 471620******3043", shown)
        self.assertIn("card_data='************3043'", shown)
        self.assertEqual(event.text, "KORT " + PAN + "\x1cSPOR " + PAN + "=2512101987")


if __name__ == "__main__":
    unittest.main()
