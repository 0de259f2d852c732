"""The operators behind File > Import > Game model (.3do), File > Import > Game archive (.lab)
and File > Export > Game model (.3do).

Import runs `converter gltf` into a temporary .glb and brings that in with Blender's glTF
importer; export writes the chosen objects with Blender's glTF exporter and runs
`converter import` on the result. The converter's lines become the operator's reports.
"""

import os
import shutil
import tempfile

import bpy
from bpy.props import BoolProperty, CollectionProperty, EnumProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import archive
from . import catalogue
from . import converter
from . import folder
from . import glbfile
from . import scene
from . import units

UNIT_SCALE_DESCRIPTION = (
    "Use the scene's unit scale: one unit of the game is one metre, shown in the scene's units "
    "(Scene Properties > Units > Unit Scale)")


def unit_scale_property():
    return BoolProperty(name="Apply Unit Scale", description=UNIT_SCALE_DESCRIPTION, default=True)


def unit_scale_of(operator, context):
    """The scene's unit scale when the operator applies it, else 1."""
    return units.scene_unit_scale(context) if operator.use_unit_scale else 1.0


SHADING_ITEMS = (
    ("FLAT", "Flat", "Every face flat, as the game draws it"),
    ("SMOOTH", "Smooth", "Faces shaded smooth across shared vertices"),
)


def preferences(context):
    addon = context.preferences.addons.get(__package__)
    return addon.preferences if addon else None


def find_converter(context):
    prefs = preferences(context)
    return converter.find(prefs.converter_path if prefs else "")


def report_lines(operator, lines, level):
    for line in lines:
        operator.report({level}, line)


def report_failure(operator, error):
    """Earlier lines as warnings, the last (the error itself) as the error report."""
    lines = error.lines if isinstance(error, converter.ConverterError) else [str(error)]
    report_lines(operator, lines[:-1], "WARNING")
    operator.report({"ERROR"}, lines[-1])
    return {"CANCELLED"}


def browser_path(context, fallback):
    """The file the file browser has selected while its dialog is open, else fallback."""
    params = getattr(getattr(context, "space_data", None), "params", None)
    if params is not None and getattr(params, "filename", None):
        directory = params.directory
        if isinstance(directory, bytes):
            directory = os.fsdecode(directory)
        return os.path.join(directory, params.filename)
    return fallback


def files_in(folder_path, extension):
    try:
        names = os.listdir(folder_path)
    except OSError:
        return []
    return sorted(n for n in names if n.lower().endswith(extension)
                  and os.path.isfile(os.path.join(folder_path, n)))


def find_in_folder(folder_path, name):
    """The file of that name in the folder, matched exactly, else without regard to case."""
    exact = os.path.join(folder_path, name)
    if os.path.isfile(exact):
        return exact
    for other in files_in(folder_path, os.path.splitext(name)[1].lower()):
        if other.lower() == name.lower():
            return os.path.join(folder_path, other)
    return None


def automatic_colormap(model_path):
    """(path, why) of the colormap for a model: the catalogue's, else the one named after the
    model (as the export writes it), else the only one beside it; (None, None) if none."""
    where, name = os.path.split(model_path)
    listed = catalogue.catalogue_colormap(name)
    if listed:
        found = find_in_folder(where, listed)
        if found:
            return found, "the catalogue's"
    found = find_in_folder(where, os.path.splitext(name)[0] + ".cmp")
    if found:
        return found, "named after the model"
    beside = files_in(where, ".cmp")
    if len(beside) == 1:
        return os.path.join(where, beside[0]), "the only one beside it"
    return None, None


def resolve_colormap(model_path, chosen):
    """The colormap path for the import: the one chosen (a name in the model's folder, or a
    path), else the automatic one."""
    if chosen:
        chosen = bpy.path.abspath(chosen)
        if os.path.dirname(chosen):
            return chosen
        return os.path.join(os.path.dirname(model_path), chosen)
    found, _ = automatic_colormap(model_path)
    if not found:
        listed = catalogue.catalogue_colormap(os.path.basename(model_path))
        if listed:
            raise converter.ConverterError(
                "%s: the catalogue colours it with %s, which is not beside it; put %s in its "
                "folder or choose its colormap in the dialog"
                % (model_path, listed, listed))
        raise converter.ConverterError(
            "%s: the catalogue names no colormap for it and none is named after it; choose its "
            "colormap in the dialog" % model_path)
    return found


def import_model(operator, context, model_path, colormap_path, remembered_model,
                 remembered_colormap, program, replacements=(), stem=None, archive_path=None):
    """converter gltf, then Blender's importer. Returns the objects made."""
    work = tempfile.mkdtemp(prefix="quorvane-import-")
    try:
        stem = stem or os.path.splitext(os.path.basename(model_path))[0] or "model"
        glb = os.path.join(work, "model.glb")
        replacements = list(replacements) + [(glb, stem + ".glb (for Blender)")]
        notes = converter.run(program, ["gltf", model_path, colormap_path, glb], replacements)
        report_lines(operator, notes, "INFO")
        with units.gltf_in_metres(context):
            collection, made = scene.import_gltf(context, glb, stem, operator.shading)
        unit_scale = unit_scale_of(operator, context)
        if unit_scale != 1.0:
            context.view_layer.update()   # the world matrices of the objects just made
            units.scale_imported(made, unit_scale)
        scene.remember_source(collection, remembered_model, remembered_colormap, archive_path)
        return made
    finally:
        shutil.rmtree(work, ignore_errors=True)


def colormap_search(self, context, edit_text):
    model = browser_path(context, self.filepath)
    where = os.path.dirname(model)
    return [n for n in files_in(where, ".cmp") if edit_text.lower() in n.lower()]


class ImportGameModel(bpy.types.Operator, ImportHelper):
    """Import a model of the game with its materials and colormap"""
    bl_idname = "import_scene.quorvane_3do"
    bl_label = "Import Game Model"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".3do"
    filter_glob: StringProperty(default="*.3do", options={"HIDDEN"})
    files: CollectionProperty(type=bpy.types.OperatorFileListElement,
                              options={"HIDDEN", "SKIP_SAVE"})
    directory: StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"})
    colormap: StringProperty(
        name="Colormap",
        description="The colormap to colour the materials with: a .cmp file beside the model "
                    "or a path. Empty: the catalogue's colormap for the model, else the one "
                    "named after it, else the only one beside it",
        search=colormap_search)
    shading: EnumProperty(name="Shading", items=SHADING_ITEMS, default="FLAT")
    use_unit_scale: unit_scale_property()

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "colormap")
        if not self.colormap:
            model = browser_path(context, self.filepath)
            found, why = automatic_colormap(model) if model.lower().endswith(".3do") else (None, None)
            if found:
                layout.label(text="Automatic: %s (%s)" % (os.path.basename(found), why))
            else:
                layout.label(text="No colormap found: choose one", icon="ERROR")
        layout.prop(self, "shading")
        layout.prop(self, "use_unit_scale")

    def invoke(self, context, event):
        # Files dropped into the 3D view (Blender 4.1's file handlers) come with the folder and
        # the names set: they are imported as they are, with the dialog's defaults.
        if self.directory and len(self.files):
            return self.execute(context)
        return ImportHelper.invoke(self, context, event)

    def model_paths(self):
        """The files chosen: every one of the browser's selection, else the one path."""
        folder_path = bpy.path.abspath(self.directory) if self.directory else ""
        names = [f.name for f in self.files if f.name]
        if folder_path and names:
            return [os.path.abspath(os.path.join(folder_path, n)) for n in names]
        return [os.path.abspath(bpy.path.abspath(self.filepath))]

    def execute(self, context):
        try:
            scene.require_gltf()
            program = find_converter(context)
        except (converter.ConverterError, scene.SceneError) as error:
            return report_failure(self, error)
        paths = self.model_paths()
        if len(paths) > 1 and self.colormap:
            chosen = bpy.path.abspath(self.colormap)
        else:
            chosen = self.colormap
        done, failed, objects = [], [], 0
        for model_path in paths:
            try:
                colormap_path = resolve_colormap(model_path, chosen)
                made = import_model(self, context, model_path, colormap_path, model_path,
                                    colormap_path, program)
            except (converter.ConverterError, scene.SceneError) as error:
                if len(paths) == 1:
                    return report_failure(self, error)
                lines = error.lines if isinstance(error, converter.ConverterError) else [str(error)]
                report_lines(self, lines, "WARNING")
                failed.append(os.path.basename(model_path))
                continue
            done.append((model_path, colormap_path))
            objects += len(made)
        if len(paths) == 1:
            model_path, colormap_path = done[0]
            self.report({"INFO"}, "Imported %s coloured by %s: %d objects"
                        % (os.path.basename(model_path), os.path.basename(colormap_path), objects))
            return {"FINISHED"}
        if not done:
            self.report({"ERROR"}, "None of the %d models could be imported" % len(paths))
            return {"CANCELLED"}
        self.report({"WARNING"} if failed else {"INFO"},
                    "Imported %d of %d models, each in a collection of its own: %d objects%s"
                    % (len(done), len(paths), objects,
                       "; not imported: " + ", ".join(failed) if failed else ""))
        return {"FINISHED"}


_listings = {}


def archive_listing(context, path):
    """The members of the archive the dialog has selected, listed once for each state of the
    file (the dialog asks again at every redraw and keystroke); [] when it cannot be listed."""
    try:
        stat = os.stat(path)
        key = (path, stat.st_mtime_ns, stat.st_size)
        if key not in _listings:
            _listings.clear()
            _listings[key] = archive.list_members(find_converter(context), path)
        return _listings[key]
    except (converter.ConverterError, OSError):
        return []


def archive_models_search(self, context, edit_text):
    names = archive.models_of(archive_listing(context, browser_path(context, self.filepath)))
    return [n for n in names if edit_text.lower() in n.lower()]


def archive_colormaps_search(self, context, edit_text):
    names = archive.colormaps_of(archive_listing(context, browser_path(context, self.filepath)))
    return [n for n in names if edit_text.lower() in n.lower()]


CHOICE_ITEMS = (
    ("NAMED", "Named Models", "The models named in the Model field (several separated by commas)"),
    ("ALL", "Every Model", "Every model of the archive, each in a collection of its own"),
    ("GROUP", "Catalogue Group", "The models of one group of the viewer's catalogue"),
)
GROUP_ITEMS = tuple((title, title, "The %d models of the catalogue's group %s" % (count, title))
                    for title, _, count in catalogue.GROUPS)


def named_models(text):
    return [part.strip() for part in text.split(",") if part.strip()]


class ImportGameArchive(bpy.types.Operator, ImportHelper):
    """Import models of a game archive with their materials and colormaps"""
    bl_idname = "import_scene.quorvane_lab"
    bl_label = "Import from Game Archive"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".lab"
    filter_glob: StringProperty(default="*.lab", options={"HIDDEN"})
    choice: EnumProperty(name="Import", items=CHOICE_ITEMS, default="NAMED")
    model: StringProperty(name="Model",
                          description="The model of the archive to import; several separated "
                                      "by commas",
                          search=archive_models_search)
    group: EnumProperty(name="Group", items=GROUP_ITEMS)
    colormap: StringProperty(
        name="Colormap",
        description="The archive's colormap to colour them with. Empty: the catalogue's "
                    "colormap for each model, else the one named after it, else the archive's "
                    "only one",
        search=archive_colormaps_search)
    shading: EnumProperty(name="Shading", items=SHADING_ITEMS, default="FLAT")
    use_unit_scale: unit_scale_property()

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "choice")
        if self.choice == "NAMED":
            layout.prop(self, "model")
        elif self.choice == "GROUP":
            layout.prop(self, "group")
        path = browser_path(context, self.filepath)
        if path.lower().endswith(".lab") and os.path.isfile(path):
            models = archive.models_of(archive_listing(context, path))
            layout.label(text="%d models in %s" % (len(models), os.path.basename(path)))
        layout.prop(self, "colormap")
        layout.prop(self, "shading")
        layout.prop(self, "use_unit_scale")

    def chosen_models(self, program, archives):
        """The member names to import, in the order they are taken."""
        own = archive.models_of(archives.members(archives.paths[0]))
        if self.choice == "ALL":
            if not own:
                raise converter.ConverterError("%s: holds no models" % archives.paths[0])
            return own
        if self.choice == "GROUP":
            wanted = catalogue.group_models(self.group)
            # The game keeps a group's models in several archives side by side.
            found = [name for name in wanted if archives.find(name)[1] is not None]
            if not found:
                raise converter.ConverterError(
                    "%s: none of the models of the group %s (%s) is in the archives of its "
                    "folder" % (archives.paths[0], self.group, ", ".join(wanted)))
            missing = [name for name in wanted if name not in found]
            if missing:
                self.report({"WARNING"}, "%s: not in the archives of its folder: %s"
                            % (self.group, ", ".join(missing)))
            return found
        models = named_models(self.model)
        if not models:
            if len(own) != 1:
                raise converter.ConverterError(
                    "%s: holds %d models; choose one in the dialog's Model field, or import "
                    "every model" % (archives.paths[0], len(own)))
            models = own
        return models

    def execute(self, context):
        try:
            scene.require_gltf()
            program = find_converter(context)
            archive_path = os.path.abspath(bpy.path.abspath(self.filepath))
            archives = archive.ArchiveSet(program, archive_path)
            models = self.chosen_models(program, archives)
        except (converter.ConverterError, scene.SceneError, OSError) as error:
            return report_failure(self, error)
        done, failed, objects = [], [], 0
        for model in models:
            work = tempfile.mkdtemp(prefix="quorvane-archive-")
            try:
                copied = {}
                model_path, colormap_path = archive.gather_model(
                    program, archive_path, model, self.colormap.strip(), work, copied, archives,
                    anywhere=self.choice == "GROUP")
                made = import_model(self, context, model_path, colormap_path,
                                    os.path.join(os.path.dirname(archive_path), model), None,
                                    program, archive.member_replacements(copied),
                                    os.path.splitext(archive.shown(model))[0], archive_path)
            except (converter.ConverterError, scene.SceneError, OSError) as error:
                if len(models) == 1:
                    return report_failure(self, error)
                lines = error.lines if isinstance(error, converter.ConverterError) else [str(error)]
                report_lines(self, lines, "WARNING")
                failed.append(archive.shown(model))
                continue
            finally:
                shutil.rmtree(work, ignore_errors=True)
            done.append((model, colormap_path))
            objects += len(made)
        if len(models) == 1:
            self.report({"INFO"}, "Imported %s from %s coloured by %s: %d objects"
                        % (archive.shown(models[0]), os.path.basename(archive_path),
                           os.path.basename(done[0][1]), objects))
            return {"FINISHED"}
        if not done:
            self.report({"ERROR"}, "None of the %d models of %s could be imported"
                        % (len(models), os.path.basename(archive_path)))
            return {"CANCELLED"}
        self.report({"WARNING"} if failed else {"INFO"},
                    "Imported %d of %d models from %s, each in a collection of its own: %d "
                    "objects%s" % (len(done), len(models), os.path.basename(archive_path),
                                   objects, "; not imported: " + ", ".join(failed) if failed else ""))
        return {"FINISHED"}


SCOPE_ITEMS = (
    ("SELECTED", "Selected Hierarchy",
     "The hierarchies the selected objects belong to, from their top object down"),
    ("SCENE", "Whole Scene", "Every object of the scene"),
)
COLORMAP_ITEMS = (
    ("EXISTING", "Existing Colormap",
     "Map the textures onto an existing colormap, which is not written"),
    ("NEW", "New Colormap", "Make a colormap of the textures' colours and write it as NAME.cmp"),
)


def model_stem(file_name):
    """The model's name from the file name chosen for it: what stands before ".3do". Refuses a
    name that would make hidden files (".3do" alone gives ".3do.3do" and ".3do.cmp") or no
    plain file name."""
    stem = file_name[:-4] if file_name.lower().endswith(".3do") else file_name
    if not stem:
        raise converter.ConverterError("Name the model file to export: %r has no name before "
                                       "its .3do" % file_name)
    if stem.startswith(".") or not archive.is_plain_name(stem + ".3do"):
        raise converter.ConverterError(
            "%r is no plain file name for a model: give it a name of letters, digits or "
            "signs that does not begin with a dot" % file_name)
    return stem


class ExportGameModel(bpy.types.Operator, ExportHelper):
    """Export objects as a model of the game, with its materials and colormap"""
    bl_idname = "export_scene.quorvane_3do"
    bl_label = "Export Game Model"
    bl_options = {"PRESET"}

    filename_ext = ".3do"
    filter_glob: StringProperty(default="*.3do", options={"HIDDEN"})
    scope: EnumProperty(name="Objects", items=SCOPE_ITEMS, default="SELECTED")
    colormap_mode: EnumProperty(name="Colormap", items=COLORMAP_ITEMS, default="NEW")
    colormap_path: StringProperty(name="Colormap File", subtype="FILE_PATH",
                                  description="The existing .cmp to map the textures onto")
    apply_modifiers: BoolProperty(
        name="Apply Modifiers",
        description="Export each mesh as its modifiers make it (the game has no modifiers)",
        default=True)
    use_unit_scale: unit_scale_property()
    backup: BoolProperty(
        name="Keep Backups",
        description="Keep each file the export replaces beside it, as NAME.bak",
        default=True)

    def invoke(self, context, event):
        model, colormap = scene.source_of(context.active_object)
        if model and not self.filepath:
            self.filepath = model
        if colormap and not self.colormap_path and os.path.isfile(colormap):
            self.colormap_mode = "EXISTING"
            self.colormap_path = colormap
        return ExportHelper.invoke(self, context, event)

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "scope")
        if self.scope == "SELECTED" and not context.selected_objects:
            layout.label(text="Nothing is selected", icon="ERROR")
        layout.prop(self, "colormap_mode")
        if self.colormap_mode == "EXISTING":
            layout.prop(self, "colormap_path", text="")
        layout.prop(self, "apply_modifiers")
        layout.prop(self, "use_unit_scale")
        layout.prop(self, "backup")

    def execute(self, context):
        try:
            names = self.export(context)
        except (converter.ConverterError, scene.SceneError, OSError) as error:
            return report_failure(self, error)
        self.report({"INFO"}, "Exported %s to %s"
                    % (", ".join(names), os.path.dirname(os.path.abspath(self.filepath))))
        return {"FINISHED"}

    def export(self, context):
        program = find_converter(context)
        target_path = os.path.abspath(bpy.path.abspath(self.filepath))
        target = os.path.dirname(target_path)
        name = model_stem(os.path.basename(target_path))
        # The import writes into the staging folder but keeps the materials of the models in
        # the target folder, where its files go.
        arguments = ["--name", name, "--models-in", target] + colormap_arguments(self)
        objects = chosen_objects(self, context)
        with folder.Staging(target) as staging:
            write_model(self, context, program, name, arguments, objects, self.apply_modifiers,
                        staging.path, target)
            names = folder.install(staging, backup=self.backup)
            if staging.backups:
                self.report({"INFO"}, "Kept what the export replaced: %s"
                            % ", ".join(staging.backups))
            return names


def write_model(operator, context, program, name, arguments, objects, apply_modifiers, out,
                shown_out):
    """Blender's glTF export of objects (None: the whole scene), then `converter import` of it
    into the folder out (named shown_out in messages)."""
    work = tempfile.mkdtemp(prefix="quorvane-export-")
    try:
        glb = os.path.join(work, "model.glb")
        report_lines(operator, scene.export_gltf(context, objects, glb, apply_modifiers),
                     "WARNING")
        arguments = arguments + export_scale_arguments(operator, context, glb)
        replacements = [(glb, name + ".glb (from Blender)"), (out, shown_out)]
        try:
            notes = converter.run(program, ["import", glb, out] + arguments, replacements)
        except converter.ConverterError as error:
            if any("unknown command 'import'" in line for line in error.lines):
                # A converter built without the import (an older Windows build) does not know it.
                raise converter.ConverterError(error.lines + [
                    "%s cannot export: this converter has no import command" % program])
            raise
        report_lines(operator, notes, "INFO")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def export_scale_arguments(operator, context, glb):
    """The converter's arguments for the scene's unit scale, the exported glb brought to the
    game's units where the import's scale can be taken off its top nodes."""
    unit_scale = units.scene_unit_scale(context)
    if unit_scale == 1.0:
        return []
    if not operator.use_unit_scale:
        operator.report({"WARNING"}, "the scene's unit scale %g is not applied: one Blender unit "
                        "is one unit of the game" % unit_scale)
        return []
    try:
        document, rest = glbfile.read_glb(glb)
    except glbfile.GlbError as error:
        raise scene.SceneError(str(error)) from None
    arguments = units.unscale_export(document, unit_scale)
    if not arguments:
        glbfile.write_glb(glb, document, rest)
    return arguments


def chosen_objects(operator, context):
    if operator.scope != "SELECTED":
        return None
    objects = scene.selected_hierarchy(context)
    if not objects:
        raise converter.ConverterError(
            "Nothing is selected: select an object of the model, or export the whole scene")
    return objects


def colormap_arguments(operator):
    if operator.colormap_mode != "EXISTING":
        return []
    colormap = os.path.abspath(bpy.path.abspath(operator.colormap_path))
    if not operator.colormap_path or not os.path.isfile(colormap):
        raise converter.ConverterError(
            "Choose the existing colormap to map onto, or a new colormap")
    return ["--colormap", colormap]


class ExportGameArchive(bpy.types.Operator, ExportHelper):
    """Export objects as a model of the game into a LAB archive: the model and its materials
    replace the archive's members of the same names, new ones are added at its end"""
    bl_idname = "export_scene.quorvane_lab"
    bl_label = "Export into Game Archive"
    bl_options = {"PRESET"}

    filename_ext = ".lab"
    filter_glob: StringProperty(default="*.lab", options={"HIDDEN"})
    check_existing: BoolProperty(default=False, options={"HIDDEN"})
    model: StringProperty(name="Model", description="The model's member name, NAME.3do")
    scope: EnumProperty(name="Objects", items=SCOPE_ITEMS, default="SELECTED")
    colormap_mode: EnumProperty(name="Colormap", items=COLORMAP_ITEMS, default="EXISTING")
    colormap_path: StringProperty(name="Colormap File", subtype="FILE_PATH",
                                  description="The existing .cmp to map the textures onto")
    apply_modifiers: BoolProperty(
        name="Apply Modifiers",
        description="Export each mesh as its modifiers make it (the game has no modifiers)",
        default=True)
    use_unit_scale: unit_scale_property()
    backup: BoolProperty(
        name="Keep a Backup",
        description="Keep the archive as it was beside it, as NAME.bak, before it is updated",
        default=True)

    def invoke(self, context, event):
        model, colormap = scene.source_of(context.active_object)
        source_archive = scene.archive_of(context.active_object)
        if source_archive and not self.filepath:
            self.filepath = source_archive
        if model and not self.model:
            self.model = os.path.basename(model)
        if colormap and not self.colormap_path and os.path.isfile(colormap):
            self.colormap_path = colormap
        return ExportHelper.invoke(self, context, event)

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "model")
        layout.prop(self, "scope")
        if self.scope == "SELECTED" and not context.selected_objects:
            layout.label(text="Nothing is selected", icon="ERROR")
        layout.prop(self, "colormap_mode")
        if self.colormap_mode == "EXISTING":
            layout.prop(self, "colormap_path", text="")
        layout.prop(self, "apply_modifiers")
        layout.prop(self, "use_unit_scale")
        layout.prop(self, "backup")

    def execute(self, context):
        try:
            names, kept = self.export(context)
        except (converter.ConverterError, scene.SceneError, OSError) as error:
            return report_failure(self, error)
        self.report({"INFO"}, "Exported %s into %s%s"
                    % (", ".join(names), os.path.basename(self.filepath),
                       "; the archive as it was is kept as %s" % os.path.basename(kept)
                       if kept else ""))
        return {"FINISHED"}

    def export(self, context):
        program = find_converter(context)
        archive_path = os.path.abspath(bpy.path.abspath(self.filepath))
        if not os.path.isfile(archive_path):
            raise converter.ConverterError("%s: there is no such archive to export into"
                                           % archive_path)
        name = model_stem(self.model.strip())
        objects = chosen_objects(self, context)
        work = tempfile.mkdtemp(prefix="quorvane-export-")
        colormap_work = tempfile.mkdtemp(prefix="quorvane-colormap-")
        try:
            if self.colormap_mode == "EXISTING" and not self.colormap_path:
                # The model's colormap as the archives of the folder hold it.
                archives = archive.ArchiveSet(program, archive_path)
                colormap, _ = archive.choose_colormap(archives, name + ".3do", None)
                found_path, found = archives.find(colormap) if colormap else (None, None)
                if found is None:
                    raise converter.ConverterError(
                        "%s: no colormap for %s.3do in the archives of its folder: choose the "
                        "colormap file to map onto" % (archive_path, name))
                colormap_file = archive.member_path(colormap_work, found[0])
                archive.copy_member(found_path, found, colormap_file)
                arguments = ["--name", name, "--colormap", colormap_file]
            else:
                arguments = ["--name", name] + colormap_arguments(self)
            write_model(self, context, program, name, arguments, objects, self.apply_modifiers,
                        work, name + " (for the archive)")
            names = sorted(os.listdir(work))
            kept = None
            if self.backup:
                kept = folder.backup_path(archive_path)
                shutil.copy2(archive_path, kept)
            replacements = [(os.path.join(work, n), n) for n in names]
            try:
                notes = converter.run(program, ["update", archive_path] +
                                      [os.path.join(work, n) for n in names], replacements)
            except converter.ConverterError as error:
                if kept:
                    os.remove(kept)   # the archive was not changed
                if any("unknown command 'update'" in line for line in error.lines):
                    raise converter.ConverterError(error.lines + [
                        "%s cannot export into an archive: this converter has no update "
                        "command" % program])
                raise
            report_lines(self, notes, "INFO")
            return names, kept
        finally:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(colormap_work, ignore_errors=True)


class CheckConverter(bpy.types.Operator):
    """Look for the converter and ask its version"""
    bl_idname = "quorvane.check_converter"
    bl_label = "Check Converter"

    def execute(self, context):
        try:
            prefs = preferences(context)
            path = converter.locate(prefs.converter_path if prefs else "")
            version = converter.check_version(path)
        except converter.ConverterError as error:
            return report_failure(self, error)
        self.report({"INFO"}, "%s: converter %s" % (path, converter.version_text(version)))
        return {"FINISHED"}


classes = (ImportGameModel, ImportGameArchive, ExportGameModel, ExportGameArchive, CheckConverter)
