"""Quorvane model tools for Blender: the game's models opened and saved from Blender's own File
menus, through the project's converter program."""

bl_info = {
    "name": "Quorvane model tools",
    "description": "Import and export the game's 3DO models, and import models from its LAB "
                   "archives, through the converter of the Quorvane model tools",
    "author": "The Quorvane model tools developers",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > Game model (.3do), Game archive (.lab); "
                "File > Export > Game model (.3do), Game model into archive (.lab)",
    "category": "Import-Export",
}

if "bpy" in locals():
    # Blender's "Reload Scripts": take up edited modules.
    import importlib
    for _module in (catalogue, converter, folder, archive, facestructure, glbfile, scene,
                    operators):  # noqa: F821
        importlib.reload(_module)

import addon_utils
import bpy
from bpy.props import StringProperty

from . import catalogue, converter, folder, archive, glbfile, scene, operators


class QuorvanePreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    converter_path: StringProperty(
        name="Converter",
        description="The converter program. Empty: the first 'converter' on PATH (the "
                    "quorvane-tools package puts it in /usr/bin)",
        subtype="FILE_PATH")

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "converter_path")
        layout.operator(operators.CheckConverter.bl_idname)


def menu_import(self, context):
    self.layout.operator(operators.ImportGameModel.bl_idname, text="Game model (.3do)")
    self.layout.operator(operators.ImportGameArchive.bl_idname, text="Game archive (.lab)")


def menu_export(self, context):
    self.layout.operator(operators.ExportGameModel.bl_idname, text="Game model (.3do)")
    self.layout.operator(operators.ExportGameArchive.bl_idname, text="Game model into archive (.lab)")


def enable_gltf():
    """Every model goes through Blender's own glTF 2.0 add-on: enabled here when it is not,
    and the add-on refuses to be enabled without it."""
    if scene.gltf_available():
        return
    try:
        addon_utils.enable(scene.GLTF_ADDON, default_set=True, persistent=True)
    except Exception:   # noqa: BLE001 - whatever stops it, the message below says what is needed
        pass
    if not scene.gltf_available():
        raise RuntimeError("Quorvane model tools cannot be enabled: " + scene.GLTF_ADDON_MISSING)


def file_handlers():
    """Drag and drop of .3do and .lab files into the 3D view, where Blender offers it (4.1 and
    later have bpy.types.FileHandler); none in older versions."""
    if not hasattr(bpy.types, "FileHandler"):
        return ()

    class QUORVANE_FH_model(bpy.types.FileHandler):
        bl_idname = "QUORVANE_FH_model"
        bl_label = "Game model"
        bl_import_operator = operators.ImportGameModel.bl_idname
        bl_file_extensions = ".3do"

        @classmethod
        def poll_drop(cls, context):
            return context.area is not None and context.area.type == "VIEW_3D"

    class QUORVANE_FH_archive(bpy.types.FileHandler):
        bl_idname = "QUORVANE_FH_archive"
        bl_label = "Game archive"
        bl_import_operator = operators.ImportGameArchive.bl_idname
        bl_file_extensions = ".lab"

        @classmethod
        def poll_drop(cls, context):
            return context.area is not None and context.area.type == "VIEW_3D"

    return (QUORVANE_FH_model, QUORVANE_FH_archive)


_handlers = []


def register():
    enable_gltf()
    # From here on Blender's own glTF importer works on Debian 12 with its default options too.
    scene.apply_numpy_shim()
    bpy.utils.register_class(QuorvanePreferences)
    for cls in operators.classes:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)
    _handlers[:] = file_handlers()
    for cls in _handlers:
        bpy.utils.register_class(cls)


def unregister():
    for cls in reversed(_handlers):
        bpy.utils.unregister_class(cls)
    _handlers.clear()
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for cls in reversed(operators.classes):
        bpy.utils.unregister_class(cls)
    bpy.utils.unregister_class(QuorvanePreferences)
