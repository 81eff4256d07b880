// symdyn-quantize as one rank of an MPI job.
#include "driver/mpi_run.hpp"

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

#include "driver/apply.hpp"
#include "driver/options.hpp"
#include "driver/run.hpp"

namespace symdyn::quantize {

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

// Scores one sample across the ranks: each computes the pairs of its block of
// rows (row_share) and their row label sums; rank 0 gathers the sums, and the
// distances only when the matrix is kept, adds the sums in row order and sends
// the two means back, so every rank holds the same scores and the result does
// not depend on the number of ranks.
sample_scores score_across_ranks(const pair_work& work, bool keep_matrix, MPI_Comm comm) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const std::size_t n = work.sequences.size();
  const auto [first, last] = row_share(n, static_cast<std::size_t>(size), static_cast<std::size_t>(rank));

  std::vector<double> block((last - first) * n);
  pair_distance_block(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, first * n, last * n,
                      block.data());
  const std::vector<double> sums = row_label_sums(work.labels, first, last, block.data());

  // Counts and places of every rank's part, in values per row.
  const auto layout = [&](std::size_t per_row, std::vector<int>& counts, std::vector<int>& places) {
    counts.resize(static_cast<std::size_t>(size));
    places.resize(static_cast<std::size_t>(size));
    for (int r = 0; r < size; ++r) {
      const auto [b, e] = row_share(n, static_cast<std::size_t>(size), static_cast<std::size_t>(r));
      counts[static_cast<std::size_t>(r)] = to_int((e - b) * per_row, "a block");
      places[static_cast<std::size_t>(r)] = to_int(b * per_row, "a matrix");
    }
  };
  std::vector<int> counts, places;
  const bool root = rank == kRoot;

  MPI_Request request;
  layout(2, counts, places);
  std::vector<double> all_sums(root ? 2 * n : 0);
  check(MPI_Igatherv(sums.data(), static_cast<int>(sums.size()), MPI_DOUBLE, all_sums.data(), counts.data(),
                     places.data(), MPI_DOUBLE, kRoot, comm, &request),
        "gather of the label sums");
  finish(request, "gather of the label sums");

  sample_scores scores;
  if (keep_matrix) {
    layout(n, counts, places);
    to_int(n * n, "a matrix");
    if (root) scores.matrix.resize(n * n);
    check(MPI_Igatherv(block.data(), static_cast<int>(block.size()), MPI_DOUBLE, scores.matrix.data(),
                       counts.data(), places.data(), MPI_DOUBLE, kRoot, comm, &request),
          "gather of the distances");
    finish(request, "gather of the distances");
  }

  double means[2] = {0, 0};
  if (root) std::tie(means[0], means[1]) = means_from_row_sums(all_sums, work.labels);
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
    std::int32_t status = 0;
    if (root) {
      try {
        run_apply(s, shown_out, shown_err);
      } catch (const std::exception& e) {
        shown_out.flush();
        shown_err << message_prefix << e.what() << std::endl;
        status = 1;
      }
    }
    broadcast(&status, 1, comm, "broadcast of the exit status");
    return status;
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
    // Only rank 0 shows the progress line; it counts the pairs of rank 0's rows.
    progress_display progress(root && progress_wanted(s.progress, s.verbose != 0), err);
    ranked = search_candidates(s, data.series, data.labels, kept_matrices(s), shown_out, scorer, &progress);
    progress.finish();
  } catch (const std::exception& e) {
    abort_job(comm, err, rank, e.what());
  }

  // Every exchange is done: rank 0 holds all scores and writes the results.
  std::int32_t status = 0;
  if (root) {
    try {
      write_results(s, data, ranked, shown_out, started);
    } catch (const std::exception& e) {
      shown_out.flush();
      shown_err << message_prefix << e.what() << std::endl;
      status = 1;
    }
  }
  broadcast(&status, 1, comm, "broadcast of the exit status");
  return status;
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

}  // namespace symdyn::quantize
