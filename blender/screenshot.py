"""Draws a model imported through the add-on with Blender's Workbench engine, for
docs/blender.md.
Run by scripts/blender-addon-screenshot.sh:

    blender -b --factory-startup --python blender/screenshot.py -- ADDON.zip CONVERTER MODEL.3do OUT.png
"""

import math
import sys

import bpy
import mathutils

addon_zip, converter, model, out = sys.argv[sys.argv.index("--") + 1:][:4]

bpy.ops.preferences.addon_install(filepath=addon_zip)
bpy.ops.preferences.addon_enable(module="quorvane_models")
bpy.context.preferences.addons["quorvane_models"].preferences.converter_path = converter
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj, do_unlink=True)
bpy.ops.import_scene.quorvane_3do(filepath=model)

# Frame every mesh: the camera looks at the middle of their bounds from the front, a little from
# the side and above.
corners = [obj.matrix_world @ mathutils.Vector(c) for obj in bpy.data.objects
           if obj.type == "MESH" for c in obj.bound_box]
low = mathutils.Vector([min(c[i] for c in corners) for i in range(3)])
high = mathutils.Vector([max(c[i] for c in corners) for i in range(3)])
middle = (low + high) / 2
size = (high - low).length
camera_data = bpy.data.cameras.new("camera")
camera_data.lens = 50
camera = bpy.data.objects.new("camera", camera_data)
bpy.context.scene.collection.objects.link(camera)
direction = mathutils.Vector((math.sin(math.radians(35)), -math.cos(math.radians(35)), 0.35))
camera.location = middle + direction.normalized() * size * 1.75
camera.rotation_euler = (middle - camera.location).to_track_quat("-Z", "Y").to_euler()
scene = bpy.context.scene
scene.camera = camera

scene.render.engine = "BLENDER_WORKBENCH"
scene.display.shading.light = "FLAT"
scene.display.shading.color_type = "TEXTURE"
scene.render.resolution_x, scene.render.resolution_y = 800, 600
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
scene.world.color = (0.8, 1.0, 0.8)
# The colours as they are, not through the filmic curve: the same light green as the viewer.
scene.view_settings.view_transform = "Standard"
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
