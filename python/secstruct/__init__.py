"""What the workflow scripts share: the package secstruct (Python standard library only).

  programs     finding the project's programs (and one workflow run by another)
  fasta        reading and writing FASTA files
  pairing      sheetpair's reports and true strand pairs, matched
  folds        the models of a jackknife: each fold's chains and folders
  proteinfiles the trainer's input files made from protein structures
  valdav       the trainer's results file quorel.valdav
  modelwork    split data roots, resumable steps and publishing of the model workflows
  quorelrun    the trainer's rounding and quorel-predict's figures (crossval, make-shipped-model)
  workflow     the conventional --version of a workflow script
  version      the version, the same as the programs'

A script finds the package relative to its own location: it puts ../python (its folder is
workflows/ or scripts/ of a checkout) and ../share/secstruct/python (its folder is bin/ of an
installed prefix) in front of sys.path, in that order, and imports from secstruct.
"""
