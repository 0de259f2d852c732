"""What the operators do in Blender: a converter-made glTF brought into a collection of its
own as the game's structure, and a hierarchy of objects written out through Blender's glTF
exporter in the form the converter's import reads.

The game's structure in Blender: one object per node of the model, named after the node and
carrying the node's mesh. A node's pivot moves only its own mesh, not its children, so the glTF
gives such a mesh a child node of its own ("<node>_pivot"); the import puts the mesh back on
the node's object with the pivot applied to its vertices, and the export takes it off again
and writes the child. The positions the mesh had before and after the pivot was applied are
kept as mesh attributes, so that vertices nobody moved go back with their very bits.

What Blender has a place for is taken from Blender at the export: the objects', meshes' and
materials' names (Blender's ".001" suffixes taken off where they only keep names apart). The
hidden "3do" property keeps only what Blender cannot show: a node's place in the model's list
and among its siblings, its exact position, angles and pivot. On an object it is the JSON text
of those values, as the converter writes a node's extras (objects made by earlier converters
hold them as a property group; both are read).

Each imported model gets a collection named after it that remembers where the model came
from (the model file, its colormap), so that the export can offer the same folder, name and
colormap. Collections are not part of what the glTF exporter writes, so these notes never
reach the exported file.
"""

import json
import os
import warnings

import bpy
import mathutils

from . import facestructure
from . import glbfile

SOURCE_MODEL = "quorvane_model"
SOURCE_COLORMAP = "quorvane_colormap"
SOURCE_ARCHIVE = "quorvane_archive"


HIDDEN = "3do"
REPEATED_NAMES = "quorvane_repeated_names"
GAME_POSITION = "quorvane_game_position"       # a vertex before the pivot was applied
IMPORTED_POSITION = "quorvane_imported_position"   # the same vertex after it was applied
SKIPPED_TRIANGLES = "quorvane_skipped_triangles"   # per polygon, the fan triangles left out
GLTF_ADDON = "io_scene_gltf2"
GLTF_ADDON_MISSING = (
    "Blender's glTF 2.0 add-on (Import-Export: glTF 2.0 format) is not enabled: the game's "
    "models go through it. Enable it under Edit > Preferences > Add-ons")

# glTF is y up, Blender z up: Blender's importer turns (x, y, z) into (x, -z, y).
Y_UP_TO_Z_UP = mathutils.Matrix(((1, 0, 0), (0, 0, -1), (0, 1, 0)))


class SceneError(Exception):
    pass


def gltf_available():
    return "gltf" in dir(bpy.ops.import_scene) and "gltf" in dir(bpy.ops.export_scene)


def require_gltf():
    if not gltf_available():
        raise SceneError(GLTF_ADDON_MISSING)


def hidden_values(value):
    """The export's own values as a dict, from the JSON text a node's extras hold or from the
    object a mesh's extras (or a node's, in files of earlier converters) hold; {} when there
    are none or they do not read."""
    if value is None:
        return {}
    if isinstance(value, str):
        try:
            value = json.loads(value)
        except ValueError:
            return {}
        return value if isinstance(value, dict) else {}
    if hasattr(value, "to_dict"):
        return value.to_dict()
    return dict(value) if isinstance(value, dict) else {}


def hidden_text(values):
    """A node's own values in the form the converter writes into a node's extras: the JSON
    text of their object (a string, which every glTF tool keeps as it is)."""
    return json.dumps(values, separators=(",", ":"))


def hidden(data):
    """The export's own values kept on an object or a mesh, as a dict; {} when none."""
    return hidden_values(data.get(HIDDEN) if data is not None else None)


def set_hidden(data, values):
    """Stores the values on an object or a mesh in the form they were found in."""
    data[HIDDEN] = hidden_text(values) if isinstance(data.get(HIDDEN), str) else values


def apply_numpy_shim():
    """Debian 12's Blender 3.4 with its numpy 1.24: the glTF importer still uses numpy.bool,
    which numpy 1.24 removed. The alias it meant is Python's own bool."""
    try:
        import numpy
    except ImportError:
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        missing = not hasattr(numpy, "bool")
    if missing:
        numpy.bool = bool


def _remove_objects(objects):
    for obj in objects:
        try:
            bpy.data.objects.remove(obj, do_unlink=True)
        except ReferenceError:
            pass


def import_gltf(context, glb_path, collection_name, shading):
    """Imports glb_path with Blender's glTF importer and puts what it made into a new
    collection, as one object per node of the model. Returns the collection and the objects
    made. On failure nothing of it stays in the scene."""
    require_gltf()
    apply_numpy_shim()
    before = set(bpy.data.objects)
    try:
        # Blender 3.4's importer reads the normals only in Normals shading, which fails there
        # on Debian; Flat or Smooth shading work everywhere. The game's faces are flat.
        result = bpy.ops.import_scene.gltf(filepath=glb_path, import_shading=shading)
        if "FINISHED" not in result:
            raise SceneError("Blender's glTF importer did not finish")
    except (RuntimeError, SceneError) as error:
        _remove_objects([o for o in bpy.data.objects if o not in before])
        raise SceneError("Blender's glTF importer failed: %s" % error) from None
    made = [o for o in bpy.data.objects if o not in before]
    # The importer links everything to the scene's own collection.
    collection = bpy.data.collections.new(collection_name)
    context.scene.collection.children.link(collection)
    for obj in made:
        for other in list(obj.users_collection):
            other.objects.unlink(obj)
        collection.objects.link(obj)
    made = game_structure(made, collection)
    view_layer = context.view_layer
    for obj in view_layer.objects:
        obj.select_set(obj in made)
    roots = [o for o in made if o.parent is None]
    if roots:
        view_layer.objects.active = roots[0]
    return collection, made


def _copy_properties(source, target):
    for key in source.keys():
        value = source[key]
        target[key] = value.to_dict() if hasattr(value, "to_dict") else value


def _pivoted_mesh(child):
    """The pivot child's mesh with its pivot applied to the vertices, the positions before and
    after kept as attributes."""
    mesh = child.data.copy()
    count = len(mesh.vertices)
    before = [0.0] * (3 * count)
    mesh.vertices.foreach_get("co", before)
    mesh.transform(child.matrix_local)
    after = [0.0] * (3 * count)
    mesh.vertices.foreach_get("co", after)
    for name, values in ((GAME_POSITION, before), (IMPORTED_POSITION, after)):
        attribute = mesh.attributes.new(name, "FLOAT_VECTOR", "POINT")
        attribute.data.foreach_set("vector", values)
    return mesh


def rebuild_polygons(mesh):
    """The mesh's triangles joined back into the game's polygons, as the structure the export
    carried describes them, with one vertex per vertex of the game's mesh. A face whose
    triangles are not where the structure says, or which Blender cannot hold as one polygon
    (a corner twice), keeps its triangles. Returns the number of polygons made of more than
    one triangle; 0 and the mesh untouched when the structure does not fit the mesh at all."""
    import bmesh
    faces = facestructure.read_faces(hidden(mesh))
    if not faces:
        return 0
    by_primitive = facestructure.triangles_by_primitive(faces)
    order = [t for p in sorted(by_primitive) for t in by_primitive[p]]
    polygons = mesh.polygons
    if len(order) != len(polygons) or any(len(p.vertices) != 3 for p in polygons):
        return 0
    uv_layer = mesh.uv_layers.active
    # Each triangle's corners: (face, corner index) -> (position, uv, material, smooth).
    corners = {}
    positions = {}
    materials = {}
    smooth = {}
    for polygon, (face_index, j) in zip(polygons, order):
        face = faces[face_index]
        n = len(face.vertices)
        materials.setdefault(face_index, polygon.material_index)
        smooth.setdefault(face_index, polygon.use_smooth)
        for k, corner in enumerate((0, j, j + 1)):
            if corner >= n:
                return 0
            loop = polygon.loop_indices[k]
            co = tuple(mesh.vertices[mesh.loops[loop].vertex_index].co)
            uv = tuple(uv_layer.data[loop].uv) if uv_layer else (0.0, 0.0)
            vertex = face.vertices[corner]
            if positions.setdefault(vertex, co) != co:
                return 0   # one vertex of the game at two places: not the triangles written
            corners.setdefault((face_index, corner), uv)
    bm = bmesh.new()
    try:
        verts = {}
        for vertex, co in positions.items():
            verts[vertex] = bm.verts.new(co)
        bm.verts.index_update()
        uv = bm.loops.layers.uv.new(uv_layer.name if uv_layer else "UVMap")
        skipped = bm.faces.layers.int.new(SKIPPED_TRIANGLES)
        joined = 0
        done = set()
        for polygon, (face_index, j) in zip(polygons, order):
            face = faces[face_index]
            n = len(face.vertices)
            whole = face_index not in done and \
                all((face_index, c) in corners for c in range(n)) and \
                len(set(face.vertices)) == n and facestructure.skipped_mask(face) is not None
            if face_index in done:
                continue
            if whole:
                done.add(face_index)
                try:
                    made = bm.faces.new([verts[v] for v in face.vertices])
                except ValueError:
                    whole = False   # Blender holds that polygon already
                else:
                    for c, loop in enumerate(made.loops):
                        loop[uv].uv = corners[(face_index, c)]
                    made.material_index = materials[face_index]
                    made.smooth = smooth[face_index]
                    made[skipped] = facestructure.skipped_mask(face)
                    joined += n > 3
                    continue
            # Kept as the triangle it is.
            try:
                made = bm.faces.new([verts[face.vertices[c]] for c in (0, j, j + 1)])
            except ValueError:
                return 0
            for loop, c in zip(made.loops, (0, j, j + 1)):
                loop[uv].uv = corners[(face_index, c)]
            made.material_index = polygon.material_index
            made.smooth = polygon.use_smooth
        bm.to_mesh(mesh)
    finally:
        bm.free()
    return joined


def fan_triangles(mesh):
    """Every polygon of more than three corners cut into the fan (c0, cj, cj+1) the game draws,
    leaving out the triangles its import left out, faces in their order: the triangles Blender's
    glTF exporter then writes are those the carried structure describes. Made in a new bmesh,
    as a bmesh that reuses freed faces would give them another order."""
    import bmesh
    if all(len(p.vertices) <= 3 for p in mesh.polygons):
        return
    source = bmesh.new()
    out = bmesh.new()
    try:
        source.from_mesh(mesh)
        uv = source.loops.layers.uv.active
        out_uv = out.loops.layers.uv.new(uv.name) if uv else None
        skipped = source.faces.layers.int.get(SKIPPED_TRIANGLES)
        verts = [out.verts.new(v.co) for v in source.verts]
        source.verts.index_update()
        for face in source.faces:
            loops = list(face.loops)
            mask = face[skipped] if skipped is not None else 0
            corners = [(verts[l.vert.index], l[uv].uv.copy() if uv else None) for l in loops]
            if len(loops) <= 3:
                triangles = [corners]
            else:
                triangles = [[corners[0], corners[j], corners[j + 1]]
                             for j in range(1, len(loops) - 1) if not (mask >> (j - 1)) & 1]
            for triangle in triangles or [corners[:3]]:
                try:
                    made = out.faces.new([v for v, _ in triangle])
                except ValueError:
                    continue   # the same three corners twice: drawn once
                made.material_index = face.material_index
                made.smooth = face.smooth
                if out_uv:
                    for loop, (_, coordinate) in zip(made.loops, triangle):
                        loop[out_uv].uv = coordinate
        out.to_mesh(mesh)
    finally:
        source.free()
        out.free()


def game_structure(made, collection):
    """One object per node: each node whose mesh hangs on a pivot child becomes a mesh object
    carrying that mesh, the pivot applied inside it, and the child goes. Names move from the
    hidden property to Blender's own; the names the model repeats are noted on the collection.
    Returns the objects that stand for the model."""
    names = [hidden(o).get("name") for o in made if "name" in hidden(o)]
    collection[REPEATED_NAMES] = sorted({n for n in names if names.count(n) > 1})
    for mesh in {o.data for o in made if o.type == "MESH"}:
        rebuild_polygons(mesh)
    shared = {}   # (mesh, pivot) -> the pivoted mesh, so that nodes sharing a mesh still do
    result = list(made)
    for child in [o for o in made if hidden(o).get("role") == "pivot"]:
        node = child.parent
        if node is None or node.type != "EMPTY" or child.type != "MESH" or child.children:
            continue
        key = (child.data.name, tuple(tuple(row) for row in child.matrix_local))
        if key not in shared:
            shared[key] = _pivoted_mesh(child)
        mesh = shared[key]
        name = node.name
        merged = bpy.data.objects.new(name + ".quorvane", mesh)
        for owner in node.users_collection:
            owner.objects.link(merged)
        merged.parent = node.parent
        merged.matrix_parent_inverse = node.matrix_parent_inverse.copy()
        merged.rotation_mode = node.rotation_mode
        merged.location = node.location
        merged.rotation_quaternion = node.rotation_quaternion
        merged.rotation_euler = node.rotation_euler
        merged.scale = node.scale
        _copy_properties(node, merged)
        for other in list(node.children):
            if other is not child:
                inverse = other.matrix_parent_inverse.copy()
                other.parent = merged
                other.matrix_parent_inverse = inverse
        old_mesh = child.data
        result = [o for o in result if o is not node and o is not child] + [merged]
        bpy.data.objects.remove(child, do_unlink=True)
        bpy.data.objects.remove(node, do_unlink=True)
        if old_mesh.users == 0:
            bpy.data.meshes.remove(old_mesh)
        merged.name = name
    for obj in result:
        if hidden(obj).get("role") == "root":
            continue   # the model's own name, which the export gives the converter
        for data in (obj, obj.data if obj.type == "MESH" else None):
            values = hidden(data)
            if "name" in values:
                del values["name"]
                set_hidden(data, values)
    return result


def remember_source(collection, model_path, colormap_path, archive_path=None):
    collection[SOURCE_MODEL] = model_path
    collection[SOURCE_COLORMAP] = colormap_path or ""
    if archive_path:
        collection[SOURCE_ARCHIVE] = archive_path


def archive_of(obj):
    """The archive that the object's model was imported from, or None."""
    if obj is None:
        return None
    for collection in obj.users_collection:
        if collection.get(SOURCE_ARCHIVE):
            return str(collection[SOURCE_ARCHIVE])
    return None


def source_of(obj):
    """(model path, colormap path) that the object's model was imported from, or (None, None)."""
    if obj is None:
        return None, None
    for collection in obj.users_collection:
        if SOURCE_MODEL in collection:
            colormap = collection.get(SOURCE_COLORMAP) or None
            return str(collection[SOURCE_MODEL]), (str(colormap) if colormap else None)
    return None, None


def top_of(obj):
    while obj.parent is not None:
        obj = obj.parent
    return obj


def selected_hierarchy(context):
    """Every object of the hierarchies that the selected objects belong to: from the topmost
    parent of each down to all its descendants."""
    chosen = set()
    for obj in context.selected_objects:
        top = top_of(obj)
        chosen.add(top)
        chosen.update(top.children_recursive)
    return chosen


def _exported_mesh(obj, depsgraph, apply_modifiers):
    """A copy of the object's mesh as the export writes it: its modifiers applied when asked,
    the pivot taken off again (vertices nobody moved get back their very positions), and the
    mesh's own hidden values. Returns (mesh, loose vertex count)."""
    if apply_modifiers and obj.modifiers:
        mesh = bpy.data.meshes.new_from_object(obj.evaluated_get(depsgraph),
                                               preserve_all_data_layers=True, depsgraph=depsgraph)
    else:
        mesh = obj.data.copy()
    _copy_properties(obj.data, mesh)
    pivot = hidden(obj).get("pivot")
    if pivot is not None and len(pivot) == 3:
        count = len(mesh.vertices)
        now = [0.0] * (3 * count)
        mesh.vertices.foreach_get("co", now)
        game = mesh.attributes.get(GAME_POSITION)
        imported = mesh.attributes.get(IMPORTED_POSITION)
        kept = [0.0] * (3 * count)
        shifted = [0.0] * (3 * count)
        if game is not None and imported is not None and game.data_type == "FLOAT_VECTOR" \
                and game.domain == "POINT" and imported.domain == "POINT":
            game.data.foreach_get("vector", kept)
            imported.data.foreach_get("vector", shifted)
        else:
            shifted = [float("nan")] * (3 * count)
        offset = Y_UP_TO_Z_UP @ mathutils.Vector(pivot)
        out = []
        for i in range(count):
            p = now[3 * i:3 * i + 3]
            if p == shifted[3 * i:3 * i + 3]:
                out.extend(kept[3 * i:3 * i + 3])
            else:
                out.extend((p[0] - offset.x, p[1] - offset.y, p[2] - offset.z))
        mesh.vertices.foreach_set("co", out)
    fan_triangles(mesh)
    for name in (GAME_POSITION, IMPORTED_POSITION, SKIPPED_TRIANGLES):
        attribute = mesh.attributes.get(name)
        if attribute is not None:
            mesh.attributes.remove(attribute)
    used = set()
    for polygon in mesh.polygons:
        used.update(polygon.vertices)
    return mesh, len(mesh.vertices) - len(used)


def _has_joint(values):
    return any(abs(v) > 1e-6 for key in ("position", "angles") for v in values.get(key, ()))


def export_gltf(context, objects, glb_path, apply_modifiers, model_objects=None):
    """Writes objects (or the whole scene when objects is None) with Blender's glTF exporter
    as a .glb in the form the converter's import reads: the custom properties that carry the
    model's own values, the names Blender shows, each pivoted mesh on a child of its own, the
    meshes as their modifiers make them when apply_modifiers is set. The selection and the
    meshes are put back as they were. Returns the notes for the user."""
    require_gltf()
    view_layer = context.view_layer
    selected = [o for o in view_layer.objects if o.select_get()]
    active = view_layer.objects.active
    chosen = list(objects) if objects is not None else list(context.scene.objects)
    depsgraph = context.evaluated_depsgraph_get()
    notes = []
    swapped = []     # (object, its own mesh)
    made = []        # meshes made for the export
    mesh_names = {}  # name of an export mesh -> the name Blender shows for the mesh
    object_names = glbfile.unnumbered_names([o.name for o in bpy.data.objects])
    data_names = glbfile.unnumbered_names([m.name for m in bpy.data.meshes])
    material_names = glbfile.unnumbered_names([m.name for m in bpy.data.materials])
    copies = {}
    try:
        for obj in chosen:
            if obj.type != "MESH":
                continue
            key = (obj.data.name, tuple(hidden(obj).get("pivot", ())))
            if apply_modifiers and obj.modifiers:
                key = (obj.name,)
            if key not in copies:
                copies[key] = _exported_mesh(obj, depsgraph, apply_modifiers)
                made.append(copies[key][0])
                copies[key][0].name = "quorvane-export-%d" % len(made)
                mesh_names[copies[key][0].name] = data_names.get(obj.data.name, obj.data.name)
            mesh, loose = copies[key]
            if loose:
                notes.append("%s: %d loose vertices (in no face) are not written: the glTF "
                             "holds only faces" % (obj.name, loose))
            swapped.append((obj, obj.data))
            obj.data = mesh
            values = hidden(obj)
            if _has_joint(values) and obj.matrix_basis == mathutils.Matrix.Identity(4):
                notes.append("%s: its position and angles are zero, as Apply Transforms leaves "
                             "them: the game turns this part around that joint, and the export "
                             "writes it at the origin of its parent" % obj.name)
        for obj in chosen:
            if obj.type == "EMPTY" and _has_joint(hidden(obj)) and \
                    obj.matrix_basis == mathutils.Matrix.Identity(4):
                notes.append("%s: its position and angles are zero, as Apply Transforms leaves "
                             "them: the game turns this part around that joint" % obj.name)
        if objects is not None:
            for obj in view_layer.objects:
                obj.select_set(obj in objects)
        result = bpy.ops.export_scene.gltf(
            filepath=glb_path, export_format="GLB", use_selection=objects is not None,
            export_extras=True, export_apply=False, export_cameras=False,
            export_lights=False, export_animations=False)
        if "FINISHED" not in result:
            raise SceneError("Blender's glTF exporter did not finish")
    except RuntimeError as error:
        raise SceneError("Blender's glTF exporter failed: %s" % error) from None
    finally:
        for obj, mesh in swapped:
            obj.data = mesh
        for mesh in made:
            bpy.data.meshes.remove(mesh)
        for obj in view_layer.objects:
            obj.select_set(obj in selected)
        view_layer.objects.active = active
    if not os.path.isfile(glb_path):
        raise SceneError("Blender's glTF exporter wrote no file")
    repeated = set()
    for obj in chosen:
        for collection in obj.users_collection:
            repeated.update(collection.get(REPEATED_NAMES, ()))
    try:
        notes += game_form(glb_path, object_names, mesh_names, material_names, repeated)
    except glbfile.GlbError as error:
        raise SceneError(str(error)) from None
    return notes


def game_form(glb_path, object_names, mesh_names, material_names, repeated):
    """Rewrites the JSON of Blender's .glb into the form the converter's import reads: every
    node, mesh and material named as Blender shows it, and each pivoted mesh on a child node
    of its own again. Returns notes on names that now collide."""
    document, rest = glbfile.read_glb(glb_path)
    nodes = document.get("nodes", [])
    given = []
    for node in list(nodes):
        extras = node.setdefault("extras", {})
        values = hidden_values(extras.get(HIDDEN))
        if values.get("role") not in ("root", "pivot"):
            name = object_names.get(node.get("name", ""), node.get("name", ""))
            values["name"] = name
        extras[HIDDEN] = hidden_text(values)
        if values.get("role") in ("root", "pivot"):
            continue
        given.append(name)
        pivot = values.get("pivot")
        if "mesh" in node and isinstance(pivot, list) and len(pivot) == 3:
            nodes.append({"name": name + "_pivot", "translation": pivot, "mesh": node.pop("mesh"),
                          "extras": {HIDDEN: hidden_text({"role": "pivot"})}})
            node["children"] = [len(nodes) - 1] + node.get("children", [])
    for mesh in document.get("meshes", []):
        name = mesh_names.get(mesh.get("name", ""))
        if name is not None:
            extras = mesh.setdefault("extras", {})
            if not isinstance(extras.get(HIDDEN), dict):
                extras[HIDDEN] = {}
            extras[HIDDEN]["name"] = name
            mesh["name"] = name
    materials = []
    for material in document.get("materials", []):
        name = material_names.get(material.get("name", ""), material.get("name", ""))
        material["name"] = name
        materials.append(name)
    glbfile.write_glb(glb_path, document, rest)
    notes = ["%s: written as UTF-8, %d bytes; the game's own names are ASCII"
             % (name, len(name.encode("utf-8")))
             for name in dict.fromkeys(given + materials) if not name.isascii()]
    notes += ["two or more parts are now named %s" % name
              for name in glbfile.collisions(given, repeated)]
    notes += ["two or more materials are now named %s: the converter gives them names of "
              "their own" % name for name in glbfile.collisions(materials)]
    return notes
