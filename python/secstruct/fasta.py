"""Reading and writing FASTA files: the one reader of the workflow scripts."""


STRAY_TEXT = 'a sequence before the first ">NAME" line'
NO_NAME = "a record without a name"


class FastaError(ValueError):
    """A file that is no FASTA file: its path, the line and what is wrong (STRAY_TEXT or
    NO_NAME)."""

    def __init__(self, path, line, what):
        ValueError.__init__(self, "%s line %d: %s" % (path, line, what))
        self.path = path
        self.line = line
        self.what = what


class Record:
    """One record: its name (the first word after ">", "" when there is none), its text as it
    stands in the file (the ">" line and the sequence lines with their line ends), its sequence
    (the sequence lines without white space at their ends) and the number of its ">" line."""

    def __init__(self, name, text, line):
        self.name = name
        self.text = text
        self.line = line
        self.parts = []

    @property
    def sequence(self):
        return "".join(self.parts)


def read_records(path):
    """The records of a FASTA file in their order (a leading byte-order mark is passed over).
    Raises FastaError for text before the first ">" line, OSError when the file cannot be read."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = f.read().splitlines(True)
    records = []
    for number, line in enumerate(lines, 1):
        if line.startswith(">"):
            words = line[1:].split()
            records.append(Record(words[0] if words else "", line, number))
        elif not records:
            if line.strip():
                raise FastaError(path, number, STRAY_TEXT)
        else:
            records[-1].text += line
            if line.strip():
                records[-1].parts.append(line.strip())
    return records


def read_fasta(path):
    """The (name, sequence) records of a FASTA file, the name being the first word after ">".
    Raises FastaError for a record without a name or text before the first record."""
    records = read_records(path)
    for record in records:
        if not record.name:
            raise FastaError(path, record.line, NO_NAME)
    return [(record.name, record.sequence) for record in records]


def write_fasta(path, entries):
    """Writes the (name, sequence) entries, the sequence in lines of 60 letters."""
    with open(path, "w") as f:
        for name, sequence in entries:
            f.write(">%s\n" % name)
            for k in range(0, len(sequence), 60):
                f.write(sequence[k:k + 60] + "\n")
