"""Arguments the package refuses before it calls the library: amounts a 32-bit argument would
cut or the terminal would read as more than 2^31, administration codes that are neither a
code by name nor its two characters, and arguments of the wrong type."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "embedding"))

import koru  # noqa: E402
from simenv import Simulators  # noqa: E402

SIM = os.environ.get("KORU_SIM", "koru-sim")


class RefusedBeforeTheCallTest(unittest.TestCase):
    """A Terminal with no session: a call that reached the control would raise TerminalError
    2016, so ValueError and TypeError show the package refused it first."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.folder.name, "koru.ini"), "w", encoding="ascii") as ini:
            ini.write("[DEVICEATTRIBUTES]\nDisplayWidth=20\n")
        cls.terminal = koru.Terminal(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.terminal.destroy()
        cls.folder.cleanup()

    def test_amounts_outside_0_to_2_31_minus_1_are_value_errors(self):
        t = self.terminal
        calls = {
            "purchase 2**32+100": lambda: t.purchase(2 ** 32 + 100),
            "purchase 2**31": lambda: t.purchase(2 ** 31),
            "purchase -5": lambda: t.purchase(-5),
            "return -1": lambda: t.return_(-1),
            "reversal": lambda: t.reversal(-1),
            "withdraw": lambda: t.withdraw(2 ** 40),
            "deposit": lambda: t.deposit(-5),
            "add_tips": lambda: t.add_tips(-5),
            "authorisation": lambda: t.authorisation(-5),
            "capture": lambda: t.capture(-5),
            "cashback purchase": lambda: t.cashback(100, -5),
            "transfer second amount": lambda: t.transfer([(48, 10), (48, 2 ** 32)], operator="1"),
            "transfer type": lambda: t.transfer([(256, 10)], operator="1"),
            "transfer four pairs": lambda: t.transfer([(48, 1)] * 4, operator="1"),
            "transfer_v1 top-up": lambda: t.transfer_v1(48, 10, top_up_amount=-1),
            "administration three characters": lambda: t.administration("123"),
            "administration not ASCII": lambda: t.administration("1\u00e5"),
        }
        for name, call in calls.items():
            with self.subTest(name):
                self.assertRaises(ValueError, call)
        with self.assertRaises(koru.TerminalError) as raised:
            t.purchase(2 ** 31 - 1)
        self.assertEqual(raised.exception.code, koru.ErrorCode.NOT_OPEN, "the largest amount reaches the control")

    def test_arguments_of_the_wrong_type_are_type_errors(self):
        t = self.terminal
        calls = {
            "amount as text": lambda: t.purchase("100"),
            "amount as float": lambda: t.purchase(1.0),
            "amount as bool": lambda: t.purchase(True),
            "operator as number": lambda: t.purchase(100, operator=1),
            "administration as a plain number": lambda: t.administration(12),
            "administration as bytes": lambda: t.administration(b"12"),
            "property by name": lambda: t.get("ACTIVE"),
            "text property from a number": lambda: t.set(koru.Property.OPER_ID, 12),
            "number property from a text": lambda: t.set(koru.Property.PRINTER_WIDTH, "40"),
            "error code as text": lambda: koru.error_text("2008"),
            "journal folder as a number": lambda: koru.last_transaction(3),
        }
        for name, call in calls.items():
            with self.subTest(name):
                self.assertRaises(TypeError, call)


class AdministrationCodeTest(unittest.TestCase):
    def test_a_code_by_name_and_its_two_characters_send_the_same_code(self):
        with tempfile.NamedTemporaryFile("w", suffix=".scenario") as scenario:
            scenario.write("on a\nsend D 000\n" + "on S\nsend D 000\n" * 3)
            scenario.flush()
            with Simulators(SIM, "router", scenario=scenario.name, journal="journal.jsonl") as sims, \
                    koru.Terminal(sims.folder) as terminal:
                sent = []
                for code in ("12", koru.AdministrationCode.RECONCILIATION, koru.AdministrationCode.BALANCE):
                    terminal.administration(code, timeout=30)
                    sent.append(terminal.last_transaction().code)
        self.assertEqual(sent, ["12", "12", "15"])


class SettingsAndTraceTest(unittest.TestCase):
    def test_a_folder_without_koru_ini_is_refused_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(koru.KoruError) as raised:
                koru.Terminal(folder)
        self.assertEqual(raised.exception.status, "KORU_NO_SETTINGS")
        self.assertIn(folder + " holds no koru.ini", str(raised.exception))
        with self.assertRaises(TypeError):
            koru.Terminal(3)

    def test_settings_given_in_code_need_no_koru_ini(self):
        with Simulators(SIM, "router") as sims:
            with open(os.path.join(sims.folder, "koru.ini"), encoding="ascii") as ini:
                lines = ini.read().splitlines()
            settings = {}
            section = None
            for line in lines:
                if line.startswith("["):
                    section = settings.setdefault(line.strip("[]"), {})
                elif "=" in line:
                    key, value = line.split("=", 1)
                    section[key] = value
            with tempfile.TemporaryDirectory() as empty:
                try:
                    with koru.Terminal(empty, settings=settings) as terminal:
                        result = terminal.purchase(4200, timeout=30)
                finally:
                    koru._native.library().koru_set_setting(None, None, None)
        self.assertTrue(result.approved)
        self.assertEqual(result.total_amount, 4200)
        with self.assertRaises(ValueError):
            koru.Terminal(None, settings={"TERMINAL": {"ComPort": "1\n[HOST]"}})
        with self.assertRaises(TypeError):
            koru.Terminal(None, settings={"TERMINAL": {"ComPort": 1.5}})

    def test_trace_lines_reach_the_koru_logger(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "koru.ini"), "w", encoding="ascii") as ini:
                ini.write("[KORU]\nTraceLevel=1\n[DEVICEATTRIBUTES]\nDisplayWidth=20\n")
            with self.assertLogs("koru", "INFO") as logged:
                terminal = koru.Terminal(folder)
                terminal.destroy()
        self.assertTrue(any(record.getMessage().startswith("KORU startup, Version: ") for record in logged.records),
                        logged.output)


if __name__ == "__main__":
    unittest.main()
