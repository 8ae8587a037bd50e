"""psiblast's profiles (Debian package ncbi-blast+) of a set of sequences, and the check of a
profile file against its sequence."""

import os
import subprocess

from secstruct.fasta import write_fasta
from secstruct.tools import ToolError


def make_profiles(entries, out_dir, work_dir, iterations=3, threads=1):
    """Writes new_prf/NAME.mat for every (name, sequence): psiblast's ASCII PSSM of the
    sequence searched against a database of all the given sequences."""
    db_fasta = os.path.join(work_dir, "profiles_db.fasta")
    write_fasta(db_fasta, entries)
    db = os.path.join(work_dir, "profiles_db")
    result = subprocess.run(["makeblastdb", "-in", db_fasta, "-dbtype", "prot", "-out", db],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("makeblastdb failed: " + result.stdout.strip()[-300:])
    os.makedirs(os.path.join(out_dir, "new_prf"), exist_ok=True)
    for name, sequence in entries:
        query = os.path.join(work_dir, "query.fasta")
        write_fasta(query, [(name, sequence)])
        target = os.path.join(out_dir, "new_prf", name + ".mat")
        result = subprocess.run(
            ["psiblast", "-query", query, "-db", db, "-num_iterations", str(iterations),
             "-save_pssm_after_last_round", "-out_ascii_pssm", target, "-out", os.devnull,
             "-num_threads", str(threads)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise ToolError("psiblast failed on %s: %s" % (name, result.stdout.strip()[-300:]))
        check_profile(target, sequence)


def check_profile(path, sequence):
    """The loader skips three header lines and then reads one residue a line: position,
    letter, 20 numbers. Checks that psiblast's file has that shape for this sequence."""
    with open(path) as f:
        lines = f.read().splitlines()
    if len(lines) < 3 + len(sequence) or lines[0].strip() or \
            not lines[1].startswith("Last position-specific scoring matrix") or \
            lines[2].split()[:20] != list("ARNDCQEGHILKMFPSTWYV"):
        raise ToolError("%s: unexpected header of psiblast's PSSM" % path)
    for k, letter in enumerate(sequence):
        tokens = lines[3 + k].split()
        if len(tokens) < 22 or tokens[0] != str(k + 1) or tokens[1] != letter:
            raise ToolError("%s: line %d does not hold residue %d %s" % (path, k + 4, k + 1,
                                                                         letter))
        for value in tokens[2:22]:
            int(value)
