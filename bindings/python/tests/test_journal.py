"""The journal through the package: koru.last_transaction() on journal files written as the
README's record format says, and the journal of a real purchase against the simulators."""

import os
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "embedding"))

import koru  # noqa: E402
from simenv import Simulators  # noqa: E402

SIM = os.environ.get("KORU_SIM", "koru-sim")


def record(seq, kind, **members):
    """One journal line: seq, time, type, the members, then the CRC-32 of what comes before."""
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, int):
            return str(v)
        return '"%s"' % "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else "\\u%04x" % ord(c)
                                for c in v)
    body = '{"seq":%d,"time":"2026-12-24T10:03:%02d.000","type":"%s"' % (seq, seq, kind)
    body += "".join(',"%s":%s' % (key, value(v)) for key, v in members.items())
    return body + ',"crc":"%08x"}\n' % zlib.crc32(body.encode("ascii"))


OPEN = record(1, "open")
PURCHASE = record(2, "command", method="Purchase", type1=48, amount1=12500, type2=48, amount2=0, type3=48,
                  amount3=0, operId="0001")
RESULT = record(3, "result", command=2, LocalModeResult=1, ResultAcc="0", LocalModeIssuer=3, CardData="1234",
                Timestamp="20261224100303", VerificationMethod=1, SessionNumber=7, StanAuth="000001654321",
                TotalAmount=12500, BackupSolution=False)
ERROR = record(3, "error", command=2, LastError=2024, text="the terminal sent a message that could not be read")


class LastTransactionTest(unittest.TestCase):
    def read(self, content, setting="journal.jsonl"):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "koru.ini"), "w", encoding="ascii") as ini:
                ini.write("[KORU]\nJournalFile=%s\n" % setting if setting else "[KORU]\n")
            if content is not None:
                with open(os.path.join(folder, "journal.jsonl"), "w", encoding="ascii") as journal:
                    journal.write(content)
            return koru.last_transaction(folder)

    def test_a_completed_purchase(self):
        last = self.read(OPEN + PURCHASE + RESULT + record(4, "confirmed", command=2))
        self.assertIsInstance(last, koru.Transaction)
        self.assertEqual(last.outcome, koru.Outcome.RESULT)
        self.assertEqual((last.seq, last.method, last.amount, last.type1, last.operator),
                         (2, "Purchase", 12500, 48, "0001"))
        self.assertEqual(last.time, "2026-12-24T10:03:02.000")
        self.assertTrue(last.confirmed)
        self.assertIsInstance(last.result, koru.Result)
        self.assertTrue(last.result.approved)
        self.assertEqual((last.result.total_amount, last.result.card_data, last.result.stan_auth,
                          last.result.session_number), (12500, "1234", "000001654321", "7"))
        self.assertTrue(last.journal.endswith("journal.jsonl"))

    def test_a_command_without_outcome(self):
        last = self.read(OPEN + PURCHASE)
        self.assertEqual(last.outcome, koru.Outcome.UNKNOWN)
        self.assertEqual(last.amount, 12500)
        self.assertIsNone(last.result)

    def test_an_error_outcome(self):
        last = self.read(OPEN + PURCHASE + ERROR)
        self.assertEqual(last.outcome, koru.Outcome.ERROR)
        self.assertEqual(last.error_code, 2024)
        self.assertEqual(last.error_text, "the terminal sent a message that could not be read")
        self.assertIsNone(last.result)

    def test_no_journal(self):
        with self.assertRaises(koru.KoruError) as raised:
            self.read(None, setting=None)
        self.assertEqual(raised.exception.status, "KORU_NO_JOURNAL")
        self.assertEqual(self.read(None).outcome, koru.Outcome.NONE, "set but not written yet")

    def test_a_torn_last_line(self):
        torn = self.read(OPEN + PURCHASE + RESULT[:40])
        self.assertEqual(torn.outcome, koru.Outcome.UNKNOWN, "a torn result is no result")
        self.assertTrue(torn.torn_last_line)
        after = self.read(OPEN + PURCHASE + RESULT + '{"seq":4,"ti')
        self.assertEqual(after.outcome, koru.Outcome.RESULT)
        self.assertTrue(after.torn_last_line)
        self.assertEqual(after.corrupt_lines, 0)

    def test_a_failure_after_the_terminal_had_the_payment_is_unknown_with_its_code(self):
        failed = record(3, "unknown", command=2, LastError=2103, text="the router connection failed or was closed")
        last = self.read(OPEN + PURCHASE + failed)
        self.assertEqual(last.outcome, koru.Outcome.UNKNOWN)
        self.assertEqual((last.seq, last.error_code), (2, 2103))

    def test_a_damaged_last_command_names_no_command(self):
        damaged = PURCHASE.replace("12500", "99999", 1)
        last = self.read(OPEN + PURCHASE + RESULT + record(4, "close") + damaged.replace('"seq":2', '"seq":5'))
        self.assertEqual(last.outcome, koru.Outcome.UNKNOWN)
        self.assertEqual((last.seq, last.corrupt_lines), (0, 1))

    def test_a_damaged_line_before_the_last_is_counted_not_trusted(self):
        damaged = RESULT.replace("12500", "99999", 1)
        last = self.read(OPEN + PURCHASE + damaged + record(4, "close"))
        self.assertEqual(last.outcome, koru.Outcome.UNKNOWN)
        self.assertEqual(last.corrupt_lines, 1)


class JournalOfAPurchaseTest(unittest.TestCase):
    def test_the_purchase_is_in_the_journal_and_the_status_tells_a_failing_one(self):
        with Simulators(SIM, "router", journal="journal.jsonl") as sims:
            with koru.Terminal(sims.folder) as terminal:
                terminal.purchase(12500, operator="0001", timeout=30)
                status = terminal.journal_status()
                during = terminal.last_transaction()
            after = koru.last_transaction(sims.folder)
        self.assertEqual(status, koru.JournalStatus(koru.JournalState.OK, 0,
                                                    os.path.join(sims.folder, "journal.jsonl"), ""))
        for last in (during, after):
            self.assertEqual(last.outcome, koru.Outcome.RESULT)
            self.assertEqual((last.method, last.amount, last.operator), ("Purchase", 12500, "0001"))
            self.assertEqual(last.result.card_data, "1234")

        with Simulators(SIM, "router", journal="missing/journal.jsonl") as sims:
            with koru.Terminal(sims.folder) as terminal:
                result = terminal.purchase(12500, timeout=30)
                status = terminal.journal_status()
        self.assertTrue(result.approved, "the payment goes on without its journal")
        self.assertEqual(status.state, koru.JournalState.FAILING)
        self.assertGreater(status.failures, 0)
        self.assertIn("open failed", status.failure)

    def test_a_journal_held_by_another_session_is_told_and_left_alone(self):
        import fcntl
        with Simulators(SIM, "router", journal="journal.jsonl") as sims:
            with open(os.path.join(sims.folder, "journal.jsonl.lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                lock.write("process 4711 since 2027-01-02T10:00:00")
                lock.flush()
                with koru.Terminal(sims.folder) as terminal:
                    result = terminal.purchase(12500, timeout=30)
                    status = terminal.journal_status()
            self.assertFalse(os.path.exists(os.path.join(sims.folder, "journal.jsonl")))
        self.assertTrue(result.approved, "the payment goes on")
        self.assertEqual(status.state, koru.JournalState.HELD)
        self.assertEqual(status.failure, "held by process 4711 since 2027-01-02T10:00:00")

    def test_without_journal_the_status_is_off(self):
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "koru.ini"), "w").close()
            terminal = koru.Terminal(folder)
            try:
                self.assertEqual(terminal.journal_status().state, koru.JournalState.OFF)
                with self.assertRaises(koru.KoruError):
                    terminal.last_transaction()
            finally:
                terminal.destroy()


if __name__ == "__main__":
    unittest.main()
