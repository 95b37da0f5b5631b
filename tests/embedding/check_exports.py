"""The shared library shows the C interface and nothing else: every defined dynamic symbol
is a function the header declares, each declared function is there, and the SONAME
carries the header's major version. Usage: check_exports.py HEADER LIBRARY"""

import re
import subprocess
import sys


def main():
    header, library = sys.argv[1], sys.argv[2]
    with open(header, encoding="utf-8") as text:
        source = text.read()
    declared = set(re.findall(r"KORU_API\s[^;(]*?\b(koru_\w+)\s*\(", source))
    major = re.search(r"#define KORU_API_VERSION_MAJOR (\d+)", source).group(1)
    minor = re.search(r"#define KORU_API_VERSION_MINOR (\d+)", source).group(1)
    listing = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    exported = set()
    nodes = set()
    failures = []
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        kind, name = parts[1], parts[2].split("@")[0]
        # The version node of the version script is an absolute symbol of its own.
        if kind == "A" and name.startswith("KORU_"):
            nodes.add(name)
            continue
        exported.add(name)
    for name in sorted(exported - declared):
        failures.append("exported but not in the C interface: " + name)
    for name in sorted(declared - exported):
        failures.append("declared but not exported: " + name)
    # The functions a minor version adds carry a version node of their own, so a program
    # that uses them refuses to start on an older library instead of failing later.
    newest = "KORU_%s" % major if minor == "0" else "KORU_%s.%s" % (major, minor)
    if newest not in nodes:
        failures.append("no version node %s for the header's version" % newest)
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True,
                             timeout=60).stdout
    if "[libkoru.so.%s]" % major not in dynamic:
        failures.append("the SONAME is not libkoru.so.%s" % major)
    for failure in failures:
        print(failure)
    print("%d functions in the C interface" % len(declared))
    return 1 if failures or not declared else 0


if __name__ == "__main__":
    sys.exit(main())
