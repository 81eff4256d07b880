// The scoring step on reusable buffers; see scoring_step.hpp for what it
// reproduces and why the results agree bit for bit.
#include "quantizer/scoring_step.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace symdyn {

namespace {

// The base-a digits one generator output yields, as uniform_digits (util/rng.hpp)
// splits them: outputs at or above limit = a^digits are rejected and redrawn,
// the digits of an accepted output are taken least significant first, and a
// fresh source (one per thinned copy) starts with a fresh output.
struct digit_plan {
  std::uint64_t min = 0;
  std::uint64_t limit = 1;
  unsigned digits = 0;

  digit_plan(std::uint64_t lowest, std::uint64_t highest, std::uint64_t a) : min(lowest) {
    const std::uint64_t range = highest - min + 1;
    while (limit <= range / a) {
      limit *= a;
      ++digits;
    }
  }
};

constexpr std::uint64_t power_of(std::uint64_t a, unsigned t) { return t == 0 ? 1 : a * power_of(a, t - 1); }

// Thins the D symbols xs[0..D) against the D digits of one accepted output v
// (v < A^D). Digit t is (v / A^t) mod A, each from v itself, so the D digits
// are independent computations instead of one chain of divisions.
template <std::uint32_t A, unsigned D, unsigned T = 0>
inline void thin_word(std::uint64_t v, const std::uint8_t* xs, std::uint8_t* kept, std::size_t& k) {
  if constexpr (T < D) {
    const auto digit = static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) / power_of(A, T)) % A);
    const std::uint8_t s = xs[T];
    kept[k] = s;
    k += (s == digit) ? 1 : 0;
    thin_word<A, D, T + 1>(v, xs, kept, k);
  }
}

// The five base-3 digits of every number below 3^5 = 243, two bits each,
// least significant digit in the lowest bits (a table of 1 KB).
const std::uint32_t* ternary_digits() {
  static const std::vector<std::uint32_t> table = [] {
    std::vector<std::uint32_t> t(243);
    for (std::uint32_t v = 0; v < t.size(); ++v) {
      std::uint32_t packed = 0;
      std::uint32_t rest = v;
      for (unsigned d = 0; d < 5; ++d) {
        packed |= (rest % 3) << (2 * d);
        rest /= 3;
      }
      t[v] = packed;
    }
    return t;
  }();
  return table.data();
}

// The 20 symbols xs[0..20) thinned against the 20 base-3 digits of v < 3^20,
// which split into four table entries with three independent divisions.
inline void thin_ternary_word(std::uint64_t v, const std::uint32_t* table, const std::uint8_t* xs,
                              std::uint8_t* kept, std::size_t& k) {
  const auto w = static_cast<std::uint32_t>(v);
  const std::uint32_t q5 = w / 243U, q10 = w / 59049U, q15 = w / 14348907U;
  const std::uint64_t digits = table[w - q5 * 243U] | (static_cast<std::uint64_t>(table[q5 - q10 * 243U]) << 10) |
                               (static_cast<std::uint64_t>(table[q10 - q15 * 243U]) << 20) |
                               (static_cast<std::uint64_t>(table[q15]) << 30);
  for (unsigned t = 0; t < 20; ++t) {
    const auto digit = static_cast<std::uint8_t>((digits >> (2 * t)) & 3U);
    const std::uint8_t s = xs[t];
    kept[k] = s;
    k += (s == digit) ? 1 : 0;
  }
}

// Thins x (n bytes) into kept: keeps x[p] when it equals the p-th digit.
// Returns the number kept. A is the alphabet when known at compile time
// (division by multiplication), 0 for the run-time value a. D is the number
// of digits per output of a generator with a 32-bit range (0: none known).
template <std::uint32_t A, unsigned D, typename Source>
std::size_t thin_digits(const std::uint8_t* x, std::size_t n, Source& r, const digit_plan& plan, std::uint32_t a,
                        std::uint8_t* kept) {
  const std::uint64_t base = A != 0 ? A : a;
  const bool whole_words = D != 0 && plan.digits == D && plan.limit == power_of(base, D);
  const std::uint32_t* table = A == 3 ? ternary_digits() : nullptr;
  std::size_t k = 0;
  for (std::size_t q = 0; q < n;) {
    std::uint64_t v;
    do {
      v = static_cast<std::uint64_t>(r()) - plan.min;
    } while (v >= plan.limit);
    const std::size_t count = std::min<std::size_t>(plan.digits, n - q);
    const std::uint8_t* xs = x + q;
    if constexpr (D != 0) {
      if (whole_words && count == D) {
        if constexpr (A == 3 && D == 20) {
          thin_ternary_word(v, table, xs, kept, k);
        } else {
          thin_word<A, D>(v, xs, kept, k);
        }
        q += count;
        continue;
      }
    }
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint64_t quotient = v / base;
      const auto digit = static_cast<std::uint8_t>(v - quotient * base);
      v = quotient;
      const std::uint8_t s = xs[t];
      kept[k] = s;
      k += (s == digit) ? 1 : 0;
    }
    q += count;
  }
  return k;
}

// Low bits of a sort key that hold the number of real symbols of its window.
constexpr unsigned length_bits = 6;
constexpr std::uint64_t length_mask = (1ULL << length_bits) - 1;

// Bits needed for one digit below a (a >= 2).
unsigned digit_bits(std::uint32_t a) {
  unsigned b = 0;
  while ((1U << b) < a) ++b;
  return b;
}

}  // namespace

scoring_step::scoring_step(std::uint32_t alphabet, unsigned depth)
    : a_(alphabet), depth_(depth), U_(1.0 / alphabet), offset_(depth + 3, 0), counts_(alphabet + 1, 0) {
  power_.assign(depth_ + 2, 1);
  for (std::size_t l = 1; l < power_.size(); ++l) power_[l] = power_[l - 1] * a_;
  // Deep contexts occur a few times each, so most deviations come from small
  // totals: their terms are divided once here instead of once per context.
  terms_.assign(static_cast<std::size_t>(table_totals) * table_totals, 0.0);
  for (std::uint32_t k = 1; k < table_totals; ++k) {
    for (std::uint32_t c = 1; c <= k; ++c) terms_[static_cast<std::size_t>(k) * table_totals + c] = term(c, k);
  }
  fill_small_deviations();
}

bool scoring_step::usable(std::uint32_t alphabet, unsigned depth, const gsl_rng* r) {
  // Up to 64 symbols: the symbols the copies hold at one position fit one
  // 64-bit mask. The depth + 1 digit fields of a window and its length must
  // fit one 64-bit sort key (and the window codes of the histogram then stay
  // below 2^58).
  if (alphabet < 2 || alphabet > 64) return false;
  if (static_cast<std::uint64_t>(digit_bits(alphabet)) * (depth + 1ULL) + length_bits > 64) return false;
  return digit_plan(gsl_rng_min(r), gsl_rng_max(r), alphabet).digits > 0;
}

bool scoring_step::prepare(const std::vector<symbol>& s, std::vector<std::uint8_t>& out) const {
  out.resize(s.size());
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (s[p].value >= a_) return false;
    out[p] = static_cast<std::uint8_t>(s[p].value);
  }
  return true;
}

namespace {

// The raw outputs of a GSL generator, and of the standard Mersenne Twister.
struct gsl_outputs {
  gsl_rng* r;
  std::uint64_t operator()() const { return gsl_rng_get(r); }
  std::uint64_t min() const { return gsl_rng_min(r); }
  std::uint64_t max() const { return gsl_rng_max(r); }
};
struct mt_outputs {
  std::mt19937& r;
  std::uint64_t operator()() const { return r(); }
  static constexpr std::uint64_t min() { return std::mt19937::min(); }
  static constexpr std::uint64_t max() { return std::mt19937::max(); }
};

}  // namespace

template <typename Source>
std::size_t scoring_step::thin(const std::vector<std::uint8_t>& x, Source& r, std::uint8_t* kept) {
  const digit_plan plan(r.min(), r.max(), a_);
  switch (a_) {
    // Digits per 32-bit output: 32 for a = 2, 3^20, 4^16 and 5^13 below 2^32.
    case 2:
      return thin_digits<2, 32>(x.data(), x.size(), r, plan, a_, kept);
    case 3:
      return thin_digits<3, 20>(x.data(), x.size(), r, plan, a_, kept);
    case 4:
      return thin_digits<4, 16>(x.data(), x.size(), r, plan, a_, kept);
    case 5:
      return thin_digits<5, 13>(x.data(), x.size(), r, plan, a_, kept);
    default:
      return thin_digits<0, 0>(x.data(), x.size(), r, plan, a_, kept);
  }
}

double scoring_step::operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, gsl_rng* r) {
  // The copies drawn in turn as inverse_stream draws them.
  gsl_outputs source{r};
  return step(x, y, [&](std::uint8_t* kept) { return thin(x, source, kept); });
}

double scoring_step::operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y,
                                std::mt19937& r) {
  mt_outputs source{r};
  return step(x, y, [&](std::uint8_t* kept) { return thin(x, source, kept); });
}

template <typename Thin>
double scoring_step::step(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, Thin thin) {
  const std::size_t n = x.size();
  const std::size_t copies = a_ - 1;
  if (copies_.size() < copies * n) copies_.resize(copies * n);
  std::size_t shortest = n;
  for (std::size_t c = 0; c < copies; ++c) shortest = std::min(shortest, thin(copies_.data() + c * n));
  return combine(n, shortest, y);
}

std::uint64_t scoring_step::keep_word(std::uint32_t a, std::mt19937_64& r) {
  // The bits of 1/a come from long division: the remainder doubles, and the
  // next bit is 1 when it reaches a.
  std::uint64_t undecided = ~0ULL;
  std::uint64_t keep = 0;
  std::uint32_t remainder = 1;
  while (undecided != 0) {
    remainder <<= 1;
    const std::uint64_t u = r();
    if (remainder >= a) {
      // Bit 1 of 1/a: a lane reading 0 is below 1/a (kept), one reading 1
      // stays undecided.
      remainder -= a;
      keep |= undecided & ~u;
      undecided &= u;
      // The expansion ends: what is still undecided equals 1/a so far and
      // exceeds it with probability 1.
      if (remainder == 0) break;
    } else {
      // Bit 0 of 1/a: a lane reading 1 is above 1/a (dropped).
      undecided &= ~u;
    }
  }
  return keep;
}

std::size_t scoring_step::thin_by_masks(const std::vector<std::uint8_t>& x, std::mt19937_64& r,
                                        std::uint8_t* kept) const {
  const std::size_t n = x.size();
  std::size_t k = 0;
  for (std::size_t base = 0; base < n; base += 64) {
    std::uint64_t mask = keep_word(a_, r);
    if (n - base < 64) mask &= (1ULL << (n - base)) - 1;
    const std::uint8_t* xs = x.data() + base;
    while (mask != 0) {
      kept[k++] = xs[__builtin_ctzll(mask)];
      mask &= mask - 1;
    }
  }
  return k;
}

double scoring_step::operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y,
                                std::mt19937_64& r) {
  return step(x, y, [&](std::uint8_t* kept) { return thin_by_masks(x, r, kept); });
}

double scoring_step::combine(std::size_t n, std::size_t shortest, const std::vector<std::uint8_t>& y) {
  const std::size_t copies = a_ - 1;
  if (z_.size() < n) z_.resize(n);
  std::uint8_t* z = z_.data();
  std::size_t zn = 0;

  if (a_ == 2) {
    // The inverse stream is 1 - c1 at every position; it agrees with y
    // where c1 differs from y.
    const std::size_t m = std::min(shortest, y.size());
    const std::uint8_t* c1 = copies_.data();
    for (std::size_t p = 0; p < m; ++p) {
      z[zn] = y[p];
      zn += (c1[p] != y[p]) ? 1 : 0;
    }
    return norm(z, zn);
  }

  const std::size_t ny = y.size();
  if (a_ == 3) {
    // Two copies: a position emits 3 - c1 - c2 when c1 and c2 differ.
    const std::uint8_t* c1 = copies_.data();
    const std::uint8_t* c2 = copies_.data() + n;
    // Two passes without a dependence between positions: the inverse
    // stream first (into the second half of Z's buffer), then its agreement
    // with y.
    if (z_.size() < 2 * n) z_.resize(2 * n);
    z = z_.data();
    std::uint8_t* inverse = z + n;
    std::size_t emitted = 0;
    for (std::size_t p = 0; p < shortest; ++p) {
      inverse[emitted] = static_cast<std::uint8_t>(3 - c1[p] - c2[p]);
      emitted += c1[p] != c2[p] ? 1 : 0;
    }
    const std::size_t m = std::min(emitted, ny);
    for (std::size_t e = 0; e < m; ++e) {
      z[zn] = inverse[e];
      zn += inverse[e] == y[e] ? 1 : 0;
    }
    return norm(z, zn);
  }

  // A position emits the one symbol none of the copies holds, when they hold
  // a - 1 distinct symbols; the e-th emitted symbol is then compared with
  // y[e], and kept when they agree.
  const std::uint64_t all = a_ == 64 ? ~0ULL : (1ULL << a_) - 1;
  std::size_t emitted = 0;
  for (std::size_t p = 0; p < shortest && emitted < ny; ++p) {
    std::uint64_t present = 0;
    for (std::size_t c = 0; c < copies; ++c) present |= 1ULL << copies_[c * n + p];
    // a - 1 copies leave at least one symbol out; exactly one when the rest
    // is a single bit. Written without branches: which positions emit, and
    // which agree, follow the random draws.
    const std::uint64_t left = all & ~present;
    const bool emits = (left & (left - 1)) == 0;
    const auto missing = static_cast<std::uint8_t>(__builtin_ctzll(left));
    z[zn] = missing;
    zn += (emits && missing == y[emitted]) ? 1 : 0;
    emitted += emits ? 1 : 0;
  }
  return norm(z, zn);
}

double scoring_step::term(std::uint32_t count, std::uint32_t total) const {
  return std::fabs(static_cast<double>(count) / static_cast<double>(total) - U_);
}

template <std::uint32_t A>
[[gnu::always_inline]] inline double scoring_step::context_deviation(const std::uint32_t* counts, std::uint32_t total) const {
  // max over j < a of |counts[j] / total - 1/a|; a symbol without a count
  // deviates by exactly 1/a. Small totals read the terms from the table,
  // which holds the very values term() computes (and 0 for a zero count, which
  // never raises the maximum), so no branch depends on the counts.
  const std::uint32_t a = A != 0 ? A : a_;
  double max = 0.0;
  std::uint32_t seen = 0;
  if (total < table_totals) {
    const double* row = terms_.data() + static_cast<std::size_t>(total) * table_totals;
    for (std::uint32_t j = 0; j < a; ++j) {
      max = std::max(max, row[counts[j]]);
      seen += counts[j] != 0 ? 1 : 0;
    }
  } else {
    for (std::uint32_t j = 0; j < a; ++j) {
      if (counts[j] == 0) continue;
      max = std::max(max, term(counts[j], total));
      ++seen;
    }
  }
  return seen < a ? std::max(max, U_) : max;
}

void scoring_step::fill_small_deviations() {
  // For two and three symbols, the deviation of every context whose counts
  // are all below small_counts, indexed by the counts as base-small_counts
  // digits, computed by context_deviation itself.
  if (a_ == 2 || a_ == 3) {
    const std::uint32_t cells = a_ == 2 ? small_counts * small_counts : small_counts * small_counts * small_counts;
    small_deviation_.assign(cells, 0.0);
    std::uint32_t counts[3] = {0, 0, 0};
    for (std::uint32_t index = 0; index < cells; ++index) {
      std::uint32_t rest = index;
      std::uint32_t total = 0;
      for (std::uint32_t j = a_; j-- > 0;) {
        counts[j] = rest % small_counts;
        rest /= small_counts;
        total += counts[j];
      }
      if (total > 0) small_deviation_[index] = context_deviation<0>(counts, total);
    }
  }
}

double scoring_step::norm(const std::uint8_t* z, std::size_t n) {
  if (n == 0) return 0.0;
  const std::size_t levels = std::min<std::size_t>(depth_, n - 1) + 1;
  sums_.assign(levels, 0.0);
  // The shallow levels, whose a^(i+1) windows stay few next to Z, come from
  // one histogram of their longest windows; the deeper ones, where most
  // contexts occur once or twice, from one sort of Z's positions by window.
  std::size_t dense = 1;
  const std::uint64_t cells = std::max<std::uint64_t>(1024, 32 * static_cast<std::uint64_t>(n));
  while (dense < levels && power_[dense + 1] <= cells) ++dense;
  switch (a_) {
    case 2:
      level_sums_by_histogram<2>(z, n, dense);
      break;
    case 3:
      level_sums_by_histogram<3>(z, n, dense);
      break;
    default:
      level_sums_by_histogram<0>(z, n, dense);
  }
  if (dense < levels) level_sums_by_sorting(z, n, levels, dense);
  // The same sums, in the same order and arithmetic, as get_norm_new.
  const std::uint32_t a = a_;
  double result = 0.0;
  for (std::size_t i = 0; i < levels; ++i) {
    result += sums_[i] / std::pow(static_cast<double>(a), 2.0 * static_cast<double>(i));
  }
  return result * (a - 1) / a;
}

template <std::uint32_t A>
void scoring_step::level_sums_by_histogram(const std::uint8_t* z, std::size_t n, std::size_t levels) {
  // Fills the sums of levels 0 .. levels - 1. Level i counts the windows z[p..p+i] (context and successor) for
  // p <= n - 1 - i. Windows of length l are the length-l prefixes of the
  // windows of length l + 1 plus the one window that starts at n - l, so the
  // histogram of the longest windows, W = levels, gives all shorter ones.
  const std::size_t W = levels;
  std::vector<std::size_t>& offset = offset_;  // histogram of length l at offset[l]
  offset[W] = 0;
  for (std::size_t l = W; l-- > 1;) offset[l] = offset[l + 1] + power_[l + 1];
  const std::size_t total = offset[1] + power_[1];
  if (histogram_.size() < total) histogram_.resize(total);
  std::uint32_t* top = histogram_.data() + offset[W];
  std::fill(top, top + power_[W], 0U);

  const std::uint64_t a = A != 0 ? A : a_;
  const std::uint64_t lead = power_[W - 1];
  std::uint64_t code = 0;
  for (std::size_t t = 0; t + 1 < W; ++t) code = code * a + z[t];
  for (std::size_t t = W - 1; t < n; ++t) {
    code = code * a + z[t];
    ++top[code];
    code -= z[t + 1 - W] * lead;
  }
  for (std::size_t l = W - 1; l >= 1; --l) {
    const std::uint32_t* longer = histogram_.data() + offset[l + 1];
    std::uint32_t* h = histogram_.data() + offset[l];
    for (std::uint64_t c = 0; c < power_[l]; ++c) {
      std::uint32_t s = 0;
      for (std::uint64_t d = 0; d < a; ++d) s += longer[c * a + d];
      h[c] = s;
    }
    std::uint64_t last = 0;
    for (std::size_t t = n - l; t < n; ++t) last = last * a + z[t];
    ++h[last];
  }

  for (std::size_t i = 0; i < W; ++i) {
    const std::uint32_t* h = histogram_.data() + offset[i + 1];
    double sum = 0.0;
    for (std::uint64_t c = 0; c < power_[i + 1]; c += a) {
      if constexpr (A == 2 || A == 3) {
        // Small counts read the whole deviation from the table (an unseen
        // context reads 0.0, and adding it leaves the sum as it is).
        std::uint32_t index = 0;
        bool small = true;
        for (std::uint64_t j = 0; j < a; ++j) {
          small = small && h[c + j] < small_counts;
          index = index * small_counts + h[c + j];
        }
        if (small) {
          sum += small_deviation_[index];
          continue;
        }
      }
      std::uint32_t k = 0;
      for (std::uint64_t j = 0; j < a; ++j) k += h[c + j];
      if (k != 0) sum += context_deviation<A>(h + c, k);
    }
    sums_[i] = sum;
  }
}

void scoring_step::sort_keys(std::size_t n, unsigned window_bits) {
  // Only the window fields decide the order (positions with equal windows may
  // come in any order), so an LSD radix sort of 8 bits per pass over the
  // fields does it in a few linear passes; short lists sort directly.
  if (n < 64) {
    std::sort(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }
  if (sorted_.size() < n) sorted_.resize(n);
  std::uint64_t* from = keys_.data();
  std::uint64_t* to = sorted_.data();
  for (unsigned shift = length_bits; shift < length_bits + window_bits; shift += 8) {
    std::uint32_t start[257] = {};
    for (std::size_t r = 0; r < n; ++r) ++start[((from[r] >> shift) & 255U) + 1];
    for (unsigned d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (std::size_t r = 0; r < n; ++r) to[start[(from[r] >> shift) & 255U]++] = from[r];
    std::swap(from, to);
  }
  if (from != keys_.data()) std::copy(from, from + n, keys_.data());
}

void scoring_step::level_sums_by_sorting(const std::uint8_t* z, std::size_t n, std::size_t levels, std::size_t first) {
  // Every position p gets a key: the window z[p..p+W-1], zero-padded past
  // the end, one fixed-width bit field per symbol (so keys order like the
  // windows), then 6 bits holding how many symbols of the window are real.
  // After sorting, the positions of one context of length i lie together in
  // ascending context order, and at level i a position takes part when its
  // window holds i + 1 real symbols.
  const std::size_t W = levels;
  const unsigned b = digit_bits(a_);
  if (keys_.size() < n) keys_.resize(n);
  if (lcp_.size() < n) lcp_.resize(n);
  std::uint64_t window = 0;
  const std::uint64_t field_mask = (1ULL << (b * W)) - 1;
  for (std::size_t t = 0; t < W - 1; ++t) window = (window << b) | z[t];
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t t = p + W - 1;
    window = ((window << b) | (t < n ? z[t] : 0U)) & field_mask;
    const std::uint64_t real = std::min<std::size_t>(W, n - p);
    keys_[p] = (window << length_bits) | real;
  }
  sort_keys(n, b * static_cast<unsigned>(W));
  // lcp_[r]: how many leading symbols the windows of keys r - 1 and r share.
  const unsigned above = 64 - b * static_cast<unsigned>(W);  // zero bits above the window fields
  for (std::size_t r = 1; r < n; ++r) {
    const std::uint64_t diff = (keys_[r - 1] ^ keys_[r]) >> length_bits;
    lcp_[r] = diff == 0 ? static_cast<std::uint8_t>(W)
                        : static_cast<std::uint8_t>((static_cast<unsigned>(__builtin_clzll(diff)) - above) / b);
  }

  std::uint32_t* counts = counts_.data();
  const std::uint64_t digit_mask = (1ULL << b) - 1;
  for (std::size_t i = first; i < W; ++i) {
    const unsigned shift = length_bits + b * static_cast<unsigned>(W - 1 - i);
    double sum = 0.0;
    std::uint32_t k = 0;
    std::size_t shared = W;  // least lcp since the last position taken
    std::fill(counts, counts + a_, 0U);
    for (std::size_t r = 0; r < n; ++r) {
      if (r > 0) shared = std::min<std::size_t>(shared, lcp_[r]);
      if ((keys_[r] & length_mask) < i + 1) continue;
      if (k > 0 && shared < i) {
        sum += context_deviation<0>(counts, k);
        std::fill(counts, counts + a_, 0U);
        k = 0;
      }
      ++counts[(keys_[r] >> shift) & digit_mask];
      ++k;
      shared = W;
    }
    if (k > 0) sum += context_deviation<0>(counts, k);
    sums_[i] = sum;
  }
}

}  // namespace symdyn
