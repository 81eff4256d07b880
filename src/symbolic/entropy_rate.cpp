// The BIC context-tree estimate of the entropy rate.
#include "symbolic/entropy_rate.hpp"

#include <cmath>

namespace symdyn {

namespace {

// The best subtree of a node: its penalized log-likelihood (nats), the
// log-likelihood and Miller-Madow terms of its leaves, their number and the
// longest context among them.
struct subtree {
  double score = 0.0;
  double loglik = 0.0;
  double correction = 0.0;
  std::size_t leaves = 0;
  std::size_t depth = 0;
  std::size_t used = 0;  // positions whose context reaches the leaf's depth
};

class tree_builder {
 public:
  tree_builder(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A, std::size_t max_depth)
      : A_(A), max_depth_(max_depth) {
    for (const auto* s : streams) {
      if (s == nullptr) continue;
      std::size_t run = 0;  // symbols of the context available before this one
      for (const symbol x : *s) {
        if (x.value >= A) {
          run = 0;
        } else {
          pos_.push_back(seq_.size());
          avail_.push_back(run);
          ++run;
        }
        seq_.push_back(x.value);
      }
    }
    // Each position's context length, indexed by the position itself.
    past_.assign(seq_.size(), 0);
    for (std::size_t i = 0; i < pos_.size(); ++i) past_[pos_[i]] = avail_[i];
    tmp_.resize(pos_.size());
    counts_.assign((max_depth_ + 2) * (static_cast<std::size_t>(A_) + 1), 0);
    penalty_ = pos_.empty() ? 0.0 : 0.25 * (static_cast<double>(A_) - 1.0) * std::log(static_cast<double>(pos_.size()));
  }

  entropy_rate_estimate run() {
    entropy_rate_estimate e;
    e.positions = pos_.size();
    if (pos_.empty() || A_ == 0) return e;
    const subtree t = node(0, pos_.size(), 0);
    if (t.used == 0) return e;
    const double nats = (-t.loglik + t.correction) / static_cast<double>(t.used);
    e.bits = std::max(0.0, nats / std::log(2.0));
    e.leaves = t.leaves;
    e.depth = t.depth;
    return e;
  }

 private:
  // The node whose positions are pos_[lo, hi) and whose context has d symbols.
  subtree node(std::size_t lo, std::size_t hi, std::size_t d) {
    std::uint64_t* n = &counts_[d * (static_cast<std::size_t>(A_) + 1)];
    std::fill(n, n + A_, 0);
    for (std::size_t i = lo; i < hi; ++i) ++n[seq_[pos_[i]]];
    const double total = static_cast<double>(hi - lo);
    subtree leaf;
    std::size_t seen = 0;
    for (std::uint32_t j = 0; j < A_; ++j) {
      if (n[j] == 0) continue;
      ++seen;
      leaf.loglik += static_cast<double>(n[j]) * std::log(static_cast<double>(n[j]) / total);
    }
    leaf.score = leaf.loglik - penalty_;
    leaf.correction = 0.5 * static_cast<double>(seen - 1);
    leaf.leaves = 1;
    leaf.depth = d;
    leaf.used = hi - lo;
    // A split gains at most -loglik (a perfect prediction) and costs at least
    // one more leaf.
    if (d >= max_depth_ || seen < 2 || -leaf.loglik < penalty_) return leaf;

    // Partition by the symbol d + 1 places back; positions whose context
    // ends here stay with this node's distribution.
    std::vector<std::size_t> start(static_cast<std::size_t>(A_) + 2, 0);
    for (std::size_t i = lo; i < hi; ++i) {
      const std::size_t g = pos_[i];
      const std::size_t b = past_[g] > d ? seq_[g - d - 1] + 1 : 0;
      ++start[b + 1];
    }
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = lo; i < hi; ++i) {
      const std::size_t g = pos_[i];
      const std::size_t b = past_[g] > d ? seq_[g - d - 1] + 1 : 0;
      tmp_[lo + fill[b]++] = g;
    }
    std::copy(tmp_.begin() + static_cast<std::ptrdiff_t>(lo), tmp_.begin() + static_cast<std::ptrdiff_t>(hi),
              pos_.begin() + static_cast<std::ptrdiff_t>(lo));
    subtree split;
    // The positions without a longer context (the first of a stream) are
    // scored as by this node, so that both choices score every position, and
    // left out of the estimate: the rate is that of symbols with a past.
    std::vector<double> p(A_);
    for (std::uint32_t j = 0; j < A_; ++j) p[j] = static_cast<double>(n[j]) / total;
    for (std::size_t i = lo; i < lo + start[1]; ++i) split.score += std::log(p[seq_[pos_[i]]]);
    for (std::uint32_t x = 0; x < A_; ++x) {
      const std::size_t a = lo + start[x + 1], b = lo + start[x + 2];
      if (a == b) continue;
      const subtree child = node(a, b, d + 1);
      split.score += child.score;
      split.loglik += child.loglik;
      split.correction += child.correction;
      split.leaves += child.leaves;
      split.used += child.used;
      split.depth = std::max(split.depth, child.depth);
    }
    return split.score > leaf.score ? split : leaf;
  }

  std::uint32_t A_;
  std::size_t max_depth_;
  std::vector<std::uint32_t> seq_;
  std::vector<std::size_t> pos_, avail_, past_, tmp_;
  std::vector<std::uint64_t> counts_;
  double penalty_ = 0.0;
};

}  // namespace

entropy_rate_estimate context_tree_entropy_rate(const std::vector<const std::vector<symbol>*>& streams,
                                                std::uint32_t A, std::size_t max_depth) {
  return tree_builder(streams, A, max_depth).run();
}

}  // namespace symdyn

#include "symbolic/symbolic_string.hpp"

double Symbolic_string_::entropy_rate() const {
  return symdyn::context_tree_entropy_rate({&sequence}, alphabet_size).bits;
}
