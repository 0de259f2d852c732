"""The .glb that Blender's glTF exporter writes, read and written back with a changed JSON
chunk, and the name rules the export applies to it. Nothing here needs Blender.

A .glb is a 12-byte header ("glTF", version, total length) and chunks of length, type and data:
the JSON chunk first (padded with spaces to 4 bytes), then the binary chunk, which is kept as
it is.
"""

import json
import re
import struct

GLB_MAGIC = b"glTF"
JSON_CHUNK = 0x4E4F534A

_NUMBERED = re.compile(r"\A(.*)\.(\d{3,})\Z", re.S)


class GlbError(Exception):
    pass


def read_glb(path):
    """(document, the bytes after the JSON chunk)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20 or data[:4] != GLB_MAGIC:
        raise GlbError("%s is no .glb file" % path)
    json_length, chunk_type = struct.unpack_from("<II", data, 12)
    if chunk_type != JSON_CHUNK or json_length > len(data) - 20:
        raise GlbError("%s: its JSON chunk is damaged" % path)
    try:
        document = json.loads(data[20:20 + json_length].decode("utf-8"))
    except ValueError as error:
        raise GlbError("%s: its JSON cannot be read: %s" % (path, error)) from None
    return document, data[20 + json_length:]


def write_glb(path, document, rest):
    text = json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    text += b" " * (-len(text) % 4)
    total = 12 + 8 + len(text) + len(rest)
    with open(path, "wb") as f:
        f.write(GLB_MAGIC + struct.pack("<II", 2, total))
        f.write(struct.pack("<II", len(text), JSON_CHUNK))
        f.write(text)
        f.write(rest)


def split_numbered(name):
    """("tail", 1) for "tail.001"; (name, None) for a name without Blender's ".NNN"."""
    match = _NUMBERED.match(name)
    if not match:
        return name, None
    return match.group(1), int(match.group(2))


def unnumbered_names(all_names):
    """For each name of one kind of Blender data (objects, meshes or materials), the name with
    Blender's ".NNN" taken off where it only keeps names apart: where another name of that
    kind has the same stem. A name that ends in digits for its own sake ("part.001" with no
    "part" anywhere) keeps them."""
    stems = {}
    for name in all_names:
        stem, _ = split_numbered(name)
        stems[stem] = stems.get(stem, 0) + 1
    result = {}
    for name in all_names:
        stem, number = split_numbered(name)
        result[name] = stem if number is not None and stems[stem] > 1 else name
    return result


def collisions(names, expected=()):
    """The names given to more than one of names (a list), other than those in expected (the
    names the model itself repeats), in order of first appearance."""
    seen, repeated = set(), []
    for name in names:
        if name in seen and name not in repeated and name not in expected:
            repeated.append(name)
        seen.add(name)
    return repeated
