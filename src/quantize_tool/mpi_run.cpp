// symdyn-quantize as one rank of an MPI job.
#include "quantize_tool/mpi_run.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "quantize_tool/apply.hpp"
#include "quantize_tool/options.hpp"
#include "quantize_tool/progress.hpp"
#include "quantize_tool/run.hpp"

namespace symdyn::quantize_tool {

using search::kept_matrices;
using search::pair_list_scorer;
using search::ranked_candidate;
using search::row_scorer;
using search::sample_scorers;
using search::settings;

namespace {

constexpr int kRoot = 0;

// Largest element count one MPI call carries; longer buffers go in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

template <typename T>
MPI_Datatype mpi_type();
template <>
MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}
template <>
MPI_Datatype mpi_type<std::uint64_t>() {
  return MPI_UINT64_T;
}
template <>
MPI_Datatype mpi_type<std::int32_t>() {
  return MPI_INT32_T;
}

// Open MPI's default error handler ends the job on a failed call; a handler
// that returns instead still must not let a rank go on with missing data.
void check(int code, const char* what) {
  if (code != MPI_SUCCESS) throw std::runtime_error(std::string("MPI ") + what + " failed");
}

// Waits for a non-blocking exchange without spinning: a rank that finished its
// share early sleeps between checks, so it leaves its core to the ranks and
// threads still computing (MPI's blocking calls poll at full speed). The
// added delay, at most a millisecond per exchange, is small against the
// seconds a sample's pairs take.
void finish(MPI_Request& request, const char* what) {
  int done = 0;
  std::chrono::microseconds pause{20};
  for (;;) {
    check(MPI_Test(&request, &done, MPI_STATUS_IGNORE), what);
    if (done) return;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds{1000});
  }
}

// Sends `count` values from rank 0 to every rank.
template <typename T>
void broadcast(T* values, int count, MPI_Comm comm, const char* what) {
  MPI_Request request;
  check(MPI_Ibcast(values, count, mpi_type<T>(), kRoot, comm, &request), what);
  finish(request, what);
}

// Sends rank 0's vector to every rank; the others receive it resized.
template <typename T>
void broadcast(std::vector<T>& values, MPI_Comm comm) {
  std::uint64_t size = values.size();
  broadcast(&size, 1, comm, "broadcast of the dataset");
  values.resize(size);
  for (std::size_t at = 0; at < size; at += kChunk) {
    const int count = static_cast<int>(std::min<std::size_t>(kChunk, size - at));
    broadcast(values.data() + at, count, comm, "broadcast of the dataset");
  }
}

// Rank 0's dataset on every rank: series lengths, all values in one buffer,
// the labels.
void broadcast_dataset(loaded_dataset& data, MPI_Comm comm, bool root) {
  std::vector<std::uint64_t> lengths;
  std::vector<double> values;
  if (root) {
    for (const auto& one : data.series) {
      lengths.push_back(one.size());
      values.insert(values.end(), one.begin(), one.end());
    }
  }
  broadcast(lengths, comm);
  broadcast(values, comm);
  broadcast(data.labels, comm);
  if (root) return;
  data.series.clear();
  data.series.reserve(lengths.size());
  std::size_t at = 0;
  for (const std::uint64_t n : lengths) {
    data.series.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(at),
                             values.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
}

int to_int(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error(std::string(what) + " of " + std::to_string(n) + " values exceeds one MPI message");
  }
  return static_cast<int>(n);
}

// The places of the listed rows that `rank` of `size` scores: every size-th,
// from place `rank` on. Dealt out in turn, every rank gets rows of every label
// (a sample lists its rows label by label, and one label's rows can cost more
// than another's), so no rank waits long for the others.
std::vector<std::size_t> dealt_places(std::size_t count, int size, int rank) {
  return interleaved_rows(count, static_cast<std::size_t>(size), static_cast<std::size_t>(rank));
}

// Scores the listed rows across the ranks: each rank computes the rows at its
// dealt places and their two label sums. The sums of all rows, in list order,
// reach every rank when `everywhere` (rank 0 only otherwise), and the
// distances of all rows, in list order, reach rank 0 when `keep`. A row's
// values do not depend on which rank computes it.
void score_rows_across_ranks(const pair_work& work, const std::vector<std::size_t>& rows, bool keep,
                             bool everywhere, std::vector<double>& sums, std::vector<double>& distances,
                             MPI_Comm comm) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const std::size_t n = work.sequences.size();
  const bool root = rank == kRoot;
  const std::vector<std::size_t> places = dealt_places(rows.size(), size, rank);
  std::vector<std::size_t> mine;
  for (const std::size_t p : places) mine.push_back(rows[p]);

  std::vector<double> block(mine.size() * n);
  pair_distance_rows(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, mine, block.data());
  std::vector<double> my_sums(2 * mine.size());
  for (std::size_t r = 0; r < mine.size(); ++r) {
    const auto two = row_label_sums(work.labels, mine[r], mine[r] + 1, block.data() + r * n);
    my_sums[2 * r] = two[0];
    my_sums[2 * r + 1] = two[1];
  }

  // Every rank's part, rank after rank, then put back in list order.
  const auto layout = [&](std::size_t per_row, std::vector<int>& counts, std::vector<int>& starts) {
    counts.resize(static_cast<std::size_t>(size));
    starts.resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    for (int r = 0; r < size; ++r) {
      const std::size_t part = dealt_places(rows.size(), size, r).size() * per_row;
      counts[static_cast<std::size_t>(r)] = to_int(part, "a block");
      starts[static_cast<std::size_t>(r)] = to_int(at, "a matrix");
      at += part;
    }
  };
  const auto in_list_order = [&](const std::vector<double>& gathered, std::size_t per_row) {
    std::vector<double> ordered(rows.size() * per_row);
    std::size_t at = 0;
    for (int r = 0; r < size; ++r) {
      for (const std::size_t p : dealt_places(rows.size(), size, r)) {
        std::copy(gathered.begin() + static_cast<std::ptrdiff_t>(at),
                  gathered.begin() + static_cast<std::ptrdiff_t>(at + per_row),
                  ordered.begin() + static_cast<std::ptrdiff_t>(p * per_row));
        at += per_row;
      }
    }
    return ordered;
  };
  std::vector<int> counts, starts;
  MPI_Request request;

  layout(2, counts, starts);
  std::vector<double> gathered(everywhere || root ? 2 * rows.size() : 0);
  if (everywhere) {
    check(MPI_Iallgatherv(my_sums.data(), static_cast<int>(my_sums.size()), MPI_DOUBLE, gathered.data(),
                          counts.data(), starts.data(), MPI_DOUBLE, comm, &request),
          "gather of the label sums");
  } else {
    check(MPI_Igatherv(my_sums.data(), static_cast<int>(my_sums.size()), MPI_DOUBLE, gathered.data(),
                       counts.data(), starts.data(), MPI_DOUBLE, kRoot, comm, &request),
          "gather of the label sums");
  }
  finish(request, "gather of the label sums");
  sums.clear();
  if (everywhere || root) sums = in_list_order(gathered, 2);

  distances.clear();
  if (keep) {
    layout(n, counts, starts);
    to_int(rows.size() * n, "a matrix");
    std::vector<double> all(root ? rows.size() * n : 0);
    check(MPI_Igatherv(block.data(), static_cast<int>(block.size()), MPI_DOUBLE, all.data(), counts.data(),
                       starts.data(), MPI_DOUBLE, kRoot, comm, &request),
          "gather of the distances");
    finish(request, "gather of the distances");
    if (root) distances = in_list_order(all, n);
  }
}

// Measures the listed pairs across the ranks: each rank the pairs at its
// dealt places; every rank gets every value, in list order.
void score_pairs_across_ranks(const pair_work& work, const std::vector<numbered_pair>& pairs,
                              std::vector<double>& values, MPI_Comm comm) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  std::vector<numbered_pair> mine;
  for (const std::size_t p : dealt_places(pairs.size(), size, rank)) mine.push_back(pairs[p]);
  std::vector<double> block(mine.size());
  pair_distance_list(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, mine, block.data());
  std::vector<int> counts(static_cast<std::size_t>(size)), starts(static_cast<std::size_t>(size));
  std::size_t at = 0;
  for (int r = 0; r < size; ++r) {
    const std::size_t part = dealt_places(pairs.size(), size, r).size();
    counts[static_cast<std::size_t>(r)] = to_int(part, "a block of pairs");
    starts[static_cast<std::size_t>(r)] = to_int(at, "a list of pairs");
    at += part;
  }
  std::vector<double> gathered(pairs.size());
  MPI_Request request;
  check(MPI_Iallgatherv(block.data(), static_cast<int>(block.size()), MPI_DOUBLE, gathered.data(), counts.data(),
                        starts.data(), MPI_DOUBLE, comm, &request),
        "gather of the pair distances");
  finish(request, "gather of the pair distances");
  values.assign(pairs.size(), 0.0);
  at = 0;
  for (int r = 0; r < size; ++r) {
    for (const std::size_t p : dealt_places(pairs.size(), size, r)) values[p] = gathered[at++];
  }
}

// Scores one sample across the ranks (every row, dealt out in turn); rank 0
// adds the row sums in row order and sends the two means back, so every rank
// holds the same scores and the result does not depend on the number of
// ranks.
sample_scores score_across_ranks(const pair_work& work, bool keep_matrix, MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  const std::size_t n = work.sequences.size();
  std::vector<std::size_t> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = i;
  std::vector<double> sums;
  sample_scores scores;
  score_rows_across_ranks(work, rows, keep_matrix, false, sums, scores.matrix, comm);
  double means[2] = {0, 0};
  if (rank == kRoot) std::tie(means[0], means[1]) = means_from_row_sums(sums, work.labels);
  broadcast(means, 2, comm, "broadcast of the means");
  scores.sae = means[0];
  scores.discr = means[1];
  return scores;
}

// Ends every rank of the job after a failure that only some ranks may meet,
// so no rank waits forever in a collective and rank 0 never writes results.
[[noreturn]] void abort_job(MPI_Comm comm, std::ostream& err, int rank, const std::string& what) {
  err << message_prefix << (rank == kRoot ? "" : "rank " + std::to_string(rank) + ": ") << what << std::endl;
  MPI_Abort(comm, 1);
  std::abort();
}

// Runs `work` on rank 0 alone, reporting its error there as one line, and
// gives every rank the same exit status.
template <typename Work>
int status_from_root(bool root, std::ostream& shown_out, std::ostream& shown_err, MPI_Comm comm, Work work) {
  std::int32_t status = 0;
  if (root) {
    try {
      work();
    } catch (const std::exception& e) {
      shown_out.flush();
      shown_err << message_prefix << e.what() << std::endl;
      status = 1;
    }
  }
  broadcast(&status, 1, comm, "broadcast of the exit status");
  return status;
}

int run_rank(int argc, char** argv, std::ostream& out, std::ostream& err, MPI_Comm comm) {
  const auto started = std::chrono::steady_clock::now();
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const bool root = rank == kRoot;
  // The one switch for everything a run prints: rank 0 shows it, the other
  // ranks write into a stream without a buffer, which drops it.
  std::ostream dropped(nullptr);
  std::ostream& shown_out = root ? out : dropped;
  std::ostream& shown_err = root ? err : dropped;

  // The command line is the same on every rank, so every rank comes to the
  // same decision; only rank 0 says it.
  settings s;
  try {
    std::string help;
    if (!parse_options(argc, argv, s, help)) {
      shown_out << help;
      return 0;
    }
  } catch (const std::exception& e) {
    shown_err << message_prefix << e.what() << std::endl;
    return 1;
  }

  // Applying a named partition is quick work for one process: rank 0 does it.
  if (s.apply) {
    return status_from_root(root, shown_out, shown_err, comm, [&] { run_apply(s, shown_out, shown_err); });
  }

  // Rank 0 loads and checks; every rank learns the outcome before any other
  // exchange, so a refused dataset ends every rank with status 1.
  loaded_dataset data;
  std::int32_t refused = 0;
  if (root) {
    try {
      data = load_dataset(s);
    } catch (const std::exception& e) {
      shown_out.flush();
      shown_err << message_prefix << e.what() << std::endl;
      refused = 1;
    }
  }
  broadcast(&refused, 1, comm, "broadcast of the dataset check");
  if (refused) return 1;

  std::vector<ranked_candidate> ranked;
  try {
    broadcast_dataset(data, comm, root);
    // Every rank must draw the same samples and pair seeds. Without --seed a
    // single process draws from the clock; across ranks rank 0 draws one base
    // seed for the run instead, so runs still differ from each other.
    if (!s.seed && size > 1) {
      std::uint64_t base = 0;
      if (root) {
        std::random_device device;
        base = (static_cast<std::uint64_t>(device()) << 32) | device();
      }
      broadcast(&base, 1, comm, "broadcast of the base seed");
      s.seed = base;
    }
    const pair_scorer scorer = [comm](const pair_work& work, bool keep_matrix) {
      return score_across_ranks(work, keep_matrix, comm);
    };
    // A race's rounds share their rows out the same way; every rank gets
    // every row sum, so all ranks drop the same candidates.
    const row_scorer race_rows = [comm](const pair_work& work, const std::vector<std::size_t>& rows, bool keep,
                                        std::vector<double>& sums, std::vector<double>& distances) {
      score_rows_across_ranks(work, rows, keep, true, sums, distances, comm);
    };
    // An estimated ranking's pairs are dealt out likewise; every rank gets
    // every value, adds them in the same order and decides alike.
    const pair_list_scorer estimate_pairs = [comm](const pair_work& work, const std::vector<numbered_pair>& pairs,
                                                   std::vector<double>& values) {
      score_pairs_across_ranks(work, pairs, values, comm);
    };
    // Only rank 0 shows the progress line; it counts the pairs of rank 0's rows.
    progress_display progress(root && progress_wanted(s.progress, s.verbose != 0), err);
    std::vector<std::string> closing;
    ranked = search_candidates(s, data.series, data.labels, kept_matrices(s), shown_out,
                               sample_scorers{scorer, race_rows, estimate_pairs}, progress.sink(), &closing);
    progress.finish();
    for (const std::string& line : closing) shown_err << line << std::endl;
  } catch (const std::exception& e) {
    abort_job(comm, err, rank, e.what());
  }

  // Every exchange is done: rank 0 holds all scores and writes the results.
  return status_from_root(root, shown_out, shown_err, comm,
                          [&] { write_results(s, data, ranked, shown_out, started); });
}

}  // namespace

bool started_by_mpi_launcher() {
  // Open MPI's mpirun, MPICH's Hydra (PMI), and PMIx launchers such as srun.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMI_RANK", "PMIX_RANK"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

int quantize_mpi_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  MPI_Init(&argc, &argv);
  int status = 1;
  try {
    status = run_rank(argc, argv, out, err, MPI_COMM_WORLD);
  } catch (const std::exception& e) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    abort_job(MPI_COMM_WORLD, err, rank, e.what());
  }
  MPI_Finalize();
  return status;
}

}  // namespace symdyn::quantize_tool
