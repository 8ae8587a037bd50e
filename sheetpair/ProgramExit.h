#pragma once

// Every error of the pairing predictor ends the program here: the message has already been
// written to standard output, which is flushed before the process exits with status 1.
[[noreturn]] void exitWithError();
