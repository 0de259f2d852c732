"""The game's polygons of a mesh, read from what the converter's glTF export carries in the
mesh's extras (Blender keeps them as the mesh's "3do" custom property). Nothing here needs
Blender.

glTF holds triangles only: the export cuts each polygon c0 ... c(n-1) into the fan (c0, cj,
cj+1), j = 1 ... n-2, leaving out triangles that cover nothing, and writes the triangles
primitive by primitive (one per material), the faces in the mesh's order. The carried
structure says, per face, its primitive, its corners (vertex and texture-vertex indices) and
which triangles of its fan were written. Two forms are read:
- the text form: "faces" ("p n v0 t0 ... v(n-1) t(n-1)[ : j ...]" per face, separated by ","),
  with "vertices" and "textureVertices" beside it;
- the packed form: "data", base64 of a zlib stream ("QVm1", version 1): the mesh's block as in
  the 3DO file, then the glTF primitive of each face, then one byte per fan triangle of each
  face of three or more corners, 1 when it was written.

Whatever the property says is outside input: every count is checked against what remains
before anything is made of it, and a structure that does not hold gives None.
"""

import base64
import binascii
import struct
import zlib

# More faces or corners than this in one mesh are not rebuilt (the game's meshes have a few
# hundred); the packed record is refused beyond it before it is decompressed whole.
MAX_RECORD_BYTES = 64 << 20


class Face:
    __slots__ = ("primitive", "vertices", "tex_vertices", "written")

    def __init__(self, primitive, vertices, tex_vertices, written):
        self.primitive = primitive        # -1: the face drew nothing
        self.vertices = vertices          # per corner, index in the mesh's vertex list
        self.tex_vertices = tex_vertices  # per corner, index in the mesh's texture vertices
        self.written = written            # the j of each fan triangle written, increasing


def _text_faces(text):
    faces = []
    if not text.strip():
        return faces
    for entry in text.split(","):
        head, _, tail = entry.partition(":")
        numbers = [int(x) for x in head.split()]
        if len(numbers) < 2:
            return None
        primitive, n = numbers[0], numbers[1]
        if n < 3 or len(numbers) != 2 + 2 * n or primitive < 0:
            return None
        corners = numbers[2:]
        written = [int(x) for x in tail.split()] if tail.strip() else list(range(1, n - 1))
        if not written or any(not 1 <= j <= n - 2 for j in written) or \
                any(a >= b for a, b in zip(written, written[1:])):
            return None
        faces.append(Face(primitive, corners[0::2], corners[1::2], written))
    return faces


def _packed_faces(data):
    """The packed form (the converter's gltf/carried.h): "QVm1", version 1, the length B of the
    mesh block, the mesh block as in the 3DO file, then F and a primitive per face, then S and
    one byte per fan triangle."""
    try:
        packed = base64.b64decode(data, validate=True)
        inflater = zlib.decompressobj()
        raw = inflater.decompress(packed, MAX_RECORD_BYTES)
        if inflater.unconsumed_tail:
            return None
    except (binascii.Error, ValueError, zlib.error):
        return None
    if len(raw) < 12 or raw[:4] != b"QVm1" or struct.unpack_from("<i", raw, 4)[0] != 1:
        return None
    size = struct.unpack_from("<i", raw, 8)[0]
    start = 12
    if size < 96 or size > len(raw) - start:
        return None
    end = start + size
    # The mesh block: name (32), 16 bytes, V, T, F, then the lists.
    v, t, f = struct.unpack_from("<3i", raw, start + 48)
    if min(v, t, f) < 0 or v * 32 + t * 8 > size - 96:
        return None
    at = start + 60 + v * 12 + t * 8 + v * 8
    faces, counts = [], []
    for _ in range(f):
        if end - at < 80:
            return None
        n = struct.unpack_from("<i", raw, at + 20)[0]
        if n < 0 or n > (end - at - 80) // 8:
            return None
        corners = struct.unpack_from("<%di" % (2 * n), raw, at + 76)
        faces.append((list(corners[:n]), list(corners[n:])))
        counts.append(n)
        at += 80 + 8 * n
    if end - at != v * 12 + 36:
        return None
    at = end
    if len(raw) - at < 4 or struct.unpack_from("<i", raw, at)[0] != f or f > (len(raw) - at - 8) // 4:
        return None
    primitives = struct.unpack_from("<%di" % f, raw, at + 4)
    at += 4 + 4 * f
    fans = sum(n - 2 for n in counts if n >= 3)
    if len(raw) - at < 4 or struct.unpack_from("<i", raw, at)[0] != fans or len(raw) - at - 4 != fans:
        return None
    fan = at + 4
    out = []
    for primitive, n, (vertices, tex_vertices) in zip(primitives, counts, faces):
        written = []
        if n >= 3:
            written = [j for j in range(1, n - 1) if raw[fan + j - 1]]
            fan += n - 2
        out.append(Face(primitive if written else -1, vertices, tex_vertices, written))
    return out


def read_faces(values):
    """The faces the carried structure describes, in the mesh's order; None when the property
    holds none or holds one that does not read."""
    try:
        if isinstance(values.get("data"), str):
            return _packed_faces(values["data"])
        if isinstance(values.get("faces"), str):
            return _text_faces(values["faces"])
    except (ValueError, TypeError, struct.error):
        return None
    return None


def triangles_by_primitive(faces):
    """Per primitive, in order, the (face, j) of each triangle written into it."""
    out = {}
    for index, face in enumerate(faces):
        if face.primitive < 0:
            continue
        for j in face.written:
            out.setdefault(face.primitive, []).append((index, j))
    return out


def skipped_mask(face):
    """A bit per fan triangle left out (bit j-1 for triangle j); None when the face has more
    triangles than the mask holds."""
    n = len(face.vertices)
    if n - 2 > 30:
        return None
    mask = 0
    for j in range(1, n - 1):
        if j not in face.written:
            mask |= 1 << (j - 1)
    return mask
