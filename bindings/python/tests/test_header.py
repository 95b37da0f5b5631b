"""The package's numbers against koru.h, whose enums come from the component's tables: a
property, an event, an error code or a Result value that changes there must change here."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import koru  # noqa: E402

HEADER = os.path.join(HERE, "..", "..", "..", "include", "koru", "koru.h")


def _enum(prefix):
    """(name without the prefix, value, its comment) of every `PREFIX_NAME = value` in koru.h."""
    with open(HEADER, encoding="utf-8") as header:
        text = header.read()
    return [(name, int(value), comment or "")
            for name, value, comment in re.findall(
                r"^\s+%s(\w+) = (\d+),?\s*(?:/\* (.*?) \*/)?$" % prefix, text, re.MULTILINE)]


class HeaderTest(unittest.TestCase):
    def assert_same(self, prefix, enum_class, skip=()):
        declared = {name: value for name, value, _ in _enum(prefix) if name not in skip}
        self.assertTrue(declared, prefix)
        self.assertEqual({member.name: member.value for member in enum_class}, declared)

    def test_properties_are_those_of_the_header_with_their_kind(self):
        self.assert_same("KORU_PROP_", koru.Property)
        for name, _, comment in _enum("KORU_PROP_"):
            with self.subTest(name=name):
                self.assertEqual(koru.Property[name] in koru._TEXT_PROPERTIES, comment.startswith("TEXT"))

    def test_events_error_codes_and_results_are_those_of_the_header(self):
        self.assert_same("KORU_EVENT_", koru.EventKind, skip=("NONE",))
        self.assert_same("KORU_ERR_", koru.ErrorCode, skip=("SOCKET_FIRST", "SOCKET_LAST"))
        self.assert_same("KORU_RESULT_", koru.ResultCode)


class DocumentationTest(unittest.TestCase):
    def test_every_public_name_and_method_says_what_it_does(self):
        import inspect
        undocumented = []
        for name in koru.__all__:
            item = getattr(koru, name)
            if not (item.__doc__ or "").strip() or item.__doc__ == getattr(type(item), "__doc__", None) \
                    or item.__doc__.startswith(("An enumeration", "Create and return a new object")):
                undocumented.append(name)
            if inspect.isclass(item):
                for member, value in vars(item).items():
                    if member.startswith("_") or not (inspect.isfunction(value) or isinstance(value, property)):
                        continue
                    if not (value.__doc__ or "").strip():
                        undocumented.append(name + "." + member)
        self.assertEqual(undocumented, [])


class VersionTest(unittest.TestCase):
    def test_one_version_for_the_package_the_library_and_the_interface(self):
        with open(HEADER, encoding="utf-8") as header:
            text = header.read()
        api = "%s.%s." % (re.search(r"KORU_API_VERSION_MAJOR (\d+)", text).group(1),
                          re.search(r"KORU_API_VERSION_MINOR (\d+)", text).group(1))
        with open(os.path.join(HERE, "..", "pyproject.toml"), encoding="utf-8") as project:
            declared = re.search(r'^version = "([^"]+)"', project.read(), re.MULTILINE).group(1)
        self.assertTrue(koru.__version__.startswith(api), koru.__version__)
        self.assertEqual(declared, koru.__version__)
        self.assertEqual(koru.version(), koru.__version__)


if __name__ == "__main__":
    unittest.main()
