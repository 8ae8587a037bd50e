"""The version of the workflow scripts, the same as the programs' (common/version.cmake): the
project's version, then "+" and the checkout's git description with its dashes as dots.

Installed, the build wrote it into _version.py beside this module (from _version.py.in, by
common/version.cmake, as it writes the programs' secstruct_version.h). In a checkout it is worked
out the same way from the top CMakeLists.txt and git describe --always --dirty.
"""

import os
import re
import shutil
import subprocess

from secstruct import programs


def _checkout_version():
    try:
        with open(os.path.join(programs.CHECKOUT, "CMakeLists.txt")) as f:
            found = re.search(r"project\(\s*secstruct\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        found = None
    version = found.group(1) if found else "unknown"
    git = shutil.which("git")
    if git and os.path.exists(os.path.join(programs.CHECKOUT, ".git")):
        # Without optional locks git describe leaves the index as it is.
        result = subprocess.run([git, "describe", "--always", "--dirty"], cwd=programs.CHECKOUT,
                                env=dict(os.environ, GIT_OPTIONAL_LOCKS="0"),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        description = result.stdout.strip()
        if result.returncode == 0 and description:
            version += "+" + description.replace("-", ".")
    return version


def version():
    try:
        from secstruct._version import VERSION
        return VERSION
    except ImportError:
        return _checkout_version()
