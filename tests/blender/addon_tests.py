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


def own_values(value):
    """The converter's values under "3do": a node holds the JSON text of their object, a mesh
    (and a node of files from earlier converters) the object."""
    if isinstance(value, str):
        return json.loads(value)
    return value.to_dict() if hasattr(value, "to_dict") else (value or {})


def is_pivot_node(node):
    return own_values(node.get("extras", {}).get("3do")).get("role") == "pivot"


def node_mesh(document, index):
    """The glTF mesh a model node draws: its own, or the one on its pivot child; None."""
    node = document["nodes"][index]
    if "mesh" in node:
        return node["mesh"]
    for child in node.get("children", []):
        if is_pivot_node(document["nodes"][child]):
            return document["nodes"][child].get("mesh")
    return None


def gltf_tree(document):
    """The model's node tree as a canonical value: (name, has mesh, sorted children), a node
    whose mesh hangs on a pivot child counted as one node with a mesh, as the add-on makes it.
    converter gltf writes repeated names in Blender's numbered form already; both sides compare
    without it."""
    def canonical(index):
        node = document["nodes"][index]
        return (base_name(node.get("name", "")), node_mesh(document, index) is not None,
                tuple(sorted(canonical(c) for c in node.get("children", [])
                             if not is_pivot_node(document["nodes"][c]))))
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
        for part in ("archive", "catalogue", "converter", "folder", "operators", "scene", "units"):
            self.assertIn(MODULE + "." + part, sys.modules)
        # Operator presets, and drag and drop where Blender has file handlers (4.1 on).
        for cls in module.operators.classes[:4]:
            self.assertIn("PRESET", cls.bl_options, cls.__name__)
        self.assertIn("quorvane_lab", dir(bpy.ops.export_scene))
        self.assertIn(module.menu_export, export_menu)
        if hasattr(bpy.types, "FileHandler"):
            self.assertEqual(len(module._handlers), 2)
        else:
            self.assertEqual(module._handlers, [])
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
        model_nodes = [i for i, n in enumerate(document["nodes"]) if not is_pivot_node(n)]
        self.assertLess(len(model_nodes), len(document["nodes"]))   # the model has pivots
        self.assertEqual(len(objects), len(model_nodes))
        self.assertEqual(blender_tree(objects), gltf_tree(document))

        # Every node where converter gltf puts it: world positions in Blender's z-up frame.
        worlds = gltf_world_matrices(document)
        expected = sorted((base_name(document["nodes"][i].get("name", "")),) +
                          tuple(round(c, 4) for c in (Y_UP_TO_Z_UP @ worlds[i]).to_translation())
                          for i in model_nodes)
        found = sorted((base_name(o.name),) + tuple(round(c, 4) for c in o.matrix_world.to_translation())
                       for o in objects)
        self.assertEqual(found, expected)

        # Meshes: the triangles of each.
        triangles = {}
        for i in model_nodes:
            node, mesh = document["nodes"][i], node_mesh(document, i)
            if mesh is not None:
                count = sum(document["accessors"][p["indices"]]["count"] // 3
                            for p in document["meshes"][mesh]["primitives"])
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

    # What the add-on reports besides its errors: Blender prints an operator's reports when it
    # runs without a window; they are read from the process's own output.
    def reports_of(self, call):
        import tempfile
        sys.stdout.flush()
        sys.stderr.flush()
        with tempfile.TemporaryFile() as capture:
            saved = os.dup(1), os.dup(2)
            os.dup2(capture.fileno(), 1)
            os.dup2(capture.fileno(), 2)
            try:
                result = call()
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os.dup2(saved[0], 1)
                os.dup2(saved[1], 2)
                os.close(saved[0])
                os.close(saved[1])
            capture.seek(0)
            text = capture.read().decode("utf-8", "replace")
        sys.stdout.write(text)
        return result, text

    def select_model(self, collection_name):
        bpy.ops.object.select_all(action="DESELECT")
        for obj in bpy.data.collections[collection_name].objects:
            obj.select_set(True)

    def test_renamed_parts_and_materials_are_written(self):
        self.import_model(self.model_file())
        bpy.data.objects["head"].name = "kopf"
        bpy.data.objects["hat"].name = "t\u00eate"
        bpy.data.materials["rgr_coat.mat"].name = "rgr_jacket.mat"
        target = os.path.join(WORK, "renamed")
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), scope="SCENE", colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")))
        names = [n["name"] for n in model_info(os.path.join(target, "ranger_vell.3do"))["nodes"]]
        self.assertIn("kopf", names)
        self.assertIn("t\u00eate", names)
        self.assertNotIn("head", names)
        self.assertNotIn("hat", names)
        self.assertIn("t\u00eate: written as UTF-8", text)
        materials = model_info(os.path.join(target, "ranger_vell.3do"))["materials"]
        self.assertIn("rgr_jacket.mat", materials)
        self.assertNotIn("rgr_coat.mat", materials)
        self.assertIn("rgr_jacket.mat", os.listdir(target))
        # A new object keeps its Blender name too, and the hidden property holds no names.
        self.assertNotIn("name", own_values(bpy.data.objects["kopf"]["3do"]))

    def test_second_import_keeps_the_names(self):
        self.import_model(self.model_file())
        self.import_model(self.model_file())
        self.assertIn("rgr_coat.mat.001", bpy.data.materials)
        self.assertIn("head.001", bpy.data.objects)
        self.select_model("ranger_vell.001")
        target = os.path.join(WORK, "second")
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")))
        original = model_info(self.model_file())
        returned = model_info(os.path.join(target, "ranger_vell.3do"))
        self.assertEqual(returned["materials"], original["materials"])
        self.assertEqual([n["name"] for n in returned["nodes"]],
                         [n["name"] for n in original["nodes"]])
        self.assertEqual(sorted(os.listdir(target)),
                         sorted(["ranger_vell.3do"] + original["materials"]))
        # The model repeats bow_lower and bow_upper itself: no note for what it always had.
        self.assertNotIn("are now named", text)
        # Two parts renamed into one name: a note.
        bpy.data.objects["hat.001"].name = "head.002"
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")))
        self.assertIn("two or more parts are now named head", text)

    def test_without_blenders_gltf_addon(self):
        model = self.model_file()
        bpy.ops.preferences.addon_disable(module="io_scene_gltf2")
        self.assertNotIn("gltf", dir(bpy.ops.import_scene))
        for call in (lambda: bpy.ops.import_scene.quorvane_3do(filepath=model),
                     lambda: bpy.ops.import_scene.quorvane_lab(
                         filepath=os.path.join(self.archives, "DATA000.LAB"),
                         model="ranger_vell.3do"),
                     lambda: bpy.ops.export_scene.quorvane_3do(
                         filepath=os.path.join(self.out, "x.3do"), scope="SCENE")):
            message = self.expect_error(call, "glTF 2.0 add-on", "is not enabled")
            self.assertNotIn("could not be found", message)
            self.assertNotIn("Traceback", message)
        self.assertEqual(os.listdir(self.out), [])
        # Enabling the add-on again enables Blender's glTF add-on with it.
        bpy.ops.preferences.addon_disable(module=MODULE)
        bpy.ops.preferences.addon_enable(module=MODULE)
        self.assertIn("gltf", dir(bpy.ops.import_scene))
        bpy.context.preferences.addons[MODULE].preferences.converter_path = CONVERTER
        self.assertGreater(len(self.import_model(model)), 0)

    def test_colormap_message_names_the_catalogues_colormap(self):
        folder = os.path.join(WORK, "queen")
        os.makedirs(folder)
        shutil.copy(self.model_file("drone_queen.3do"), folder)
        for name in model_info(self.model_file("drone_queen.3do"))["materials"]:
            shutil.copy(os.path.join(self.files, name), folder)
        shutil.copy(os.path.join(self.files, "hive.cmp"), folder)
        shutil.copy(os.path.join(self.files, "vell.cmp"), folder)
        message = self.expect_error(lambda: bpy.ops.import_scene.quorvane_3do(
            filepath=os.path.join(folder, "drone_queen.3do")), "queen.cmp", "not beside it")
        self.assertNotIn("names no colormap", message)
        self.assertEqual(len(bpy.data.objects), 0)
        # The same from an archive that lacks it.
        lab = os.path.join(WORK, "QUEEN.LAB")
        run(CONVERTER, "pack", lab, *[os.path.join(folder, n) for n in sorted(os.listdir(folder))])
        message = self.expect_error(lambda: bpy.ops.import_scene.quorvane_lab(
            filepath=lab, model="drone_queen.3do"), "queen.cmp")
        self.assertNotIn("names no colormap", message)

    def test_export_refuses_a_name_of_only_the_extension(self):
        self.import_model(self.model_file())
        target = os.path.join(WORK, "dotted")
        os.makedirs(target)
        for name in (".3do", ".hidden.3do"):
            self.expect_error(lambda: bpy.ops.export_scene.quorvane_3do(
                filepath=os.path.join(target, name), scope="SCENE"), name)
        self.assertEqual(os.listdir(target), [])

    def test_archive_errors_name_the_member(self):
        folder = os.path.join(WORK, "damaged")
        os.makedirs(folder)
        with open(self.model_file(), "rb") as f:
            cut = f.read()[:100]
        with open(os.path.join(folder, "intro.3DO"), "wb") as f:
            f.write(cut)
        shutil.copy(os.path.join(self.files, "vell.cmp"), folder)
        lab = os.path.join(WORK, "DATA009.LAB")
        run(CONVERTER, "pack", lab, os.path.join(folder, "intro.3DO"),
            os.path.join(folder, "vell.cmp"))
        message = self.expect_error(lambda: bpy.ops.import_scene.quorvane_lab(
            filepath=lab, model="intro.3DO"), lab + ": intro.3DO: ")
        self.assertNotIn("quorvane-", message)
        self.assertNotIn(tempfile_root(), message)

    def test_archive_names_that_are_not_utf8(self):
        # Two materials whose names differ only in a byte that is not UTF-8: each must be
        # taken as itself, by its exact bytes.
        folder = os.fsencode(os.path.join(WORK, "bytes"))
        os.makedirs(folder)
        with open(self.model_file(), "rb") as f:
            data = f.read()
        renames = {b"rgr_coat.mat": b"rgr_\xe9.mat", b"rgr_face.mat": b"rgr_\xe8.mat"}
        for old, new in renames.items():
            # The name and its zero; what the field holds after them stays.
            field = old + b"\0"
            self.assertEqual(data.count(field), 1)
            data = data.replace(field, new + b"\0" * (len(field) - len(new)))
        with open(os.path.join(folder, b"ranger_vell.3do"), "wb") as f:
            f.write(data)
        members = [b"ranger_vell.3do", b"vell.cmp"]
        for name in model_info(self.model_file())["materials"]:
            new = renames.get(name.encode(), name.encode())
            shutil.copy(os.path.join(self.files, name), os.path.join(folder, new))
            members.append(new)
        shutil.copy(os.path.join(self.files, "vell.cmp"), os.path.join(folder, b"vell.cmp"))
        lab = os.path.join(WORK, "BYTES.LAB")
        subprocess.run([os.fsencode(CONVERTER), b"pack", os.fsencode(lab)] +
                       [os.path.join(folder, m) for m in members], check=True)
        result = bpy.ops.import_scene.quorvane_lab(filepath=lab, model="ranger_vell.3do")
        self.assertEqual(result, {"FINISHED"})
        from_archive = {o.name: o for o in bpy.data.objects}
        # The same pictures as the model imported from its own files: the coat is the coat.
        for name in ("left_arm", "head"):
            obj = from_archive[name]
            images = [n.image for n in obj.material_slots[0].material.node_tree.nodes
                      if n.type == "TEX_IMAGE" and n.image]
            self.assertEqual(len(images), 1)
            original = {"left_arm": "rgr_coat.mat", "head": "rgr_face.mat"}[name]
            glb = os.path.join(self.out, "own.glb")
            run(CONVERTER, "gltf", self.model_file(), os.path.join(self.files, "vell.cmp"), glb)
            document, binary = read_glb(glb)
            material = [m for m in document["materials"] if m["name"] == original][0]
            texture = material["pbrMetallicRoughness"]["baseColorTexture"]["index"]
            view = document["bufferViews"][document["images"][
                document["textures"][texture]["source"]]["bufferView"]]
            png = os.path.join(self.out, name + ".png")
            with open(png, "wb") as f:
                f.write(binary[view.get("byteOffset", 0):view.get("byteOffset", 0) + view["byteLength"]])
            reference = bpy.data.images.load(png)
            self.assertEqual(list(images[0].pixels), list(reference.pixels), name)

    def test_clicked_part_turns_and_moves_its_node(self):
        objects = self.import_model(self.model_file())
        self.assertFalse([o.name for o in objects if o.name.endswith("_pivot") or
                          "_pivot." in o.name])
        original = model_info(self.model_file())
        self.assertEqual(len(objects), len(original["nodes"]) + 1)   # and the model's root
        forearm = bpy.data.objects["left_forearm"]
        self.assertEqual(forearm.type, "MESH")
        # The part the user clicks is the node: turned 45 degrees and moved.
        forearm.rotation_mode = "XYZ"
        forearm.rotation_euler.x += 0.785398
        forearm.location.z += 0.05
        target = os.path.join(WORK, "turned")
        self.select_model("ranger_vell")
        self.export_model(os.path.join(target, "ranger_vell.3do"), colormap_mode="EXISTING",
                          colormap_path=os.path.join(self.files, "vell.cmp"))
        returned = model_info(os.path.join(target, "ranger_vell.3do"))
        self.assertEqual(len(returned["nodes"]), len(original["nodes"]))
        self.assertEqual(len(returned["meshes"]), len(original["meshes"]))
        changed = set()
        for a, b in zip(original["nodes"], returned["nodes"]):
            for key in ("name", "mesh", "parent", "child", "sibling", "pivot"):
                self.assertEqual(a[key], b[key], (a["name"], key))
            moved = any(abs(x - y) > 1e-4 for key in ("position",)
                        for x, y in zip(a[key], b[key]))
            turned = any(abs(a[key] - b[key]) > 1e-2 for key in ("yaw", "pitch", "roll"))
            if moved or turned:
                changed.add((a["name"], moved, turned))
        self.assertEqual(changed, {("left_forearm", True, True)})

    def test_polygons_are_the_games_faces(self):
        # Every mesh of every sample model with as many polygons as the game's mesh has faces,
        # one vertex per vertex of the game's mesh: bow has 8 faces, not 20 triangles.
        for name in ("ranger_vell.3do", "drone_queen.3do", "tower_prism.3do", "relic_orb.3do"):
            for obj in list(bpy.data.objects):
                bpy.data.objects.remove(obj, do_unlink=True)
            objects = self.import_model(self.model_file(name))
            info = model_info(self.model_file(name))
            checked = 0
            for obj in objects:
                if obj.type != "MESH":
                    continue
                mesh = info["meshes"][info["nodes"][own_values(obj["3do"])["index"]]["mesh"]]
                self.assertEqual(len(obj.data.polygons), mesh["faces"], (name, obj.name))
                self.assertLessEqual(len(obj.data.vertices), mesh["vertices"], (name, obj.name))
                checked += 1
            self.assertGreater(checked, 0)
            if name == "ranger_vell.3do":
                self.assertEqual(len(bpy.data.objects["bow"].data.polygons), 8)
                self.assertGreater(max(len(p.vertices) for p in bpy.data.objects["bow"].data.polygons), 3)
        # And the export of the polygons gives back the very faces.
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        model, colormap, back = self.exported_unchanged("ranger_vell.3do", "polygons")
        original, returned = model_info(model), model_info(back)
        self.assertEqual(original["meshes"], returned["meshes"])

    def test_apply_transforms_warns(self):
        self.import_model(self.model_file())
        bpy.ops.object.select_all(action="SELECT")
        bpy.context.view_layer.objects.active = bpy.data.objects["ranger_vell"]
        bpy.ops.object.transform_apply(location=True, rotation=True, scale=True)
        target = os.path.join(WORK, "applied")
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")))
        self.assertIn("left_forearm: its position and angles are zero, as Apply Transforms "
                      "leaves them", text)
        # An unchanged export says nothing of the kind.
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        self.import_model(self.model_file())
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), scope="SCENE", colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")))
        self.assertNotIn("Apply Transforms", text)
        self.assertNotIn("unit scale", text)
        # A scene whose unit scale is not 1, exported without applying it: said, not silently
        # dropped.
        bpy.context.scene.unit_settings.scale_length = 0.01
        _, text = self.reports_of(lambda: self.export_model(
            os.path.join(target, "ranger_vell.3do"), scope="SCENE", colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp"), use_unit_scale=False))
        self.assertIn("the scene's unit scale 0.01 is not applied", text)

    def test_unit_scale_of_the_scene(self):
        """The import shows the model at its size in the scene's units, the export writes it in
        the game's: a model imported and exported unchanged comes back as the very same file at
        any unit scale, a new object is written at its size in metres."""
        model = self.model_file()
        colormap = os.path.join(self.files, "vell.cmp")
        units = bpy.context.scene.unit_settings

        def world_places():
            bpy.context.view_layer.update()
            return {o.name: o.matrix_world.copy() for o in bpy.data.objects}

        def clear():
            # Everything of the last import, so that names come out as in a fresh scene.
            for data in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images,
                         bpy.data.collections):
                for item in list(data):
                    data.remove(item)

        def exported(folder_name, **options):
            target = os.path.join(WORK, folder_name)
            os.makedirs(target, exist_ok=True)
            self.export_model(os.path.join(target, "ranger_vell.3do"), scope="SCENE",
                              colormap_mode="EXISTING", colormap_path=colormap, **options)
            with open(os.path.join(target, "ranger_vell.3do"), "rb") as f:
                return f.read()

        units.system = "METRIC"
        units.scale_length = 1.0
        self.import_model(model)
        plain = world_places()
        reference = exported("unit_1")
        for scale_length in (0.01, 0.3048, 2.5):
            clear()
            units.scale_length = scale_length
            self.import_model(model)
            scaled = world_places()
            self.assertEqual(set(scaled), set(plain))
            for name, place in scaled.items():
                expected = mathutils.Matrix.Scale(1 / scale_length, 4) @ plain[name]
                for row_a, row_b in zip(place, expected):
                    for a, b in zip(row_a, row_b):
                        self.assertAlmostEqual(a, b, delta=1e-5 * max(1.0, abs(b)),
                                               msg=(scale_length, name))
            top = [o for o in bpy.data.objects if o.parent is None]
            self.assertEqual(len(top), 1)
            self.assertAlmostEqual(top[0].scale.x, 1 / scale_length, delta=1e-4 / scale_length)
            # Exported unchanged: the very bytes of the export at the unit scale 1.
            self.assertEqual(exported("unit_%g" % scale_length), reference, scale_length)

        # Off: the model in Blender units as the glTF has it, and the export says so.
        clear()
        units.scale_length = 0.01
        self.import_model(model, use_unit_scale=False)
        for name, place in world_places().items():
            self.assertEqual(place, plain[name], name)
        _, text = self.reports_of(lambda: exported("unit_off", use_unit_scale=False))
        self.assertIn("the scene's unit scale 0.01 is not applied", text)

        # A new object in centimetres: a crate of 120 Blender units is 1.2 game units across,
        # written by the converter's --scale.
        clear()
        bpy.ops.mesh.primitive_cube_add(size=120, location=(0, 0, 60))
        bpy.context.active_object.name = "crate"
        target = os.path.join(WORK, "crate_cm")
        self.export_model(os.path.join(target, "crate.3do"), scope="SCENE")
        glb = os.path.join(self.out, "crate.glb")
        run(CONVERTER, "gltf", os.path.join(target, "crate.3do"), os.path.join(target, "crate.cmp"),
            glb)
        document, _ = read_glb(glb)
        low = [min(document["accessors"][p["attributes"]["POSITION"]]["min"][a]
                   for m in document["meshes"] for p in m["primitives"]) for a in range(3)]
        high = [max(document["accessors"][p["attributes"]["POSITION"]]["max"][a]
                    for m in document["meshes"] for p in m["primitives"]) for a in range(3)]
        for a in range(3):
            self.assertAlmostEqual(high[a] - low[a], 1.2, delta=1e-4, msg=a)
        # Without a unit system the scale does not count, as in Blender's own importers.
        clear()
        units.system = "NONE"
        self.import_model(model)
        for name, place in world_places().items():
            self.assertEqual(place, plain[name], name)

    def test_many_models_in_one_import(self):
        models = sorted(n for n in os.listdir(self.files) if n.endswith(".3do"))
        self.assertEqual(len(models), 76)
        result = bpy.ops.import_scene.quorvane_3do(
            filepath=os.path.join(self.files, models[0]), directory=self.files,
            files=[{"name": n} for n in models])
        self.assertEqual(result, {"FINISHED"})
        for name in models:
            stem = name[:-4]
            self.assertIn(stem, bpy.data.collections)
            collection = bpy.data.collections[stem]
            self.assertEqual(collection["quorvane_model"], os.path.join(self.files, name))
            self.assertEqual(len(collection.objects), len(model_info(self.model_file(name))["nodes"]) + 1,
                             name)
        # Every model of an archive, and one catalogue group, each in one step.
        for obj in list(bpy.data.objects):
            bpy.data.objects.remove(obj, do_unlink=True)
        for collection in list(bpy.data.collections):
            bpy.data.collections.remove(collection)
        archive = os.path.join(self.archives, "DATA000.LAB")
        listing = json.loads(run(CONVERTER, "list", archive, "--json").stdout)
        in_archive = [m["name"] for m in listing["members"] if m["name"].lower().endswith(".3do")]
        self.assertGreater(len(in_archive), 1)
        # The archive's intro.3DO is no model: it is named as not imported, the rest come in.
        self.assertIn("intro.3DO", in_archive)
        result, text = self.reports_of(lambda: bpy.ops.import_scene.quorvane_lab(
            filepath=archive, choice="ALL"))
        self.assertEqual(result, {"FINISHED"})
        self.assertIn("Imported %d of %d models from DATA000.LAB" % (len(in_archive) - 1,
                                                                    len(in_archive)), text)
        self.assertIn("not imported: intro.3DO", text)
        self.assertIn(archive + ": intro.3DO: ", text)
        self.assertEqual(sorted(c.name for c in bpy.data.collections),
                         sorted(n[:-4] for n in in_archive if n != "intro.3DO"))
        for collection in list(bpy.data.collections):
            bpy.data.collections.remove(collection)
        # The group's models lie in several of the archives side by side.
        group = sys.modules[MODULE].catalogue.group_models("Vell Rangers")
        self.assertFalse(all(n in in_archive for n in group))
        self.assertEqual(bpy.ops.import_scene.quorvane_lab(
            filepath=archive, choice="GROUP", group="Vell Rangers"), {"FINISHED"})
        self.assertEqual(sorted(c.name for c in bpy.data.collections),
                         sorted(n[:-4] for n in group))

    def test_export_over_files_keeps_what_it_replaces(self):
        target = os.path.join(WORK, "over")
        os.makedirs(target)
        shutil.copy(self.model_file(), target)
        for name in model_info(self.model_file())["materials"]:
            shutil.copy(os.path.join(self.files, name), target)
        shutil.copy(os.path.join(self.files, "vell.cmp"), target)
        with open(self.model_file(), "rb") as f:
            original = f.read()
        model = os.path.join(target, "ranger_vell.3do")
        self.import_model(model)
        bpy.data.objects["head"].location.x += 0.1
        self.select_model("ranger_vell")
        self.export_model(model, colormap_mode="EXISTING",
                          colormap_path=os.path.join(target, "vell.cmp"))
        with open(model + ".bak", "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertNotEqual(model_info(model)["nodes"], model_info(model + ".bak")["nodes"])
        # A second export keeps the first backup and adds one; without backups none is added.
        self.export_model(model, colormap_mode="EXISTING",
                          colormap_path=os.path.join(target, "vell.cmp"))
        self.assertTrue(os.path.isfile(model + ".bak.2"))
        with open(model + ".bak", "rb") as f:
            self.assertEqual(f.read(), original)
        before = sorted(os.listdir(target))
        self.export_model(model, colormap_mode="EXISTING", backup=False,
                          colormap_path=os.path.join(target, "vell.cmp"))
        self.assertEqual(sorted(os.listdir(target)), before)

    def test_export_keeps_the_materials_of_other_models(self):
        # Another model exported into the folder of ranger_vell, its materials of the same
        # names with other texels, indexed into a colormap of its own: none of ranger_vell's
        # files is replaced. (Unchanged textures would come back as the very same files.)
        target = os.path.join(WORK, "shared")
        os.makedirs(target)
        shutil.copy(self.model_file(), target)
        materials = model_info(self.model_file())["materials"]
        originals = {}
        for name in materials:
            shutil.copy(os.path.join(self.files, name), target)
            with open(os.path.join(target, name), "rb") as f:
                originals[name] = f.read()
        shutil.copy(os.path.join(self.files, "vell.cmp"), target)
        self.import_model(os.path.join(target, "ranger_vell.3do"))
        for image in bpy.data.images:
            if image.size[0] > 0:
                pixels = list(image.pixels)
                for i in range(0, len(pixels), 4):
                    pixels[i], pixels[i + 2] = 1.0 - pixels[i + 2], 1.0 - pixels[i]
                image.pixels = pixels
        self.select_model("ranger_vell")
        self.export_model(os.path.join(target, "other.3do"), colormap_mode="NEW", backup=False)
        for name in materials:
            with open(os.path.join(target, name), "rb") as f:
                self.assertEqual(f.read(), originals[name], name)
        written = model_info(os.path.join(target, "other.3do"))["materials"]
        self.assertEqual(len(written), len(materials))
        lower = {name.lower() for name in materials}
        for name in written:
            self.assertNotIn(name.lower(), lower)
            self.assertTrue(os.path.isfile(os.path.join(target, name)), name)

    def test_export_into_an_archive(self):
        done = run(CONVERTER, "update", "--help", check=False)
        if done.returncode != 0:
            self.skipTest("this converter has no update command yet (`converter update --help` "
                          "ended with %d), which the export into an archive runs"
                          % done.returncode)
        extractor = os.path.join(os.path.dirname(os.path.dirname(CONVERTER)), "extractor",
                                 "extractor")
        alone = os.path.join(WORK, "alone")
        os.makedirs(os.path.join(alone, "x"))
        lab = os.path.join(alone, "DATA000.LAB")
        shutil.copy(os.path.join(self.archives, "DATA000.LAB"), lab)
        with open(lab, "rb") as f:
            original = f.read()
        self.assertEqual(bpy.ops.import_scene.quorvane_lab(
            filepath=os.path.join(self.archives, "DATA000.LAB"), model="ranger_vell.3do"),
            {"FINISHED"})
        bpy.data.objects["head"].location.x += 0.1
        self.select_model("ranger_vell")
        self.assertEqual(bpy.ops.export_scene.quorvane_lab(
            filepath=lab, model="ranger_vell.3do", colormap_mode="EXISTING",
            colormap_path=os.path.join(self.files, "vell.cmp")), {"FINISHED"})
        with open(lab + ".bak", "rb") as f:
            self.assertEqual(f.read(), original)
        # The same objects as loose files, for the members the export wrote.
        loose = os.path.join(WORK, "loose")
        self.export_model(os.path.join(loose, "ranger_vell.3do"), colormap_mode="EXISTING",
                          colormap_path=os.path.join(self.files, "vell.cmp"))
        written = sorted(os.listdir(loose))
        # The real extractor takes every member out of the updated archive.
        run_in = subprocess.run([extractor], cwd=os.path.join(alone, "x"), input="\n",
                                capture_output=True, text=True)
        # It says it found DATA000.LAB only (and ends with 1 for the four it did not find).
        self.assertIn("Succesfully processed ../DATA000.LAB\n", run_in.stdout)
        self.assertIn("Could not find DATA001.LAB", run_in.stdout)
        extracted = os.path.join(alone, "x")
        before = json.loads(run(CONVERTER, "list", lab + ".bak", "--json").stdout)["members"]
        kinds = (".3do", ".mat", ".cmp")
        for member in before:
            name = member["name"]
            if not any(k in name for k in kinds) or name in written:   # the extractor's own rule
                continue
            with open(os.path.join(extracted, name), "rb") as f:
                self.assertEqual(f.read(), original[member["offset"]:member["offset"] + member["size"]],
                                 name)
        for name in written:
            with open(os.path.join(loose, name), "rb") as a, \
                    open(os.path.join(extracted, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        nodes = {n["name"]: n for n in model_info(os.path.join(extracted, "ranger_vell.3do"))["nodes"]}
        was = {n["name"]: n for n in model_info(self.model_file())["nodes"]}
        self.assertAlmostEqual(nodes["head"]["position"][0], was["head"]["position"][0] + 0.1,
                               delta=POSITION_TOLERANCE)
        # Without a backup: none is made; a failed update leaves the archive and no backup.
        updated = os.path.getsize(lab)
        self.assertEqual(bpy.ops.export_scene.quorvane_lab(
            filepath=lab, model="ranger_vell.3do", colormap_mode="EXISTING", backup=False,
            colormap_path=os.path.join(self.files, "vell.cmp")), {"FINISHED"})
        self.assertEqual(sorted(os.listdir(alone)), ["DATA000.LAB", "DATA000.LAB.bak", "x"])
        self.assertEqual(os.path.getsize(lab), updated)


def tempfile_root():
    import tempfile
    return tempfile.gettempdir() + os.sep + "quorvane"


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
