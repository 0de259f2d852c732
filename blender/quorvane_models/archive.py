"""Taking one model out of the game's LAB archives: the model, the materials it names and a
colormap, written into a working folder for `converter gltf`.

The archive's directory is read by `converter list --json`, which refuses a damaged one and
checks that every member's bytes lie inside the archive. The members needed are then copied
by their offset and size, each read checked against the size the listing gave. The game keeps
its models and their materials in several archives side by side ("DATA000.LAB" to
"DATA004.LAB"), so members missing from the chosen archive are looked for in the other
archives of its folder.
"""

import json
import os

from . import catalogue
from . import converter

COPY_BLOCK = 1 << 16


# Names Windows keeps for devices, alone or before an extension ("con.mat"), in any case.
WINDOWS_DEVICE_NAMES = frozenset(
    ["con", "prn", "aux", "nul", "conin$", "conout$"] +
    ["com%d" % n for n in range(1, 10)] + ["lpt%d" % n for n in range(1, 10)])
WINDOWS_FORBIDDEN = set('<>:"|?*')


def is_plain_name(name, windows=None):
    """A member name that is safe to write as a file of its own in a folder: not empty, not
    "." or "..", and without '/', '\\', ':' or control characters. Under Windows rules
    (windows None: on Windows), also no device name (CON, NUL, COM1, ...: "con.mat" too), no
    name ending in a dot or a space, and none of < > " | ? *; such a name would not be the file
    it says, or would be a file outside the folder ("D:x.3do" is a path on drive D)."""
    if windows is None:
        windows = os.name == "nt"
    if not name or name in (".", "..") or "/" in name or "\\" in name or ":" in name:
        return False
    if not all(ord(c) >= 32 and ord(c) != 127 for c in name):
        return False
    if windows:
        if any(c in WINDOWS_FORBIDDEN for c in name) or name[-1] in ". ":
            return False
        if name.split(".")[0].lower() in WINDOWS_DEVICE_NAMES:
            return False
        if any(0xDC80 <= ord(c) <= 0xDCFF for c in name):
            return False   # bytes that are not UTF-8 name no file Windows can make
    return True


def member_path(folder, name, windows=None, pathmod=os.path):
    """The path of the member's file in folder; refuses a name that is not plain, and any join
    that would not be a file of folder itself (pathmod: ntpath for the Windows rules)."""
    if windows is None:
        windows = os.name == "nt"
    if not is_plain_name(name, windows):
        raise converter.ConverterError("%s is no plain member name: it would not be a file of "
                                       "its own in one folder" % shown(name))
    path = pathmod.join(folder, name)
    if pathmod.normpath(pathmod.dirname(path)) != pathmod.normpath(folder):
        raise converter.ConverterError("%s is no plain member name: it would not be a file of "
                                       "its own in one folder" % shown(name))
    return path


def name_of(entry, key="name", raw=None):
    """A name from the converter's JSON as the text to use for a file: the exact bytes when
    the converter gave them (names that are not UTF-8), decoded as the system decodes file
    names, so that the file made has those very bytes."""
    if raw is not None:
        return os.fsdecode(bytes.fromhex(raw)) if os.name != "nt" else \
            bytes.fromhex(raw).decode("utf-8", "surrogateescape")
    return str(entry[key])


def shown(name):
    """A name for a message: bytes that were not UTF-8 as \\xHH, controls escaped."""
    out = []
    for c in name:
        if 0xDC80 <= ord(c) <= 0xDCFF:
            out.append("\\x%02X" % (ord(c) - 0xDC00))
        elif ord(c) < 32 or ord(c) == 127:
            out.append("\\x%02X" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def list_members(program, archive_path):
    """The archive's members as (name, offset, size), in directory order."""
    text = converter.run_output(program, ["list", archive_path, "--json"])
    try:
        listing = json.loads(text)
        members = [(name_of(m, raw=m.get("nameBytes")), int(m["offset"]), int(m["size"]))
                   for m in listing["members"]]
    except (ValueError, KeyError, TypeError):
        raise converter.ConverterError(
            "%s: the converter's listing of it could not be read" % archive_path) from None
    return members


def materials_of(program, model_path, replacements=()):
    """The material names of a model file, exact, by `converter info --json`."""
    info = converter.run_output(program, ["info", model_path, "--json"], replacements)
    try:
        document = json.loads(info)
        raw = document.get("materialBytes") or [None] * len(document["materials"])
        return [name_of({"name": name}, raw=exact)
                for name, exact in zip(document["materials"], raw)]
    except (ValueError, KeyError, TypeError):
        raise converter.ConverterError(
            "%s: the converter's description of it could not be read"
            % os.path.basename(model_path)) from None


def models_of(members):
    return [name for name, _, _ in members if is_plain_name(name) and name.lower().endswith(".3do")]


def colormaps_of(members):
    return [name for name, _, _ in members if is_plain_name(name) and name.lower().endswith(".cmp")]


def copy_member(archive_path, member, destination):
    """Writes one member's bytes to destination."""
    name, offset, size = member
    with open(archive_path, "rb") as source, open(destination, "wb") as out:
        source.seek(offset)
        left = size
        while left > 0:
            block = source.read(min(left, COPY_BLOCK))
            if not block:
                raise converter.ConverterError(
                    "%s: member %s ends %d bytes early" % (archive_path, name, left))
            out.write(block)
            left -= len(block)


class ArchiveSet:
    """The chosen archive first, then the other .lab files of its folder in name order, each
    listed once when first needed."""

    def __init__(self, program, archive_path):
        self.program = program
        folder = os.path.dirname(os.path.abspath(archive_path))
        others = sorted(name for name in os.listdir(folder)
                        if name.lower().endswith(".lab")
                        and os.path.join(folder, name) != os.path.abspath(archive_path))
        self.paths = [os.path.abspath(archive_path)] + [os.path.join(folder, n) for n in others]
        self.listings = {}

    def members(self, path):
        if path not in self.listings:
            self.listings[path] = list_members(self.program, path)
        return self.listings[path]

    def find(self, name):
        """(archive, member) holding a member of that name: the exact name first in every
        archive, then the same name in other letter case, as the game's own system finds it."""
        for exact in (True, False):
            for path in self.paths:
                try:
                    members = self.members(path)
                except converter.ConverterError:
                    if path == self.paths[0]:
                        raise
                    continue   # a damaged neighbour is no reason to fail the chosen archive
                for member in members:
                    if member[0] == name if exact else member[0].lower() == name.lower():
                        return path, member
        return None, None


def choose_colormap(archives, model_name, chosen):
    """The colormap member for the model: the one chosen, else the catalogue's, else the one
    named after the model, else the only colormap of the chosen archive."""
    if chosen:
        return chosen, "chosen"
    listed = catalogue.catalogue_colormap(model_name)
    if listed and archives.find(listed)[1]:
        return listed, "catalogue"
    stem = os.path.splitext(model_name)[0] + ".cmp"
    if archives.find(stem)[1]:
        return stem, "named after the model"
    own = colormaps_of(archives.members(archives.paths[0]))
    if len(own) == 1:
        return own[0], "the archive's only colormap"
    return None, None


def member_replacements(copied):
    """What converter messages say about the copied files, as the user knows them: the member
    of its archive ("DATA000.LAB: intro.3DO"), not the working folder's copy."""
    pairs = [(path, "%s: %s" % (archive_path, shown(name))) for path, (archive_path, name)
             in copied.items()]
    return sorted(pairs, key=lambda pair: -len(pair[0]))


def gather_model(program, archive_path, model_name, colormap_name, folder, copied=None,
                 archives=None, anywhere=False):
    """Writes the model, its materials and its colormap from the archives into folder.
    Returns (model path, colormap path). copied, a dict, gets each file written with the
    (archive, member name) it came from, for messages; archives, an ArchiveSet of
    archive_path, lets several models share its listings; anywhere takes the model from any
    archive of the folder, not only the one chosen."""
    copied = {} if copied is None else copied
    archives = archives or ArchiveSet(program, archive_path)
    if not is_plain_name(model_name):
        raise converter.ConverterError("%s: %s is no plain member name"
                                       % (archive_path, shown(model_name)))
    path, member = archives.find(model_name)
    if member is None or (path != archives.paths[0] and not anywhere):
        raise converter.ConverterError("%s: holds no model %s" % (archive_path, shown(model_name)))
    model_path = member_path(folder, member[0])
    copy_member(path, member, model_path)
    copied[model_path] = (path, member[0])

    for material in materials_of(program, model_path, member_replacements(copied)):
        if not is_plain_name(material):
            raise converter.ConverterError(
                "%s: %s: its material %s is no plain file name: it cannot be taken out"
                % (archive_path, shown(model_name), shown(material)))
        found_path, found = archives.find(material)
        if found is None:
            raise converter.ConverterError(
                "%s: the material %s of %s is in none of the archives of its folder"
                % (archive_path, shown(material), shown(model_name)))
        material_path = member_path(folder, material)
        copy_member(found_path, found, material_path)
        copied[material_path] = (found_path, found[0])

    colormap, _ = choose_colormap(archives, model_name, colormap_name)
    if colormap is None:
        listed = catalogue.catalogue_colormap(model_name)
        if listed:
            raise converter.ConverterError(
                "%s: the catalogue colours %s with %s, which is in none of the archives of its "
                "folder: choose its colormap in the dialog" % (archive_path, shown(model_name),
                                                              listed))
        raise converter.ConverterError(
            "%s: the catalogue names no colormap for %s and the archive holds several: choose "
            "one in the dialog" % (archive_path, shown(model_name)))
    found_path, found = archives.find(colormap)
    if found is None or not is_plain_name(colormap):
        raise converter.ConverterError("%s: holds no colormap %s" % (archive_path, shown(colormap)))
    colormap_path = member_path(folder, found[0])
    copy_member(found_path, found, colormap_path)
    copied[colormap_path] = (found_path, found[0])
    return model_path, colormap_path
