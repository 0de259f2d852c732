"""The Blender add-on's Python outside Blender: every file compiles (py_compile), the catalogue
it carries is the viewer's, and the parts that need no Blender (finding the converter and
asking its version, member names and copies of the archive import, putting an export's files
in place) behave on real files and real programs.

    python3 tests/blender/addon_source_checks.py ADDON_DIR CATALOGUE.h CONVERTER SAMPLEGEN
"""

import json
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
from quorvane_models import archive, catalogue, converter, facestructure, folder, glbfile  # noqa: E402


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
            text = f.read()
        rows = re.findall(r'\{"([^"]+\.3do)", "([^"]+\.cmp)"\}', text)
        self.assertEqual(len(rows), 76)
        self.assertEqual(list(catalogue.CATALOGUE), rows)
        self.assertEqual(catalogue.catalogue_colormap("ranger_vell.3do"), "vell.cmp")
        self.assertEqual(catalogue.catalogue_colormap("RANGER_VELL.3DO"), "vell.cmp")
        self.assertIsNone(catalogue.catalogue_colormap("unknown.3do"))
        groups = re.findall(r'\{"([^"]+)", (\d+), (\d+)\}', text)
        self.assertEqual(len(groups), 12)
        self.assertEqual(list(catalogue.GROUPS), [(t, int(a), int(b)) for t, a, b in groups])
        self.assertEqual(catalogue.group_models("Old Relics"), ["relic_orb.3do", "relic_idol.3do"])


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

    def test_found_beside_the_addon(self):
        # The add-on of the Windows zip carries converter.exe in its own folder: found there
        # when the preferences name none, before PATH; the join follows Windows' rules there.
        import ntpath
        addon = "C:/Users/modder/AppData/Roaming/Blender Foundation/Blender/3.4/scripts/addons/quorvane_models"
        self.assertEqual(converter.beside_path(addon, windows=True, pathmod=ntpath),
                         addon + "\\converter.exe")
        self.assertEqual(ntpath.dirname(converter.beside_path(addon, windows=True, pathmod=ntpath)),
                         addon)
        package = self.path("addon")
        os.makedirs(package)
        saved = os.environ["PATH"]
        try:
            os.environ["PATH"] = self.path("empty")
            with self.assertRaises(converter.ConverterError) as raised:
                converter.locate("", package)
            self.assertIn("not on PATH, nor beside the add-on", str(raised.exception))
            carried = write_program(converter.beside_path(package), 'echo "converter 0.1.0"\n')
            self.assertEqual(converter.locate("", package), carried)
            # The preferences still come first.
            self.assertEqual(converter.locate(CONVERTER, package), os.path.abspath(CONVERTER))
        finally:
            os.environ["PATH"] = saved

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
        # (name, plain on Linux, plain under Windows rules)
        for name, plain, windows in [
                ("ranger_vell.3do", True, True), ("a b.mat", True, True), ("", False, False),
                (".", False, False), ("..", False, False), ("../x.mat", False, False),
                ("a/b.mat", False, False), ("a\\b.mat", False, False), ("a\x01.mat", False, False),
                ("a\x7f.mat", False, False), ("D:x.3do", False, False), ("x:y.mat", False, False),
                ("CON", True, False), ("con.mat", True, False), ("NUL.3do", True, False),
                ("COM1.mat", True, False), ("lpt9.cmp", True, False), ("conin$.mat", True, False),
                ("aux", True, False), ("prn.x.mat", True, False), ("console.mat", True, True),
                ("com10.mat", True, True), ("x.mat.", True, False), ("x.mat ", True, False),
                ("a?.mat", True, False), ("a|b.mat", True, False), ("t\u00eate.mat", True, True),
                (os.fsdecode(b"rgr_\xe9.mat"), True, False)]:
            self.assertEqual(archive.is_plain_name(name, windows=False), plain, repr(name))
            self.assertEqual(archive.is_plain_name(name, windows=True), windows, repr(name))

    def test_member_paths_under_windows_rules(self):
        # The add-on's own join, with Windows' path rules: a member never lands outside the
        # working folder. Without the check, ntpath.join("C:/work", "D:x.3do") is "D:x.3do".
        import ntpath
        import posixpath
        folder = "C:/Users/modder/AppData/Local/Temp/quorvane-archive-1"
        self.assertEqual(ntpath.join(folder, "D:x.3do"), "D:x.3do")
        for name in ("D:x.3do", "C:x.3do", "..\\x.3do", "a/b.mat", "\\\\server\\x", "CON.mat",
                     "nul", "COM3.cmp", "x.mat."):
            with self.assertRaises(converter.ConverterError, msg=name) as raised:
                archive.member_path(folder, name, windows=True, pathmod=ntpath)
            self.assertIn("no plain member name", str(raised.exception))
        self.assertEqual(archive.member_path(folder, "rgr_coat.mat", windows=True, pathmod=ntpath),
                         folder + "\\rgr_coat.mat")
        self.assertEqual(ntpath.dirname(archive.member_path(folder, "t\u00eate.mat", windows=True,
                                                            pathmod=ntpath)), folder)
        # On Linux a device name is a file like any other, ':' is refused all the same.
        self.assertEqual(archive.member_path("/tmp/w", "con.mat", windows=False,
                                             pathmod=posixpath), "/tmp/w/con.mat")
        with self.assertRaises(converter.ConverterError):
            archive.member_path("/tmp/w", "D:x.3do", windows=False, pathmod=posixpath)

    def test_exact_names_from_the_converters_json(self):
        self.assertEqual(archive.name_of({"name": "\ufffd.mat"}, raw="e92e6d6174"),
                         os.fsdecode(b"\xe9.mat"))
        self.assertNotEqual(archive.name_of({"name": "\ufffd.mat"}, raw="e92e6d6174"),
                            archive.name_of({"name": "\ufffd.mat"}, raw="e82e6d6174"))
        self.assertEqual(archive.name_of({"name": "t\u00eate.mat"}), "t\u00eate.mat")
        self.assertEqual(archive.shown(os.fsdecode(b"rgr_\xe9.mat")), "rgr_\\xE9.mat")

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


class ExportNames(unittest.TestCase):

    def test_blenders_suffixes_come_off_where_they_only_keep_names_apart(self):
        names = ["head", "head.001", "part.001", "x.1", "tail.002", "tail.010", "m.mat.001",
                 "m.mat", "t\u00eate.001", "t\u00eate"]
        self.assertEqual(glbfile.unnumbered_names(names), {
            "head": "head", "head.001": "head", "part.001": "part.001", "x.1": "x.1",
            "tail.002": "tail", "tail.010": "tail", "m.mat.001": "m.mat", "m.mat": "m.mat",
            "t\u00eate.001": "t\u00eate", "t\u00eate": "t\u00eate"})
        self.assertEqual(glbfile.collisions(["a", "b", "a", "c", "c", "a"], expected={"c"}), ["a"])

    def test_glb_written_back_keeps_its_binary_chunk(self):
        with tempfile.TemporaryDirectory() as work:
            glb = os.path.join(work, "m.glb")
            subprocess.run([SAMPLEGEN, os.path.join(work, "game"), os.path.join(work, "files")],
                           check=True, capture_output=True)
            subprocess.run([CONVERTER, "gltf", os.path.join(work, "files", "ranger_vell.3do"),
                            os.path.join(work, "files", "vell.cmp"), glb], check=True)
            document, rest = glbfile.read_glb(glb)
            document["nodes"][0]["name"] = "t\u00eate"
            glbfile.write_glb(glb, document, rest)
            again, rest_again = glbfile.read_glb(glb)
            self.assertEqual(again, document)
            self.assertEqual(rest_again, rest)
            with open(glb, "rb") as f:
                data = f.read()
            self.assertEqual(int.from_bytes(data[8:12], "little"), len(data))
            self.assertEqual(int.from_bytes(data[12:16], "little") % 4, 0)
            info = subprocess.run([CONVERTER, "import", glb, os.path.join(work, "back")],
                                  capture_output=True)
            self.assertEqual(info.returncode, 0, info.stderr)
            with self.assertRaises(glbfile.GlbError):
                with open(glb, "wb") as f:
                    f.write(data[:30])
                glbfile.read_glb(glb)


class FaceStructure(unittest.TestCase):

    def test_the_exports_own_structure_gives_the_games_faces(self):
        with tempfile.TemporaryDirectory() as work:
            subprocess.run([SAMPLEGEN, os.path.join(work, "game"), os.path.join(work, "files")],
                           check=True, capture_output=True)
            for name, colormap in (("ranger_vell.3do", "vell.cmp"), ("drone_queen.3do", "queen.cmp")):
                model = os.path.join(work, "files", name)
                glb = os.path.join(work, name + ".glb")
                subprocess.run([CONVERTER, "gltf", model, os.path.join(work, "files", colormap),
                                glb], check=True)
                document, _ = glbfile.read_glb(glb)
                info = json.loads(subprocess.run([CONVERTER, "info", model, "--json"],
                                                 check=True, capture_output=True).stdout)
                for mesh in document["meshes"]:
                    values = mesh["extras"]["3do"]
                    faces = facestructure.read_faces(values)
                    self.assertIsNotNone(faces, mesh["name"])
                    self.assertEqual(len(faces), info["meshes"][values["index"]]["faces"])
                    triangles = facestructure.triangles_by_primitive(faces)
                    for p, primitive in enumerate(mesh["primitives"]):
                        count = document["accessors"][primitive["indices"]]["count"] // 3
                        self.assertEqual(len(triangles.get(p, [])), count, (name, mesh["name"], p))

    def packed(self, faces, fans, extra=b"", counts=None):
        """A mesh in the packed form the export writes: the mesh's block as in the 3DO file (no
        vertices; counts V, T, F as given), then a primitive per face, then the fan bytes."""
        import base64
        import struct
        import zlib
        v, t, f, _ = counts or (0, 0, len(faces), 1)
        block = bytes(32 + 16) + struct.pack("<3i", v, t, f)
        for _, corners in faces:
            n = len(corners)
            block += bytes(20) + struct.pack("<i", n) + bytes(40 + 12)
            block += b"".join(struct.pack("<i", x) for x in corners) + bytes(4 * n) + bytes(4)
        block += bytes(36)
        raw = b"QVm1" + struct.pack("<ii", 1, len(block)) + block
        raw += struct.pack("<i", len(faces)) + b"".join(struct.pack("<i", p) for p, _ in faces)
        raw += struct.pack("<i", len(fans)) + bytes(fans) + extra
        return {"data": base64.b64encode(zlib.compress(raw)).decode()}

    def test_packed_form(self):
        faces = facestructure.read_faces(self.packed([(0, [0, 1, 2, 3]), (0, [4, 5, 6])],
                                                     [1, 0, 1]))
        self.assertEqual([f.vertices for f in faces], [[0, 1, 2, 3], [4, 5, 6]])
        self.assertEqual([f.written for f in faces], [[1], [1]])
        self.assertEqual(facestructure.skipped_mask(faces[0]), 2)
        # Counts that claim more than the record holds, and broken encodings: None, at once.
        for values in (self.packed([(0, [0, 1, 2])], [1], counts=(0, 0, 1 << 28, 1)),
                       self.packed([(0, [0, 1, 2])], [1], counts=(1 << 28, 0, 1, 1)),
                       self.packed([(0, [0, 1, 2])], []),
                       {"data": "not base64!"}, {"data": "eJwDAAAAAAE="}, {"faces": "0 3 0 0"},
                       {"faces": "0 3 0 0 1 1 2 2 : 2"}, {}):
            self.assertIsNone(facestructure.read_faces(values), values)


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
