"""A small skinned character made in the real Blender and exported with its own glTF exporter,
run headless by tests/e2e/import_reference_tests.cpp:

    blender -b --factory-startup --python-exit-code 1 --python skinned_character.py -- OUT.glb FORM

An armature of three bones (hip, knee, ankle) in a column, a leg of six-sided rings skinned to
them by weights that blend across each joint, and a foot of its own on the ankle bone. The knee
and the ankle are bent in the pose, which the export writes as the joints' transforms (the
current frame), while the inverse bind matrices hold the rest: a viewer shows the bent pose.
FORM "bent": the armature at the origin; "moved": the armature object moved, turned and scaled,
and the leg object offset and turned inside it.
"""

import math
import sys

import bpy

out, form = sys.argv[sys.argv.index("--") + 1:][:2]
bpy.ops.wm.read_factory_settings(use_empty=True)

rig_data = bpy.data.armatures.new("rig")
rig = bpy.data.objects.new("rig", rig_data)
bpy.context.scene.collection.objects.link(rig)
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode="EDIT")
bones = []
for name, low, high in (("hip", 0.0, 0.45), ("knee", 0.45, 0.85), ("ankle", 0.85, 1.0)):
    bone = rig_data.edit_bones.new(name)
    bone.head = (0, 0, low)
    bone.tail = (0, 0, high)
    if bones:
        bone.parent = bones[-1]
        bone.use_connect = True
    bones.append(bone)
bpy.ops.object.mode_set(mode="POSE")
for name, angles in (("knee", (math.radians(55), 0, math.radians(10))),
                     ("ankle", (math.radians(-35), math.radians(20), 0))):
    pose = rig.pose.bones[name]
    pose.rotation_mode = "XYZ"
    pose.rotation_euler = angles
bpy.ops.object.mode_set(mode="OBJECT")

# The leg: rings of six corners every 0.1 from 0 to 1, closed at both ends.
sides, rings = 6, 11
vertices, faces = [], []
for r in range(rings):
    z = r / (rings - 1)
    radius = 0.09 - 0.03 * z
    for s in range(sides):
        a = 2 * math.pi * s / sides
        vertices.append((radius * math.cos(a), radius * math.sin(a), z))
for r in range(rings - 1):
    for s in range(sides):
        a, b = r * sides + s, r * sides + (s + 1) % sides
        faces.append((a, b, b + sides, a + sides))
faces.append(tuple(reversed(range(sides))))
faces.append(tuple((rings - 1) * sides + s for s in range(sides)))
# The foot: a wedge in front of the ankle.
base = len(vertices)
vertices += [(-0.05, 0, 0.95), (0.05, 0, 0.95), (0.05, 0.25, 0.98), (-0.05, 0.25, 0.98),
             (-0.05, 0, 1.02), (0.05, 0, 1.02)]
faces += [tuple(base + i for i in f) for f in ((0, 1, 2, 3), (0, 4, 5, 1), (1, 5, 2), (0, 3, 4),
                                               (3, 2, 5, 4))]
mesh = bpy.data.meshes.new("leg")
mesh.from_pydata(vertices, [], faces)
mesh.update()
leg = bpy.data.objects.new("leg", mesh)
bpy.context.scene.collection.objects.link(leg)
leg.parent = rig
leg.modifiers.new("rig", "ARMATURE").object = rig
groups = {name: leg.vertex_groups.new(name=name) for name in ("hip", "knee", "ankle")}


def blend(z, joint, width=0.08):
    """How much of the bone above a joint at height joint a vertex at z follows."""
    return min(max((z - joint + width) / (2 * width), 0.0), 1.0)


for index, (_, _, z) in enumerate(vertices):
    if index >= base:
        groups["ankle"].add([index], 1.0, "REPLACE")
        continue
    knee, ankle = blend(z, 0.45), blend(z, 0.85)
    weights = {"hip": 1 - knee, "knee": knee * (1 - ankle), "ankle": ankle}
    for name, weight in weights.items():
        if weight > 0:
            groups[name].add([index], weight, "REPLACE")

if form == "moved":
    rig.location = (0.4, -0.25, 0.3)
    rig.rotation_euler = (0, math.radians(15), math.radians(40))
    rig.scale = (1.5, 1.5, 1.5)
    leg.location = (0.05, 0.02, 0.0)
    leg.rotation_euler = (0, 0, math.radians(25))
elif form != "bent":
    raise SystemExit("skinned_character.py: no form %r" % form)

bpy.ops.export_scene.gltf(filepath=out, export_format="GLB", export_animations=False,
                          export_current_frame=True, export_skins=True)
