"""What the operators do in Blender: a converter-made glTF brought into a collection of its
own, and a hierarchy of objects written out through Blender's glTF exporter.

Each imported model gets a collection named after it that remembers where the model came
from (the model file, its colormap), so that the export can offer the same folder, name and
colormap. Collections are not part of what the glTF exporter writes, so these notes never
reach the exported file.
"""

import os
import warnings

import bpy

SOURCE_MODEL = "quorvane_model"
SOURCE_COLORMAP = "quorvane_colormap"


class SceneError(Exception):
    pass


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
    collection. Returns the collection and the objects made. On failure nothing of it stays
    in the scene."""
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
    view_layer = context.view_layer
    for obj in view_layer.objects:
        obj.select_set(obj in made)
    roots = [o for o in made if o.parent is None]
    if roots:
        view_layer.objects.active = roots[0]
    return collection, made


def remember_source(collection, model_path, colormap_path):
    collection[SOURCE_MODEL] = model_path
    collection[SOURCE_COLORMAP] = colormap_path or ""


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


def export_gltf(context, objects, glb_path, apply_modifiers):
    """Writes objects (or the whole scene when objects is None) with Blender's glTF exporter
    as a .glb, with the custom properties that carry the model's own names and order, and the
    meshes as their modifiers make them when apply_modifiers is set. The selection is put back
    as it was."""
    view_layer = context.view_layer
    selected = [o for o in view_layer.objects if o.select_get()]
    active = view_layer.objects.active
    try:
        if objects is not None:
            for obj in view_layer.objects:
                obj.select_set(obj in objects)
        result = bpy.ops.export_scene.gltf(
            filepath=glb_path, export_format="GLB", use_selection=objects is not None,
            export_extras=True, export_apply=apply_modifiers, export_cameras=False,
            export_lights=False, export_animations=False)
        if "FINISHED" not in result:
            raise SceneError("Blender's glTF exporter did not finish")
    except RuntimeError as error:
        raise SceneError("Blender's glTF exporter failed: %s" % error) from None
    finally:
        for obj in view_layer.objects:
            obj.select_set(obj in selected)
        view_layer.objects.active = active
    if not os.path.isfile(glb_path):
        raise SceneError("Blender's glTF exporter wrote no file")
