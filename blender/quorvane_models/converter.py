"""Finding the converter program and running its commands.

Nothing here knows Blender: the operators pass the path from the add-on's preferences in and
turn a ConverterError into a report. The converter says what went wrong in lines of the form
"converter: PATH: WHAT" on standard error; those lines are what the user sees.
"""

import os
import re
import shutil
import subprocess

# The oldest converter this add-on works with: the first that answers --version.
MINIMUM_VERSION = (0, 1, 0)
PROGRAM = "converter"
VERSION_TIMEOUT = 20

_VERSION_LINE = re.compile(r"converter (\d+)\.(\d+)\.(\d+)\s*\Z")


class ConverterError(Exception):
    """A failure the user must read: the lines to show, the last one the error itself."""

    def __init__(self, lines):
        if isinstance(lines, str):
            lines = [lines]
        super().__init__(lines[-1] if lines else "the converter failed")
        self.lines = list(lines) or ["the converter failed"]


def version_text(version):
    return ".".join(str(part) for part in version)


def _hidden_window_flags():
    # On Windows a console program started from Blender would flash a console window.
    return getattr(subprocess, "CREATE_NO_WINDOW", 0) if os.name == "nt" else 0


def beside_path(package_dir=None, windows=None, pathmod=os.path):
    """Where a converter carried with the add-on stands: in the add-on's own folder, as the
    add-on of the Windows zip carries converter.exe."""
    if windows is None:
        windows = os.name == "nt"
    if package_dir is None:
        package_dir = os.path.dirname(os.path.abspath(__file__))
    return pathmod.join(package_dir, PROGRAM + (".exe" if windows else ""))


def locate(configured_path, package_dir=None):
    """The converter's path: the one set in the preferences, else the one carried beside the
    add-on, else the first on PATH."""
    configured_path = (configured_path or "").strip()
    if configured_path:
        path = os.path.abspath(os.path.expanduser(configured_path))
        if not os.path.isfile(path):
            raise ConverterError(
                "The converter set in the add-on's preferences, %s, does not exist; correct the "
                "path under Edit > Preferences > Add-ons > Quorvane model tools" % path)
        if not os.access(path, os.X_OK):
            raise ConverterError(
                "The converter set in the add-on's preferences, %s, is not a program that can "
                "be run" % path)
        return path
    beside = beside_path(package_dir)
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which(PROGRAM)
    if not found:
        raise ConverterError(
            "No converter found: the program 'converter' is not on PATH, nor beside the add-on. "
            "Install the quorvane-tools package, or set the converter's path under Edit > "
            "Preferences > Add-ons > Quorvane model tools")
    return found


def check_version(path):
    """Asks the converter its version; refuses one that is too old or gives no answer."""
    too_old = ("%s is too old for this add-on, which needs converter %s or later: install a "
               "newer quorvane-tools" % (path, version_text(MINIMUM_VERSION)))
    try:
        done = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=VERSION_TIMEOUT,
                              creationflags=_hidden_window_flags())
    except subprocess.TimeoutExpired:
        raise ConverterError("%s did not answer --version within %d seconds"
                             % (path, VERSION_TIMEOUT)) from None
    except OSError as error:
        raise ConverterError("%s cannot be started: %s" % (path, error.strerror or error)) from None
    match = _VERSION_LINE.match(done.stdout.decode("utf-8", "replace"))
    if done.returncode != 0 or not match:
        # Converters before 0.1.0 knew no --version and took it for an unknown command.
        raise ConverterError(too_old + " (it does not tell its version)")
    version = tuple(int(part) for part in match.groups())
    if version < MINIMUM_VERSION:
        raise ConverterError(too_old + " (it is %s)" % version_text(version))
    return version


def find(configured_path):
    """The path of a converter that is there and new enough; raises ConverterError if none."""
    path = locate(configured_path)
    check_version(path)
    return path


def message_lines(stderr_bytes, replacements=()):
    """The converter's message lines, with temporary paths replaced by what the user knows."""
    # Decoded as file names are, so that a path given to the converter is found in its lines
    # whatever its bytes; bytes that are not UTF-8 are then shown as \xHH.
    text = stderr_bytes.decode("utf-8", "surrogateescape")
    lines = []
    for line in text.splitlines():
        line = line.rstrip()
        if not line:
            continue
        for old, new in replacements:
            line = line.replace(old, new)
        lines.append(_without_stray_bytes(line))
    return lines


def _without_stray_bytes(text):
    return "".join("\\x%02X" % (ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c
                   for c in text)


def run(path, arguments, replacements=()):
    """Runs one converter command. Returns its message lines (notes) on success; raises
    ConverterError with them on failure."""
    try:
        done = subprocess.run([path] + list(arguments), stdin=subprocess.DEVNULL,
                              capture_output=True, creationflags=_hidden_window_flags())
    except OSError as error:
        raise ConverterError("%s cannot be started: %s" % (path, error.strerror or error)) from None
    lines = message_lines(done.stderr, replacements)
    if done.returncode != 0:
        if done.returncode == 2:
            # A refused command line: its one "converter: ..." line, not the usage after it.
            lines = [line for line in lines if line.startswith("converter: ")] or lines
        if not lines:
            lines = ["converter %s ended with status %d and no message"
                     % (arguments[0], done.returncode)]
        raise ConverterError(lines)
    return lines


def run_output(path, arguments, replacements=()):
    """Runs one converter command that prints its result; returns standard output as text."""
    try:
        done = subprocess.run([path] + list(arguments), stdin=subprocess.DEVNULL,
                              capture_output=True, creationflags=_hidden_window_flags())
    except OSError as error:
        raise ConverterError("%s cannot be started: %s" % (path, error.strerror or error)) from None
    if done.returncode != 0:
        lines = message_lines(done.stderr, replacements) or [
            "converter %s ended with status %d and no message" % (arguments[0], done.returncode)]
        raise ConverterError(lines)
    return done.stdout.decode("utf-8", "replace")
