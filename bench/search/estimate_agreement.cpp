// How often the estimated ranking (--precision) misses what it promises,
// measured over many pair orders at the cost of one full search.
//
// A pair's distance depends only on the run's seed and the pair; the
// estimate's own randomness is the order in which it draws the pairs (a seed
// derived from the run's). Its guarantee is about its intervals given the
// distances: with probability at least P over the pair order, every interval
// holds its candidate's exact ratio. So the full search is run once with a
// fixed seed, every candidate's whole matrix is kept, and run_estimate is run
// for many order seeds with a scorer that looks the directed distances up in
// those matrices: each run is the estimate the tool makes with that order,
// on the distances of the fixed seed.
//
//   estimate_agreement matrices <directory> <type> <seed> <file>
//     the full search of the dataset (default options otherwise, as the tool
//     runs it with -t <type> -s <seed>) through the library, every candidate
//     with its id, name, exact sae, discr and ratio, sample labels and matrix
//     (doubles as computed) written to <file>.
//   estimate_agreement agreement <file> <seeds> <EPS:K:P>...
//     for each setting, run_estimate with the order seeds the tool derives
//     from --seed 1 ... <seeds>; one line per setting, tab-separated: EPS, K,
//     P, seeds, runs whose written top K differs from the exact top K at
//     all, by a candidate whose exact ratio is farther than EPS from the
//     exact K-th, and farther than 2 EPS, runs where a written candidate's final
//     interval misses its exact ratio, runs where any interval of any
//     candidate at any look misses it, the median pairs scored and all pairs.
//     The failing runs are described on standard error.
//   estimate_agreement written <file> <seed> <EPS:K:P>
//     the written candidates of the estimate with the order of --seed <seed>
//     as the tool's closing line ends ("written: " then each name, estimate
//     and interval): with the seed of the matrices, the very line of the
//     tool's -t <type> -s <seed> -M K --precision EPS --confidence P.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "prep/dataset.hpp"
#include "search/estimate.hpp"
#include "search/results.hpp"
#include "search/search.hpp"
#include "util/rng.hpp"

namespace {

using namespace symdyn::search;

constexpr char kMagic[] = "symdyn-agreement-matrices-1";
// The salt the tool derives the estimate's order seed with from --seed.
constexpr std::uint64_t kOrderSalt = 0xe571;
// An interval drawn whole has width 0 and the Welford mean of its pairs,
// which may differ from the row-sum mean of the full search in the last
// bits: a miss is counted beyond this relative slack only.
constexpr double kSlack = 1e-9;

struct candidate {
  unsigned id = 0;
  std::string name;
  double sae = 0, discr = 0, ratio = 0;
  std::vector<std::int32_t> labels;
  std::vector<double> matrix;  // n x n, row-major, d(h, k) at h * n + k
};

template <typename T>
void put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
void put_all(std::ostream& out, const std::vector<T>& values) {
  put<std::uint64_t>(out, values.size());
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}
template <typename T>
T get(std::istream& in) {
  T value{};
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}
template <typename T>
std::vector<T> get_all(std::istream& in) {
  std::vector<T> values(get<std::uint64_t>(in));
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
  return values;
}

int write_matrices(const std::string& directory, unsigned type, std::uint64_t seed, const std::string& file) {
  settings s;
  s.type = type;
  s.directory = directory.back() == '/' ? directory : directory + "/";
  s.seed = seed;
  std::vector<data_problem> problems;
  auto [series, labels] = get_data(*s.directory, type, &problems);
  if (!problems.empty()) throw std::runtime_error(to_string(problems.front()));
  check_search_data(s, series, labels, *s.directory);
  std::ostringstream notices;
  matrices_kept every;
  every.best = matrices_kept::all;
  const auto ranked = search_candidates(s, series, labels, every, notices);

  std::vector<const ranked_candidate*> by_id(ranked.size());
  for (const ranked_candidate& c : ranked) by_id.at(c.id) = &c;
  std::ofstream out(file, std::ios::binary);
  out.write(kMagic, sizeof kMagic);
  put<std::uint64_t>(out, by_id.size());
  for (const ranked_candidate* c : by_id) {
    const std::size_t n = c->sample_labels.size();
    std::vector<double> flat(n * n);
    for (const auto& [h, row] : c->matrix) {
      for (const auto& [k, value] : row) flat.at(std::size_t{h} * n + k) = value;
    }
    // The exact ratio as the library computes it from the matrix rows.
    const auto [sae, discr] = label_means(to_distance_map(flat, n), c->sample_labels);
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (!same(sae, c->sae) || !same(discr, c->discr))
      throw std::runtime_error(c->name + ": the matrix gives other means");
    put<std::uint32_t>(out, c->id);
    put_all(out, std::vector<char>(c->name.begin(), c->name.end()));
    put(out, c->sae);
    put(out, c->discr);
    put(out, c->ratio);
    put_all(out, c->sample_labels);
    put_all(out, flat);
  }
  if (!out.flush()) throw std::runtime_error(file + ": cannot write");
  std::cerr << by_id.size() << " candidates, " << (ranked.empty() ? 0 : ranked.front().sample_labels.size())
            << " series in a sample\n";
  return 0;
}

std::vector<candidate> read_matrices(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[sizeof kMagic] = {};
  in.read(magic, sizeof magic);
  if (!in || std::string(magic) != kMagic) throw std::runtime_error(file + ": not a matrices file");
  std::vector<candidate> all(get<std::uint64_t>(in));
  for (std::size_t e = 0; e < all.size(); ++e) {
    candidate& c = all[e];
    c.id = get<std::uint32_t>(in);
    const auto name = get_all<char>(in);
    c.name.assign(name.begin(), name.end());
    c.sae = get<double>(in);
    c.discr = get<double>(in);
    c.ratio = get<double>(in);
    c.labels = get_all<std::int32_t>(in);
    c.matrix = get_all<double>(in);
    if (c.id != e || c.matrix.size() != c.labels.size() * c.labels.size()) {
      throw std::runtime_error(file + ": damaged at candidate " + std::to_string(e));
    }
  }
  if (!in) throw std::runtime_error(file + ": cut short");
  return all;
}

bool misses(double exact, double low, double high) {
  const double slack = kSlack * std::max(1.0, std::abs(exact));
  return !(exact >= low - slack && exact <= high + slack);
}

struct estimate_setting {
  double precision = 0.01;
  std::size_t best = 10;
  double confidence = 0.99;
};

estimate_setting parse_setting(const std::string& text) {
  estimate_setting e;
  char colon1 = 0, colon2 = 0;
  std::istringstream in(text);
  if (!(in >> e.precision >> colon1 >> e.best >> colon2 >> e.confidence) || colon1 != ':' || colon2 != ':') {
    throw std::runtime_error("a setting is EPS:K:P, not " + text);
  }
  return e;
}

// One estimate of every candidate, as the tool runs it.
struct one_run {
  std::vector<unsigned> written;  // ids, as the tool writes them
  std::vector<estimate_entry> entries;
  estimate_summary summary;
  bool any_look_missed = false;  // some interval of some look missed its exact ratio
  std::string first_miss;
  // By look number: the intervals computed that were neither exact (width
  // 0) nor unbounded, and those of them that missed their exact ratio.
  std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> looks;
  void count(std::size_t look, double exact, double low, double high) {
    if (low == high || !std::isfinite(high - low)) return;
    auto& [computed, missed] = looks[look];
    ++computed;
    if (misses(exact, low, high)) ++missed;
  }
};

one_run estimate_once(const std::vector<candidate>& all, const estimate_setting& setting, std::uint64_t run_seed) {
  one_run run;
  run.entries.resize(all.size());
  for (std::size_t e = 0; e < all.size(); ++e) {
    estimate_entry& entry = run.entries[e];
    entry.name = all[e].name;
    entry.sample.labels = all[e].labels;
    // run_estimate unpacks the symbols of the pairs it draws; the scorer
    // below reads none, so empty sequences do. The sample's seed, handed to
    // the scorer, names the candidate whose matrix holds the distances.
    entry.sample.symbols.assign(all[e].labels.size(), {});
    entry.sample.alphabet = 2;
    entry.sample.seed = e;
  }
  std::vector<estimate_entry>& entries = run.entries;
  const pair_list_scorer lookup = [&all, &entries, &run](const pair_work& work, const std::vector<numbered_pair>& pairs,
                                                         std::vector<double>& values) {
    const std::size_t e = static_cast<std::size_t>(*work.seed);
    // The interval of the look before this one, still in the entry.
    const estimate_entry& entry = entries[e];
    if (entry.looks > 0) run.count(entry.looks, all[e].ratio, entry.low, entry.high);
    if (entry.looks > 0 && misses(all[e].ratio, entry.low, entry.high) && !run.any_look_missed) {
      run.any_look_missed = true;
      std::ostringstream text;
      text << all[e].name << " look " << entry.looks << ": exact " << all[e].ratio << " outside [" << entry.low << ", "
           << entry.high << "]";
      run.first_miss = text.str();
    }
    values.resize(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) values[p] = all[e].matrix[pairs[p].number];
  };
  const estimate_settings settings{setting.best, setting.precision, setting.confidence,
                                   derive_seed(run_seed, kOrderSalt)};
  run.summary = run_estimate(entries, settings, estimate_scoring{8, 20, lookup});
  // The last look of each candidate.
  for (std::size_t e = 0; e < all.size(); ++e) {
    run.count(entries[e].looks, all[e].ratio, entries[e].low, entries[e].high);
    if (!run.any_look_missed && misses(all[e].ratio, entries[e].low, entries[e].high)) {
      run.any_look_missed = true;
      std::ostringstream text;
      text << all[e].name << " last look " << entries[e].looks << ": exact " << all[e].ratio << " outside ["
           << entries[e].low << ", " << entries[e].high << "]";
      run.first_miss = text.str();
    }
  }
  // Ranked as estimate_candidates ranks them: those known to within the
  // precision by their estimates, then those out of the best.
  std::map<unsigned, double> known, out_of_best;
  for (std::size_t e = 0; e < all.size(); ++e) {
    (entries[e].dropped ? out_of_best : known)[static_cast<unsigned>(e)] = entries[e].estimate;
  }
  run.written = rank_candidates(known);
  for (const unsigned id : rank_candidates(out_of_best)) run.written.push_back(id);
  run.written.resize(std::min(setting.best, run.written.size()));
  return run;
}

int written(const std::string& file, std::uint64_t seed, const std::string& text) {
  const auto all = read_matrices(file);
  const one_run run = estimate_once(all, parse_setting(text), seed);
  // As the tool's closing line ends.
  std::cout << "written:";
  for (std::size_t r = 0; r < run.written.size(); ++r) {
    const estimate_entry& entry = run.entries[run.written[r]];
    std::cout << (r == 0 ? " " : "; ") << entry.name << " " << entry.estimate << " [" << entry.low << ", " << entry.high
              << "]";
  }
  std::cout << '\n';
  return 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  return values.size() % 2 == 1 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

int agreement(const std::string& file, std::uint64_t seeds, const std::vector<std::string>& texts) {
  const auto all = read_matrices(file);
  std::map<unsigned, double> exact;
  for (const candidate& c : all) exact[c.id] = c.ratio;
  const std::vector<unsigned> exact_order = rank_candidates(exact);
  for (const std::string& text : texts) {
    const estimate_setting setting = parse_setting(text);
    const std::size_t k = std::min(setting.best, exact_order.size());
    const std::set<unsigned> exact_best(exact_order.begin(), exact_order.begin() + static_cast<std::ptrdiff_t>(k));
    const double kth = all[exact_order[k - 1]].ratio;

    std::vector<int> differ(seeds), far1(seeds), far2(seeds), written_miss(seeds), any_miss(seeds);
    std::vector<double> scored(seeds);
    std::vector<std::string> notes(seeds);
    std::uint64_t pairs_all = 0;
    std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> looks;
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(seeds); ++t) {
      const auto i = static_cast<std::size_t>(t);
      const one_run run = estimate_once(all, setting, static_cast<std::uint64_t>(t) + 1);
      const std::set<unsigned> estimated(run.written.begin(), run.written.end());
      std::ostringstream note;
      // Candidates in one top K and not the other, by their exact distance
      // from the exact K-th ratio.
      for (const unsigned id : exact_order) {
        if (exact_best.count(id) == estimated.count(id)) continue;
        differ[i] = 1;
        const double off = std::abs(all[id].ratio - kth);
        if (off > setting.precision) far1[i] = 1;
        if (off > 2 * setting.precision) far2[i] = 1;
        note << " " << (exact_best.count(id) ? "-" : "+") << all[id].name << " exact " << all[id].ratio << " (K-th "
             << kth << ") estimate " << run.entries[id].estimate << " [" << run.entries[id].low << ", "
             << run.entries[id].high << "]" << (run.entries[id].dropped ? " out" : "");
      }
      for (const unsigned id : run.written) {
        if (misses(all[id].ratio, run.entries[id].low, run.entries[id].high)) written_miss[i] = 1;
      }
      any_miss[i] = run.any_look_missed ? 1 : 0;
      if (run.any_look_missed) note << " interval missed: " << run.first_miss;
      scored[i] = static_cast<double>(run.summary.pairs_scored);
#pragma omp critical
      {
        pairs_all = run.summary.pairs_all;
        for (const auto& [look, counts] : run.looks) {
          looks[look].first += counts.first;
          looks[look].second += counts.second;
        }
      }
      if (far1[i] || written_miss[i] || any_miss[i]) notes[i] = note.str();
    }
    const auto count = [](const std::vector<int>& v) { return std::count(v.begin(), v.end(), 1); };
    std::cout << setting.precision << '\t' << setting.best << '\t' << setting.confidence << '\t' << seeds << '\t'
              << count(differ) << '\t' << count(far1) << '\t' << count(far2) << '\t' << count(written_miss) << '\t'
              << count(any_miss) << '\t' << median(scored) << '\t' << pairs_all << std::endl;
    // The misses of each look against the error its level allows.
    std::cerr << "EPS " << setting.precision << " K " << setting.best << ": intervals (not exact) by look:";
    double allowed = 0;
    std::uint64_t missed = 0;
    for (const auto& [look, counts] : looks) {
      const double alpha = 1 - look_confidence(setting.confidence, all.size(), look);
      allowed += alpha * static_cast<double>(counts.first);
      missed += counts.second;
      std::cerr << " " << look << ": " << counts.second << " of " << counts.first << " missed (level allows "
                << alpha * static_cast<double>(counts.first) << ");";
    }
    std::cerr << " in all " << missed << " missed, " << allowed << " allowed\n";
    for (std::uint64_t t = 0; t < seeds; ++t) {
      if (!notes[t].empty()) {
        std::cerr << "EPS " << setting.precision << " K " << setting.best << " seed " << t + 1 << ":" << notes[t]
                  << '\n';
      }
    }
  }
  return 0;
}

int usage() {
  std::cerr << "usage: estimate_agreement matrices <directory> <type> <seed> <file>\n"
               "       estimate_agreement agreement <file> <seeds> <EPS:K:P>...\n"
               "       estimate_agreement written <file> <seed> <EPS:K:P>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "matrices") {
      return write_matrices(args[1], static_cast<unsigned>(std::stoul(args[2])), std::stoull(args[3]), args[4]);
    }
    if (args.size() >= 4 && args[0] == "agreement") {
      return agreement(args[1], std::stoull(args[2]), std::vector<std::string>(args.begin() + 3, args.end()));
    }
    if (args.size() == 4 && args[0] == "written") return written(args[1], std::stoull(args[2]), args[3]);
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "estimate_agreement: " << e.what() << '\n';
    return 1;
  }
}
