# Drives Blender's own glTF importer and exporter the way a modder's clicks do, for the round-trip
# tests. Run headless:
#
#     blender -b --factory-startup --python-exit-code 1 --python blender_roundtrip.py -- JOBS
#
# JOBS is a text file of steps, one per line, words separated by spaces:
#
#     open PATH SHADING            empty scene, then File > Import > glTF 2.0 with Shading
#                                  FLAT or SMOOTH
#     move OBJECT DX DY DZ         moves an object within its parent (Blender's axes, z up)
#     scale OBJECT FACTOR          scales an object by FACTOR on every axis
#     cube NAME X Y Z SIZE         adds a cube with a material and an 8 x 8 texture of its own
#                                  at the scene root
#     remove OBJECT MATERIAL       deletes the faces of the object's mesh that have the material
#                                  (Edit Mode, select by material, Delete > Faces)
#     save PATH FORM PROPERTIES    File > Export > glTF 2.0: FORM glb (binary) or gltf (.gltf
#                                  with its files beside it), PROPERTIES extras (Include >
#                                  Custom Properties ticked) or plain
#
# Each step prints one line starting with "step:"; an error ends Blender with status 1.
import sys

# Debian's Blender 3.4.1 with Debian's numpy 1.24: the importer's normals code still uses
# numpy.bool, which numpy 1.24 no longer has.
import numpy

numpy.bool = bool

import bpy  # noqa: E402


def open_scene(path, shading):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.gltf(filepath=path, import_shading=shading)


def move(name, dx, dy, dz):
    obj = bpy.data.objects[name]
    obj.location = (obj.location.x + dx, obj.location.y + dy, obj.location.z + dz)


def scale(name, factor):
    obj = bpy.data.objects[name]
    obj.scale = (obj.scale.x * factor, obj.scale.y * factor, obj.scale.z * factor)


def cube(name, x, y, z, size):
    bpy.ops.mesh.primitive_cube_add(size=size, location=(x, y, z))
    obj = bpy.context.active_object
    obj.name = name
    obj.data.name = name
    image = bpy.data.images.new(name + "_texture", 8, 8, alpha=False)
    pixels = []
    for row in range(8):
        for column in range(8):
            if (row + column) % 2:
                pixels += [0.8, 0.2, 0.1, 1.0]
            else:
                pixels += [0.1, 0.3, 0.9, 1.0]
    image.pixels = pixels
    material = bpy.data.materials.new(name + ".mat")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    texture = nodes.new("ShaderNodeTexImage")
    texture.image = image
    material.node_tree.links.new(texture.outputs["Color"], nodes["Principled BSDF"].inputs["Base Color"])
    obj.data.materials.append(material)


def remove(name, material):
    import bmesh

    obj = bpy.data.objects[name]
    slots = [k for k, slot in enumerate(obj.material_slots) if slot.material and slot.material.name == material]
    mesh = bmesh.new()
    mesh.from_mesh(obj.data)
    faces = [f for f in mesh.faces if f.material_index in slots]
    if not faces:
        raise ValueError("%s has no faces of %s" % (name, material))
    bmesh.ops.delete(mesh, geom=faces, context="FACES")
    mesh.to_mesh(obj.data)
    mesh.free()


def save(path, form, properties):
    bpy.ops.export_scene.gltf(
        filepath=path,
        export_format={"glb": "GLB", "gltf": "GLTF_SEPARATE"}[form],
        export_extras={"extras": True, "plain": False}[properties],
    )


def main():
    jobs = sys.argv[sys.argv.index("--") + 1]
    with open(jobs, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            step, args = words[0], words[1:]
            if step == "open":
                open_scene(args[0], args[1])
            elif step == "move":
                move(args[0], *map(float, args[1:4]))
            elif step == "scale":
                scale(args[0], float(args[1]))
            elif step == "cube":
                cube(args[0], *map(float, args[1:5]))
            elif step == "remove":
                remove(args[0], args[1])
            elif step == "save":
                save(args[0], args[1], args[2])
            else:
                raise ValueError("unknown step " + step)
            print("step: " + line.strip(), flush=True)


main()
