# Makes the FBX fixtures of the reader's and the mesh import's tests.
#
# Remake them (Blender 3.4, from the install script's "blender" group) with
#   blender --background --factory-startup \
#       --python tests/openfbx/blender/make_fixtures.py -- tests/openfbx/fixtures
# or `cmake --build build --target openfbx_fixtures`.
# The counts of each file go to standard output and to "counts.txt" in the
# output folder; both are committed beside the files. The tests read the
# committed files and need no Blender.
import os
import sys
import tempfile

import bpy
import bmesh


def out_dir():
    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    return os.path.abspath(args[0] if args else ".")


def clear_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    for collection in (bpy.data.meshes, bpy.data.materials, bpy.data.images,
                       bpy.data.textures, bpy.data.armatures, bpy.data.actions):
        for block in list(collection):
            collection.remove(block)


def material(name, colour, image=None):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = colour
    if image is not None:
        tex = mat.node_tree.nodes.new("ShaderNodeTexImage")
        tex.image = image
        mat.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    return mat


def solid_png(name, colour, size=4):
    image = bpy.data.images.new(name, width=size, height=size, alpha=False)
    image.pixels = list(colour) * (size * size)
    path = os.path.join(tempfile.mkdtemp(), name + ".png")
    image.filepath_raw = path
    image.file_format = "PNG"
    image.save()
    return image


def cube(name, location=(0.0, 0.0, 0.0), size=1.0):
    bpy.ops.mesh.primitive_cube_add(size=size, location=location)
    obj = bpy.context.active_object
    obj.name = name
    obj.data.name = name + "Mesh"
    return obj


def split_cube(name, location):
    """A cube whose six faces share no corner: 24 vertices."""
    obj = cube(name, location)
    bm = bmesh.new()
    bm.from_mesh(obj.data)
    bmesh.ops.split_edges(bm, edges=bm.edges[:])
    bm.to_mesh(obj.data)
    bm.free()
    return obj


def textured(name, colour):
    """A material whose diffuse colour is an embedded image of one colour."""
    return material(name, (1.0, 1.0, 1.0, 1.0), solid_png(name.lower(), colour))


def assign_faces(obj, materials):
    """Materials in slot order; face i takes slot i modulo their count."""
    for mat in materials:
        obj.data.materials.append(mat)
    for i, poly in enumerate(obj.data.polygons):
        poly.material_index = i % len(materials)


def export(path, **extra):
    bpy.ops.export_scene.fbx(filepath=path, path_mode="COPY", embed_textures=True,
                             axis_forward="-Z", axis_up="Y", bake_anim=extra.pop("bake_anim", False),
                             **extra)


COUNTS = []


def report(path):
    name = os.path.basename(path)
    lines = []
    for obj in sorted(bpy.data.objects, key=lambda o: o.name):
        if obj.type == "MESH":
            mesh = obj.data
            tris = sum(len(p.vertices) - 2 for p in mesh.polygons)
            lines.append("%s mesh %s vertices=%d polygons=%d triangles=%d corners=%d materials=%d uvs=%d shapekeys=%d groups=%d"
                         % (name, obj.name, len(mesh.vertices), len(mesh.polygons), tris, len(mesh.loops),
                            len(mesh.materials), len(mesh.uv_layers),
                            len(mesh.shape_keys.key_blocks) - 1 if mesh.shape_keys else 0,
                            len(obj.vertex_groups)))
        elif obj.type == "ARMATURE":
            lines.append("%s armature %s bones=%d" % (name, obj.name, len(obj.data.bones)))
    for image in bpy.data.images:
        if image.size[0]:
            lines.append("%s image %s size=%dx%d" % (name, image.name, image.size[0], image.size[1]))
    for action in bpy.data.actions:
        lines.append("%s action %s frames=%d-%d fcurves=%d fps=%d"
                     % (name, action.name, action.frame_range[0], action.frame_range[1],
                        len(action.fcurves), bpy.context.scene.render.fps))
    lines.append("%s bytes=%d" % (name, os.path.getsize(path)))
    for line in lines:
        print(line)
    COUNTS.extend(lines)


def cube_textured(folder):
    clear_scene()
    red = solid_png("red", (1.0, 0.0, 0.0, 1.0))
    obj = cube("Cube")
    obj.data.materials.append(material("Red", (1.0, 1.0, 1.0, 1.0), red))
    path = os.path.join(folder, "cube_textured.fbx")
    export(path)
    report(path)


def two_meshes(folder):
    clear_scene()
    first = cube("A_Cube8", (-2.0, 0.0, 0.0))
    assign_faces(first, [textured("Red", (1, 0, 0, 1)), textured("Green", (0, 1, 0, 1))])
    second = split_cube("B_Cube24", (2.0, 0.0, 0.0))
    assign_faces(second, [textured("Blue", (0, 0, 1, 1))])
    path = os.path.join(folder, "two_meshes.fbx")
    export(path)
    report(path)


def six_materials(folder):
    clear_scene()
    obj = cube("Cube")
    colours = [(1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1), (1, 1, 0, 1), (0, 1, 1, 1), (1, 0, 1, 1)]
    assign_faces(obj, [textured("M%d" % i, c) for i, c in enumerate(colours)])
    path = os.path.join(folder, "six_materials.fbx")
    export(path)
    report(path)


def mixed_uvs(folder):
    clear_scene()
    a = cube("A_WithUV", (-3.0, 0.0, 0.0))
    b = cube("B_NoUV", (0.0, 0.0, 0.0))
    while b.data.uv_layers:
        b.data.uv_layers.remove(b.data.uv_layers[0])
    c = cube("C_WithUV", (3.0, 0.0, 0.0))
    mat = textured("Grey", (0.5, 0.5, 0.5, 1))
    for obj in (a, b, c):
        obj.data.materials.append(mat)
    path = os.path.join(folder, "mixed_uvs.fbx")
    export(path)
    report(path)


def skinned(folder):
    clear_scene()
    bpy.ops.mesh.primitive_cube_add(size=1.0, location=(0.0, 0.0, 1.0))
    body = bpy.context.active_object
    body.name = "Body"
    body.data.name = "BodyMesh"
    bpy.ops.object.armature_add(location=(0.0, 0.0, 0.0))
    rig = bpy.context.active_object
    rig.name = "Rig"
    bpy.ops.object.mode_set(mode="EDIT")
    bones = rig.data.edit_bones
    root = bones[0]
    root.name = "Root"
    root.head = (0.0, 0.0, 0.0)
    root.tail = (0.0, 0.0, 1.0)
    tip = bones.new("Tip")
    tip.head = (0.0, 0.0, 1.0)
    tip.tail = (0.0, 0.0, 2.0)
    tip.parent = root
    bpy.ops.object.mode_set(mode="OBJECT")
    low = body.vertex_groups.new(name="Root")
    high = body.vertex_groups.new(name="Tip")
    for v in body.data.vertices:
        if v.co.z < 0.0:
            low.add([v.index], 1.0, "REPLACE")
        else:
            low.add([v.index], 0.5, "REPLACE")
            high.add([v.index], 0.5, "REPLACE")
    modifier = body.modifiers.new("Armature", "ARMATURE")
    modifier.object = rig
    body.parent = rig
    body.shape_key_add(name="Basis")
    wide = body.shape_key_add(name="Wide")
    for i, v in enumerate(body.data.vertices):
        if v.co.z > 0.0:
            wide.data[i].co = (v.co.x * 2.0, v.co.y * 2.0, v.co.z)
    wide.value = 0.25
    path = os.path.join(folder, "skinned.fbx")
    export(path, add_leaf_bones=False)
    report(path)


def animated(folder):
    clear_scene()
    scene = bpy.context.scene
    scene.render.fps = 24
    scene.frame_start = 1
    scene.frame_end = 25
    obj = cube("Cube")
    obj.location = (0.0, 0.0, 0.0)
    obj.keyframe_insert("location", frame=1)
    obj.location = (2.0, 0.0, 0.0)
    obj.keyframe_insert("location", frame=25)
    obj.animation_data.action.name = "Slide"
    path = os.path.join(folder, "animated.fbx")
    export(path, bake_anim=True, bake_anim_use_all_actions=False, bake_anim_use_nla_strips=False,
           bake_anim_simplify_factor=0.0)
    report(path)


def main():
    folder = out_dir()
    os.makedirs(folder, exist_ok=True)
    for make in (cube_textured, two_meshes, six_materials, mixed_uvs, skinned, animated):
        make(folder)
    with open(os.path.join(folder, "counts.txt"), "w") as out:
        out.write("# Written by tests/openfbx/blender/make_fixtures.py with Blender %s\n" % bpy.app.version_string)
        out.write("\n".join(COUNTS) + "\n")


main()
