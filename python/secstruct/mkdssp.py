"""mkdssp (Debian package dssp) on a structure: its chains with their residues, eight-state
letters, angles, surface areas and bridge partners."""

import os
import subprocess

from secstruct.structures import read_atoms, write_clean_pdb
from secstruct.tools import ToolError


# DSSP's eight states to the trainer's three: H, G, I are helix, E, B strand, the rest coil.
EIGHT_TO_THREE = {"H": "H", "G": "H", "I": "H", "E": "E", "B": "E"}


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
