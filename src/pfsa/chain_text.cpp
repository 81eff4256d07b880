// The chain text of a model: tagged "PITILDE", "CONNX" and "XPIT" sections,
// written by mc_print and read back through the configuration reader.
#include <iterator>
#include <string>

#include "pfsa/pfsa.hpp"
#include "util/config.hpp"

namespace {

void print_rows(std::ostream& out, const PFSA::prob_table& rows) {
  for (const auto& row : rows) {
    for (const double v : row.second) out << v << ' ';
    out << std::endl;
  }
}

}  // namespace

// Reals use the stream's notation; integers are always decimal, whatever base
// the stream is set to.
void PFSA::mc_print(std::ostream& out) {
  if (aut.empty() || pit.empty()) return;
  out << "%PITILDE: size(" << std::to_string(pit.size()) << ")" << std::endl;
  out << "#PITILDE " << std::endl;
  print_rows(out, pit);
  out << "%CONNX: size(" << std::to_string(aut.size()) << ")" << std::endl;
  out << "#CONNX " << std::endl;
  for (const auto& row : aut) {
    for (const auto& cell : row.second) out << std::to_string(cell.second) << ' ';
    out << std::endl;
  }
  if (Xpit.empty()) return;
  const auto row0 = Xpit.find(0);
  const std::size_t width = row0 == Xpit.end() ? 0 : row0->second.size();
  out << "%XPIT: Xsize(" << std::to_string(width) << ")" << std::endl;
  out << "#XPIT " << std::endl;
  print_rows(out, Xpit);
}

namespace SCC_UTIL__ {

namespace {

// The tables of a chain text: (pit, aut, Xpit). The "PITILDE" rows become the
// cross probabilities in every case and, unless kind is "XPFSA", the symbol
// probabilities too; "XPFSA" makes the symbol probabilities uniform.
struct chain_tables {
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  PFSA::prob_table cross;
};

chain_tables read_tables(const CONFIG& config, const std::string& kind) {
  chain_tables t;
  std::map<int, std::map<symbol, double>> pitilde;
  config.set_map(t.aut, "CONNX");
  config.set_map(pitilde, "PITILDE");
  int key = 0;
  for (const auto& row : pitilde) {
    std::vector<double>& values = t.cross[key++];
    for (const auto& cell : row.second) values.push_back(cell.second);
  }
  if (kind == "XPFSA") {
    const auto row0 = t.aut.find(0);
    const std::size_t symbols = row0 == t.aut.end() ? 0 : row0->second.size();
    for (std::size_t i = 0; i < t.aut.size(); ++i)
      t.pit[static_cast<int>(i)] = std::vector<double>(symbols, 1.0 / static_cast<double>(symbols));
  } else {
    t.pit = t.cross;
  }
  return t;
}

}  // namespace

PFSA read_mc(std::string path, std::string kind) {
  chain_tables t = read_tables(CONFIG(path), kind);
  PFSA model(std::move(t.pit), std::move(t.aut));
  model.set_Xpit(t.cross);
  return PFSA(model);  // the returned model draws its own sequence
}

namespace {

PFSA model_of(chain_tables t, symdyn::gsl_generator& gen) {
  PFSA model(std::move(t.pit), std::move(t.aut), 1000UL, gen);
  model.set_Xpit(t.cross);
  return PFSA(model, gen);
}

}  // namespace

PFSA read_mc(std::string path, std::string kind, symdyn::gsl_generator& gen) {
  return model_of(read_tables(CONFIG(path), kind), gen);
}

PFSA read_mc(std::istream& in, std::string kind, symdyn::gsl_generator& gen) {
  const CONFIG config = CONFIG::from_text(std::string(std::istreambuf_iterator<char>(in), {}));
  return model_of(read_tables(config, kind), gen);
}

}  // namespace SCC_UTIL__
