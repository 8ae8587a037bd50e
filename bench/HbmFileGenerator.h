#pragma once

#include <cstdint>
#include <string>

// Writes the text of a well-formed predicted H-bond matrix file with the given number of beta
// residues, cut into strands of 2 to 12 residues separated by helix and coil stretches; strands
// that pair get high values on one alignment, everything else low noise. Coil is added at the end
// up to minLength residues. Same arguments, same text.
std::string makeHbmFile(int betaResidues, std::uint32_t seed, int minLength = 0);
