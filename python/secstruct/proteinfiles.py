"""Turns experimental protein structures into the trainer's input files and into predicted
H-bond matrix files for sheetpair.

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
                        with Gaussian noise
"""

import gzip
import os
import random
import re
import shutil
import subprocess
import tempfile

from secstruct import areas
from secstruct.fasta import FastaError, write_fasta
from secstruct.fasta import read_fasta as read_fasta_records

# Three-letter residue names read from the structures, with their one-letter codes.
# Selenomethionine is read as methionine; every other residue is left out.
THREE_TO_ONE = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V", "MSE": "M",
}

# Maximum accessible surface area per residue letter, the trainer's own table, in square
# angstroms (secstruct.areas); the surface noise is a share of it.
MAXASA = areas.MAXIMUM_AREA

# DSSP's eight states to the trainer's three: H, G, I are helix, E, B strand, the rest coil.
EIGHT_TO_THREE = {"H": "H", "G": "H", "I": "H", "E": "E", "B": "E"}

# sheetpair keeps at most this many characters of a name and of a sequence.
HBM_MAX_NAME = 19
HBM_MAX_SEQUENCE = 4999


class ToolError(Exception):
    """A failure that ends the run with a message."""


# ----------------------------------------------------------------------------------------
# Reading structures


class Atom:
    __slots__ = ("chain", "resseq", "icode", "resname", "name", "element", "x", "y", "z")

    def __init__(self, chain, resseq, icode, resname, name, element, x, y, z):
        self.chain = chain
        self.resseq = resseq
        self.icode = icode
        self.resname = resname
        self.name = name
        self.element = element
        self.x = x
        self.y = y
        self.z = z


def open_text(path):
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="latin-1")
    return open(path, "r", encoding="latin-1")


def is_mmcif(path):
    base = path[:-3] if path.endswith(".gz") else path
    if base.lower().endswith((".cif", ".mmcif")):
        return True
    with open_text(path) as f:
        for line in f:
            if line.strip():
                return line.startswith("data_")
    return False


def element_of(name, element):
    element = element.strip().upper()
    if element:
        return element
    stripped = name.strip().upper()
    return stripped[:1] if stripped else ""


def keep_atom(resname, name, element):
    """Heavy atoms of the amino acids in THREE_TO_ONE; hydrogens are placed by mkdssp."""
    if resname not in THREE_TO_ONE:
        return False
    return element not in ("H", "D")


def read_pdb_atoms(path):
    """Atoms of the first model of a PDB-format file, first alternate location of each atom."""
    atoms = []
    with open_text(path) as f:
        for line in f:
            record = line[:6]
            if record == "ENDMDL":
                break
            if record not in ("ATOM  ", "HETATM"):
                continue
            line = line.rstrip("\n").ljust(80)
            try:
                x = float(line[30:38])
                y = float(line[38:46])
                z = float(line[46:54])
                resseq = int(line[22:26])
            except ValueError:
                continue
            resname = line[17:20].strip().upper()
            name = line[12:16]
            element = element_of(name, line[76:78])
            if not keep_atom(resname, name, element):
                continue
            atoms.append(Atom(line[21], resseq, line[26], resname, name.strip(), element,
                              x, y, z))
    return atoms


CIF_TOKEN = re.compile(r"'(?:[^']|'(?=\S))*'|\"(?:[^\"]|\"(?=\S))*\"|\S+")


def cif_value(token):
    if len(token) >= 2 and token[0] == token[-1] and token[0] in "'\"":
        return token[1:-1]
    return token


def read_mmcif_atoms(path):
    """Atoms of the first model of an mmCIF file (author chain, number and names)."""
    with open_text(path) as f:
        lines = f.read().splitlines()
    columns = []
    rows = []
    i = 0
    while i < len(lines):
        if lines[i].strip() == "loop_" and i + 1 < len(lines) and \
                lines[i + 1].startswith("_atom_site."):
            i += 1
            while i < len(lines) and lines[i].startswith("_atom_site."):
                columns.append(lines[i].split()[0][len("_atom_site."):])
                i += 1
            tokens = []
            while i < len(lines):
                line = lines[i]
                if line.startswith(("loop_", "_", "#", "data_")):
                    break
                tokens.extend(cif_value(t) for t in CIF_TOKEN.findall(line))
                i += 1
            width = len(columns)
            rows = [tokens[k:k + width] for k in range(0, len(tokens) - width + 1, width)]
            break
        i += 1
    if not columns:
        return []
    col = {name: k for k, name in enumerate(columns)}

    def field(row, *names):
        for name in names:
            k = col.get(name)
            if k is not None and row[k] not in ("?", "."):
                return row[k]
        return ""

    atoms = []
    first_model = None
    for row in rows:
        model = field(row, "pdbx_PDB_model_num")
        if first_model is None:
            first_model = model
        if model != first_model:
            break
        resname = field(row, "auth_comp_id", "label_comp_id").upper()
        name = field(row, "auth_atom_id", "label_atom_id")
        element = element_of(name, field(row, "type_symbol"))
        if not keep_atom(resname, name, element):
            continue
        try:
            resseq = int(field(row, "auth_seq_id", "label_seq_id"))
            x = float(field(row, "Cartn_x"))
            y = float(field(row, "Cartn_y"))
            z = float(field(row, "Cartn_z"))
        except ValueError:
            continue
        chain = field(row, "auth_asym_id", "label_asym_id") or " "
        icode = field(row, "pdbx_PDB_ins_code") or " "
        atoms.append(Atom(chain, resseq, icode[:1], resname, name, element, x, y, z))
    return atoms


def read_atoms(path):
    atoms = read_mmcif_atoms(path) if is_mmcif(path) else read_pdb_atoms(path)
    # First alternate location of each atom; where alternate locations hold different
    # residues, the first residue only.
    seen = set()
    residue_names = {}
    kept = []
    for atom in atoms:
        residue = (atom.chain, atom.resseq, atom.icode)
        if residue_names.setdefault(residue, atom.resname) != atom.resname:
            continue
        key = residue + (atom.name,)
        if key in seen:
            continue
        seen.add(key)
        kept.append(atom)
    return kept


CHAIN_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def write_clean_pdb(atoms, path):
    """Writes the atoms as a plain PDB file that mkdssp reads: a short header, a unit cell,
    the atom records with one-character chain names, TER after each chain. Returns the map
    from the written chain letter to the chain name of the source file."""
    original = []
    for atom in atoms:
        if atom.chain not in original:
            original.append(atom.chain)
    letters = {}
    used = set()
    for chain in original:
        if len(chain) == 1 and chain.strip() and chain not in used:
            letters[chain] = chain
            used.add(chain)
    for chain in original:
        if chain not in letters:
            letter = next(c for c in CHAIN_LETTERS if c not in used)
            letters[chain] = letter
            used.add(letter)
    with open(path, "w") as f:
        f.write("HEADER    PROTEIN                                 01-JAN-00   XXXX              \n")
        f.write("CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1          \n")
        serial = 0
        previous = None
        for atom in atoms:
            chain = letters[atom.chain]
            if previous is not None and chain != previous[0]:
                serial += 1
                f.write("TER   %5d      %3s %s%4d%s\n" % (serial % 100000, previous[1], previous[0],
                                                          previous[2], previous[3]))
            serial += 1
            resname = "MET" if atom.resname == "MSE" else atom.resname
            name = atom.name
            element = atom.element
            if atom.resname == "MSE" and name == "SE":
                name, element = "SD", "S"
            padded = name.ljust(3) if len(name) < 4 and len(element) == 1 else name
            padded = (" " + padded) if len(padded) < 4 else padded
            f.write("ATOM  %5d %-4s %3s %s%4d%s   %8.3f%8.3f%8.3f  1.00  0.00          %2s\n" % (
                serial % 100000, padded[:4], resname, chain, atom.resseq % 10000, atom.icode,
                atom.x, atom.y, atom.z, element))
            previous = (chain, resname, atom.resseq % 10000, atom.icode)
        if previous is not None:
            serial += 1
            f.write("TER   %5d      %3s %s%4d%s\n" % (serial % 100000, previous[1], previous[0],
                                                      previous[2], previous[3]))
        f.write("END\n")
    return {letter: chain for chain, letter in letters.items()}


# ----------------------------------------------------------------------------------------
# DSSP


class Residue:
    __slots__ = ("number", "label", "letter", "ss", "bp1", "bp2", "labels", "acc", "phi", "psi")

    def __init__(self, number, label, letter, ss, bp1, bp2, labels, acc, phi, psi):
        self.number = number  # DSSP's running number, which the bridge partners refer to
        self.label = label    # residue number and insertion code in the structure file
        self.letter = letter
        self.ss = ss          # DSSP's eight-state letter, "-" for none
        self.bp1 = bp1
        self.bp2 = bp2
        self.labels = labels  # the two bridge labels: lower case parallel, upper anti-parallel
        self.acc = acc
        self.phi = phi
        self.psi = psi


class Chain:
    def __init__(self, source_chain):
        self.source_chain = source_chain
        self.residues = []

    @property
    def sequence(self):
        return "".join(r.letter for r in self.residues)

    @property
    def eight_state(self):
        return "".join(r.ss for r in self.residues)

    @property
    def three_state(self):
        return "".join(EIGHT_TO_THREE.get(r.ss, "C") for r in self.residues)


def run_mkdssp(pdb_path, dssp_path):
    result = subprocess.run(["mkdssp", "--output-format", "dssp", pdb_path, dssp_path],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0 or not os.path.exists(dssp_path):
        raise ToolError("mkdssp failed: " + " ".join(result.stdout.split())[:300])


def parse_dssp(path, chain_names):
    """Chains of a classic DSSP file, in file order; chain-break lines are left out."""
    chains = []
    by_letter = {}
    with open(path, "r", encoding="latin-1") as f:
        for line in f:
            if line.startswith("  #  RESIDUE"):
                break
        else:
            raise ToolError("no residue table in mkdssp's output")
        for line in f:
            if len(line) < 115 or line[13] == "!":
                continue
            letter = line[13]
            if letter.islower():  # a cysteine of a disulfide bridge
                letter = "C"
            ss = line[16] if line[16] != " " else "-"
            chain_letter = line[11]
            chain = by_letter.get(chain_letter)
            if chain is None:
                chain = Chain(chain_names.get(chain_letter, chain_letter))
                by_letter[chain_letter] = chain
                chains.append(chain)
            chain.residues.append(Residue(
                int(line[0:5]), line[5:11].strip(), letter, ss, int(line[25:29]),
                int(line[29:33]), line[23:25], int(line[34:38]), float(line[103:109]),
                float(line[109:115])))
    return chains


def dssp_chains(structure_path, work_dir):
    """Runs mkdssp on one structure file and returns its chains."""
    atoms = read_atoms(structure_path)
    if not atoms:
        return []
    clean = os.path.join(work_dir, "clean.pdb")
    dssp = os.path.join(work_dir, "clean.dssp")
    if os.path.exists(dssp):
        os.remove(dssp)
    names = write_clean_pdb(atoms, clean)
    run_mkdssp(clean, dssp)
    return parse_dssp(dssp, names)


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


def require_programs(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise ToolError("missing programs: %s (Debian packages: dssp for mkdssp, ncbi-blast+ for "
                        "makeblastdb and psiblast, mmseqs2 for mmseqs; scripts/deps --workflows "
                        "installs them)"
                        % " ".join(missing))


# ----------------------------------------------------------------------------------------
# Profiles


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


# ----------------------------------------------------------------------------------------
# Sequence clusters

# mmseqs2 settings of the clusters: every pair of chains whose alignment reaches an E-value of
# 1e-3 at the highest sensitivity, whatever the identity or coverage, is linked, and a cluster
# is a connected group of links, so that no chain has a relative outside its cluster. One
# thread, so that the table is the same on every run.
MMSEQS_CLUSTER = ["--min-seq-id", "0", "-c", "0", "-e", "1e-3", "-s", "7.5",
                  "--cluster-mode", "1", "--threads", "1"]


def cluster_sequences(entries, work_dir):
    """Clusters (name, sequence) entries with mmseqs2 easy-cluster (MMSEQS_CLUSTER). Returns
    {name: the name of its cluster's representative}."""
    fasta = os.path.join(work_dir, "cluster.fasta")
    write_fasta(fasta, entries)
    prefix = os.path.join(work_dir, "cluster")
    result = subprocess.run(["mmseqs", "easy-cluster", fasta, prefix,
                             os.path.join(work_dir, "cluster-tmp"), "-v", "1"] + MMSEQS_CLUSTER,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("mmseqs easy-cluster failed: " + result.stdout.strip()[-300:])
    representative = {}
    with open(prefix + "_cluster.tsv") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                representative[fields[1]] = fields[0]
    missing = [name for name, _ in entries if name not in representative]
    if missing:
        raise ToolError("mmseqs left chains out of its clusters: " + " ".join(missing[:5]))
    return representative


# mmseqs2 settings of the all-against-all search that links relatives in large sets: every hit
# with an E-value of 1e-3 or less at the highest sensitivity, whatever the identity or coverage,
# up to 2,000 candidates per query (the prefilter's default of 300 can crowd out relatives of a
# sequence with many near-copies).
MMSEQS_SEARCH = ["-e", "1e-3", "-s", "7.5", "--max-seqs", "2000"]


def search_relatives(entries, work_dir, threads=1, settings=MMSEQS_SEARCH):
    """Searches every (name, sequence) entry against all of them with mmseqs2 easy-search.
    Returns the hits between two different entries as (query, target, E-value, identity) in
    the search's order. Unlike easy-cluster's cascade, which searches only the
    representatives of earlier steps, every sequence is a query, so every significant pair is
    found that the prefilter passes; the hits do not depend on the thread count."""
    fasta = os.path.join(work_dir, "search.fasta")
    write_fasta(fasta, entries)
    hits_path = os.path.join(work_dir, "search.m8")
    result = subprocess.run(["mmseqs", "easy-search", fasta, fasta, hits_path,
                             os.path.join(work_dir, "search-tmp"), "-v", "1",
                             "--threads", str(threads),
                             "--format-output", "query,target,evalue,pident"] + settings,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise ToolError("mmseqs easy-search failed: " + result.stdout.strip()[-300:])
    known = {name for name, _ in entries}
    hits = []
    with open(hits_path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if len(fields) != 4 or fields[0] not in known or fields[1] not in known:
                raise ToolError("%s line %d: unexpected mmseqs hit %r" % (hits_path, number,
                                                                         line.strip()))
            if fields[0] != fields[1]:
                hits.append((fields[0], fields[1], float(fields[2]), float(fields[3])))
    return hits


def linked_groups(names, pairs):
    """The connected groups of `names` linked by `pairs` (name, name, ...): {name: the first
    name of its group in `names` order}, the form write_clusters reads."""
    parent = {name: name for name in names}

    def root(name):
        while parent[name] != name:
            parent[name] = parent[parent[name]]
            name = parent[name]
        return name

    order = {name: k for k, name in enumerate(names)}
    for pair in pairs:
        a, b = root(pair[0]), root(pair[1])
        if a != b:
            # The group's root is always its first name.
            if order[a] < order[b]:
                parent[b] = a
            else:
                parent[a] = b
    return {name: root(name) for name in names}


def read_fasta(path):
    """The (name, sequence) records of a FASTA file (secstruct.fasta), a file that is no FASTA
    file a ToolError."""
    try:
        return read_fasta_records(path)
    except FastaError as error:
        raise ToolError(str(error))


def write_clusters(path, names, representative):
    """clusters.tsv: one line per chain in list order, its name and its cluster's number;
    clusters are numbered 1, 2, ... in the order of their first chain in the list."""
    numbers = {}
    with open(path, "w") as f:
        f.write("name\tcluster\n")
        for name in names:
            number = numbers.setdefault(representative[name], len(numbers) + 1)
            f.write("%s\t%d\n" % (name, number))
    return len(numbers)


def read_clusters(path):
    """{name: cluster number} from clusters.tsv."""
    clusters = {}
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split("\t") != ["name", "cluster"]:
        raise ToolError("%s: not a cluster table (first line: name, cluster)" % path)
    for k, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != 2 or not fields[1].isdigit():
            raise ToolError("%s line %d: expected a name and a cluster number" % (path, k))
        clusters[fields[0]] = int(fields[1])
    return clusters


def cluster_folds(names, clusters, k):
    """Cuts the chains `names` into k folds that keep every sequence cluster whole: the
    clusters, largest first (ties: the first in `names` first), each go to the fold with the
    fewest chains so far (ties: the lowest fold). Returns the fold number 1..k of each name.
    A name missing from `clusters` is a cluster of its own."""
    members = {}
    for name in names:
        members.setdefault(clusters.get(name, ("alone", name)), []).append(name)
    order = sorted(members.values(), key=lambda group: -len(group))  # stable: list order
    sizes = [0] * k
    fold_of = {}
    for group in order:
        fold = min(range(k), key=lambda f: (sizes[f], f))
        sizes[fold] += len(group)
        for name in group:
            fold_of[name] = fold + 1
    return [fold_of[name] for name in names]


def split_validation(names, clusters, share=0.1):
    """(training, validation) of `names`: whole clusters, in list order, go to validation
    while they fit in `share` of the chains (at least one chain)."""
    wanted = max(1, int(round(share * len(names))))
    groups = {}
    for name in names:
        groups.setdefault(clusters[name], []).append(name)
    held = set()
    for group in groups.values():
        if len(held) + len(group) <= wanted:
            held.update(group)
    return [n for n in names if n not in held], [n for n in names if n in held]


# ----------------------------------------------------------------------------------------
# Trainer files


def wrap_angle(value):
    """An angle in degrees folded into [-180, 180)."""
    return (value + 180.0) % 360.0 - 180.0


# DSSP's mark of an undefined angle (chain ends and breaks); the observed files keep it, and
# the upstream model's training leaves such angles out.
UNDEFINED_ANGLE = 360.0


def upstream_line(position, letter, phi, psi, asa):
    """One residue line of an upstream file: position, letter, "-", the two angles, five unused
    zeros and the accessible surface area."""
    return "%5d %s - %8.2f %8.2f 0 0 0 0 0 %8.2f\n" % (position, letter, phi, psi, asa)


def read_upstream(path):
    """The residue lines of an upstream file (after its header line): a list of (letter, phi,
    psi, asa)."""
    rows = []
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines[1:]:
        tokens = line.split()
        if not tokens:
            continue
        rows.append((tokens[1], float(tokens[3]), float(tokens[4]), float(tokens[10])))
    return rows


def noisy_angle(rng, value, sd):
    # Where DSSP leaves an angle undefined a predictor would still give a value: the
    # extended 180 with the same noise.
    base = 180.0 if value >= UNDEFINED_ANGLE else value
    return wrap_angle(base + rng.gauss(0.0, sd))


def noisy_upstream(name, observed, angle_sd, asa_share, seed):
    """The old stand-in for an upstream predictor, kept for comparison: the observed values
    (a list of (letter, phi, psi, asa)) with Gaussian noise, angles sd `angle_sd` degrees,
    surface sd `asa_share` x the residue's maximum, never below 0. The noise of a chain depends
    only on the seed and the chain's name."""
    rng = random.Random("%d:upstream:%s" % (seed, name))
    rows = []
    for letter, phi, psi, asa in observed:
        noisy_phi = noisy_angle(rng, phi, angle_sd)
        noisy_psi = noisy_angle(rng, psi, angle_sd)
        maximum = areas.maximum_area(letter)
        rows.append((letter, noisy_phi, noisy_psi,
                     max(0.0, asa + rng.gauss(0.0, asa_share * maximum))))
    return rows


NOISY_HEADER = ("# pos aa - phi psi (5 unused) asa: observed DSSP values plus Gaussian noise "
                "(angles sd %g deg, asa sd %g x maximum), not predictions\n")
OBSERVED_HEADER = ("# pos aa - phi psi (5 unused) asa: observed DSSP values "
                   "(undefined angle: 360)\n")


def write_upstream(path, header, rows):
    with open(path, "w") as f:
        f.write(header)
        for k, (letter, phi, psi, asa) in enumerate(rows, 1):
            f.write(upstream_line(k, letter, phi, psi, asa))


# The constant upstream values of the baseline without upstream information: the angles of
# neither helix nor strand, and every residue at the same share of its maximum surface.
CONSTANT_PHI = -60.0
CONSTANT_PSI = 120.0


def mean_relative_area(chains):
    """The mean over all residues of the observed surface over the residue's maximum
    (chains: lists of (letter, phi, psi, asa)); letters without a maximum are passed over."""
    shares = [asa / MAXASA[letter] for rows in chains for letter, _, _, asa in rows
              if letter in MAXASA]
    return sum(shares) / len(shares)


def constant_upstream(observed, relative_area):
    """Upstream rows without information on the chain: phi -60, psi 120 and the surface
    relative_area x the residue's maximum (areas.maximum_area)."""
    return [(letter, CONSTANT_PHI, CONSTANT_PSI, relative_area * areas.maximum_area(letter))
            for letter, _, _, _ in observed]


def observed_upstream(observed):
    """The observed values as upstream rows, an undefined angle given as 180 (extended), as a
    predictor would give a value there."""
    return [(letter, 180.0 if phi >= UNDEFINED_ANGLE else phi,
             180.0 if psi >= UNDEFINED_ANGLE else psi, asa)
            for letter, phi, psi, asa in observed]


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


# ----------------------------------------------------------------------------------------
# sheetpair files


def bridge_partners(chain):
    """For each position 1..L the two bridge partners as positions in the same chain (0 for
    none or for a partner in another chain)."""
    position = {r.number: k for k, r in enumerate(chain.residues, 1)}
    partners = []
    for residue in chain.residues:
        partners.append((position.get(residue.bp1, 0) if residue.bp1 else 0,
                         position.get(residue.bp2, 0) if residue.bp2 else 0))
    return partners


class Bridges:
    """A chain's observed secondary structure and bridges: the sequence, DSSP's eight-state
    string ("-" for no state), each position's two bridge partners (positions 1..L in the
    chain, 0 for none) and two bridge labels (lower case parallel, upper case anti-parallel,
    " " for none)."""

    def __init__(self, sequence, eight_state, partners, labels):
        self.sequence = sequence
        self.eight_state = eight_state
        self.partners = partners
        self.labels = labels


def bridges_of(chain):
    return Bridges(chain.sequence, chain.eight_state, bridge_partners(chain),
                   [r.labels for r in chain.residues])


BRIDGES_HEADER = ("# pos aa ss bp1 bp2 label1 label2: DSSP's eight-state letter (- none), the two "
                  "bridge partners (positions in this chain; 0 none or in another chain) and "
                  "their labels (lower case parallel, upper case anti-parallel, - none)\n")


def write_bridges(path, bridges):
    """observed/NAME.bridges: BRIDGES_HEADER, then one line per residue."""
    with open(path, "w") as f:
        f.write(BRIDGES_HEADER)
        for k, (letter, state, (p1, p2), labels) in enumerate(zip(
                bridges.sequence, bridges.eight_state, bridges.partners, bridges.labels), 1):
            marks = [c if c.strip() else "-" for c in labels.ljust(2)[:2]]
            f.write("%5d %s %s %d %d %s %s\n" % (k, letter, state, p1, p2, marks[0], marks[1]))


def read_bridges(path):
    """The Bridges of an observed/NAME.bridges file."""
    sequence, states, partners, labels = [], [], [], []
    with open(path) as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines[1:], 2):
        tokens = line.split()
        if not tokens:
            continue
        if len(tokens) != 7 or tokens[0] != str(len(sequence) + 1):
            raise ToolError("%s line %d: expected position, letter, state, two partners and "
                            "two labels" % (path, number))
        sequence.append(tokens[1])
        states.append(tokens[2])
        partners.append((int(tokens[3]), int(tokens[4])))
        labels.append("".join(" " if c == "-" else c for c in tokens[5:7]))
    return Bridges("".join(sequence), "".join(states), partners, labels)


def strands_of(eight_state):
    """Maximal runs of E and B letters: (first position, last position), 1-based."""
    strands = []
    start = None
    for k, state in enumerate(eight_state, 1):
        if state in "EB":
            if start is None:
                start = k
        elif start is not None:
            strands.append((start, k - 1))
            start = None
    if start is not None:
        strands.append((start, len(eight_state)))
    return strands


def true_pairs(bridges):
    """Strand pairs joined by at least one DSSP bridge, with their direction (2 parallel,
    1 anti-parallel, by the majority of the bridge labels), in strand order."""
    strands = strands_of(bridges.eight_state)
    strand_of = {}
    for s, (first, last) in enumerate(strands):
        for k in range(first, last + 1):
            strand_of[k] = s
    votes = {}
    for k, (partners, labels) in enumerate(zip(bridges.partners, bridges.labels), 1):
        for partner, label in zip(partners, labels):
            if not partner or k not in strand_of or partner not in strand_of:
                continue
            a, b = strand_of[k], strand_of[partner]
            if a == b:
                continue
            key = (min(a, b), max(a, b))
            parallel, anti = votes.get(key, (0, 0))
            if label.islower():
                parallel += 1
            else:
                anti += 1
            votes[key] = (parallel, anti)
    pairs = []
    for (a, b) in sorted(votes):
        parallel, anti = votes[(a, b)]
        pairs.append((strands[a], strands[b], 2 if parallel > anti else 1))
    return strands, pairs


def write_pairs(path, name, pairs):
    """NAME.pairs: the true strand pairs, one a line."""
    with open(path, "w") as f:
        f.write("# true strand pairs of %s from DSSP's bridge partners: first and last position "
                "of strand A, of strand B, direction (2 parallel, 1 anti-parallel)\n" % name)
        for (a1, a2), (b1, b2), direction in pairs:
            f.write("%d %d %d %d %d\n" % (a1, a2, b1, b2, direction))


def sheetpair_readable(name, bridges):
    """Whether sheetpair can pair the chain: two strands or more, a name and a sequence that
    fit its limits."""
    return (len(strands_of(bridges.eight_state)) >= 2 and len(name) <= HBM_MAX_NAME
            and len(bridges.sequence) <= HBM_MAX_SEQUENCE)


def write_hbm(name, bridges, out_dir, seed, noise=0.15, false_per_residues=20):
    """Writes NAME.hbm, the stand-in for a predicted H-bond matrix file, and NAME.pairs, its
    true strand pairs. The matrix holds 0.6 to 1.0 for residue pairs that DSSP finds bridged,
    0 to `noise` elsewhere, and one false positive (0.5 to 0.9) per `false_per_residues` beta
    residues. Returns False (and writes nothing) when sheetpair could not read the chain:
    fewer than two strands, or a name or sequence too long."""
    eight = bridges.eight_state
    strands, pairs = true_pairs(bridges)
    if not sheetpair_readable(name, bridges):
        return False
    beta_positions = [k for k, state in enumerate(eight, 1) if state in "EB"]
    index = {k: i for i, k in enumerate(beta_positions)}
    m = len(beta_positions)
    rng = random.Random("%d:hbm:%s" % (seed, name))
    matrix = [[rng.uniform(0.0, noise) for _ in range(m)] for _ in range(m)]
    partners = bridges.partners
    bridged = set()
    for k, (p1, p2) in enumerate(partners, 1):
        for partner in (p1, p2):
            if partner and k in index and partner in index:
                bridged.add((index[k], index[partner]))
    for r, c in sorted(bridged):
        if r < c:
            value = rng.uniform(0.6, 1.0)
            matrix[r][c] = value
            matrix[c][r] = value
    candidates = [(r, c) for r in range(m) for c in range(r + 3, m) if (r, c) not in bridged]
    for r, c in rng.sample(candidates, min(len(candidates), 1 + m // false_per_residues)):
        value = rng.uniform(0.5, 0.9)
        matrix[r][c] = value
        matrix[c][r] = value
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, name + ".hbm"), "w") as f:
        f.write(name + "\n" + bridges.sequence + "\n" + eight + "\n")
        for column in (0, 1):
            values = [str(p[column]) for p in partners]
            for k in range(0, len(values), 25):
                f.write(" ".join(values[k:k + 25]) + "\n")
        for row in matrix:
            f.write(" ".join("%.2f" % v for v in row) + "\n")
    write_pairs(os.path.join(out_dir, name + ".pairs"), name, pairs)
    return True


# ----------------------------------------------------------------------------------------
# Whole sets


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
              shuffle=False, threads=1, clusters=False, log=print):
    """Turns structure files (a list of (path, origin) pairs) into a data tree under out_dir:
    dssp_data/, new_prf/, observed/, the protein list proteins.list and sources.tsv, the record
    of where each chain came from; with noise = (angle sd, surface share), the noisy stand-in
    for upstream files in uprout/ (without it an earlier uprout/ is removed: its files belong
    to the earlier chains, and upstream files come from a predictor); with clusters, the
    table of sequence clusters clusters.tsv (mmseqs2); with hbm_dir, also a sheetpair file and its true pairs for
    every chain with two strands or more. Returns (kept, skipped, names with sheetpair files),
    where kept holds (name, chain, path, origin) in list order.

    Everything is written into a scratch folder first and moved into place at the end, so a
    run that fails leaves the earlier files as they were."""
    require_programs(*(("mkdssp", "makeblastdb", "psiblast") + (("mmseqs",) if clusters else ())))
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
                          work_dir, threads=threads)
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
