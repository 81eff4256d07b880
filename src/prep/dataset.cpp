// Dataset directory reader: series lines, the library list and get_data.
#include "prep/dataset.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>

namespace {

void report(std::vector<data_problem>* problems, const std::string& file, std::size_t line, std::string message) {
  if (problems != nullptr) problems->push_back({file, line, std::move(message)});
}

// The white-space delimited token of `text` that starts at `pos`.
std::string token_at(const std::string& text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(pos, end - pos);
}

// A whole-token integer in [lo, hi]; false for anything else.
bool parse_integer(const std::string& token, long long lo, long long hi, long long& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || end != token.c_str() + token.size() || v < lo || v > hi) return false;
  value = v;
  return true;
}

// A UTF-8 byte-order mark at the start of a file is not part of its first line.
void strip_bom(std::string& line) {
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
}

// Opens `path` for reading when it is a regular file (or a link to one);
// directories, devices and pipes are reported instead of read, since an
// endless or blocking stream would never give a dataset.
bool open_regular(const std::string& path, std::ifstream& in, std::vector<data_problem>* problems) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    report(problems, path, 0, "is a directory");
    return false;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    report(problems, path, 0, "is not a regular file");
    return false;
  }
  in.open(path);
  if (!in) {
    report(problems, path, 0, "cannot be opened for reading");
    return false;
  }
  return true;
}

}  // namespace

std::string to_string(const data_problem& problem) {
  std::string text = problem.file;
  if (problem.line != 0) text += ":" + std::to_string(problem.line);
  return text + ": " + problem.message;
}

std::vector<double> parse_series_line(const std::string& line, std::string* bad_token) {
  std::vector<double> values;
  if (bad_token != nullptr) bad_token->clear();
  std::istringstream in(line);
  in.imbue(std::locale::classic());  // numbers read the same in every locale
  while (true) {
    in >> std::ws;
    if (!in || in.eof()) break;
    const auto pos = static_cast<std::size_t>(in.tellg());
    double x = 0;
    // A number must fill its token: "12abc" is one bad token, not 12.
    if (!(in >> x) || (in.peek() != std::char_traits<char>::eof() && !std::isspace(in.peek()))) {
      if (bad_token != nullptr) *bad_token = token_at(line, pos);
      break;
    }
    values.push_back(x);
  }
  return values;
}

std::size_t read_series(std::istream& in, const std::string& name, std::vector<std::vector<double>>& data,
                        std::vector<data_problem>* problems) {
  std::size_t lines = 0;
  std::string line;
  std::string bad;
  while (std::getline(in, line)) {
    if (++lines == 1) strip_bom(line);
    data.push_back(parse_series_line(line, &bad));
    if (!bad.empty()) report(problems, name, lines, "expected a number, found '" + bad + "'");
    for (const double x : data.back()) {
      if (std::fabs(x) > max_series_magnitude) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << "value " << x << " exceeds the magnitude limit " << max_series_magnitude;
        report(problems, name, lines, text.str());
        break;
      }
    }
  }
  return lines;
}

std::vector<library_entry> read_library_list(std::istream& in, const std::string& name,
                                             std::vector<data_problem>* problems) {
  std::vector<library_entry> entries;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    if (++number == 1) strip_bom(line);
    std::istringstream fields(line);
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) tokens.push_back(token);
    if (tokens.empty()) continue;
    if (tokens.size() != 3) {
      report(problems, name, number, "expected a file name, a label and a count, found '" + line + "'");
      if (tokens.size() < 3) continue;
    }
    long long label = 0;
    long long count = 0;
    if (!parse_integer(tokens[1], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                       label)) {
      report(problems, name, number, "expected a signed 32-bit label, found '" + tokens[1] + "'");
      continue;
    }
    if (!parse_integer(tokens[2], 0, std::numeric_limits<std::uint32_t>::max(), count)) {
      report(problems, name, number, "expected an unsigned 32-bit count, found '" + tokens[2] + "'");
      continue;
    }
    entries.push_back({tokens[0], static_cast<std::int32_t>(label), static_cast<std::uint32_t>(count), number});
  }
  return entries;
}

std::pair<std::vector<std::vector<double>>, std::vector<std::int32_t>> get_data(const std::string& directory,
                                                                                std::uint32_t type,
                                                                                std::vector<data_problem>* problems,
                                                                                std::vector<data_problem>* notices) {
  std::vector<std::vector<double>> data;
  std::vector<std::int32_t> labels;

  if (type == 0) {
    const std::string path = directory + "/dataset";
    std::ifstream in;
    if (!open_regular(path, in, problems)) return {data, labels};
    const std::size_t lines = read_series(in, path, data, problems);
    for (std::size_t i = 0; i < lines; ++i) labels.push_back(static_cast<std::int32_t>(i));
    return {data, labels};
  }

  const std::string list_path = directory + "/library_list";
  std::vector<library_entry> entries;
  {
    std::ifstream list;
    if (!open_regular(list_path, list, problems)) return {data, labels};
    entries = read_library_list(list, list_path, problems);
  }

  // Labels follow the series actually read, so a file whose line count
  // differs from its count is reported but never shifts later labels.
  std::int64_t running = 0;
  // The list lines of the files read so far, by device and inode: the same
  // file under two names is the same file.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
  for (const library_entry& entry : entries) {
    const std::string path = directory + "/" + entry.file;
    std::ifstream in;
    if (!open_regular(path, in, problems)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const auto [at, fresh] = seen.emplace(std::make_pair(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)), entry.line);
      if (!fresh) {
        report(notices, list_path, entry.line,
               "'" + entry.file + "' was listed before (line " + std::to_string(at->second) +
                   "); its series are read again and paired with themselves");
      }
    }
    const std::size_t lines = read_series(in, path, data, problems);
    if (lines != entry.count) {
      report(problems, list_path, entry.line,
             "'" + entry.file + "' holds " + std::to_string(lines) + " lines, expected its count " +
                 std::to_string(entry.count));
    }
    for (std::size_t i = 0; i < lines; ++i) {
      labels.push_back(type == 1 ? static_cast<std::int32_t>(running + static_cast<std::int64_t>(i)) : entry.label);
    }
    running += static_cast<std::int64_t>(lines);
  }
  return {data, labels};
}
