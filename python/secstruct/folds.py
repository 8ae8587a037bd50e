"""The models of a jackknife (workflows/upstream-jackknife, workflows/hbm-jackknife): each fold's
chains and folders."""

import os


class Fold:
    """A model's chains: trained on `train`, `validation` for early stopping, `test`
    predicted; its lists in OUT/NAME/, each seed's work in OUT/NAME/seed-S/."""

    def __init__(self, label, folder, train, validation, test):
        self.label = label
        self.folder = folder
        self.train = train
        self.validation = validation
        self.test = test

    def seed_folder(self, seed):
        return os.path.join(self.folder, "seed-%d" % seed)
