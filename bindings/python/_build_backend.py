"""The package's own build backend (PEP 517), standard library only, so that
`pip install bindings/python` needs neither the network nor setuptools or wheel: it
writes a pure-Python wheel of the koru folder, and an sdist of the project folder."""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TAG = "py3-none-any"


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as text:
        source = text.read()
    field = lambda name: re.search(r'^%s\s*=\s*"([^"]*)"' % name, source, re.M).group(1)  # noqa: E731
    return field("name"), field("version"), field("description"), field("requires-python")


def _table(source, name):
    """The `key = "value"` lines of the [name] table of pyproject.toml, in order."""
    found = re.search(r"^\[%s\]\n(.*?)(?=^\[|\Z)" % re.escape(name), source, re.M | re.S)
    return re.findall(r'^(\w+)\s*=\s*"([^"]*)"', found.group(1), re.M) if found else []


def _list(source, name):
    found = re.search(r"^%s\s*=\s*\[(.*?)\]" % name, source, re.M | re.S)
    return re.findall(r'"([^"]*)"', found.group(1)) if found else []


def _metadata():
    name, version, summary, python = _project()
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as text:
        source = text.read()
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as text:
        readme = text.read()
    lines = ["Metadata-Version: 2.1", "Name: " + name, "Version: " + version, "Summary: " + summary,
             "Requires-Python: " + python, "License: Proprietary (see LICENSE)", "License-File: LICENSE",
             "Keywords: " + ",".join(_list(source, "keywords"))]
    lines += ["Classifier: " + classifier for classifier in _list(source, "classifiers")]
    lines += ["Project-URL: %s, %s" % (label, url) for label, url in _table(source, "project.urls")]
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def _dist_info():
    name, version, _, _ = _project()
    return "%s-%s.dist-info" % (name, version)


def _package_files():
    folder = os.path.join(HERE, "koru")
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".py") or entry == "py.typed":
            with open(os.path.join(folder, entry), "rb") as source:
                yield "koru/" + entry, source.read()


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as out:
        out.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, _, _ = _project()
    wheel_name = "%s-%s-%s.whl" % (name, version, TAG)
    info = _dist_info()
    files = list(_package_files())
    files.append((info + "/METADATA", _metadata().encode("utf-8")))
    files.append((info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: koru _build_backend\n"
                                    "Root-Is-Purelib: true\nTag: %s\n" % TAG).encode()))
    files.append((info + "/top_level.txt", b"koru\n"))
    with open(os.path.join(HERE, "LICENSE"), "rb") as licence:
        files.append((info + "/LICENSE", licence.read()))
    record = "".join(_record_line(path, data) for path, data in files) + info + "/RECORD,,\n"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            wheel.writestr(path, data)
        wheel.writestr(info + "/RECORD", record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    name, version, _, _ = _project()
    base = "%s-%s" % (name, version)
    with tarfile.open(os.path.join(sdist_directory, base + ".tar.gz"), "w:gz") as sdist:
        for entry in ("pyproject.toml", "README.md", "LICENSE", "_build_backend.py", "koru", "tests"):
            sdist.add(os.path.join(HERE, entry), arcname=base + "/" + entry,
                      filter=lambda info: None if "__pycache__" in info.name else info)
        pkg_info = _metadata().encode("utf-8")
        header = tarfile.TarInfo(base + "/PKG-INFO")
        header.size = len(pkg_info)
        sdist.addfile(header, io.BytesIO(pkg_info))
    return base + ".tar.gz"
