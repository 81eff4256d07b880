// Writes the example datasets shipped under examples/: three classes of sensor
// series whose active bursts follow different stochastic processes, stored as
// each dataset kind and as a CSV file (sensors.csv), and a machine to monitor
// (monitor/).
//
//   symdyn-make-examples <examples directory>
//
// The output depends only on the fixed seed below, so rerunning the program
// reproduces the committed files byte for byte.
#include <sys/stat.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// SplitMix64: a small generator whose output is the same on every platform.
class generator {
 public:
  explicit generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {  // Box-Muller
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
  }

 private:
  std::uint64_t state_;
};

using series = std::vector<double>;

// Every class models a sensor that rests at exactly 0 most of the time (an
// over-frequent value the tool can prune) and is active in bursts, during
// which it follows the class's own process.
template <typename Active>
series bursty(generator& g, int length, Active active) {
  series s(length);
  bool on = false;
  double x = 0;
  for (auto& v : s) {
    if (g.uniform() < (on ? 0.12 : 0.06)) on = !on;
    x = active(g, x);
    v = on ? x : 0.0;
  }
  return s;
}

// Class 0: a slowly wandering AR(1) process.
series smooth_ar(generator& g, int length) {
  return bursty(g, length, [](generator& r, double x) { return 0.9 * x + r.normal(); });
}

// Class 1: an alternating AR(1) process (negative correlation).
series alternating_ar(generator& g, int length) {
  return bursty(g, length, [](generator& r, double x) { return -0.6 * x + r.normal(); });
}

// Class 2: white noise around a raised level.
series raised_noise(generator& g, int length) {
  return bursty(g, length, [](generator& r, double) { return 1.5 + r.normal(); });
}

// One series on one line, its values with four decimals, separated by
// `separator`.
void write_series(std::ostream& out, const series& s, char separator = ' ') {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", s[i]);
    if (i) out << separator;
    out << text;
  }
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: symdyn-make-examples <examples directory>\n";
    return 1;
  }
  const std::string root = argv[1];
  constexpr int kPerClass = 8;
  constexpr int kLength = 200;
  generator g(20261215);

  std::vector<std::vector<series>> classes(3);
  for (int i = 0; i < kPerClass; ++i) {
    classes[0].push_back(smooth_ar(g, kLength));
    classes[1].push_back(alternating_ar(g, kLength));
    classes[2].push_back(raised_noise(g, kLength));
  }
  const char* names[] = {"smooth.txt", "alternating.txt", "raised.txt"};

  // Kind 2 (labelled) and kind 1 (listed, every series its own label) share
  // the layout: a library_list naming one data file per class.
  for (const std::string kind : {"labelled", "listed"}) {
    const std::string dir = root + "/" + kind;
    mkdir(dir.c_str(), 0755);
    std::ofstream list(dir + "/library_list");
    for (int c = 0; c < 3; ++c) {
      list << names[c] << ' ' << c << ' ' << kPerClass << '\n';
      std::ofstream data(dir + "/" + names[c]);
      for (const auto& s : classes[c]) write_series(data, s);
    }
  }

  // Kind 0 (unlabelled): one dataset file, the classes interleaved.
  const std::string dir = root + "/unlabelled";
  mkdir(dir.c_str(), 0755);
  std::ofstream dataset(dir + "/dataset");
  for (int i = 0; i < kPerClass; ++i) {
    for (const auto& c : classes) write_series(dataset, c[i]);
  }

  // The labelled series as a CSV file, one series per row: a header, then
  // the class name and the values (symdyn.load_csv reads it).
  std::ofstream csv(root + "/sensors.csv");
  csv << "label";
  for (int i = 1; i <= kLength; ++i) csv << ",v" << i;
  csv << '\n';
  const char* labels[] = {"smooth", "alternating", "raised"};
  for (int c = 0; c < 3; ++c) {
    for (const auto& s : classes[c]) {
      csv << labels[c] << ',';
      write_series(csv, s, ',');
    }
  }

  // A machine to monitor: a vibration that follows an AR(1) process with
  // coefficient 0.9 when it runs normally. nominal.txt: 4 normal series of
  // 4000 values (symdyn-monitor fit fits on the first two and calibrates on
  // the others); live.txt: 1500 normal values, then 1500 after a fault that
  // turns the coefficient to -0.6, one value per line.
  const std::string machine = root + "/monitor";
  mkdir(machine.c_str(), 0755);
  generator m(20261217);
  auto ar1 = [&m](int n, double a, double& x) {
    series s(n);
    for (auto& v : s) v = x = a * x + m.normal();
    return s;
  };
  double x = 0;
  ar1(200, 0.9, x);  // past the start
  std::ofstream nominal(machine + "/nominal.txt");
  for (int i = 0; i < 4; ++i) write_series(nominal, ar1(4000, 0.9, x));
  std::ofstream live(machine + "/live.txt");
  series values = ar1(1500, 0.9, x);
  const series fault = ar1(1500, -0.6, x);
  values.insert(values.end(), fault.begin(), fault.end());
  write_series(live, values, '\n');
  return 0;
}
