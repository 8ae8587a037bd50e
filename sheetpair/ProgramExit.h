#pragma once

// Every error of the pairing predictor ends the program here: the message has already been
// written to standard output, which is flushed before the process exits with status 1.
// Built with SHEETPAIR_EXIT_THROWS (the fuzzing build), it throws ProgramExitRequest instead, so
// that a caller in the same process can go on after the error.
[[noreturn]] void exitWithError();

struct ProgramExitRequest {
    int status = 1;
};
