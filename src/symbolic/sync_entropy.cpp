// Synchronizing words and entropy-rate estimates of Symbolic_string_.
#include <cmath>

#include "symbolic/symbolic_string.hpp"

namespace {

// A probability vector read at j: 0 at or beyond its end.
double at(const std::vector<double>& p, std::uint32_t j) { return j < p.size() ? p[j] : 0.0; }

// -sum over j < a with p[j] > 0 of p[j] ln p[j].
double nats(const std::vector<double>& p, std::uint32_t a) {
  double h = 0.0;
  for (std::uint32_t j = 0; j < a; ++j) {
    const double x = at(p, j);
    if (x > 0.0) h -= x * std::log(x);
  }
  return h;
}

// Sum of the counts of the symbols 0..a-1, adding the missing ones with count 0.
double total_of(std::map<symbol, std::uint32_t>& counts, std::uint32_t a) {
  double total = 0.0;
  for (std::uint32_t j = 0; j < a; ++j) total += counts[j];
  return total;
}

constexpr double kLn2 = 0.6931471805599453;

}  // namespace

std::vector<symbol>& Symbolic_string_::getSync(double eps, unsigned tries) {
  Phi.clear();
  Datapin.clear();
  const std::uint32_t a = alphabet_size;
  // With a = 0 every word is compared as 0 / 0, which never passes, and no
  // symbol can set the flag, so the search ends with sync unchanged; its
  // words would only grow by one symbol per try.
  if (tries == 0 || a == 0) return sync;
  const double a2 = static_cast<double>(a) * a;
  // Words this long never occur followed by a symbol, and neither do their
  // extensions: such a word and all later ones deviate by 0 and cannot set
  // the flag (they have two symbols or more).
  const std::size_t settled = std::max<std::size_t>(sequence.size(), 2);
  word w;
  bool flag = false;
  for (unsigned t = 0; t < tries; ++t) {
    if (w.size() >= settled) {
      if (eps >= 0.0) {
        sync = w;
        return sync;
      }
      // Nothing can pass: step over the remaining words without counting.
      if (a == 1) {
        w.resize(w.size() + (tries - t));
      } else {
        for (unsigned k = t; k < tries; ++k) inc(w);
      }
      break;
    }
    gen_Phi(w);
    const std::vector<double> P = mk_stochastic(Phi[w]);
    double dev = 0.0;
    word v(w.size() + 1);
    std::copy(w.begin(), w.end(), v.begin() + 1);
    for (std::uint32_t x = 0; x < a; ++x) {
      v[0] = x;
      gen_Phi(v);
      const auto& counts = Phi[v];
      std::vector<double> Q;
      if (!zero(counts)) {
        Q = mk_stochastic(counts);
      } else if (w.size() >= 2) {
        Q = P;
      } else {
        flag = true;
        break;
      }
      for (std::uint32_t j = 0; j < a; ++j) dev += std::fabs(at(P, j) - at(Q, j));
    }
    if (eps >= dev / a2) {
      sync = w;
      return sync;
    }
    inc(w);
  }
  if (flag) sync = w;
  return sync;
}

void Symbolic_string_::getSync() {
  if (sync.empty()) getSync(0.01, 10000);
}

double Symbolic_string_::entropy() {
  getSync();
  const std::uint32_t a = alphabet_size;
  word w = sync;
  std::vector<std::pair<std::vector<double>, double>> recorded;  // (P, weight)
  double T = 0.0;
  for (int pass = 0; pass < 11; ++pass) {
    gen_Phi(w);
    auto& counts = Phi[w];
    const double total = total_of(counts, a);
    if (pass == 10) break;
    recorded.emplace_back(mk_stochastic(counts), total);
    T += total;
    inc(w);
  }
  double H = 0.0;
  for (const auto& [P, weight] : recorded) H += (T > 0.0 ? weight / T : weight) * nats(P, a);
  return H / kLn2;
}

double Symbolic_string_::entropy(unsigned depth, double eps, int min_count) {
  const std::uint32_t a = alphabet_size;
  // Probability vector -> weight; a vector joins the first key not ordered
  // before it when it is not ordered before that key either.
  std::map<std::vector<double>, double, eps_compare_> M{eps_compare_(eps)};
  double T = 0.0;
  gen_Phi(sync);
  word suffix;
  word c;
  const std::uint64_t passes = static_cast<std::uint64_t>(depth) + 2;
  for (std::uint64_t i = 0; i < passes; ++i) {
    c = sync;
    c.insert(c.end(), suffix.begin(), suffix.end());
    if (gen_Phi_FAST(c)) {
      auto& counts = Phi[c];
      const double total = total_of(counts, a);
      if (total > static_cast<double>(min_count)) {
        M[mk_stochastic(counts)] += total;
        T += total;
      }
    }
    inc(suffix);
    // Contexts grow by one symbol from here on: the words shorter than c are
    // no longer needed as prefixes.
    if (sync.size() + suffix.size() > c.size() && c.size() > 1) {
      Phi_clean(static_cast<unsigned>(c.size() - 1));
      Datapin_clean(static_cast<unsigned>(c.size() - 1));
    }
  }
  if (M.empty()) return 0.0;
  double H = 0.0;
  for (const auto& [P, weight] : M) H += (T > 0.0 ? weight / T : weight) * nats(P, a);
  return H / kLn2;
}
