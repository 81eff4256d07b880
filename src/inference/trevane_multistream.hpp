// Trevane_multistream: inference of one model from several independent
// streams of the same source, pooling their context statistics.
#pragma once

#include <map>
#include <vector>

#include "inference/trevane.hpp"

class Trevane_multistream : public Trevane {
 public:
  // Alphabet = the largest of the strings' alphabet sizes; selection by
  // simulated statistics, each sequence contributing its per-context mean.
  Trevane_multistream(std::vector<Symbolic_string_>& strings, gParam p);
  // Alphabet = the largest number of distinct symbols in any one stream;
  // selection by the norm of each stream's (or the joined streams')
  // agreement with a generated inverse stream.
  Trevane_multistream(std::vector<std::vector<symbol>>& streams, gParam p);
  // Built-in parameters, alphabet A; selection against the first stream.
  Trevane_multistream(std::vector<std::vector<symbol>>& streams, unsigned int A);

  // Pooled counts over all streams, each with its own occurrence table.
  void getPhi(std::vector<symbol> w) override;
  // The counting of Trevane::getPit over all streams, each in its own phase.
  void getPit() override;

  std::vector<std::vector<symbol>> streams;
  std::vector<std::map<word, std::map<symbol, std::vector<std::uint32_t>>>> stream_Datapin;

 private:
  // Refuses the streams (no candidate, one line on standard output) when a
  // symbol lies outside the alphabet; true when they were refused.
  bool refuse_symbols_outside();
};
