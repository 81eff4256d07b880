// Keyed configuration files: scalar values and numeric tables under "#KEY"
// header lines, read afresh from the file on every lookup.
#pragma once

#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace symdyn::config_detail {

// Converts one token by formatted stream extraction in the classic locale
// (numbers read the same whatever locale the program set); true when the
// stream reports neither failure nor a bad state. On failure `target` holds
// what the extraction stored (0, false or the nearest limit).
template <typename T>
bool parse_token(const std::string& token, T& target) {
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  in >> target;
  return !in.fail() && !in.bad();
}

inline bool parse_token(const std::string& token, std::string& target) {
  target = token;
  return true;
}

}  // namespace symdyn::config_detail

class CONFIG {
 public:
  std::string file_name;

  explicit CONFIG(std::string path) : file_name(std::move(path)) {}

  // A reader over text held in memory instead of a file (the same lookups;
  // `file_name` stays empty). Lets a parameter text be read from any stream.
  static CONFIG from_text(std::string text) {
    CONFIG config{std::string()};
    config.text_ = std::make_shared<const std::string>(std::move(text));
    return config;
  }

  // The white-space separated tokens of `line`, in order.
  static std::vector<std::string> cheap_tokenise(const std::string& line);

  // True when `text` begins with `prefix`.
  static bool strbeg(const std::string& text, const std::string& prefix);

  // Scalar lookup: the first token of the first value line after the last
  // "#key" header. Returns false only when a value was found and did not parse.
  template <typename T>
  bool set(T& target, const std::string& key) const;

  // Table lookup: each value line of the first "#key" block becomes one row
  // (row keys 0, 1, ... in order; cell keys are token positions). Rows beyond
  // those read keep what the target held. Returns the success of the last
  // token parsed.
  template <typename K, typename S, typename V>
  bool set_map(std::map<K, std::map<S, V>>& target, const std::string& key) const;

 private:
  static bool is_skipped(const std::vector<std::string>& tokens) {
    return tokens.empty() || strbeg(tokens.front(), "%");
  }

  // A fresh stream over the file, or over the held text.
  std::unique_ptr<std::istream> open() const {
    if (text_) return std::make_unique<std::istringstream>(*text_);
    return std::make_unique<std::ifstream>(file_name);
  }

  std::shared_ptr<const std::string> text_;
};

template <typename T>
bool CONFIG::set(T& target, const std::string& key) const {
  const std::string header = "#" + key;
  const auto stream = open();
  std::istream& in = *stream;
  if (!in) return true;
  bool result = true;
  std::string line;
  while (std::getline(in, line)) {
    const auto tokens = cheap_tokenise(line);
    if (tokens.empty() || tokens.front() != header) continue;
    while (std::getline(in, line)) {
      const auto value = cheap_tokenise(line);
      if (is_skipped(value)) continue;
      result = symdyn::config_detail::parse_token(value.front(), target);
      break;
    }
  }
  return result;
}

template <typename K, typename S, typename V>
bool CONFIG::set_map(std::map<K, std::map<S, V>>& target, const std::string& key) const {
  const std::string header = "#" + key;
  const auto stream = open();
  std::istream& in = *stream;
  if (!in) return true;
  bool result = true;
  K row = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto tokens = cheap_tokenise(line);
    if (!tokens.empty() && tokens.front() == header) break;
  }
  while (std::getline(in, line)) {
    const auto tokens = cheap_tokenise(line);
    if (is_skipped(tokens)) continue;
    if (strbeg(tokens.front(), "#")) break;
    std::map<S, V> fresh;
    for (unsigned i = 0; i < tokens.size(); ++i) {
      V cell{};
      result = symdyn::config_detail::parse_token(tokens[i], cell);
      fresh[S(i)] = cell;
    }
    target[row] = std::move(fresh);
    ++row;
  }
  return result;
}
