"""The conventional --version of the workflow scripts: one line, the workflow's installed name
and the version (secstruct.version), on standard output, status 0."""

import sys

from secstruct import version


def version_line(name):
    return "%s %s\n" % (name, version.version())


def add_version(parser, name):
    """Gives an argparse parser the option --version of the workflow NAME."""
    parser.add_argument("--version", action="version", version=version_line(name).rstrip("\n"),
                        help="print the name and version and exit")


def answer_version(args, name):
    """For a script without argparse: when ARGS is the sole --version, prints the line and ends
    the script with status 0."""
    if args == ["--version"]:
        sys.stdout.write(version_line(name))
        sys.exit(0)
