#pragma once

// The program entry: reads one predicted H-bond matrix file, cuts its beta residues into strands,
// pairs the strands and writes the four-section report to standard output.
class SpanPairMainPre {
  public:
    // Runs the whole program; returns the exit status of a complete report (errors end the
    // program from where they are found, with status 1).
    static int run(int argc, char** argv);
};
