"""Runs an example till against the simulators over both links and checks that it shows
the display lines, the receipt and the approved result and leaves its log in the
settings folder. Usage: run_example.py KORU_SIM COMMAND..."""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simenv import Simulators  # noqa: E402

RUN_LIMIT_S = 60


def check_till(program, command, env=None):
    """The failures of one purchase per link by `command` SETTINGS_FOLDER."""
    failures = []
    for link in ("serial", "router"):
        with Simulators(program, link) as sims:
            run = subprocess.run(command + [sims.folder], capture_output=True, text=True,
                                 timeout=RUN_LIMIT_S, cwd="/", env=env)
            out = run.stdout
            for wanted in ("display: ", "receipt:", "approved", "amount 12500"):
                if wanted not in out:
                    failures.append("%s link: no '%s' in the output" % (link, wanted))
            if run.returncode != 0:
                failures.append("%s link: exit %d\n%s%s" % (link, run.returncode, out, run.stderr))
            if not glob.glob(os.path.join(sims.folder, "koru*.log")):
                failures.append("%s link: no trace log in the settings folder" % link)
    return failures


def main():
    failures = check_till(sys.argv[1], sys.argv[2:])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
