"""The scene's unit scale for the game's models. One unit of the game is one metre, as in the
glTF the converter writes and reads; one Blender unit is scene.unit_settings.scale_length metres
when the scene has a unit system (Metric or Imperial), and one metre when it has none, as
Blender's own importers that apply units take it.

The import shows a model at its size in the scene's units: the model's top objects get the
scale 1 / scale_length about the origin, and its locations and vertices keep the game's numbers. The export writes the model in the game's units: when
every top object still carries exactly that scale (a model imported so), the top nodes of the
exported glTF get it taken off again (scale 1 and their translation times scale_length), so that
an unchanged model goes back with its very values; otherwise the converter scales the whole
model by scale_length (its import's --scale).
"""

import contextlib

import mathutils

# A top node's scale counts as the import's 1 / scale_length within this (Blender keeps scales
# as single-precision floats).
SCALE_TOLERANCE = 1e-5


def scene_unit_scale(context):
    """The metres of one Blender unit in the scene: its unit scale, or 1 without a unit system."""
    unit = context.scene.unit_settings
    if unit.system == "NONE" or not unit.scale_length > 0:
        return 1.0
    return float(unit.scale_length)


@contextlib.contextmanager
def gltf_in_metres(context):
    """Blender's glTF importer (3.4) divides every location and vertex by the scene's unit scale
    (with or without a unit system), which would bake the scale into the model's numbers; while
    this is active the scene's unit scale is 1, so the importer reads the glTF's numbers as they
    are, and the add-on scales the top objects itself."""
    unit = context.scene.unit_settings
    kept = unit.scale_length
    unit.scale_length = 1.0
    try:
        yield
    finally:
        unit.scale_length = kept


def scale_imported(objects, unit_scale):
    """Scales the top objects among objects by 1 / unit_scale about the origin."""
    if unit_scale == 1.0:
        return
    scale = mathutils.Matrix.Scale(1.0 / unit_scale, 4)
    for obj in objects:
        if obj.parent is None:
            obj.matrix_world = scale @ obj.matrix_world


def unscale_export(document, unit_scale):
    """Brings the exported glTF document to the game's units where its top nodes carry the
    import's scale, changing the document in place. Returns the converter's arguments for what
    is left: [] when the document is now in the game's units, else ["--scale", unit_scale]."""
    if unit_scale == 1.0:
        return []
    scenes = document.get("scenes") or []
    index = document.get("scene", 0)
    nodes = document.get("nodes") or []
    tops = scenes[index].get("nodes", []) if isinstance(index, int) and 0 <= index < len(scenes) else []
    tops = [nodes[i] for i in tops if isinstance(i, int) and 0 <= i < len(nodes)]

    def imported_scale(node):
        scale = node.get("scale")
        return ("matrix" not in node and isinstance(scale, list) and len(scale) == 3 and
                all(isinstance(s, (int, float)) and abs(s * unit_scale - 1.0) <= SCALE_TOLERANCE
                    for s in scale))

    if not tops or not all(imported_scale(node) for node in tops):
        return ["--scale", repr(unit_scale)]
    for node in tops:
        del node["scale"]
        if "translation" in node:
            node["translation"] = [t * unit_scale for t in node["translation"]]
    return []
