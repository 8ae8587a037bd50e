"""Reading experimental structures (PDB and mmCIF files, gzipped or not) into atoms, and
writing the clean PDB file that mkdssp reads."""

import gzip
import re


# Three-letter residue names read from the structures, with their one-letter codes.
# Selenomethionine is read as methionine; every other residue is left out.
THREE_TO_ONE = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V", "MSE": "M",
}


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
