"""Putting an export's files into the user's folder all together or not at all.

The converter writes the model, its materials and its colormap into a staging folder inside
the target folder (so that moving them is a rename on one file system). Only when it has
succeeded are they moved over: each file that stood under the same name is first set aside in
the staging folder, and if any move fails every file set aside is put back and every new one
taken out again, so that a failure leaves the folder as it was.
"""

import os
import shutil
import tempfile

STAGING_PREFIX = ".quorvane-export-"


class Staging:
    """A staging folder inside target; made on entry, removed with all it holds on exit. A
    target folder that did not exist is made, and removed again unless files went into it."""

    def __init__(self, target):
        self.target = os.path.abspath(target)
        self.made_target = False
        self.path = None
        self.installed = False
        self.backups = []

    def __enter__(self):
        if not os.path.isdir(self.target):
            if os.path.exists(self.target):
                raise OSError("%s is not a folder" % self.target)
            os.makedirs(self.target)
            self.made_target = True
        self.path = tempfile.mkdtemp(prefix=STAGING_PREFIX, dir=self.target)
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        if self.made_target and not self.installed:
            try:
                os.rmdir(self.target)
            except OSError:
                pass
        return False


def backup_path(path):
    """A name for the copy of what path held: PATH.bak, else PATH.bak.2, PATH.bak.3, ... (an
    earlier backup is never replaced)."""
    candidate = path + ".bak"
    number = 2
    while os.path.lexists(candidate):
        candidate = "%s.bak.%d" % (path, number)
        number += 1
    return candidate


def install(staging, backup=False):
    """Moves every file of the staging folder into its target. Returns the names moved, in
    name order. Raises OSError after undoing every move when one fails. With backup, each file
    it replaced is kept beside it as NAME.bak (backup_path); the names of the backups are
    in staging.backups."""
    names = sorted(name for name in os.listdir(staging.path)
                   if os.path.isfile(os.path.join(staging.path, name)))
    aside = tempfile.mkdtemp(prefix="previous-", dir=staging.path)
    set_aside = []   # names whose earlier file is now in aside
    moved = []       # names whose new file is now in the target
    try:
        for name in names:
            destination = os.path.join(staging.target, name)
            if os.path.lexists(destination):
                if os.path.isdir(destination) and not os.path.islink(destination):
                    raise OSError("%s is a folder, not a file the export may replace" % destination)
                os.replace(destination, os.path.join(aside, name))
                set_aside.append(name)
            os.replace(os.path.join(staging.path, name), destination)
            moved.append(name)
    except OSError:
        for name in moved:
            try:
                os.remove(os.path.join(staging.target, name))
            except OSError:
                pass
        for name in set_aside:
            try:
                os.replace(os.path.join(aside, name), os.path.join(staging.target, name))
            except OSError:
                pass
        raise
    staging.installed = True
    staging.backups = []
    if backup:
        for name in set_aside:
            kept = backup_path(os.path.join(staging.target, name))
            os.replace(os.path.join(aside, name), kept)
            staging.backups.append(os.path.basename(kept))
    return names
