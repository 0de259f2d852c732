"""Opens one of the add-on's import dialogs in Blender's own window and captures it, for
docs/blender.md: the model import on a model file, or, given an archive, the archive import set
to take every model. Run by scripts/blender-addon-screenshot.sh under a private X server:

    blender --factory-startup --python blender/dialog_screenshot.py -- ADDON.zip CONVERTER MODEL.3do OUT.png
    blender --factory-startup --python blender/dialog_screenshot.py -- ADDON.zip CONVERTER ARCHIVE.LAB OUT.png
"""

import sys
import traceback

import bpy

addon_zip, converter, model, out = sys.argv[sys.argv.index("--") + 1:][:4]

bpy.ops.preferences.addon_install(filepath=addon_zip)
bpy.ops.preferences.addon_enable(module="quorvane_models")
bpy.context.preferences.addons["quorvane_models"].preferences.converter_path = converter
steps = iter(("open", "capture", "quit"))


def file_browser():
    for window in bpy.context.window_manager.windows:
        for area in window.screen.areas:
            if area.type == "FILE_BROWSER":
                return window, area
    return None, None


def step():
    # One step per call, a little apart, so that the window has drawn what the last one did.
    try:
        what = next(steps)
        if what == "open":
            window = bpy.context.window_manager.windows[0]
            with bpy.context.temp_override(window=window, area=window.screen.areas[0]):
                if model.lower().endswith(".lab"):
                    bpy.ops.import_scene.quorvane_lab("INVOKE_DEFAULT", filepath=model,
                                                      choice="ALL")
                else:
                    bpy.ops.import_scene.quorvane_3do("INVOKE_DEFAULT", filepath=model)
            return 2.0
        if what == "capture":
            window, area = file_browser()
            if area is None:
                raise RuntimeError("the import dialog did not open")
            with bpy.context.temp_override(window=window, area=area):
                bpy.ops.screen.screenshot(filepath=out)
            return 1.0
    except Exception:
        traceback.print_exc()
        sys.stdout.flush()
    bpy.ops.wm.quit_blender()
    return None


bpy.app.timers.register(step, first_interval=2.0)
