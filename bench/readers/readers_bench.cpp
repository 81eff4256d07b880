// Every file reader and loader on a 100 MB file, in MB/s, against reading the
// same file into memory with one call; and a small text read many times. The files are generated (fixed seed)
// into a temporary directory at start and removed at exit.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "readers/data_matrix.hpp"
#include "readers/data_reader.hpp"

namespace fs = std::filesystem;

namespace {

// 100u << 20 is 104857600 bytes. It is a lower bound for each large file, since generation stops
// only after a whole line has passed it.
constexpr std::size_t target_bytes = 100u << 20;
// The reals are drawn from [-1, 1], so these cuts split their range into four parts of equal
// width.
const std::vector<double> cuts{-0.5, 0.0, 0.5};

// Writes lines produced by `line(gen, text)` until the file holds 100 MB.
template <typename Line>
void generate(const fs::path& path, std::size_t bytes, Line line) {
  // The generator is seeded anew on each call, so a file's content depends only on its line
  // function and size. The blank- and comma-separated files therefore hold the same digits, and
  // the ten numbered files are identical to one another.
  std::mt19937 gen(11);
  std::string text;
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  // The size is tested before a line is written, so the file always ends with a complete line, and
  // a request for 1 byte gives exactly one line.
  while (written < bytes) {
    text.clear();
    line(gen, text);
    text += '\n';
    out << text;
    written += text.size();
  }
}

// One call gives 1000 digits and 999 separators. With the newline that is 2000 bytes a line, so a
// 104857600-byte target takes 52429 lines.
void append_symbols(std::mt19937& gen, std::string& text, char separator) {
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) text += separator;
    text += static_cast<char>('0' + gen() % 10);
  }
}

void append_reals(std::mt19937& gen, std::string& text, int count) {
  std::uniform_real_distribution<double> draw(-1.0, 1.0);
  // The longest text is a blank followed by -1.00000, nine characters and the terminator, so 32
  // bytes never truncate and n is the length actually written.
  char number[32];
  for (int i = 0; i < count; ++i) {
    // The blank goes in front of every number but the first, so a run of numbers has no blank at
    // either end and callers can add their own separator.
    const int n = std::snprintf(number, sizeof number, i > 0 ? " %.5f" : "%.5f", draw(gen));
    text.append(number, static_cast<std::size_t>(n));
  }
}

struct data_files {
  fs::path dir;
  fs::path symbols, delimited, reals, one_line;
  data_files() {
    // The process id in the name keeps two runs at the same time from writing into, or removing,
    // each other's files.
    dir = fs::temp_directory_path() / ("symdyn_readers_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    symbols = dir / "symbols";      // 1000 symbols 0..9 a line, blank-separated
    delimited = dir / "delimited";  // the same, comma-separated
    reals = dir / "reals";          // 100 reals in [-1, 1] a line
    one_line = dir / "one_line";    // reals on a single line
    generate(symbols, target_bytes, [](auto& g, std::string& t) { append_symbols(g, t, ' '); });
    generate(delimited, target_bytes, [](auto& g, std::string& t) { append_symbols(g, t, ','); });
    generate(reals, target_bytes, [](auto& g, std::string& t) { append_reals(g, t, 100); });
    // The size of 1 makes generate ask for a single line, and the lambda itself grows that line to
    // the target. Each round adds 1000 reals and the blank that parts them from the next round;
    // the whole line is held in memory before it is written.
    generate(one_line, 1, [](auto& g, std::string& t) {
      while (t.size() < target_bytes) {
        append_reals(g, t, 1000);
        t += ' ';
      }
    });
    // Ten numbered files of 10 MB, four reals a line.
    for (int k = 0; k < 10; ++k) {
      generate(dir / numbered_file_name(static_cast<unsigned>(k), 2), target_bytes / 10,
               [](auto& g, std::string& t) { append_reals(g, t, 4); });
    }
    fs::current_path(dir);  // numbered files are named relative to it
  }
  ~data_files() {
    // The process leaves the directory before deleting it, so that its working directory does not
    // vanish under it.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
  }
};

// The files are built on the first call, and the later calls return the same object. Benchmarks
// make that call before their timed loop, so generation is not measured; the destructor cleans up
// at normal program exit.
data_files& files() {
  static data_files f;
  return f;
}

// Runs `read` on every iteration and reports the bytes of `path` per second.
template <typename Read>
void measure(benchmark::State& state, const fs::path& path, Read read) {
  // The size is looked up once, outside the timed loop. It is the size of the whole file, so the
  // rate counts bytes of input and not values kept.
  const auto bytes = fs::file_size(path);
  for (auto _ : state) read();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The names are relative, so files() must have run first to create the files and change the
// working directory; otherwise file_size throws.
std::uintmax_t numbered_bytes() {
  std::uintmax_t n = 0;
  for (int k = 0; k < 10; ++k) n += fs::file_size(numbered_file_name(static_cast<unsigned>(k), 2));
  return n;
}

// The floor: the whole file read into memory with one call.
void BM_floor_read_whole_file(benchmark::State& state) {
  const fs::path& path = files().reals;
  // The buffer is allocated and zeroed before timing, so the floor pays for opening and reading
  // but not for memory.
  std::vector<char> buffer(fs::file_size(path));
  measure(state, path, [&] {
    std::ifstream in(path, std::ios::binary);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  });
}

void BM_data_reader_tokens(benchmark::State& state) {
  measure(state, files().symbols, [&] { benchmark::DoNotOptimize(data_reader(files().symbols.string()).sequences); });
}

void BM_data_reader_symbols_across(benchmark::State& state) {
  measure(state, files().symbols,
          [&] { benchmark::DoNotOptimize(data_reader(files().symbols.string(), std::string("across")).sequences); });
}

void BM_data_reader_symbols_columns(benchmark::State& state) {
  measure(state, files().symbols,
          [&] { benchmark::DoNotOptimize(data_reader(files().symbols.string(), "columns", 0u, false).sequences); });
}

void BM_data_reader_reals_across(benchmark::State& state) {
  measure(state, files().reals, [&] { benchmark::DoNotOptimize(data_reader(files().reals.string(), cuts).sequences); });
}

void BM_data_reader_reals_columns_differenced(benchmark::State& state) {
  measure(state, files().reals, [&] {
    benchmark::DoNotOptimize(data_reader(files().reals.string(), "columns", cuts, 0u, false, true).sequences);
  });
}

void BM_data_reader_cut_lists_columns(benchmark::State& state) {
  // One list for each of the 100 reals on a line, built outside the timed loop.
  const std::vector<std::vector<double>> lists(100, cuts);
  measure(state, files().reals, [&] {
    benchmark::DoNotOptimize(data_reader(files().reals.string(), "columns", lists, 0u, false).sequences);
  });
}

void BM_get_Symbolic_DataMatrix(benchmark::State& state) {
  measure(state, files().delimited, [&] {
    // A new result for each read keeps earlier rows out and puts its allocation and release into
    // the measured time.
    data_matrix out;
    get_Symbolic_DataMatrix(files().delimited.string(), ',', &out);
    benchmark::DoNotOptimize(out);
  });
}

void BM_get_continuous_DataMatrix_rows(benchmark::State& state) {
  measure(state, files().reals, [&] {
    data_matrix out;
    get_continuous_DataMatrix(files().reals.string(), cuts, UINT_MAX, &out);
    benchmark::DoNotOptimize(out);
  });
}

void BM_get_continuous_DataMatrix_strings(benchmark::State& state) {
  measure(state, files().reals, [&] {
    std::vector<Symbolic_string_> out;
    get_continuous_DataMatrix(files().reals.string(), cuts, UINT_MAX, out);
    benchmark::DoNotOptimize(out);
  });
}

void BM_get_continuous_DataMatrix_first_column(benchmark::State& state) {
  measure(state, files().reals, [&] {
    std::vector<symbol> out;
    get_continuous_DataMatrix(files().reals.string(), "down", cuts, UINT_MAX, out);
    benchmark::DoNotOptimize(out);
  });
}

void BM_get_continuous_DataMatrix_across(benchmark::State& state) {
  // This benchmark takes the file whose reals all stand on one line, where the other readers of
  // reals get 100 a line.
  measure(state, files().one_line, [&] {
    std::vector<symbol> out;
    get_continuous_DataMatrix(files().one_line.string(), "across", cuts, UINT_MAX, out);
    benchmark::DoNotOptimize(out);
  });
}

void BM_get_continuous_DataMatrix_numbered_column(benchmark::State& state) {
  // Called for its effect alone: it writes the numbered files and enters their directory, which
  // both numbered_bytes and the reader's relative names need.
  files();
  // The input is ten files, so measure, which takes the size of a single path, cannot be used.
  const auto bytes = numbered_bytes();
  for (auto _ : state) {
    data_matrix out;
    get_continuous_DataMatrix(0, 9, 2, 2, cuts, UINT_MAX, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_get_continuous_DataMatrix_numbered_columns(benchmark::State& state) {
  files();
  const auto bytes = numbered_bytes();
  // Two cut tables, as many as the columns asked for in {3, 1}. Their keys are 0 and 1, not the
  // column numbers; the first holds one cut and the second two.
  const std::map<unsigned, std::map<unsigned, double>> table{{0, {{0, 0.0}}}, {1, {{0, -0.5}, {1, 0.5}}}};
  for (auto _ : state) {
    std::vector<Symbolic_string_> out;
    get_continuous_DataMatrix(0, 9, 2, {3, 1}, table, UINT_MAX, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Small reads: a three-line text read again and again, as a program that
// reads many small files does. The line loop's block is the readers' own and
// reused, so a small read costs what its text costs. The reference pays in
// addition a fresh zeroed 1 MB block per read, as the readers once did.
const std::string small_text = "0,1,1\n2,0\n1,2,3\n";

void BM_small_text(benchmark::State& state) {
  for (auto _ : state) {
    // A read uses up the stream, so each iteration needs a new one, and its construction is part
    // of the time in both small-text benchmarks.
    std::istringstream in(small_text);
    data_matrix out;
    get_Symbolic_DataMatrix(in, ',', &out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_small_text_fresh_block(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<char> block(std::size_t{1} << 20);
    // Without this the compiler could drop the unused block together with its zeroing, and the two
    // small-text benchmarks would measure the same work.
    benchmark::DoNotOptimize(block.data());
    std::istringstream in(small_text);
    data_matrix out;
    get_Symbolic_DataMatrix(in, ',', &out);
    benchmark::DoNotOptimize(out);
  }
}

// The small-text benchmarks use no files, so running them alone through a filter generates none.
BENCHMARK(BM_small_text);
BENCHMARK(BM_small_text_fresh_block);
BENCHMARK(BM_floor_read_whole_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_tokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_symbols_across)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_symbols_columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_reals_across)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_reals_columns_differenced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_reader_cut_lists_columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_Symbolic_DataMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_strings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_first_column)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_across)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_numbered_column)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_continuous_DataMatrix_numbered_columns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
