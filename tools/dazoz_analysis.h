// DAZOZ analysis for the test encoder: the exact inverse of the decoder's three synthesis stages, in double
// precision, frame by frame or over a whole channel at once.
#pragma once

#include <vector>

namespace davenc {

// Orthonormal lapped-transform kernels as the decoder defines them (gain sqrt(4 / N), sine window outside).
std::vector<double> ForwardTransform(const std::vector<double>& samples);       // N -> N/2
std::vector<double> InverseTransform(const std::vector<double>& coefficients);  // N/2 -> N
double SineWindow(int n, int i);

// Sub-block length (samples per channel) of a mode.
int SubBlockLength(int mode);
// The decoder gives the input back this many samples per channel later (6 sub-blocks; 4 in mode 0).
int AnalysisDelay(int mode);

// One channel's analysis as its frames arrive: each frame's first-stage coefficients, per group 512 (two halves
// of 256), with the groups' signals already at the decoder's headroom. A frame needs no later input.
class DazozAnalyser {
 public:
  DazozAnalyser(int mode, int groups);
  // Takes the next frame's samples (8 sub-blocks) and answers its coefficients [group][512].
  std::vector<std::vector<double>> Frame(const double* samples);

 private:
  int m_mode;
  int m_groups;
  int m_subBlock;
  std::vector<double> m_input;
  std::vector<std::vector<double>> m_signal;  // per group
  int m_nextFinal = 0;                        // next final-stage analysis block
  int m_frame = 0;
};

// First-stage coefficients of a whole channel [frame][group][512]: samples holds whole frames (8 sub-blocks each).
std::vector<std::vector<std::vector<double>>> AnalyseChannel(const std::vector<double>& samples, int mode,
                                                             int groups);

}  // namespace davenc
