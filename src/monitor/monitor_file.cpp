// Writing and reading monitor files.
#include "monitor/monitor_file.hpp"

#include "monitor/settings_check.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace symdyn {

monitor_file_error::monitor_file_error(std::size_t line_, const std::string& what)
    : std::runtime_error(line_ ? "line " + std::to_string(line_) + ": " + what : what), line(line_) {}

namespace {

// With 17 significant digits 0.1 comes out as 0.10000000000000001, which reads back to the same
// double. The longest result takes 24 characters (sign, 17 digits, point and an exponent like
// e-308), well within the buffer.
std::string real_text(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

}  // namespace

// Puts the lines in the fixed order in which read_monitor asks for them, so a change to a line
// here needs the same change there. The current version is written whatever version the model was
// read from. Stream errors are not looked at here; save_monitor tests the stream afterwards.
void write_monitor(std::ostream& out, const monitor_model& m) {
  const std::size_t S = m.model.aut.size();
  const std::size_t K = m.recipe.alphabet_size();
  out << "symdyn-monitor " << monitor_file_version << "\n"
      << "partition " << m.recipe.name() << "\n"
      << "normalization " << real_text(m.mean) << " " << real_text(m.deviation) << "\n"
      << "window " << m.window << "\n"
      << "step " << m.step << "\n"
      << "score " << to_string(m.score) << "\n"
      << "floor " << real_text(m.floor) << "\n"
      << "threshold " << real_text(m.threshold) << "\n"
      << "calibration " << real_text(m.false_alarm_rate) << " " << m.calibration_windows << " " << m.calibration_alarms;
  // A calibrated window of 0 stands for "not recorded". The reader accepts these two values only
  // from 1 up, so a written 0 would make the file unreadable; leaving both out gives the
  // three-value form it also takes.
  if (m.calibrated_window) out << " " << m.calibrated_window << " " << m.calibrated_step;
  out << "\n"
      << "tail " << real_text(m.tail.start) << " " << real_text(m.tail.scale) << " " << real_text(m.tail.shape) << " "
      << real_text(m.tail.share) << " " << m.tail.exceedances << "\n"
      << "rate-interval " << real_text(m.rate_low) << " " << real_text(m.rate_high) << "\n"
      << "terms";
  for (double c : m.terms.center) out << " " << real_text(c);
  // The reader splits lines at blanks and compares the colon as a token of its own, so it needs a
  // blank on both sides.
  out << " :";
  for (double c : m.terms.spread) out << " " << real_text(c);
  out << "\n"
      << "accumulate " << real_text(m.terms.allowance) << "\n"
      << "lags " << m.terms.lags.size();
  for (std::size_t lag : m.terms.lags) out << " " << lag;
  out << "\n";
  for (std::size_t l = 0; l < m.terms.lags.size(); ++l) {
    // lag_prob is one flat array: lag l owns the K * K entries from l * K * K on. With K = 3, the
    // second lag (l = 1) starts at entry 9. Each table goes on a single line, as the reader counts
    // K * K tokens per line.
    for (std::size_t i = 0; i < K * K; ++i) out << (i ? " " : "") << real_text(m.terms.lag_prob[l * K * K + i]);
    out << "\n";
  }
  out << "model " << S << " " << K << "\n";
  // States are written in the order 0 to S - 1 without their number: the position of a row is what
  // identifies its state, and the successors refer to those positions.
  for (std::size_t q = 0; q < S; ++q) {
    const int key = static_cast<int>(q);
    const auto& prow = m.model.pit.at(key);
    const auto& arow = m.model.aut.at(key);
    for (std::size_t s = 0; s < K; ++s) out << (s ? " " : "") << real_text(prow[s]);
    out << " :";
    for (std::size_t s = 0; s < K; ++s) out << " " << arow.at(symbol(static_cast<std::uint32_t>(s)));
    out << "\n";
  }
  out << "end\n";
}

namespace {

// The lines of a file that carry content, with their numbers.
class line_reader {
 public:
  explicit line_reader(std::istream& in) : in_(in) {}

  // The next line that is neither blank nor a comment, split into tokens;
  // false at the end of the input.
  bool next(std::vector<std::string>& tokens) {
    // Skipped lines are counted too, so the numbers in error messages agree with what a text
    // editor shows.
    std::string text;
    while (std::getline(in_, text)) {
      ++number_;
      // Files are opened in binary mode, so a CRLF ending leaves its '\r' here. The tokens would
      // lose it anyway, but raw_ would keep it at the end of the partition name.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      raw_ = text;
      std::istringstream words(text);
      tokens.clear();
      std::string w;
      while (words >> w) tokens.push_back(w);
      // The test for no tokens must come first, since tokens[0] does not exist on a blank line. A
      // '#' counts as a comment mark even after leading blanks, but not later in a line.
      if (tokens.empty() || tokens[0][0] == '#') continue;
      return true;
    }
    return false;
  }

  // The key stays in the result as token 0, so callers find their values from index 1. The count
  // must match exactly: extra tokens are refused just as missing ones are.
  std::vector<std::string> expect(const std::string& key, std::size_t values) {
    std::vector<std::string> tokens;
    // At the end of the input number_ is still the last line read; the expected line would have
    // been the one after it.
    if (!next(tokens)) fail(number_ + 1, "expected '" + key + "', found the end of the file");
    if (tokens[0] != key) fail(number_, "expected '" + key + "', found '" + tokens[0] + "'");
    if (tokens.size() != values + 1) {
      fail(number_, "'" + key + "' takes " + std::to_string(values) + " value" + (values == 1 ? "" : "s") + ", found " +
                        std::to_string(tokens.size() - 1));
    }
    return tokens;
  }

  [[noreturn]] void fail(std::size_t line, const std::string& what) const { throw monitor_file_error(line, what); }
  // Blames the last line read, so a token has to be checked before the next call of next or expect
  // moves the number on.
  [[noreturn]] void fail(const std::string& what) const { fail(number_, what); }

  std::size_t line() const { return number_; }
  // The last line read, as it stands.
  const std::string& raw() const { return raw_; }

 private:
  // Held by reference: the stream must outlive the reader.
  std::istream& in_;
  std::string raw_;
  std::size_t number_ = 0;
};

// The whole token must be used up, so "1.5x" fails, as does an empty text. from_chars accepts
// "inf" and "nan", which is why isfinite is tested as well.
double real(const line_reader& r, const std::string& text, const std::string& what) {
  double x = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto result = std::from_chars(first, last, x);
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(x)) {
    r.fail("expected " + what + " as a finite real number, found '" + text + "'");
  }
  return x;
}

// Parsing into an unsigned type refuses a minus sign, so "-1" never wraps to a huge number.
// "200.0" fails too, because the parse stops at the point. Both bounds are inclusive.
std::size_t count(const line_reader& r, const std::string& text, const std::string& what, std::size_t low,
                  std::size_t high) {
  unsigned long long x = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto result = std::from_chars(first, last, x);
  if (result.ec != std::errc() || result.ptr != last || x < low || x > high) {
    r.fail("expected " + what + " as a whole number in " + std::to_string(low) + ".." + std::to_string(high) +
           ", found '" + text + "'");
  }
  return static_cast<std::size_t>(x);
}

// Limits that keep a damaged or hostile file from asking for huge tables.
constexpr std::size_t max_symbols = 1U << 16;
// For the lag tables, whose size is K * K, this allows at most 8192 symbols (8192 * 8192 = 2^26).
constexpr std::size_t max_cells = 1U << 26;

}  // namespace

// Reads the lines strictly in order, checking each field as it comes, and only then runs the
// checks that need the whole model. Any refusal throws, so a caller never gets a half-filled
// monitor.
monitor_model read_monitor(std::istream& in) {
  line_reader r(in);
  monitor_model m;
  std::vector<std::string> t;
  if (!r.next(t)) r.fail(1, "empty file: expected 'symdyn-monitor " + std::to_string(monitor_file_version) + "'");
  if (t[0] != "symdyn-monitor" || t.size() != 2) {
    r.fail("not a monitor file: expected 'symdyn-monitor " + std::to_string(monitor_file_version) + "'");
  }
  int version = 0;
  // The version is compared as text, so only the plain form matches: "2" is accepted, "02" and
  // "2.0" leave version at 0 and are refused below.
  for (int v = 1; v <= monitor_file_version; ++v)
    if (t[1] == std::to_string(v)) version = v;
  if (version == 0) {
    r.fail("monitor file version '" + t[1] + "' is not supported (this build reads versions 1 to " +
           std::to_string(monitor_file_version) + ")");
  }
  // A candidate name holds spaces: the rest of the line after one blank.
  if (!r.next(t)) r.fail(r.line() + 1, "expected 'partition', found the end of the file");
  // The token test alone would accept an indented line or a tab after the key, and then the cut at
  // 10 would take the wrong part. The comparison with the raw line also guarantees at least 10
  // characters, so substr cannot throw.
  if (t[0] != "partition" || r.raw().compare(0, 10, "partition ") != 0) {
    r.fail("expected 'partition' and a candidate name, found '" + t[0] + "'");
  }
  try {
    m.recipe = partition_recipe::parse(r.raw().substr(10));
  } catch (const recipe_parse_error& e) {
    // Turns the recipe's own error into one that carries the line number.
    r.fail(e.what());
  }
  t = r.expect("normalization", 2);
  m.mean = real(r, t[1], "the mean");
  m.deviation = real(r, t[2], "the deviation");
  // recipe_stream divides by the deviation only for a normalized recipe, so other recipes may
  // carry any finite value here.
  if (m.recipe.normalized && !(m.deviation > 0)) r.fail("the deviation of a normalized partition must be above 0");
  t = r.expect("window", 1);
  m.window = count(r, t[1], "the window", 1, max_monitor_window);
  // The meaning of the settings is checked after the last line has been read, when the reader's
  // own number points at the end. The lines that may be blamed are therefore remembered on the
  // way.
  const std::size_t window_line = r.line();
  t = r.expect("step", 1);
  m.step = count(r, t[1], "the step", 1, max_monitor_window);
  t = r.expect("score", 1);
  const auto score = parse_window_score(t[1]);
  if (!score) {
    r.fail("unknown score '" + t[1] + "' (expected combined, glr, excess-cross-entropy or state-distance)");
  }
  // A version 1 file has no terms line, so the centers and spreads the combined score relies on
  // would be missing.
  if (*score == window_score::combined && version < 2) r.fail("the combined score needs a version 2 file");
  m.score = *score;
  const std::size_t score_line = r.line();
  t = r.expect("floor", 1);
  m.floor = real(r, t[1], "the floor");
  if (!(m.floor > 0 && m.floor < 1)) r.fail("the floor must lie strictly between 0 and 1");
  t = r.expect("threshold", 1);
  m.threshold = real(r, t[1], "the threshold");
  const std::size_t threshold_line = r.line();
  // The window and step calibrated with follow since they are recorded;
  // a line of three values (written before) does not carry them.
  if (!r.next(t)) r.fail(r.line() + 1, "expected 'calibration', found the end of the file");
  if (t[0] != "calibration") r.fail("expected 'calibration', found '" + t[0] + "'");
  // Counts the key as well: 4 tokens are the older form, 6 the current one. Five tokens, a window
  // without its step, are refused.
  if (t.size() != 4 && t.size() != 6) r.fail("'calibration' takes 5 values (3 in older files), found " + std::to_string(t.size() - 1));
  m.false_alarm_rate = real(r, t[1], "the asked false-alarm rate");
  if (!(m.false_alarm_rate > 0 && m.false_alarm_rate < 1)) {
    r.fail("the asked false-alarm rate must lie strictly between 0 and 1, found '" + t[1] + "'");
  }
  m.calibration_windows = count(r, t[2], "the calibration windows", 1, SIZE_MAX);
  // The upper bound is the count just read, so the windows must be parsed before the alarms.
  m.calibration_alarms = count(r, t[3], "the calibration windows above the threshold", 0, m.calibration_windows);
  if (t.size() == 6) {
    m.calibrated_window = count(r, t[4], "the window calibrated with", 1, max_monitor_window);
    m.calibrated_step = count(r, t[5], "the step calibrated with", 1, max_monitor_window);
    // A threshold calibrated with window 100 is refused in a file that says window 200, even if
    // all other fields are valid.
    if (m.calibrated_window != m.window || m.calibrated_step != m.step) {
      r.fail("the threshold was calibrated with window " + t[4] + ", step " + t[5] + ", not window " +
             std::to_string(m.window) + ", step " + std::to_string(m.step) + ": fit the monitor again for another window");
    }
  }
  const std::size_t calibration_line = r.line();
  const std::size_t K_recipe = m.recipe.alphabet_size();
  // A version 1 file goes straight from the calibration to the model line; the fields set in this
  // block then keep their defaults from monitor_model and its members.
  if (version >= 2) {
    t = r.expect("tail", 5);
    m.tail.start = real(r, t[1], "the tail's start");
    m.tail.scale = real(r, t[2], "the tail's scale");
    m.tail.shape = real(r, t[3], "the tail's shape");
    m.tail.share = real(r, t[4], "the tail's share");
    m.tail.exceedances = count(r, t[5], "the tail's exceedances", 0, m.calibration_windows);
    t = r.expect("rate-interval", 2);
    m.rate_low = real(r, t[1], "the rate interval's low end");
    m.rate_high = real(r, t[2], "the rate interval's high end");
    // With 4 terms there are 9 tokens after the key: centers at 1 to 4, the colon at 5, spreads at
    // 6 to 9.
    t = r.expect("terms", 2 * score_term_count + 1);
    if (t[score_term_count + 1] != ":") r.fail("expected the terms' centers, ':' and their spreads");
    for (std::size_t i = 0; i < score_term_count; ++i) {
      m.terms.center[i] = real(r, t[1 + i], "a term's center");
      m.terms.spread[i] = real(r, t[score_term_count + 2 + i], "a term's spread");
    }
    t = r.expect("accumulate", 1);
    m.terms.allowance = real(r, t[1], "the CUSUM's allowance");
    // expect cannot be used here, because the number of values depends on the count that stands
    // first on the same line.
    if (!r.next(t) || t[0] != "lags" || t.size() < 2) r.fail("expected 'lags' and their count");
    const std::size_t lags = count(r, t[1], "the number of lags", 0, 64);
    if (t.size() != lags + 2) r.fail("expected " + std::to_string(lags) + " lags");
    for (std::size_t l = 0; l < lags; ++l) m.terms.lags.push_back(count(r, t[2 + l], "a lag", 1, max_monitor_window));
    if (K_recipe * K_recipe > max_cells) r.fail("the partition has too many symbols for lag tables");
    for (std::size_t l = 0; l < lags; ++l) {
      // Table lines have no key, so every token is a value: 9 of them for 3 symbols.
      if (!r.next(t) || t.size() != K_recipe * K_recipe) {
        r.fail("expected the " + std::to_string(K_recipe * K_recipe) + " pair probabilities of lag " +
               std::to_string(m.terms.lags[l]));
      }
      for (const auto& x : t) m.terms.lag_prob.push_back(real(r, x, "a pair probability"));
    }
  }
  t = r.expect("model", 2);
  const std::size_t S = count(r, t[1], "the number of states", 1, max_monitor_states);
  const std::size_t K = count(r, t[2], "the number of symbols", 1, max_symbols);
  // The symbols the recipe produces index the model's rows, so the two alphabets must have the
  // same size.
  if (K != m.recipe.alphabet_size()) {
    r.fail("the model has " + std::to_string(K) + " symbols, the partition " +
           std::to_string(m.recipe.alphabet_size()));
  }
  if (S * K > max_cells) r.fail("the model is too large (" + std::to_string(S) + " x " + std::to_string(K) + ")");
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (std::size_t q = 0; q < S; ++q) {
    if (!r.next(t))
      r.fail(r.line() + 1, "expected the row of state " + std::to_string(q) + ", found the end of the file");
    // For K = 2 a row such as "0.9 0.1 : 0 1" has 5 tokens: the colon at index 2 and the
    // successors from index 3.
    if (t.size() != 2 * K + 1 || t[K] != ":") {
      r.fail("expected the row of state " + std::to_string(q) + ": " + std::to_string(K) + " probabilities, ':' and " +
             std::to_string(K) + " successors");
    }
    std::vector<double> p(K);
    auto& next = aut[static_cast<int>(q)];
    double total = 0;
    for (std::size_t s = 0; s < K; ++s) {
      p[s] = real(r, t[s], "a probability");
      if (p[s] < 0 || p[s] > 1) r.fail("probability " + t[s] + " of symbol " + std::to_string(s) + " is not in [0, 1]");
      total += p[s];
      const std::string& n = t[K + 1 + s];
      // S serves as the mark for "no successor". It cannot clash with a real one, as those end at
      // S - 1, and S is at least 1, so S - 1 does not wrap. The "-1" is caught first because count
      // refuses a sign.
      const std::size_t succ = n == "-1" ? S : count(r, n, "a successor (-1 or a state)", 0, S - 1);
      // The reverse is allowed: a symbol of probability 0 may still name a successor.
      if (succ == S && p[s] > 0) r.fail("symbol " + std::to_string(s) + " has probability above 0 but successor -1");
      next[symbol(static_cast<std::uint32_t>(s))] = succ == S ? -1 : static_cast<int>(succ);
    }
    // The tolerance admits rounded rows: three times 0.3333333 sums to 0.9999999 and passes, three
    // times 0.3333 to 0.9999 and fails.
    if (!(std::fabs(total - 1.0) <= 1e-6))
      r.fail("the probabilities of state " + std::to_string(q) + " sum to " + real_text(total) + ", not 1");
    pit[static_cast<int>(q)] = std::move(p);
  }
  // The closing line shows that the file was not cut off after its last state row.
  t = r.expect("end", 0);
  if (r.next(t)) r.fail("expected nothing after 'end', found '" + t[0] + "'");
  m.model = PFSA(std::move(pit), std::move(aut), 0, 0);
  try {
    check_monitor_model(m);
  } catch (const monitor_error& e) {
    r.fail(0, e.what());
  }
  // What the settings mean, on the line of the setting that breaks it.
  try {
    check_monitor_meaning(m);
  } catch (const monitor_error& e) {
    const std::string what = e.what();
    // The opening words of the message choose the line, so these prefixes must follow the wording
    // in check_monitor_meaning. A message that matches none of them is put on the threshold's
    // line.
    std::size_t line = threshold_line;
    if (what.rfind("the window", 0) == 0 || what.rfind("the step", 0) == 0) line = window_line;
    if (what.rfind("window ", 0) == 0) line = calibration_line;
    if (what.rfind("state-distance", 0) == 0) line = score_line;
    r.fail(line, what);
  }
  return m;
}

void save_monitor(const std::string& path, const monitor_model& m) {
  // Binary mode keeps "\n" as it is on every platform. An existing file is emptied as soon as it
  // is opened, before anything is written.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw monitor_file_error(0, "cannot write '" + path + "'");
  write_monitor(out, m);
  // Buffered output may fail only when it reaches the disk, for example when it is full. The
  // destructor would swallow that error, so the buffer is flushed before the stream is tested.
  out.flush();
  if (!out) throw monitor_file_error(0, "cannot write '" + path + "'");
}

// Only a failed open is reported from here; errors in the content come from read_monitor with
// their own line.
monitor_model load_monitor(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw monitor_file_error(0, "cannot open '" + path + "'");
  return read_monitor(in);
}

}  // namespace symdyn
