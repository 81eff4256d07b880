// Trevane_x: inference of a cross model from two parallel streams. The states
// follow the first stream's symbols and carry the probabilities of the second
// stream's symbol at the step that follows.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/trevane.hpp"

class Trevane_x : public Trevane {
 public:
  // Whole cross inference under `p`, scored by how well each candidate driven
  // by s1 predicts s2 (with p.USE_GAMMA, weighted by its conditional entropy).
  Trevane_x(Symbolic_string_ s1, Symbolic_string_ s2, gParam p);

  // Counts the second stream's symbol at the step after each occurrence of w
  // in the first stream, over the common length.
  void getPhi(std::vector<symbol> w) override;
  // Cross probability tables: transitions on stream1, counts of stream2.
  void getPit() override;

  double mean_entropy = 1000000;
  double best_combined = 1000000;
  std::vector<symbol> stream1;
  std::vector<symbol> stream2;
  std::uint32_t alphabet_size1 = 0;
  std::uint32_t alphabet_size2 = 0;
  std::uint64_t common_length = 0;
  double gamma = 0.0;
};
