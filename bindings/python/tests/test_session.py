"""The Terminal's life around its commands, against the simulators: a closed Terminal says
so, close() from an event handler ends the command at once, the late result of a command
given up on still reaches the till, and the async form of each command."""

import asyncio
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "embedding"))

import koru  # noqa: E402
from simenv import Simulators  # noqa: E402

SIM = os.environ.get("KORU_SIM", "koru-sim")
OPEN = "on a\nsend D 000\n"
RESULT = "send D 003************1234;{time};1;{session};{stan};1234;{amount};;\n"


def scenario_file(text):
    file = tempfile.NamedTemporaryFile("w", suffix=".scenario", delete=False)
    file.write(text)
    file.close()
    return file.name


class ClosedTerminalTest(unittest.TestCase):
    def test_every_call_after_the_with_block_raises_terminal_closed(self):
        with Simulators(SIM, "router") as sims:
            with koru.Terminal(sims.folder) as terminal:
                pass
        self.assertTrue(terminal.closed)
        calls = {
            "purchase": lambda: terminal.purchase(100),
            "balance": lambda: terminal.balance(),
            "get": lambda: terminal.get(koru.Property.ACTIVE),
            "set": lambda: terminal.set(koru.Property.OPER_ID, "1"),
            "next_event": lambda: terminal.next_event(0),
            "send_data": lambda: terminal.send_data("10abc"),
            "fileno": lambda: terminal.fileno(),
        }
        for name, call in calls.items():
            with self.subTest(name):
                with self.assertRaises(koru.TerminalClosed) as raised:
                    call()
                self.assertIn("closed", str(raised.exception))
        terminal.close()  # nothing to close: no error

    def test_close_from_an_event_handler_ends_the_command_at_once(self):
        # The terminal shows a text, then takes 20 s: the purchase must not wait for it.
        path = scenario_file(OPEN + "on Q\nsend A00 SETT INN KORT\ndelay 20000\n" + RESULT)
        try:
            with Simulators(SIM, "router", scenario=path) as sims:
                with koru.Terminal(sims.folder) as terminal:
                    terminal.on_display = lambda text: terminal.close()
                    started = time.monotonic()
                    with self.assertRaises(koru.TerminalClosed):
                        terminal.purchase(100, timeout=30)
                    self.assertLess(time.monotonic() - started, 10)
                    self.assertEqual(terminal.get(koru.Property.ACTIVE), 0)
        finally:
            os.unlink(path)


class LateResultTest(unittest.TestCase):
    def test_the_result_after_a_timeout_reaches_the_till_and_the_next_command_runs(self):
        path = scenario_file(OPEN + "on Q\nsend A00 SETT INN KORT\ndelay 1500\n" + RESULT + "on Q\n" + RESULT)
        late = []
        try:
            with Simulators(SIM, "router", scenario=path) as sims:
                with koru.Terminal(sims.folder, on_late_result=lambda name, result: late.append((name, result))) \
                        as terminal:
                    with self.assertRaises(koru.TerminalTimeout):
                        terminal.purchase(111, timeout=0.3)
                    # The terminal answers while the till does something else.
                    time.sleep(2)
                    second = terminal.purchase(222, timeout=30)
        finally:
            os.unlink(path)
        self.assertEqual([(name, result.total_amount) for name, result in late], [("purchase", 111)])
        self.assertTrue(late[0][1].approved)
        self.assertEqual(second.total_amount, 222)
        self.assertEqual(terminal.late_result.total_amount, 111)


class AsyncCommandsTest(unittest.TestCase):
    def test_every_command_has_an_async_form(self):
        commands = ["purchase", "return_", "reversal", "withdraw", "deposit", "add_tips", "authorisation",
                    "capture", "cashback", "transfer", "transfer_v1", "administration", "balance",
                    "device_attribute", "open"]
        for name in commands:
            with self.subTest(name):
                self.assertTrue(asyncio.iscoroutinefunction(getattr(koru.Terminal, name.rstrip("_") + "_async")))

    def test_async_commands_run_against_the_terminal(self):
        path = scenario_file(OPEN + "on Q\n" + RESULT + "on S\nsend D 000\non Q\n" + RESULT)

        async def till(terminal):
            refund = await terminal.return_async(500, timeout=30)
            report = await terminal.administration_async(koru.AdministrationCode.RECONCILIATION, timeout=30)
            cashback = await terminal.cashback_async(3000, 2500, timeout=30)
            return refund, report, cashback

        try:
            with Simulators(SIM, "router", scenario=path) as sims, koru.Terminal(sims.folder) as terminal:
                refund, report, cashback = asyncio.run(till(terminal))
        finally:
            os.unlink(path)
        self.assertEqual(refund.total_amount, 500)
        self.assertEqual(report.local_mode_result_data, " 000")
        self.assertEqual(cashback.total_amount, 3000)


if __name__ == "__main__":
    unittest.main()
