"""Shared helpers of the workflow tests: running a command, checking, skipping.

A test exits 0 when it passes, 1 with a message when a check fails, and 77 (which CTest
reports as skipped) with a message naming the missing tool when an optional one is absent.
"""

import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile
import types

SKIP = 77


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def need_programs(*programs, hint):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        skip("%s not installed (%s)" % (", ".join(missing), hint))


def run(command, cwd=None, env=None, expect_status=0):
    """Runs a command, prints it with its output, checks the exit status, returns stdout."""
    print("$ " + " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if expect_status is not None:
        check(result.returncode == expect_status, "%s ended with status %d, expected %d"
              % (command[0], result.returncode, expect_status))
    return result.stdout


def read(path):
    with open(path, "r", encoding="latin-1") as f:
        return f.read()


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="workflow-test-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


def set_epochs(quorel_in, epochs):
    """Rewrites the first line (max_epochs) of a quorel.in."""
    lines = read(quorel_in).split("\n")
    lines[0] = "%d          max_epochs" % epochs
    with open(quorel_in, "w") as f:
        f.write("\n".join(lines))


def load_script(path):
    """A Python script without the .py ending (workflows/make-shipped-model) as a module, to
    test its functions."""
    loader = importlib.machinery.SourceFileLoader(
        os.path.basename(path).replace("-", "_"), path)
    module = types.ModuleType(loader.name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module
