"""The profiles of a set of sequences, searched against a BLAST database of the same sequences
(makeblastdb of Debian package ncbi-blast+) through the programs' one profile search, `secstruct
profiles --search psiblast`; and the check of a profile file against its sequence."""

import os
import subprocess

from secstruct.fasta import write_fasta
from secstruct.tools import ToolError


def make_profiles(entries, out_dir, work_dir, secstruct, threads=1):
    """Writes new_prf/NAME.mat for every (name, sequence): the profile `secstruct profiles` (the
    program `secstruct`) makes of the sequence searched against a database of all the given
    sequences, psiblast's ASCII PSSM of three iterations; `threads` searches at a time."""
    db_fasta = os.path.join(work_dir, "profiles_db.fasta")
    write_fasta(db_fasta, entries)
    db = os.path.join(work_dir, "profiles_db")
    result = subprocess.run(["makeblastdb", "-in", db_fasta, "-dbtype", "prot", "-out", db],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("makeblastdb failed: " + result.stdout.strip()[-300:])
    searched = os.path.join(work_dir, "profiles")
    result = subprocess.run([secstruct, "profiles", db_fasta, "-o", searched, "--search",
                             "psiblast", "--db", db, "-j", str(threads)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("secstruct profiles ended with status %d: %s"
                        % (result.returncode, result.stdout.strip()[-300:]))
    os.makedirs(os.path.join(out_dir, "new_prf"), exist_ok=True)
    for name, sequence in entries:
        made = os.path.join(searched, name + ".mat")
        if not os.path.isfile(made):
            raise ToolError("secstruct profiles wrote no profile of %s" % name)
        check_profile(made, sequence)
        os.replace(made, os.path.join(out_dir, "new_prf", name + ".mat"))


def check_profile(path, sequence):
    """The loader skips three header lines and then reads one residue a line: position,
    letter, 20 numbers. Checks that the profile file has that shape for this sequence."""
    with open(path) as f:
        lines = f.read().splitlines()
    if len(lines) < 3 + len(sequence) or lines[0].strip() or \
            not lines[1].startswith("Last position-specific scoring matrix") or \
            lines[2].split()[:20] != list("ARNDCQEGHILKMFPSTWYV"):
        raise ToolError("%s: unexpected header of a profile (psiblast's PSSM)" % path)
    for k, letter in enumerate(sequence):
        tokens = lines[3 + k].split()
        if len(tokens) < 22 or tokens[0] != str(k + 1) or tokens[1] != letter:
            raise ToolError("%s: line %d does not hold residue %d %s" % (path, k + 4, k + 1,
                                                                         letter))
        for value in tokens[2:22]:
            int(value)
