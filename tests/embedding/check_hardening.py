"""The shipped programs and the shared library carry the hardening of the Linux build: a
stack guard (a call of __stack_chk_fail), read-only relocations (a GNU_RELRO segment),
every symbol bound at load (BIND_NOW) and, in a release build, the C library's checked
functions (__*_chk). Usage: check_hardening.py BUILD_TYPE FILE..."""

import re
import subprocess
import sys

RELEASE_TYPES = {"Release", "RelWithDebInfo", "MinSizeRel"}


def readelf(option, path):
    return subprocess.run(["readelf", "-W", option, path], capture_output=True, text=True, check=True,
                          timeout=60).stdout


def failures_of(path, release):
    failures = []
    if "GNU_RELRO" not in readelf("--program-headers", path):
        failures.append("no GNU_RELRO segment: relocations stay writable")
    dynamic = readelf("--dynamic", path)
    if not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic) and not re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic):
        failures.append("not bound at load (no BIND_NOW)")
    symbols = readelf("--dyn-syms", path)
    if "__stack_chk_fail" not in symbols:
        failures.append("no stack guard (__stack_chk_fail not called)")
    if release and not re.search(r"\b__\w+_chk\b", symbols):
        failures.append("no checked C library function (__*_chk): _FORTIFY_SOURCE missing")
    return failures


def main():
    release = sys.argv[1] in RELEASE_TYPES
    failures = []
    for path in sys.argv[2:]:
        failures += ["%s: %s" % (path, failure) for failure in failures_of(path, release)]
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("hardened: %d files%s" % (len(sys.argv) - 2, ", checked C library functions" if release else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
