"""Finding the project's programs from a workflow script, the same way in a checkout and when
installed.

The package lies in python/secstruct/ of a checkout or in share/secstruct/python/secstruct/ of
an installed prefix. A program is taken from the script's option naming it, else from its
environment variable, else from the checkout's build folder (build/), else from bin/ of the
installed prefix, else from the PATH. A workflow run by another is workflows/NAME of the
checkout, or bin/ of the installed prefix under its installed name; the project's data
(examples/, models/) lie in the checkout or in share/secstruct/ of the prefix.
"""

import os
import shutil

PACKAGE = os.path.dirname(os.path.abspath(__file__))
_ABOVE = os.path.dirname(PACKAGE)  # python/ of a checkout, share/secstruct/python/ installed
if os.path.basename(_ABOVE) == "python" and os.path.basename(
        os.path.dirname(_ABOVE)) == "secstruct" and os.path.basename(
        os.path.dirname(os.path.dirname(_ABOVE))) == "share":
    CHECKOUT = None
    PREFIX = os.path.dirname(os.path.dirname(os.path.dirname(_ABOVE)))
else:
    CHECKOUT = os.path.dirname(_ABOVE)
    PREFIX = None

# Each program: its environment variable and its place in a build folder.
PROGRAMS = {
    "quorel": ("QUOREL", ("quorel", "quorel")),
    "quorel-predict": ("QUOREL_PREDICT", ("quorel", "quorel-predict")),
    "quorel-upstream": ("QUOREL_UPSTREAM", ("upstream", "quorel-upstream")),
    "sheetpair": ("SHEETPAIR", ("sheetpair", "sheetpair")),
    "sheetpair-hbm": ("SHEETPAIR_HBM", ("hbm", "sheetpair-hbm")),
    "secstruct": ("SECSTRUCT", ("apps", "secstruct")),
    "chainnet": ("CHAINNET", ("chainnet", "chainnet")),
}


def _runnable(path):
    return bool(path) and os.path.isfile(path) and os.access(path, os.X_OK)


def built(name, build):
    """The program NAME (a key of PROGRAMS) in the build folder BUILD (build/quorel/quorel)."""
    return os.path.join(build, *PROGRAMS[name][1])


def find(name, option=None):
    """The absolute path of the program NAME (a key of PROGRAMS): OPTION (the path the user
    named), else $VARIABLE, else build/ of the checkout, else bin/ of the installed prefix, else
    the PATH; None when none of them is a runnable file."""
    candidates = [option, os.environ.get(PROGRAMS[name][0])]
    if CHECKOUT is not None:
        candidates.append(built(name, os.path.join(CHECKOUT, "build")))
    else:
        candidates.append(os.path.join(PREFIX, "bin", name))
    for candidate in candidates:
        if _runnable(candidate):
            return os.path.abspath(candidate)
    found = shutil.which(name)
    return os.path.abspath(found) if found else None


def not_found(name):
    """The message of a program that find() did not find."""
    return "%s not found: build it (scripts/build build) or name it with --%s" % (name, name)


def workflow(name, installed_name):
    """A workflow script run by another: workflows/NAME in a checkout (e.g. pairing-check),
    bin/INSTALLED_NAME of the installed prefix (e.g. sheetpair-check)."""
    if CHECKOUT is not None:
        return os.path.join(CHECKOUT, "workflows", name)
    return os.path.join(PREFIX, "bin", installed_name)


def data(path):
    """A file or folder of the project's data (examples/..., models/...): in the checkout, or
    in share/secstruct/ of the installed prefix."""
    if CHECKOUT is not None:
        return os.path.join(CHECKOUT, *path.split("/"))
    return os.path.join(PREFIX, "share", "secstruct", *path.split("/"))
