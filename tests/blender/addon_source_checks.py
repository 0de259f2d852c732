"""The Blender add-on's Python outside Blender: every file compiles (py_compile), the catalogue
it carries is the viewer's, and the parts that need no Blender (finding the converter and
asking its version, member names and copies of the archive import, putting an export's files
in place) behave on real files and real programs.

    python3 tests/blender/addon_source_checks.py ADDON_DIR CATALOGUE.h CONVERTER SAMPLEGEN
"""

import os
import py_compile
import re
import subprocess
import sys
import tempfile
import types
import unittest

ADDON_DIR, CATALOGUE_H, CONVERTER, SAMPLEGEN = sys.argv[1:5]
del sys.argv[1:5]

# The package's modules without its __init__, which needs Blender.
package = types.ModuleType("quorvane_models")
package.__path__ = [ADDON_DIR]
sys.modules["quorvane_models"] = package
from quorvane_models import archive, catalogue, converter, folder  # noqa: E402


def write_program(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


class Sources(unittest.TestCase):

    def test_every_file_compiles(self):
        names = sorted(n for n in os.listdir(ADDON_DIR) if n.endswith(".py"))
        self.assertIn("__init__.py", names)
        with tempfile.TemporaryDirectory() as out:
            for name in names:
                py_compile.compile(os.path.join(ADDON_DIR, name),
                                   cfile=os.path.join(out, name + "c"), doraise=True)

    def test_catalogue_is_the_viewers(self):
        with open(CATALOGUE_H) as f:
            rows = re.findall(r'\{"([^"]+\.3do)", "([^"]+\.cmp)"\}', f.read())
        self.assertEqual(len(rows), 76)
        self.assertEqual(list(catalogue.CATALOGUE), rows)
        self.assertEqual(catalogue.catalogue_colormap("ranger_vell.3do"), "vell.cmp")
        self.assertEqual(catalogue.catalogue_colormap("RANGER_VELL.3DO"), "vell.cmp")
        self.assertIsNone(catalogue.catalogue_colormap("unknown.3do"))


class FindingTheConverter(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_versions(self):
        cases = [
            ("current", 'echo "converter 0.1.0"', (0, 1, 0), None),
            ("newer", 'echo "converter 2.10.3"', (2, 10, 3), None),
            ("older", 'echo "converter 0.0.9"', None, "(it is 0.0.9)"),
            ("before --version", "echo \"converter: unknown command '$1'\" >&2; exit 2", None,
             "(it does not tell its version)"),
            ("another program", 'echo "hello"', None, "(it does not tell its version)"),
            ("right words, failing", 'echo "converter 0.1.0"; exit 1', None, "too old"),
        ]
        for name, body, version, message in cases:
            program = write_program(self.path(name.replace(" ", "_")), body + "\n")
            if version:
                self.assertEqual(converter.check_version(program), version, name)
            else:
                with self.assertRaises(converter.ConverterError) as raised:
                    converter.check_version(program)
                self.assertIn(program + " is too old", str(raised.exception), name)
                self.assertIn("needs converter 0.1.0 or later", str(raised.exception), name)
                self.assertIn(message, str(raised.exception), name)

    def test_the_real_converter(self):
        self.assertEqual(converter.find(CONVERTER), os.path.abspath(CONVERTER))

    def test_missing_and_unusable(self):
        with self.assertRaises(converter.ConverterError) as raised:
            converter.locate(self.path("nothing"))
        self.assertIn(self.path("nothing") + ", does not exist", str(raised.exception))
        plain = self.path("plain")
        with open(plain, "w") as f:
            f.write("not a program")
        with self.assertRaises(converter.ConverterError) as raised:
            converter.locate(plain)
        self.assertIn("is not a program that can be run", str(raised.exception))

    def test_found_on_path(self):
        program = write_program(self.path("converter"), 'echo "converter 0.1.0"\n')
        saved = os.environ["PATH"]
        try:
            os.environ["PATH"] = self.dir.name
            self.assertEqual(converter.find(""), program)
            os.environ["PATH"] = self.path("empty")
            with self.assertRaises(converter.ConverterError) as raised:
                converter.find("")
            self.assertIn("not on PATH", str(raised.exception))
        finally:
            os.environ["PATH"] = saved

    def test_failure_lines_and_replacements(self):
        program = write_program(self.path("talker"),
                                'echo "converter: /tmp/x/a.glb: note one" >&2\n'
                                'echo "converter: /tmp/x/a.glb: it failed" >&2\nexit 1\n')
        with self.assertRaises(converter.ConverterError) as raised:
            converter.run(program, ["import"], [("/tmp/x/a.glb", "a.glb (from Blender)")])
        self.assertEqual(raised.exception.lines, ["converter: a.glb (from Blender): note one",
                                                  "converter: a.glb (from Blender): it failed"])
        usage = write_program(self.path("usage"),
                              'echo "converter: the name \\"a/b\\" is no plain file name" >&2\n'
                              'echo "usage: converter import IN OUT_DIR" >&2\n'
                              'echo "Try \'converter import --help\' for more." >&2\nexit 2\n')
        with self.assertRaises(converter.ConverterError) as raised:
            converter.run(usage, ["import"])
        self.assertEqual(raised.exception.lines,
                         ['converter: the name "a/b" is no plain file name'])
        silent = write_program(self.path("silent"), "exit 3\n")
        with self.assertRaises(converter.ConverterError) as raised:
            converter.run(silent, ["gltf"])
        self.assertEqual(raised.exception.lines, ["converter gltf ended with status 3 and no message"])


class ArchiveMembers(unittest.TestCase):

    def test_plain_names(self):
        for name, plain in [("ranger_vell.3do", True), ("a b.mat", True), ("", False),
                            (".", False), ("..", False), ("../x.mat", False), ("a/b.mat", False),
                            ("a\\b.mat", False), ("a\x01.mat", False), ("a\x7f.mat", False)]:
            self.assertEqual(archive.is_plain_name(name), plain, repr(name))

    def test_models_of_the_sample_archives(self):
        with tempfile.TemporaryDirectory() as work:
            game = os.path.join(work, "game")
            subprocess.run([SAMPLEGEN, game], check=True, capture_output=True)
            lab = os.path.join(game, "DATA000.LAB")
            members = archive.list_members(CONVERTER, lab)
            self.assertIn("ranger_vell.3do", archive.models_of(members))
            out = os.path.join(work, "out")
            os.makedirs(out)
            model, colormap = archive.gather_model(CONVERTER, lab, "ranger_vell.3do", "", out)
            self.assertEqual(os.path.basename(colormap), "vell.cmp")
            # What was taken out is what the archive holds, byte for byte.
            member = [m for m in members if m[0] == "ranger_vell.3do"][0]
            name, offset, size = member
            with open(lab, "rb") as f:
                f.seek(offset)
                expected = f.read(size)
            self.assertEqual(len(expected), size)
            with open(model, "rb") as f:
                self.assertEqual(f.read(), expected)
            # A member that runs past the end of an archive that shrank since it was listed.
            cut = os.path.join(work, "cut.LAB")
            with open(lab, "rb") as f, open(cut, "wb") as g:
                g.write(f.read(offset + 10))
            with self.assertRaises(converter.ConverterError) as raised:
                archive.copy_member(cut, member, os.path.join(out, "x"))
            self.assertIn("member ranger_vell.3do ends %d bytes early" % (size - 10),
                          str(raised.exception))


class Installing(unittest.TestCase):

    def test_all_moved_or_none(self):
        with tempfile.TemporaryDirectory() as target:
            with open(os.path.join(target, "b.mat"), "wb") as f:
                f.write(b"earlier")
            with folder.Staging(target) as staging:
                for name in ("a.3do", "b.mat", "c.mat"):
                    with open(os.path.join(staging.path, name), "wb") as f:
                        f.write(name.encode())
                self.assertEqual(folder.install(staging), ["a.3do", "b.mat", "c.mat"])
            self.assertEqual(sorted(os.listdir(target)), ["a.3do", "b.mat", "c.mat"])
            with open(os.path.join(target, "b.mat"), "rb") as f:
                self.assertEqual(f.read(), b"b.mat")

            os.makedirs(os.path.join(target, "d.mat"))
            with folder.Staging(target) as staging:
                for name in ("a.3do", "b.mat", "d.mat"):
                    with open(os.path.join(staging.path, name), "wb") as f:
                        f.write(b"new")
                with self.assertRaises(OSError):
                    folder.install(staging)
            self.assertEqual(sorted(os.listdir(target)), ["a.3do", "b.mat", "c.mat", "d.mat"])
            with open(os.path.join(target, "b.mat"), "rb") as f:
                self.assertEqual(f.read(), b"b.mat")


if __name__ == "__main__":
    unittest.main(verbosity=2)
