"""The add-on's three dialogs opened in Blender's own window, as the File menu opens them, run
by tests/blender/run_dialog_test.sh on a private X server:

    blender --factory-startup --python dialog_tests.py -- CONVERTER SAMPLEGEN ADDON.zip RESULT.json

Each dialog must open its file browser on the file it offers, draw its fields (a failing draw
prints a Python traceback, which the runner looks for) and close again. The export dialog of
a model the add-on imported must offer that model's file and colormap. The results go to
RESULT.json, which the runner checks.
"""

import json
import os
import subprocess
import sys
import traceback

import bpy

CONVERTER, SAMPLEGEN, ADDON_ZIP, RESULT = sys.argv[sys.argv.index("--") + 1:][:4]
WORK = os.path.dirname(RESULT)
FILES = os.path.join(WORK, "files")
GAME = os.path.join(WORK, "game")
MODEL = os.path.join(FILES, "ranger_vell.3do")

subprocess.run([SAMPLEGEN, GAME, FILES], check=True, capture_output=True)
bpy.ops.preferences.addon_install(filepath=ADDON_ZIP)
bpy.ops.preferences.addon_enable(module="quorvane_models")
bpy.context.preferences.addons["quorvane_models"].preferences.converter_path = CONVERTER
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj, do_unlink=True)

results = {}
drawn = set()


def record_draws(cls, name):
    # Blender calls the class's draw as it draws the dialog's side panel.
    original = cls.draw

    def draw(self, context):
        drawn.add(name)
        original(self, context)
    cls.draw = draw


operators = sys.modules["quorvane_models.operators"]
record_draws(operators.ImportGameModel, "import")
record_draws(operators.ImportGameArchive, "archive")
record_draws(operators.ExportGameModel, "export")


def file_browser():
    for window in bpy.context.window_manager.windows:
        for area in window.screen.areas:
            if area.type == "FILE_BROWSER":
                return window, area
    return None, None


def main_window():
    window = bpy.context.window_manager.windows[0]
    area = [a for a in window.screen.areas if a.type == "VIEW_3D"][0]
    return window, area


def open_dialog(call):
    window, area = main_window()
    with bpy.context.temp_override(window=window, area=area):
        call()


tries = {}


def look(name):
    """What the open dialog shows; then it is cancelled. False while the dialog has not yet
    opened and drawn, for at most 30 seconds."""
    window, area = file_browser()
    tries[name] = tries.get(name, 0) + 1
    if (area is None or name not in drawn) and tries[name] < 60:
        return False
    if area is None:
        results[name] = {"opened": False}
        return True
    space = area.spaces.active
    directory = space.params.directory
    if isinstance(directory, bytes):
        directory = os.fsdecode(directory)
    operator = space.active_operator
    seen = {"opened": True, "drawn": name in drawn, "directory": os.path.normpath(directory),
            "filename": space.params.filename}
    for prop in ("colormap_mode", "colormap_path", "scope"):
        if operator is not None and hasattr(operator, prop):
            seen[prop] = getattr(operator, prop)
    with bpy.context.temp_override(window=window, area=area):
        bpy.ops.file.cancel()
    results[name] = seen
    return True


def import_and_select():
    window, area = main_window()
    with bpy.context.temp_override(window=window, area=area):
        bpy.ops.import_scene.quorvane_3do(filepath=MODEL)
    for obj in bpy.context.view_layer.objects:
        obj.select_set(obj.name == "head")
    bpy.context.view_layer.objects.active = bpy.data.objects["head"]


steps = [
    lambda: open_dialog(lambda: bpy.ops.import_scene.quorvane_3do("INVOKE_DEFAULT", filepath=MODEL)),
    lambda: look("import"),
    lambda: open_dialog(lambda: bpy.ops.import_scene.quorvane_lab(
        "INVOKE_DEFAULT", filepath=os.path.join(GAME, "DATA000.LAB"))),
    lambda: look("archive"),
    import_and_select,
    lambda: open_dialog(lambda: bpy.ops.export_scene.quorvane_3do("INVOKE_DEFAULT")),
    lambda: look("export"),
]


def step():
    # One step per call, half a second apart, so that the window draws what the last one did;
    # a step that returns False is tried again.
    try:
        if steps:
            if steps[0]() is not False:
                steps.pop(0)
            return 0.5
    except Exception:
        traceback.print_exc()
    with open(RESULT, "w") as f:
        json.dump(results, f, indent=1)
    sys.stdout.flush()
    bpy.ops.wm.quit_blender()
    return None


bpy.app.timers.register(step, first_interval=2.0)
