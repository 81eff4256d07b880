// A consistent estimate of the entropy rate of the process behind one or
// several symbol streams: the conditional entropy of the next symbol given a
// context tree chosen from the data by the Bayesian information criterion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// The estimate and the tree it rests on.
struct entropy_rate_estimate {
  double bits = 0.0;          // entropy rate, bits per symbol
  std::size_t leaves = 0;     // contexts (leaves of the chosen tree)
  std::size_t depth = 0;      // length of the longest chosen context
  std::size_t positions = 0;  // symbols inside the alphabet
};

// Entropy rate of the streams (symbols below A; a symbol at or above A is not
// counted, and contexts do not reach across it nor across the start of a
// stream).
//
// Method. Every symbol is predicted from the symbols before it through a
// context tree: the root is the empty context, and a node c has the children
// x c (one more symbol into the past). For every node the next-symbol counts
// n_c(j) are collected; the tree kept is the one that maximizes the
// penalized log-likelihood, the sum over its leaves of
// [sum_j n_c(j) ln(n_c(j) / n_c) - (A - 1)/4 ln N], found bottom up (a node
// is split when its children's best subtrees beat it as a leaf). A penalty
// that grows as ln N makes the tree a consistent estimate of the context tree
// of a finite-memory process and lets it grow with N for a process of
// unbounded memory, so that its conditional entropy tends to the entropy
// rate; half the BIC penalty keeps the truncation bias of such processes
// small without fitting noise. The estimate is the plug-in conditional
// entropy of the leaves with the Miller-Madow correction (m_c - 1)/(2 n_c)
// nats per leaf, m_c the symbols seen after c, weighted by n_c / N; the first
// symbols of a stream, whose past is shorter than their leaf's context, are
// left out of it. A node is
// examined only while its counts could pay for a split (n_c times its plug-in
// entropy, in nats, at least the penalty of one leaf) and its context stays
// within max_depth symbols.
entropy_rate_estimate context_tree_entropy_rate(const std::vector<const std::vector<symbol>*>& streams,
                                                std::uint32_t A, std::size_t max_depth = 64);

}  // namespace symdyn
