"""The Blender add-on in the real Blender, run headless by tests/blender/run_addon_test.sh:

    blender -b --factory-startup --python-exit-code 1 --python addon_tests.py -- \
        CASE CONVERTER SAMPLEGEN ADDON.zip

The add-on is installed from its zip into the private user folder that the runner points
BLENDER_USER_SCRIPTS at, and enabled; then the one case named runs on sample data that the
project's samplegen writes into QV_WORK. Exit status 0 when the case passed, 1 when it failed,
77 when it was skipped.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import types
import unittest

import addon_utils
import bpy
import mathutils

ARGS = sys.argv[sys.argv.index("--") + 1:]
CASE, CONVERTER, SAMPLEGEN, ADDON_ZIP = ARGS[:4]
WORK = os.environ["QV_WORK"]
MODULE = "quorvane_models"
SKIPPED = 77

# Tolerances: transforms go through single-precision floats and Blender's matrices.
POSITION_TOLERANCE = 1e-5
ANGLE_TOLERANCE = 1e-3


def run(*arguments, check=True):
    done = subprocess.run(list(arguments), capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError("%s ended with %d: %s" % (arguments, done.returncode, done.stderr))
    return done


def read_glb(path):
    """The JSON and the binary chunk of a .glb."""
    with open(path, "rb") as f:
        data = f.read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    document = json.loads(data[20:20 + json_length])
    binary_at = 20 + json_length
    binary_length = struct.unpack_from("<I", data, binary_at)[0]
    return document, data[binary_at + 8:binary_at + 8 + binary_length]


def base_name(name):
    """A name without the ".NNN" that Blender adds to make names unique."""
    return re.sub(r"\.\d{3}$", "", name)


def gltf_world_matrices(document):
    """Every node's world matrix, by node index."""
    worlds = {}

    def local(node):
        t = node.get("translation", [0, 0, 0])
        r = node.get("rotation", [0, 0, 0, 1])
        s = node.get("scale", [1, 1, 1])
        return mathutils.Matrix.LocRotScale(mathutils.Vector(t),
                                            mathutils.Quaternion((r[3], r[0], r[1], r[2])),
                                            mathutils.Vector(s))

    def walk(index, parent):
        node = document["nodes"][index]
        worlds[index] = parent @ local(node)
        for child in node.get("children", []):
            walk(child, worlds[index])

    for root in document["scenes"][document.get("scene", 0)]["nodes"]:
        walk(root, mathutils.Matrix.Identity(4))
    return worlds


def gltf_tree(document):
    """The node tree as a canonical value: (name, has mesh, sorted children). converter gltf
    writes repeated names in Blender's numbered form already; both sides compare without it."""
    def canonical(index):
        node = document["nodes"][index]
        return (base_name(node.get("name", "")), "mesh" in node,
                tuple(sorted(canonical(c) for c in node.get("children", []))))
    return tuple(sorted(canonical(r) for r in document["scenes"][document.get("scene", 0)]["nodes"]))


def blender_tree(objects):
    def canonical(obj):
        return (base_name(obj.name), obj.type == "MESH",
                tuple(sorted(canonical(c) for c in obj.children if c in objects)))
    return tuple(sorted(canonical(o) for o in objects if o.parent is None))


# glTF is y up, Blender z up: Blender's importer turns (x, y, z) into (x, -z, y).
Y_UP_TO_Z_UP = mathutils.Matrix(((1, 0, 0, 0), (0, 0, -1, 0), (0, 1, 0, 0), (0, 0, 0, 1)))


def model_info(path):
    return json.loads(run(CONVERTER, "info", path, "--json").stdout)


def render(model, colormap, out):
    run(CONVERTER, "render", model, colormap, out)
    with open(out, "rb") as f:
        return f.read()


def differing_pixels(a_path, b_path):
    a = bpy.data.images.load(a_path)
    b = bpy.data.images.load(b_path)
    try:
        if tuple(a.size) != tuple(b.size):
            return -1
        pa, pb = list(a.pixels), list(b.pixels)
        return sum(1 for i in range(0, len(pa), 4) if pa[i:i + 4] != pb[i:i + 4])
    finally:
        bpy.data.images.remove(a)
        bpy.data.images.remove(b)


def has_round_trip_extras(glb_path):
    document, _ = read_glb(glb_path)
    return any("extras" in node for node in document["nodes"])


class AddonCase(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.sample = os.path.join(WORK, "sample")
        cls.files = os.path.join(cls.sample, "files")
        cls.archives = os.path.join(cls.sample, "game")
        run(SAMPLEGEN, cls.archives, cls.files)

    def setUp(self):
        bpy.ops.preferences.addon_install(filepath=ADDON_ZIP)
        bpy.ops.preferences.addon_enable(module=MODULE)
        self.prefs = bpy.context.preferences.addons[MODULE].preferences
        self.prefs.converter_path = CONVERTER
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        self.out = os.path.join(WORK, "out")
        os.makedirs(self.out, exist_ok=True)

    # Helpers over the add-on's operators, as a script or the dialogs call them.

    def import_model(self, model, **options):
        result = bpy.ops.import_scene.quorvane_3do(filepath=model, **options)
        self.assertEqual(result, {"FINISHED"})
        return [o for o in bpy.data.objects]

    def export_model(self, path, **options):
        result = bpy.ops.export_scene.quorvane_3do(filepath=path, **options)
        self.assertEqual(result, {"FINISHED"})

    def expect_error(self, call, *expected_parts):
        with self.assertRaises(RuntimeError) as raised:
            call()
        message = str(raised.exception)
        for part in expected_parts:
            self.assertIn(part, message)
        return message

    def model_file(self, name="ranger_vell.3do"):
        return os.path.join(self.files, name)

    def test_loads(self):
        # Installed into the private user folder, enabled, its operators and menus in place.
        loaded_default, loaded_state = addon_utils.check(MODULE)
        self.assertTrue(loaded_state)
        module = sys.modules[MODULE]
        self.assertTrue(os.path.realpath(module.__file__).startswith(
            os.path.realpath(os.environ["BLENDER_USER_SCRIPTS"])), module.__file__)
        self.assertGreaterEqual(module.bl_info["blender"], (3, 4, 0))
        for name in ("quorvane_3do", "quorvane_lab"):
            self.assertIn(name, dir(bpy.ops.import_scene))
        self.assertIn("quorvane_3do", dir(bpy.ops.export_scene))
        import_menu = bpy.types.TOPBAR_MT_file_import._dyn_ui_initialize()
        export_menu = bpy.types.TOPBAR_MT_file_export._dyn_ui_initialize()
        self.assertIn(module.menu_import, import_menu)
        self.assertIn(module.menu_export, export_menu)
        # Every module of the package compiled and ran inside Blender.
        for part in ("archive", "catalogue", "converter", "folder", "operators", "scene"):
            self.assertIn(MODULE + "." + part, sys.modules)
        bpy.ops.preferences.addon_disable(module=MODULE)
        self.assertNotIn("quorvane_3do", dir(bpy.ops.import_scene))
        self.assertNotIn(module.menu_import, bpy.types.TOPBAR_MT_file_import._dyn_ui_initialize())

    def test_blenders_own_gltf_import_works_once_enabled(self):
        # Debian 12's Blender 3.4 with numpy 1.24 fails in its glTF importer's default
        # (Normals) shading; the enabled add-on mends that for the whole session.
        glb = os.path.join(self.out, "vell.glb")
        run(CONVERTER, "gltf", self.model_file(), os.path.join(self.files, "vell.cmp"), glb)
        document, _ = read_glb(glb)
        self.assertEqual(bpy.ops.import_scene.gltf(filepath=glb), {"FINISHED"})
        self.assertEqual(len(bpy.data.objects), len(document["nodes"]))

    def test_import_gives_what_converter_gltf_writes(self):
        model = self.model_file()
        colormap = os.path.join(self.files, "vell.cmp")
        glb = os.path.join(self.out, "reference.glb")
        run(CONVERTER, "gltf", model, colormap, glb)
        document, binary = read_glb(glb)

        # No colormap named: the catalogue's, vell.cmp.
        objects = self.import_model(model)
        self.assertEqual(len(objects), len(document["nodes"]))
        self.assertEqual(blender_tree(objects), gltf_tree(document))

        # Every node where converter gltf puts it: world positions in Blender's z-up frame.
        worlds = gltf_world_matrices(document)
        expected = sorted((base_name(document["nodes"][i].get("name", "")),) +
                          tuple(round(c, 4) for c in (Y_UP_TO_Z_UP @ w).to_translation())
                          for i, w in worlds.items())
        found = sorted((base_name(o.name),) + tuple(round(c, 4) for c in o.matrix_world.to_translation())
                       for o in objects)
        self.assertEqual(found, expected)

        # Meshes: the triangles of each.
        triangles = {}
        for i, node in enumerate(document["nodes"]):
            if "mesh" in node:
                count = sum(document["accessors"][p["indices"]]["count"] // 3
                            for p in document["meshes"][node["mesh"]]["primitives"])
                triangles.setdefault(base_name(node.get("name", "")), []).append(count)
        found_triangles = {}
        for obj in objects:
            if obj.type == "MESH":
                found_triangles.setdefault(base_name(obj.name), []).append(
                    sum(len(p.vertices) - 2 for p in obj.data.polygons))
        self.assertEqual({k: sorted(v) for k, v in found_triangles.items()},
                         {k: sorted(v) for k, v in triangles.items()})

        # Materials: the same ones, see-through texels cut at the glTF's cutoff, each with the
        # very texture converter gltf wrote.
        used = {slot.material.name for o in objects if o.type == "MESH"
                for slot in o.material_slots if slot.material}
        self.assertEqual(used, {m["name"] for m in document["materials"]})
        for index, material in enumerate(document["materials"]):
            blender_material = bpy.data.materials[material["name"]]
            self.assertEqual(material["alphaMode"], "MASK")
            self.assertEqual(blender_material.blend_method, "CLIP")
            self.assertAlmostEqual(blender_material.alpha_threshold,
                                   material.get("alphaCutoff", 0.5), places=5)
            texture = material["pbrMetallicRoughness"]["baseColorTexture"]["index"]
            image = document["images"][document["textures"][texture]["source"]]
            view = document["bufferViews"][image["bufferView"]]
            png = os.path.join(self.out, "texture%d.png" % index)
            with open(png, "wb") as f:
                f.write(binary[view.get("byteOffset", 0):view.get("byteOffset", 0) + view["byteLength"]])
            reference = bpy.data.images.load(png)
            images = [n.image for n in blender_material.node_tree.nodes
                      if n.type == "TEX_IMAGE" and n.image]
            self.assertEqual(len(images), 1, material["name"])
            self.assertEqual(tuple(images[0].size), tuple(reference.size), material["name"])
            self.assertEqual(list(images[0].pixels), list(reference.pixels), material["name"])
            bpy.data.images.remove(reference)

        # The model's own collection, which remembers where it came from.
        collection = bpy.data.collections["ranger_vell"]
        self.assertEqual(set(collection.objects), set(objects))
        self.assertEqual(collection["quorvane_model"], model)
        self.assertEqual(collection["quorvane_colormap"], colormap)

    def test_colormap_chosen_or_missing(self):
        # A model outside the catalogue with two colormaps beside it: the import asks for one,
        # and takes the one chosen in the dialog.
        folder = os.path.join(WORK, "own")
        os.makedirs(folder)
        for name in os.listdir(self.files):
            if name.startswith("rgr_"):
                shutil.copy(os.path.join(self.files, name), folder)
        shutil.copy(self.model_file(), os.path.join(folder, "scout.3do"))
        for colormap in ("vell.cmp", "oska.cmp"):
            shutil.copy(os.path.join(self.files, colormap), folder)
        model = os.path.join(folder, "scout.3do")
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(filepath=model),
                          "choose its colormap")
        self.assertEqual(len(bpy.data.objects), 0)
        objects = self.import_model(model, colormap="oska.cmp")
        self.assertGreater(len(objects), 0)
        self.assertEqual(bpy.data.collections["scout"]["quorvane_colormap"],
                         os.path.join(folder, "oska.cmp"))

    def exported_unchanged(self, name, folder_name):
        model = self.model_file(name)
        colormap = os.path.join(self.files, self.catalogue_colormap(name))
        self.import_model(model)
        bpy.ops.object.select_all(action="DESELECT")
        target = os.path.join(WORK, folder_name)
        os.makedirs(target)
        self.export_model(os.path.join(target, name), scope="SCENE", colormap_mode="EXISTING",
                          colormap_path=colormap)
        return model, colormap, os.path.join(target, name)

    def catalogue_colormap(self, name):
        return sys.modules[MODULE].catalogue.catalogue_colormap(name)

    def test_export_unchanged_gives_back_the_same_model(self):
        model, colormap, back = self.exported_unchanged("ranger_vell.3do", "back")
        original, returned = model_info(model), model_info(back)
        # Written: the model and every material it names, mapped onto the existing colormap,
        # which is not written again.
        self.assertEqual(sorted(os.listdir(os.path.dirname(back))),
                         sorted(["ranger_vell.3do"] + original["materials"]))
        self.assertEqual(sorted(returned["materials"]), sorted(original["materials"]))

        glb = os.path.join(self.out, "check.glb")
        run(CONVERTER, "gltf", model, colormap, glb)
        if not has_round_trip_extras(glb):
            self.skipTest("converter gltf writes no round-trip extras yet: node names, order and "
                          "pivots cannot come back exactly")
        # The node tree: names, links (parents, sibling order), pivots, transforms.
        self.assertEqual(len(returned["nodes"]), len(original["nodes"]))
        for a, b in zip(original["nodes"], returned["nodes"]):
            for key in ("name", "mesh", "parent", "child", "sibling"):
                self.assertEqual(a[key], b[key], (a["name"], key))
            for key in ("position", "pivot"):
                for x, y in zip(a[key], b[key]):
                    self.assertAlmostEqual(x, y, delta=POSITION_TOLERANCE, msg=(a["name"], key))
            for key in ("yaw", "pitch", "roll"):
                self.assertAlmostEqual(a[key], b[key], delta=ANGLE_TOLERANCE, msg=(a["name"], key))
        # Counts: no more vertices, texture vertices and faces than went out.
        for a, b in zip(original["meshes"], returned["meshes"]):
            for key in ("vertices", "textureVertices", "faces"):
                self.assertLessEqual(b[key], a[key], (a["name"], key))
        # The picture.
        render(model, colormap, os.path.join(self.out, "original.png"))
        render(back, colormap, os.path.join(self.out, "back.png"))
        self.assertEqual(differing_pixels(os.path.join(self.out, "original.png"),
                                          os.path.join(self.out, "back.png")), 0)

    def test_export_after_moving_one_object_gives_that_change_only(self):
        model, colormap, before = self.exported_unchanged("ranger_vell.3do", "before")
        moved = bpy.data.objects["head"]
        moved.location.x += 0.1
        bpy.ops.object.select_all(action="DESELECT")
        moved.select_set(True)   # the selected hierarchy: the whole model
        target = os.path.join(WORK, "after")
        os.makedirs(target)
        after = os.path.join(target, "ranger_vell.3do")
        self.export_model(after, colormap_mode="EXISTING", colormap_path=colormap)

        a, b = model_info(before), model_info(after)
        self.assertEqual(a["materials"], b["materials"])
        self.assertEqual(a["meshes"], b["meshes"])
        self.assertEqual(len(a["nodes"]), len(b["nodes"]))
        changed = []
        for x, y in zip(a["nodes"], b["nodes"]):
            self.assertEqual({k: v for k, v in x.items() if k != "position"},
                             {k: v for k, v in y.items() if k != "position"})
            delta = mathutils.Vector(y["position"]) - mathutils.Vector(x["position"])
            if delta.length > POSITION_TOLERANCE:
                changed.append((x["name"], delta.length))
        self.assertEqual(len(changed), 1, changed)
        self.assertEqual(changed[0][0], "head")
        self.assertAlmostEqual(changed[0][1], 0.1, delta=POSITION_TOLERANCE)
        # And the picture shows it.
        picture_before = os.path.join(self.out, "before.png")
        picture_after = os.path.join(self.out, "after.png")
        render(before, colormap, picture_before)
        render(after, colormap, picture_after)
        self.assertGreater(differing_pixels(picture_before, picture_after), 0)

        glb = os.path.join(self.out, "check.glb")
        run(CONVERTER, "gltf", model, colormap, glb)
        if has_round_trip_extras(glb):
            # Against the original too: only the head moved.
            o = model_info(model)
            for x, y in zip(o["nodes"], b["nodes"]):
                self.assertEqual(x["name"], y["name"])
                distance = (mathutils.Vector(y["position"]) - mathutils.Vector(x["position"])).length
                expected = 0.1 if x["name"] == "head" else 0.0
                self.assertAlmostEqual(distance, expected, delta=POSITION_TOLERANCE, msg=x["name"])

    def test_export_of_a_new_colormap(self):
        # Without an existing colormap the export writes the model's own, NAME.cmp, and the
        # import finds it again by its name.
        self.import_model(self.model_file())
        target = os.path.join(WORK, "own")
        os.makedirs(target)
        self.export_model(os.path.join(target, "vell_copy.3do"), colormap_mode="NEW",
                          scope="SCENE")
        self.assertIn("vell_copy.cmp", os.listdir(target))
        self.assertIn("vell_copy.3do", os.listdir(target))
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        objects = self.import_model(os.path.join(target, "vell_copy.3do"))
        self.assertGreater(len(objects), 0)

    def test_export_applies_modifiers_unless_told_not_to(self):
        bpy.ops.mesh.primitive_cube_add()
        cube = bpy.context.active_object
        cube.name = "crate"
        twice = cube.modifiers.new("twice", "ARRAY")
        twice.count = 2
        # A gap between the copies: corners in one place would be one vertex after the import.
        twice.relative_offset_displace = (1.5, 0, 0)
        counts = {}
        for apply in (True, False):
            target = os.path.join(WORK, "applied" if apply else "plain")
            self.export_model(os.path.join(target, "crate.3do"), scope="SCENE",
                              apply_modifiers=apply)
            meshes = model_info(os.path.join(target, "crate.3do"))["meshes"]
            self.assertEqual(len(meshes), 1)
            counts[apply] = meshes[0]
        for key in ("vertices", "faces"):
            self.assertEqual(counts[True][key], 2 * counts[False][key], key)
        self.assertGreater(counts[False]["faces"], 0)
        # The scene keeps its modifier.
        self.assertEqual(len(cube.modifiers), 1)

    def test_damaged_model_gives_the_converters_line_and_no_objects(self):
        folder = os.path.join(WORK, "damaged")
        os.makedirs(folder)
        with open(self.model_file(), "rb") as f:
            cut = f.read()[:100]
        model = os.path.join(folder, "ranger_vell.3do")
        with open(model, "wb") as f:
            f.write(cut)
        shutil.copy(os.path.join(self.files, "vell.cmp"), folder)
        line = run(CONVERTER, "gltf", model, os.path.join(folder, "vell.cmp"),
                   os.path.join(self.out, "x.glb"), check=False).stderr.strip()
        self.assertTrue(line.startswith("converter: " + model + ": "), line)
        collections = len(bpy.data.collections)
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(filepath=model), line)
        self.assertEqual(len(bpy.data.objects), 0)
        self.assertEqual(len(bpy.data.collections), collections)

    def test_missing_or_old_converter_is_reported(self):
        model = self.model_file()
        missing = os.path.join(WORK, "no", "converter")
        self.prefs.converter_path = missing
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(filepath=model),
                          missing, "does not exist")
        # Not set, and none on PATH.
        self.prefs.converter_path = ""
        path = os.environ["PATH"]
        os.environ["PATH"] = os.path.join(WORK, "empty")
        try:
            self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(filepath=model),
                              "No converter found", "not on PATH")
            self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
                filepath=os.path.join(self.out, "x.3do"), scope="SCENE"), "No converter found")
        finally:
            os.environ["PATH"] = path
        # One that knows no --version, as converters before it did.
        old = os.path.join(WORK, "old-converter")
        with open(old, "w") as f:
            f.write("#!/bin/sh\necho \"converter: unknown command '$1'\" >&2\nexit 2\n")
        os.chmod(old, 0o755)
        self.prefs.converter_path = old
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(filepath=model),
                          old, "too old")
        self.assertEqual(len(bpy.data.objects), 0)
        self.assertEqual(os.listdir(self.out), [])
        # New enough, but without the import command (as older Windows builds were).
        no_import = os.path.join(WORK, "no-import-converter")
        with open(no_import, "w") as f:
            f.write("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'converter 0.1.0'; exit 0; fi\n"
                    "echo \"converter: unknown command '$1'\" >&2\nexit 2\n")
        os.chmod(no_import, 0o755)
        self.prefs.converter_path = no_import
        bpy.ops.object.empty_add()
        self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
            filepath=os.path.join(self.out, "x.3do"), scope="SCENE"),
            "has no import command")
        self.assertEqual(os.listdir(self.out), [])

    def folder_contents(self, folder):
        found = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                found[name] = sorted(os.listdir(path))
            else:
                with open(path, "rb") as f:
                    found[name] = f.read()
        return found

    def test_failed_export_leaves_the_folder_as_it_was(self):
        target = os.path.join(WORK, "target")
        os.makedirs(target)
        for name, data in {"ranger_vell.3do": b"an earlier model",
                           "rgr_coat.mat": b"an earlier material"}.items():
            with open(os.path.join(target, name), "wb") as f:
                f.write(data)
        # In the way of the fifth file in name order: the first four are in place by then.
        os.makedirs(os.path.join(target, "rgr_hat.mat", "inside"))
        before = self.folder_contents(target)

        # The converter refuses what Blender wrote for an empty scene: its line is the report.
        empty = os.path.join(self.out, "empty.glb")
        bpy.ops.export_scene.gltf(filepath=empty, export_format="GLB")
        line = run(CONVERTER, "import", empty, self.out, check=False).stderr.strip()
        self.assertTrue(line.startswith("converter: " + empty + ": "), line)
        what = line[len("converter: " + empty + ": "):]
        message = self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
            filepath=os.path.join(target, "ranger_vell.3do"), scope="SCENE"), what)
        self.assertIn("ranger_vell.glb (from Blender)", message)
        self.assertEqual(self.folder_contents(target), before)

        # The converter succeeds, but a folder stands in the way of one of its files: every
        # file put in place before is taken back out, every earlier file put back.
        self.import_model(self.model_file())
        self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
            filepath=os.path.join(target, "ranger_vell.3do"), scope="SCENE"), "rgr_hat.mat")
        self.assertEqual(self.folder_contents(target), before)

        # A folder that is not there yet is made, and gone again after a failure.
        fresh = os.path.join(WORK, "fresh", "models")
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
            filepath=os.path.join(fresh, "ranger_vell.3do"), scope="SCENE"), what)
        self.assertFalse(os.path.exists(fresh))

    def test_dialog_lists_and_choices(self):
        # What the dialogs' fields offer, with no file browser open: the file chosen is the
        # operator's own.
        operators = sys.modules[MODULE + ".operators"]
        model = types.SimpleNamespace(filepath=self.model_file())
        colormaps = sorted(n for n in os.listdir(self.files) if n.endswith(".cmp"))
        self.assertEqual(operators.colormap_search(model, bpy.context, ""), colormaps)
        self.assertEqual(operators.colormap_search(model, bpy.context, "VELL"), ["vell.cmp"])
        self.assertEqual(operators.automatic_colormap(self.model_file()),
                         (os.path.join(self.files, "vell.cmp"), "the catalogue's"))
        archive = types.SimpleNamespace(filepath=os.path.join(self.archives, "DATA000.LAB"))
        listing = json.loads(run(CONVERTER, "list", archive.filepath, "--json").stdout)
        self.assertEqual(operators.archive_models_search(archive, bpy.context, ""),
                         [m["name"] for m in listing["members"]
                          if m["name"].lower().endswith(".3do")])
        self.assertEqual(operators.archive_colormaps_search(archive, bpy.context, ""),
                         [m["name"] for m in listing["members"]
                          if m["name"].lower().endswith(".cmp")])
        self.assertIn("ranger_vell.3do", operators.archive_models_search(archive, bpy.context, "vell"))
        # An archive that cannot be listed offers nothing, and says nothing.
        damaged = types.SimpleNamespace(filepath=self.model_file())
        self.assertEqual(operators.archive_models_search(damaged, bpy.context, ""), [])

    def test_import_from_an_archive(self):
        archive = os.path.join(self.archives, "DATA000.LAB")
        listing = json.loads(run(CONVERTER, "list", archive, "--json").stdout)
        models = [m["name"] for m in listing["members"] if m["name"].endswith(".3do")]
        self.assertIn("ranger_vell.3do", models)
        result = bpy.ops.import_scene.quorvane_lab(filepath=archive, model="ranger_vell.3do")
        self.assertEqual(result, {"FINISHED"})
        from_archive = blender_tree(list(bpy.data.objects))
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        self.import_model(self.model_file())
        self.assertEqual(from_archive, blender_tree(list(bpy.data.objects)))
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_lab(
            filepath=archive, model="nothing_here.3do"), "holds no model nothing_here.3do")
        self.assertEqual(len(bpy.data.objects), 0)
        # A damaged archive: the converter's line.
        damaged = os.path.join(WORK, "DAMAGED.LAB")
        with open(archive, "rb") as f:
            head = f.read(30)
        with open(damaged, "wb") as f:
            f.write(head)
        line = run(CONVERTER, "list", damaged, check=False).stderr.strip()
        self.assertTrue(line.startswith("converter: " + damaged + ": "), line)
        self.expect_error(lambda: bpy.ops.import_scene.quorvane_lab(
            filepath=damaged, model="ranger_vell.3do"), line)
        self.assertEqual(len(bpy.data.objects), 0)


def main():
    names = [n for n in unittest.TestLoader().getTestCaseNames(AddonCase) if n == "test_" + CASE]
    if len(names) != 1:
        print("addon_tests: no single case %r among %s" % (CASE, unittest.TestLoader()
              .getTestCaseNames(AddonCase)))
        sys.exit(1)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(
        unittest.TestSuite([AddonCase(names[0])]))
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)


main()
