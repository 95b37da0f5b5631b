"""`pip install bindings/python` offline, with build isolation: installs a copy (so the build
leaves nothing in the source tree) into a temporary folder and imports it from there.
Usage: check_pip.py PACKAGE_DIR LIBRARY"""

import os
import shutil
import subprocess
import sys
import tempfile

LIMIT_S = 120


def main():
    package, library = (os.path.abspath(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="koru-pip-") as work:
        source = os.path.join(work, "source")
        shutil.copytree(package, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        target = os.path.join(work, "site")
        install = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index",
                                  "--no-deps", "--disable-pip-version-check", "--quiet", "--target", target,
                                  source], capture_output=True, text=True, timeout=LIMIT_S)
        if install.returncode != 0:
            print(install.stdout, install.stderr)
            return 1
        env = dict(os.environ, PYTHONPATH=target, KORU_LIBRARY=library)
        check = subprocess.run([sys.executable, "-c", "import koru; print(koru.__file__); print(koru.version())"],
                               capture_output=True, text=True, timeout=LIMIT_S, env=env, cwd=work)
        lines = check.stdout.split()
        if check.returncode != 0 or len(lines) != 2 or not lines[0].startswith(target) or not lines[1].startswith("1."):
            print("the installed package did not import from its folder:", check.stdout, check.stderr)
            return 1
        # What a packaging tool or a type checker reads from the installed distribution.
        metadata = subprocess.run([sys.executable, "-c", "import importlib.metadata as m; d = m.distribution('koru'); "
                                   "print(d.read_text('METADATA')); print('FILES', *d.files)"],
                                  capture_output=True, text=True, timeout=LIMIT_S, env=env, cwd=work).stdout
        wanted = ["License: ", "License-File: LICENSE", "Classifier: Typing :: Typed",
                  "Classifier: License :: Other/Proprietary License", "Project-URL: Documentation, ",
                  "Requires-Python: >=3.8", "koru/py.typed", "LICENSE"]
        missing = [field for field in wanted if field not in metadata]
        if missing:
            print("the installed distribution lacks:", missing, metadata[:2000])
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
