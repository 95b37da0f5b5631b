"""Simulators for the embedding tests: koru-sim as the payment terminal (over the serial
or the router link) and as the acquirer host, each a child process, and a temporary
settings folder whose koru.ini reaches them. Used by the tests of the examples and of the
Python package; every child is stopped and reaped on exit."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

START_LIMIT_S = 10


def _announced(process, prefix):
    """The value of the first line `prefix` ... the simulator prints, within the limit."""
    deadline = time.monotonic() + START_LIMIT_S
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("koru-sim did not announce " + prefix)
        ready, _, _ = select.select([process.stdout], [], [], left)
        if not ready:
            continue
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("koru-sim ended before it announced " + prefix)
        if line.startswith(prefix + " "):
            return line[len(prefix) + 1:].strip()


class Simulators:
    """`with Simulators(program, "serial") as sims:` gives sims.folder, holding koru.ini."""

    def __init__(self, program, link, scenario=None, journal=None):
        self.program = program
        self.link = link
        self.scenario = scenario
        self.journal = journal  # a JournalFile for koru.ini, relative to the folder
        self.folder = None
        self._children = []

    def _start(self, *args):
        child = subprocess.Popen([self.program, *args, "--quiet"], stdout=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, text=True)
        self._children.append(child)
        return child

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="koru-embed-")
        try:
            host_port = _announced(self._start("host"), "PORT")
            terminal = ["terminal", "--" + self.link]
            if self.scenario:
                terminal += ["--scenario", self.scenario]
            if self.link == "serial":
                link = "[PORTS]\nCOM1=%s\n[TERMINAL]\nComPort=1\n" % _announced(self._start(*terminal), "PTY")
            else:
                link = ("[MSGROUTER]\nMsgRouterOn=1\nIpAddress=127.0.0.1\nPort=%s\n"
                        % _announced(self._start(*terminal), "PORT"))
            # The log folder is relative on purpose: it resolves against the settings folder.
            with open(os.path.join(self.folder, "koru.ini"), "w", encoding="ascii") as ini:
                ini.write("[KORU]\nLogFilePath=.\nLogFilePrefix=koru\nTraceLevel=1\n" +
                          ("JournalFile=%s\n" % self.journal if self.journal else "") + link +
                          "[DEVICEATTRIBUTES]\nType=EMBED\nPrinterWidth=40\nDisplayWidth=20\n"
                          "[HOST]\nHostIpAddress=127.0.0.1\nHostPort=%s\n" % host_port)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for child in self._children:
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
        for child in self._children:
            try:
                child.wait(timeout=START_LIMIT_S)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            child.stdout.close()
        self._children = []
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False
