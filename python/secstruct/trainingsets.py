"""A whole set of chains from experimental protein structures: the trainer's input files and
stand-in H-bond matrix files for sheetpair (the other modules of the package do the parts).

Used by workflows/make-inputs (any structure files) and scripts/make-examples (the example set built
from structures that Debian packages ship). Python standard library only; the external programs
are mkdssp (package dssp) and makeblastdb/psiblast (package ncbi-blast+).

Per chain the trainer gets three files under one data root:
  dssp_data/NAME        position, residue letter, chain, class letter (H, E or C)
  new_prf/NAME.mat      psiblast's ASCII PSSM (three header lines, then one line per residue)
  observed/NAME.uprout  one header line, then position, letter, "-", phi, psi, five unused
                        zeros and the accessible surface area: DSSP's observed values, in the
                        upstream file's layout (an undefined angle is 360); the targets of the
                        upstream predictor quorel-upstream
  observed/NAME.bridges one header line, then position, letter, DSSP's eight-state letter,
                        the two bridge partners and their labels: the targets of the H-bond
                        matrix predictor sheetpair-hbm
  uprout/NAME.uprout    the upstream file the trainer reads; written by quorel-upstream
                        predict, or here (on request) as the old stand-in: the observed values
                        with Gaussian noise"""

import os
import random
import re
import shutil
import tempfile

from secstruct.bridgefiles import bridges_of, write_bridges
from secstruct import programs
from secstruct.clustering import cluster_sequences, write_clusters
from secstruct.matrices import write_hbm
from secstruct.mkdssp import dssp_chains
from secstruct.profiles import make_profiles
from secstruct.tools import ToolError, require_programs
from secstruct.upstreamfiles import UNDEFINED_ANGLE, noisy_upstream, NOISY_HEADER, OBSERVED_HEADER, write_upstream


def read_structure_letters(data_root, name):
    """The residue letters and the class letters (H, E, C) of dssp_data/NAME of a data root,
    each as one string."""
    path = os.path.join(data_root, "dssp_data", name)
    try:
        with open(path) as f:
            rows = [line.split() for line in f if line.strip()]
        return "".join(row[1] for row in rows), "".join(row[3] for row in rows)
    except (OSError, IndexError) as error:
        raise ToolError("%s: %s" % (path, error))


def write_trainer_files(name, chain, out_dir, noise=None, seed=20240917):
    """Writes dssp_data/NAME, observed/NAME.uprout (DSSP's phi, psi and accessible surface
    in the upstream file's layout, undefined angles 360) and observed/NAME.bridges (DSSP's
    eight-state string and bridge partners, the targets of sheetpair-hbm); with noise = (angle sd, surface
    share), also the noisy stand-in uprout/NAME.uprout."""
    for sub in ("dssp_data", "observed") + (("uprout",) if noise else ()):
        os.makedirs(os.path.join(out_dir, sub), exist_ok=True)
    with open(os.path.join(out_dir, "dssp_data", name), "w") as f:
        for k, (residue, state) in enumerate(zip(chain.residues, chain.three_state), 1):
            f.write("%5d %s %s %s\n" % (k, residue.letter, chain.source_chain.strip()[:1] or "-", state))
    observed = [(r.letter, min(r.phi, UNDEFINED_ANGLE), min(r.psi, UNDEFINED_ANGLE), float(r.acc))
                for r in chain.residues]
    write_upstream(os.path.join(out_dir, "observed", name + ".uprout"), OBSERVED_HEADER, observed)
    write_bridges(os.path.join(out_dir, "observed", name + ".bridges"), bridges_of(chain))
    if noise:
        angle_sd, asa_share = noise
        write_upstream(os.path.join(out_dir, "uprout", name + ".uprout"),
                       NOISY_HEADER % (angle_sd, asa_share),
                       noisy_upstream(name, observed, angle_sd, asa_share, seed))


def chain_name(stem, chain_id, taken):
    base = re.sub(r"[^A-Za-z0-9]", "", stem).lower()[:12] or "chain"
    suffix = re.sub(r"[^A-Za-z0-9]", "", chain_id)[:2] or "A"
    name = base + suffix
    n = 2
    while name in taken:
        name = "%s%s%d" % (base, suffix, n)
        n += 1
    return name


def stem_of(path):
    base = os.path.basename(path)
    for ending in (".gz",):
        if base.endswith(ending):
            base = base[:-len(ending)]
    return base.rsplit(".", 1)[0] if "." in base else base


def collect_chains(files, min_length, work_dir, log):
    """Runs mkdssp over every file (a list of (path, origin) pairs). Returns the chains of
    at least min_length residues with their names and origins, first copy of each sequence
    only, in file and chain order, and the skipped chains with the reason."""
    kept = []
    skipped = []
    sequences = {}
    taken = set()
    for path, origin in files:
        try:
            chains = dssp_chains(path, work_dir)
        except (ToolError, OSError, UnicodeDecodeError) as error:
            skipped.append((path, "", str(error)))
            log("skip %s: %s" % (path, error))
            continue
        if not chains:
            skipped.append((path, "", "no amino-acid chain"))
        for chain in chains:
            sequence = chain.sequence
            if len(sequence) < min_length:
                skipped.append((path, chain.source_chain, "%d residues" % len(sequence)))
                continue
            if sequence in sequences:
                skipped.append((path, chain.source_chain, "same sequence as " + sequences[sequence]))
                continue
            name = chain_name(stem_of(path), chain.source_chain, taken)
            taken.add(name)
            sequences[sequence] = name
            kept.append((name, chain, path, origin))
    return kept, skipped


def build_set(files, out_dir, hbm_dir=None, min_length=30, noise=None, seed=20240917,
              shuffle=False, threads=1, clusters=False, log=print, secstruct=None):
    """Turns structure files (a list of (path, origin) pairs) into a data tree under out_dir:
    dssp_data/, new_prf/, observed/, the protein list proteins.list and sources.tsv, the record
    of where each chain came from; with noise = (angle sd, surface share), the noisy stand-in
    for upstream files in uprout/ (without it an earlier uprout/ is removed: its files belong
    to the earlier chains, and upstream files come from a predictor); with clusters, the
    table of sequence clusters clusters.tsv (mmseqs2); with hbm_dir, also a sheetpair file and its true pairs for
    every chain with two strands or more. Returns (kept, skipped, names with sheetpair files),
    where kept holds (name, chain, path, origin) in list order.

    The profiles come from the program secstruct (`secstruct`, else programs.find's), `threads`
    searches at a time. Everything is written into a scratch folder first and moved into place
    at the end, so a run that fails leaves the earlier files as they were."""
    require_programs(*(("mkdssp", "makeblastdb", "psiblast") + (("mmseqs",) if clusters else ())))
    secstruct = programs.find("secstruct", secstruct)
    if secstruct is None:
        raise ToolError(programs.not_found("secstruct"))
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    if hbm_dir is not None:
        hbm_dir = os.path.abspath(hbm_dir)
        os.makedirs(hbm_dir, exist_ok=True)
    stage = tempfile.mkdtemp(prefix=".make-inputs-", dir=out_dir)
    try:
        with tempfile.TemporaryDirectory(prefix="make-inputs-") as work_dir:
            kept, skipped = collect_chains(files, min_length, work_dir, log)
            if not kept:
                raise ToolError("no chain of at least %d residues in the given files"
                                % min_length)
            if shuffle:
                random.Random("%d:order" % seed).shuffle(kept)
            log("psiblast profiles of %d chains" % len(kept))
            make_profiles([(name, chain.sequence) for name, chain, _, _ in kept], stage,
                          work_dir, secstruct, threads=threads)
            if clusters:
                log("mmseqs clusters of %d chains" % len(kept))
                representative = cluster_sequences(
                    [(name, chain.sequence) for name, chain, _, _ in kept], work_dir)
                write_clusters(os.path.join(stage, "clusters.tsv"),
                               [name for name, _, _, _ in kept], representative)
        for name, chain, _, _ in kept:
            write_trainer_files(name, chain, stage, noise, seed)
        with open(os.path.join(stage, "proteins.list"), "w") as f:
            for name, _, _, _ in kept:
                f.write(name + "\n")
        with open(os.path.join(stage, "sources.tsv"), "w") as f:
            f.write("name\torigin\tfile\tchain\tresidues\tfirst\tlast\tH\tE\tC\n")
            for name, chain, path, origin in kept:
                states = chain.three_state
                f.write("%s\t%s\t%s\t%s\t%d\t%s\t%s\t%d\t%d\t%d\n" % (
                    name, origin, path, chain.source_chain, len(chain.residues),
                    chain.residues[0].label, chain.residues[-1].label, states.count("H"),
                    states.count("E"), states.count("C")))
        with_hbm = []
        if hbm_dir is not None:
            for name, chain, _, _ in kept:
                if write_hbm(name, bridges_of(chain), os.path.join(stage, "hbm"), seed):
                    with_hbm.append(name)

        for sub in ("dssp_data", "new_prf", "observed", "uprout"):
            target = os.path.join(out_dir, sub)
            if os.path.isdir(target):
                shutil.rmtree(target)
            if os.path.isdir(os.path.join(stage, sub)):
                os.replace(os.path.join(stage, sub), target)
        for name in ("proteins.list", "sources.tsv", "clusters.tsv"):
            if os.path.exists(os.path.join(stage, name)):
                os.replace(os.path.join(stage, name), os.path.join(out_dir, name))
            elif os.path.exists(os.path.join(out_dir, name)):
                os.remove(os.path.join(out_dir, name))
        if hbm_dir is not None:
            # The files of an earlier run: every generated matrix file has its true pairs
            # beside it.
            for entry in os.listdir(hbm_dir):
                if entry.endswith(".pairs"):
                    stem = entry[:-len(".pairs")]
                    for ending in (".pairs", ".hbm"):
                        if os.path.exists(os.path.join(hbm_dir, stem + ending)):
                            os.remove(os.path.join(hbm_dir, stem + ending))
            for name in with_hbm:
                for ending in (".hbm", ".pairs"):
                    os.replace(os.path.join(stage, "hbm", name + ending),
                               os.path.join(hbm_dir, name + ending))
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    return kept, skipped, with_hbm


def class_counts(chains):
    counts = {"H": 0, "E": 0, "C": 0}
    for chain in chains:
        for state in chain.three_state:
            counts[state] += 1
    return counts
