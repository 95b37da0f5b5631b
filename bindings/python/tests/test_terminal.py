"""The Python package against the simulators, over both links. Needs KORU_SIM (the
koru-sim program) and a libkoru.so.1 the package finds (KORU_LIBRARY in the build)."""

import asyncio
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "embedding"))

import koru  # noqa: E402
from simenv import Simulators  # noqa: E402

SIM = os.environ.get("KORU_SIM", "koru-sim")
LINKS = ("serial", "router")


class PurchaseTest(unittest.TestCase):
    def test_purchase_gives_display_receipt_and_result_over_both_links(self):
        for link in LINKS:
            with self.subTest(link=link), Simulators(SIM, link) as sims:
                display, receipts, kinds = [], [], []
                with koru.Terminal(sims.folder, on_display=display.append, on_receipt=receipts.append,
                                   on_event=lambda event: kinds.append(event.kind)) as terminal:
                    self.assertEqual(terminal.get(koru.Property.ACTIVE), 1)
                    kinds.clear()
                    result = terminal.purchase(12500, operator="0001", timeout=30)
                self.assertIsInstance(result, koru.Result)
                self.assertTrue(result.approved)
                self.assertEqual(result.total_amount, 12500)
                self.assertEqual(result.card_data, "************1234")
                self.assertEqual(display, ["SETT INN KORT", "VENNLIGST VENT", "GODKJENT"])
                self.assertEqual(receipts, [["KUNDENS KVITTERING", "KORT ************1234",
                                             "BELOP 00000012500", "GODKJENT"]])
                self.assertEqual(kinds[-2:], [koru.EventKind.PRINTER_TEXT, koru.EventKind.LOCAL_MODE])

    def test_a_declined_card_is_a_result_not_an_error(self):
        with Simulators(SIM, "router", scenario="declined") as sims, koru.Terminal(sims.folder) as terminal:
            result = terminal.purchase(5000, timeout=30)
        self.assertFalse(result.approved)
        self.assertEqual(result.local_mode_result, 0)
        self.assertEqual(result.result_acc, ord(" "))

    def test_an_error_during_the_command_raises_terminal_error_after_its_events(self):
        display = []
        with tempfile.NamedTemporaryFile("w", suffix=".scenario") as scenario:
            # The terminal answers the purchase with a message of no known kind.
            scenario.write("on a\nsend D 000\non Q\nsend Z123\n")
            scenario.flush()
            with Simulators(SIM, "router", scenario=scenario.name) as sims, \
                    koru.Terminal(sims.folder, on_display=display.append) as terminal:
                with self.assertRaises(koru.TerminalError) as raised:
                    terminal.purchase(100, timeout=30)
        self.assertEqual(raised.exception.code, 2024)
        self.assertEqual(len(display), 1, "the error's display text reached the callback")

    def test_purchase_async_waits_on_the_event_descriptor(self):
        display = []

        async def till(folder):
            terminal = koru.Terminal(folder, on_display=display.append)
            try:
                await terminal.open_async()
                # Another task runs while the purchase waits: the loop is not blocked.
                ticks = asyncio.get_running_loop().create_task(asyncio.sleep(0))
                result = await terminal.purchase_async(12500, operator="0001", timeout=30)
                self.assertTrue(ticks.done())
                return result
            finally:
                terminal.destroy()

        with Simulators(SIM, "router") as sims:
            result = asyncio.run(till(sims.folder))
        self.assertTrue(result.approved)
        self.assertIn("GODKJENT", display)


class RefusalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        open(os.path.join(self.folder.name, "koru.ini"), "w").close()
        self.terminal = koru.Terminal(self.folder.name)

    def tearDown(self):
        self.terminal.destroy()
        self.folder.cleanup()

    def test_a_refused_call_raises_terminal_error_with_code_and_text(self):
        with self.assertRaises(koru.TerminalError) as raised:
            self.terminal.purchase(100, timeout=1)
        self.assertEqual(raised.exception.code, 2016)
        self.assertEqual(raised.exception.text, koru.error_text(2016))
        self.assertIn("2016", str(raised.exception))
        # The refusal's OnError was taken with it.
        self.assertEqual(list(self.terminal.events(0)), [])

    def test_one_terminal_per_process(self):
        with self.assertRaises(koru.KoruError) as raised:
            koru.Terminal(self.folder.name)
        self.assertEqual(raised.exception.status, "KORU_ALREADY_EXISTS")

    def test_properties_are_typed_and_checked(self):
        self.terminal.set(koru.Property.VENDOR_INFO, "BL\u00c5-01")
        self.assertEqual(self.terminal.get(koru.Property.VENDOR_INFO), "BL\u00c5-01")
        self.assertTrue(self.terminal.get(koru.Property.VERSION).startswith("KORU - Version 00.01.25"))
        with self.assertRaises(koru.KoruError) as raised:
            self.terminal.set(koru.Property.EXPIRY_DATE, "123")
        self.assertEqual(raised.exception.status, "KORU_INVALID_ARGUMENT")


class HeaderTest(unittest.TestCase):
    def test_properties_match_the_header_in_number_and_type(self):
        header = os.path.join(HERE, "..", "..", "..", "include", "koru", "koru.h")
        with open(header, encoding="utf-8") as text:
            declared = re.findall(r"KORU_PROP_(\w+) = (\d+),?\s*/\* (TEXT|INT)", text.read())
        self.assertEqual({name: int(number) for name, number, _ in declared},
                         {prop.name: prop.value for prop in koru.Property})
        self.assertEqual({name for name, _, kind in declared if kind == "TEXT"},
                         {prop.name for prop in koru._TEXT_PROPERTIES})


class LibraryTest(unittest.TestCase):
    def test_koru_library_names_the_file_and_a_missing_one_says_so(self):
        script = "import koru\ntry:\n    koru.version()\nexcept OSError as e:\n    print(e)\n"
        env = dict(os.environ, KORU_LIBRARY="/nonexistent/libkoru.so.1", PYTHONPATH=os.path.dirname(HERE))
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=30)
        self.assertIn("/nonexistent/libkoru.so.1", run.stdout)
        self.assertIn("KORU_LIBRARY", run.stdout)


if __name__ == "__main__":
    unittest.main()
