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


def is_plain_name(name):
    """A member name that is safe to write as a file of its own in a folder."""
    if not name or name in (".", "..") or "/" in name or "\\" in name:
        return False
    return all(ord(c) >= 32 and ord(c) != 127 for c in name)


def list_members(program, archive_path):
    """The archive's members as (name, offset, size), in directory order."""
    text = converter.run_output(program, ["list", archive_path, "--json"])
    try:
        listing = json.loads(text)
        members = [(str(m["name"]), int(m["offset"]), int(m["size"])) for m in listing["members"]]
    except (ValueError, KeyError, TypeError):
        raise converter.ConverterError(
            "%s: the converter's listing of it could not be read" % archive_path) from None
    return members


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


def gather_model(program, archive_path, model_name, colormap_name, folder):
    """Writes the model, its materials and its colormap from the archives into folder.
    Returns (model path, colormap path)."""
    if not is_plain_name(model_name):
        raise converter.ConverterError("%s: %r is no plain member name" % (archive_path, model_name))
    archives = ArchiveSet(program, archive_path)
    path, member = archives.find(model_name)
    if member is None or path != archives.paths[0]:
        raise converter.ConverterError("%s: holds no model %s" % (archive_path, model_name))
    model_path = os.path.join(folder, model_name)
    copy_member(path, member, model_path)

    info = converter.run_output(program, ["info", model_path, "--json"])
    try:
        materials = [str(name) for name in json.loads(info)["materials"]]
    except (ValueError, KeyError, TypeError):
        raise converter.ConverterError(
            "%s: the converter's description of it could not be read" % model_name) from None
    for material in materials:
        if not is_plain_name(material):
            continue   # converter gltf names the unsafe name when it refuses it
        found_path, found = archives.find(material)
        if found is None:
            raise converter.ConverterError(
                "%s: the material %s of %s is in none of the archives of its folder"
                % (archive_path, material, model_name))
        copy_member(found_path, found, os.path.join(folder, material))

    colormap, _ = choose_colormap(archives, model_name, colormap_name)
    if colormap is None:
        raise converter.ConverterError(
            "%s: the catalogue names no colormap for %s and the archive holds several: choose "
            "one in the dialog" % (archive_path, model_name))
    found_path, found = archives.find(colormap)
    if found is None or not is_plain_name(colormap):
        raise converter.ConverterError("%s: holds no colormap %s" % (archive_path, colormap))
    colormap_path = os.path.join(folder, colormap)
    copy_member(found_path, found, colormap_path)
    return model_path, colormap_path
