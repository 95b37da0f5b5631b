"""Builds the Debian package of the build, unpacks it into a temporary root and runs the
programs, the library and the Python package from there.
Usage: check_deb.py BUILD_DIR"""

import glob
import os
import subprocess
import sys
import tempfile

LIMIT_S = 300


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT_S, **kwargs)
    if done.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return done.stdout


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="koru-deb-") as work:
        run(["cpack", "-G", "DEB", "-B", work], cwd=build)
        packages = glob.glob(os.path.join(work, "koru_*.deb"))
        if len(packages) != 1:
            raise SystemExit("expected one koru_*.deb, found %s" % packages)
        fields = run(["dpkg-deb", "--field", packages[0], "Package", "Version"])
        if "Package: koru" not in fields:
            failures.append("package fields: " + fields)
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", packages[0], root])
        usr = os.path.join(root, "usr")
        for wanted in ("bin/koru", "bin/koru-sim", "lib/libkoru.so.1", "lib/libkoru.a", "include/koru/koru.h",
                       "share/doc/koru/README.md", "share/doc/koru/examples/c-till.c",
                       "lib/python3/dist-packages/koru/__init__.py", "lib/pkgconfig/koru.pc"):
            if not os.path.exists(os.path.join(usr, wanted)):
                failures.append("not in the package: usr/" + wanted)
        version_text = run([os.path.join(usr, "bin", "koru"), "--version"])
        if not version_text.startswith("koru 1.") or "KORU - Version 00.01.25" not in version_text:
            failures.append("koru --version from the package printed: " + version_text[:200])
        env = dict(os.environ, PYTHONPATH=os.path.join(usr, "lib", "python3", "dist-packages"),
                   LD_LIBRARY_PATH=os.path.join(usr, "lib"))
        env.pop("KORU_LIBRARY", None)
        version = run([sys.executable, "-c", "import koru; print(koru.version(), koru.__file__)"], env=env, cwd=work)
        if not version.startswith("1.") or root not in version:
            failures.append("the packaged Python package printed: " + version)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
