"""Builds the Debian packages of the build (libkoru1, libkoru-dev, koru, koru-sim,
python3-koru and the -dbgsym packages), checks each with lintian, their fields and what
each holds, then unpacks them into a temporary root and runs the programs, the library and
the Python package from there. Usage: check_deb.py BUILD_DIR"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

LIMIT_S = 300
PACKAGES = ("libkoru1", "libkoru-dev", "koru", "koru-sim", "python3-koru")
# What each package must hold (below usr/; LIB is the multiarch library folder).
HOLDS = {
    "libkoru1": ["LIB/libkoru.so.1", "share/doc/libkoru1/copyright", "share/doc/libkoru1/changelog.Debian.gz"],
    "libkoru-dev": ["include/koru/koru.h", "LIB/libkoru.so", "LIB/pkgconfig/koru.pc", "LIB/cmake/Koru/KoruConfig.cmake",
                    "LIB/libkoru.a", "include/koru/cxx/control/IKoruCtrl.h", "share/doc/libkoru-dev/copyright"],
    "koru": ["bin/koru", "share/man/man1/koru.1.gz", "share/doc/koru/README.md", "share/doc/koru/examples/c-till.c",
             "share/doc/koru/copyright", "share/doc/koru/changelog.Debian.gz"],
    "koru-sim": ["bin/koru-sim", "share/man/man1/koru-sim.1.gz", "share/doc/koru-sim/copyright"],
    "python3-koru": ["lib/python3/dist-packages/koru/__init__.py", "lib/python3/dist-packages/koru/py.typed",
                     "share/doc/python3-koru/copyright"],
}


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT_S, **kwargs)
    if done.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return done.stdout


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []
    if shutil.which("lintian") is None:
        raise SystemExit("lintian is missing: make deps installs it (scripts/deps.sh)")
    with tempfile.TemporaryDirectory(prefix="koru-deb-") as work:
        run(["cpack", "-G", "DEB", "-B", work], cwd=build)
        debs = {}
        for package in PACKAGES:
            found = glob.glob(os.path.join(work, "%s_*.deb" % package))
            if len(found) != 1:
                raise SystemExit("expected one %s_*.deb, found %s" % (package, found))
            debs[package] = found[0]
        for package in ("libkoru1", "koru", "koru-sim"):
            if not glob.glob(os.path.join(work, "%s-dbgsym_*.ddeb" % package)):
                failures.append("no debug symbol package for " + package)

        # Errors fail the check; warnings are printed with the output of a failure only.
        lint = subprocess.run(["lintian", "--tag-display-limit", "0", "--fail-on", "error"] + list(debs.values()),
                              capture_output=True, text=True, timeout=LIMIT_S)
        if lint.returncode != 0:
            failures.append("lintian: " + lint.stdout + lint.stderr)

        fields = {package: run(["dpkg-deb", "--field", path, "Depends", "Version", "Architecture"])
                  for package, path in debs.items()}
        if "libc6 (>=" not in fields["libkoru1"] or "libstdc++6 (>=" not in fields["libkoru1"]:
            failures.append("libkoru1's dependencies are not dpkg-shlibdeps': " + fields["libkoru1"])
        if "libkoru1 (= " not in fields["libkoru-dev"]:
            failures.append("libkoru-dev does not depend on its libkoru1: " + fields["libkoru-dev"])
        if "libkoru1" not in fields["python3-koru"] or "Architecture: all" not in fields["python3-koru"]:
            failures.append("python3-koru: " + fields["python3-koru"])

        root = os.path.join(work, "root")
        libdir = None
        for package, path in debs.items():
            listing = run(["dpkg-deb", "-c", path])
            if libdir is None and package == "libkoru1":
                for line in listing.splitlines():
                    if line.endswith("/libkoru.so.1") or "/libkoru.so.1 ->" in line:
                        libdir = line.split()[5].split("/usr/", 1)[1].rsplit("/", 1)[0]
            for wanted in HOLDS[package]:
                if "./usr/" + wanted.replace("LIB", libdir or "lib") not in listing:
                    failures.append("not in %s: usr/%s" % (package, wanted))
            run(["dpkg-deb", "-x", path, root])
        usr = os.path.join(root, "usr")
        if libdir is None or libdir == "lib":
            failures.append("the library is not in the multiarch folder: %s" % libdir)
            libdir = libdir or "lib"
        for program in ("bin/koru", "bin/koru-sim", libdir + "/libkoru.so.1"):
            kind = run(["file", "-L", os.path.join(usr, program)])
            if "not stripped" in kind or "with debug_info" in kind:
                failures.append("not stripped: usr/" + program)

        version_text = run([os.path.join(usr, "bin", "koru"), "--version"])
        if not version_text.startswith("koru 1.") or "KORU - Version 00.01.25" not in version_text:
            failures.append("koru --version from the package printed: " + version_text[:200])
        # The packaged Python package finds the packaged library by itself.
        env = dict(os.environ, PYTHONPATH=os.path.join(usr, "lib", "python3", "dist-packages"))
        env.pop("KORU_LIBRARY", None)
        env.pop("LD_LIBRARY_PATH", None)
        version = run([sys.executable, "-c", "import koru, koru._native as n; print(koru.version(), n.library()._name)"],
                      env=env, cwd=work)
        if not version.startswith("1.") or root not in version:
            failures.append("the packaged Python package printed: " + version)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
