"""What the workflow scripts share: the package secstruct (Python standard library only).

  programs     finding the project's programs (and one workflow run by another)
  fasta        reading and writing FASTA files
  pairing      sheetpair's reports and true strand pairs, matched
  folds        the models of a jackknife: each fold's chains and folders
  tools        ToolError, the external tools' and Debian packages' versions
  structures   reading PDB and mmCIF structures into atoms
  mkdssp       mkdssp on a structure: chains, residues, eight-state letters, bridges
  profiles     psiblast's profiles of a set of sequences
  clustering   sequence clusters and relatives (mmseqs), folds of whole clusters
  upstreamfiles  the upstream files: observed values, the noisy stand-in, the constant baseline
  bridgefiles  DSSP's bridges as the H-bond matrix targets, and the true strand pairs
  matrices     stand-in H-bond matrix files for sheetpair
  trainingsets the trainer's input files of a whole set, made from protein structures
  areas        the residues' maximum surface areas (common/residue_areas.tsv)
  modelmaker   the common body of the model workflows
  valdav       the trainer's results file quorel.valdav
  modelwork    split data roots, resumable steps and publishing of the model workflows
  quorelrun    the trainer's rounding, its run summary and quorel-predict's figures (crossval,
               make-shipped-model)
  workflow     the conventional --version of a workflow script
  version      the version, the same as the programs'

A script finds the package relative to its own location: it puts ../python (its folder is
workflows/ or scripts/ of a checkout) and ../share/secstruct/python (its folder is bin/ of an
installed prefix) in front of sys.path, in that order, and imports from secstruct.
"""
