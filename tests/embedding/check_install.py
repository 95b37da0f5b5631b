"""Installs the build into a temporary prefix, then builds the C example against it twice
(pkg-config, and find_package(Koru) in a project of its own that also builds a C++ program
against the static library) and runs the results against the simulators.
Usage: check_install.py BUILD_DIR SOURCE_DIR KORU_SIM"""

import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_example import check_till  # noqa: E402

LIMIT_S = 300


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT_S, **kwargs)
    if done.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return done.stdout


def main():
    build, source, sim = (os.path.abspath(a) for a in sys.argv[1:4])
    example = os.path.join(source, "examples", "c-till.c")
    failures = []
    with tempfile.TemporaryDirectory(prefix="koru-install-") as root:
        prefix = os.path.join(root, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        # The library folder is the multiarch one where the compiler has a multiarch name.
        found = glob.glob(os.path.join(prefix, "lib", "libkoru.so.1")) + \
            glob.glob(os.path.join(prefix, "lib", "*", "libkoru.so.1"))
        libdir = os.path.relpath(os.path.dirname(found[0]), prefix) if found else "lib"
        for wanted in ("include/koru/koru.h", libdir + "/libkoru.so.1", libdir + "/libkoru.a", "bin/koru",
                       "bin/koru-sim", libdir + "/pkgconfig/koru.pc", libdir + "/cmake/Koru/KoruConfig.cmake",
                       "include/koru/cxx/control/IKoruCtrl.h", "share/doc/koru/README.md",
                       "lib/python3/dist-packages/koru/__init__.py", "share/man/man1/koru.1.gz"):
            if not os.path.exists(os.path.join(prefix, wanted)):
                failures.append("not installed: " + wanted)

        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, libdir, "pkgconfig"))
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "koru"], env=env))
        with_pc = os.path.join(root, "c-till-pkg-config")
        run(["cc", "-Wall", "-Werror", example, "-o", with_pc] + flags)
        till_env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(prefix, libdir))
        failures += ["pkg-config build, " + f for f in check_till(sim, [with_pc], till_env)]

        with open(os.path.join(source, "include", "koru", "koru.h"), encoding="utf-8") as header:
            text = header.read()
        api = "%s.%s" % (re.search(r"KORU_API_VERSION_MAJOR (\d+)", text).group(1),
                         re.search(r"KORU_API_VERSION_MINOR (\d+)", text).group(1))
        if subprocess.run(["pkg-config", "--atleast-version=" + api, "koru"], env=env).returncode != 0:
            failures.append("pkg-config --atleast-version=%s koru fails: %s" % (
                api, run(["pkg-config", "--modversion", "koru"], env=env).strip()))

        # The package of the prefix finds the prefix's library without LD_LIBRARY_PATH.
        bare = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "KORU_LIBRARY")}
        bare["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
        found = run([sys.executable, "-c", "import koru, koru._native as n; print(koru.version(), n.library()._name)"],
                    env=bare, cwd=root).split()
        if not found or not found[0].startswith(api + ".") or not found[-1].startswith(prefix):
            failures.append("the installed Python package loaded: %s" % " ".join(found))

        consumer = os.path.join(root, "consumer")
        run(["cmake", "-S", os.path.join(source, "tests", "embedding", "consumer"), "-B", consumer,
             "-DCMAKE_PREFIX_PATH=" + prefix, "-DKORU_EXAMPLE=" + example, "-DKORU_WANTED_VERSION=" + api])
        run(["cmake", "--build", consumer, "-j4"])
        # The imported target gives the program the installed library's folder as its run path.
        failures += ["find_package build, " + f for f in check_till(sim, [os.path.join(consumer, "c-till")])]
        version = run([os.path.join(consumer, "cxx-version")], cwd=root)
        if not version.startswith("KORU - Version 00.01.25"):
            failures.append("the C++ program against the static library printed: " + version)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
