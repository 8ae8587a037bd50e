"""The failures of the external tools and the structure work (ToolError), the tools' and
Debian packages' versions, and a FASTA reader that reports a bad file as a ToolError."""

import shutil
import subprocess

from secstruct.fasta import FastaError
from secstruct.fasta import read_fasta as read_fasta_records


class ToolError(Exception):
    """A failure that ends the run with a message."""


def tool_version(command):
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
    except OSError:
        return "not found"
    lines = result.stdout.strip().splitlines()
    return lines[0].strip() if lines else "unknown"


def package_version(package):
    """The version of an installed Debian package; None when it is not installed (or dpkg-query
    is missing)."""
    try:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Version}", package],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    status, _, version = result.stdout.partition("\t")
    return version if "install ok installed" in status and version else None


def require_programs(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise ToolError("missing programs: %s (Debian packages: dssp for mkdssp, ncbi-blast+ for "
                        "makeblastdb and psiblast, mmseqs2 for mmseqs; scripts/deps --workflows "
                        "installs them)"
                        % " ".join(missing))


def read_fasta(path):
    """The (name, sequence) records of a FASTA file (secstruct.fasta), a file that is no FASTA
    file a ToolError."""
    try:
        return read_fasta_records(path)
    except FastaError as error:
        raise ToolError(str(error))
