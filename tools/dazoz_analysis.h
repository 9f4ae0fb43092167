// DAZOZ analysis for the test encoder: the exact inverse of the decoder's three synthesis stages, in double
// precision, over a whole channel at once.
#pragma once

#include <vector>

namespace davenc {

// Orthonormal lapped-transform kernels as the decoder defines them (gain sqrt(4 / N), sine window outside).
std::vector<double> ForwardTransform(const std::vector<double>& samples);       // N -> N/2
std::vector<double> InverseTransform(const std::vector<double>& coefficients);  // N/2 -> N
double SineWindow(int n, int i);

// First-stage coefficients of one channel: for each frame, each group's 512 coefficients (two halves of 256), the
// groups' signals already at the decoder's headroom. The decoder's output is the input delayed by 6 sub-blocks.
// samples: whole frames of one channel (frameLength per frame); mode 1 to 3; groups as coded.
std::vector<std::vector<std::vector<double>>> AnalyseChannel(const std::vector<double>& samples, int mode,
                                                             int groups);

// Sub-block length (samples per channel) of a mode.
int SubBlockLength(int mode);

}  // namespace davenc
