// Expression spacing, postfix conversion and step-wise evaluation order.
#include "util/parse.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stack>
#include <utility>

#include "util/config.hpp"
#include "util/scc_util.hpp"

namespace {

// Turns an infix expression into blank-separated postfix text, then hands that text out one
// operation at a time. Construction pads the operators with blanks, glues signs to numbers and
// reorders the tokens with an operator stack. A caller then passes the postfix text and a result
// label to the two-argument get, again and again, until the text is empty. The operator set steers
// all these stages, so it must be filled before the conversion starts.
std::vector<std::string> split(const std::string& text) { return CONFIG::cheap_tokenise(text); }

bool is_number(const std::string& token) { return SCC_UTIL__::isOnlyDouble(token.c_str()); }

}  // namespace

parse_::parse_(std::string expr, std::set<std::string> ops, std::map<std::string, unsigned> ar)
    : operators(std::move(ops)), arity(std::move(ar)) {
  // Picks the std::string overload of spc, which gives unary signs a left operand; the char*
  // constructor picks the overload without that step.
  to_postfix(spc(std::move(expr)));
}

parse_::parse_(char* expr, std::set<std::string> ops, std::map<std::string, unsigned> ar)
    : operators(std::move(ops)), arity(std::move(ar)) {
  to_postfix(spc(expr));
}

void parse_::ReplaceStringInPlace(std::string& text, const std::string& from, const std::string& to) {
  SCC_UTIL__::ReplaceStringInPlace(text, from, to);
}

std::string parse_::space_operators(std::string expr) const {
  for (const auto& op : operators) SCC_UTIL__::ReplaceStringInPlace(expr, op, " " + op + " ");
  return expr;
}

std::string parse_::attach_signs(const std::vector<std::string>& k) {
  if (k.empty()) return "";
  std::string t;
  for (std::size_t i = 1; i < k.size(); ++i) {
    const bool sign = k[i - 1] == "+" || k[i - 1] == "-";
    t += k[i - 1];
    // A sign directly before a number gets no blank: "a * - 3" becomes "a * -3", so spc sees one
    // operand there and not a sign after an operator.
    if (!(sign && is_number(k[i]))) t += " ";
  }
  t += k.back();
  return t;
}

std::string parse_::spc(std::string expr) {
  const std::string t = attach_signs(split(space_operators(std::move(expr))));
  const auto k = split(t);
  std::string u;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k[i] != "+" && k[i] != "-") {
      u += k[i] + " ";
      continue;
    }
    // A leading sign has no left operand, like a sign right after "(".
    if (i == 0 || k[i - 1] == "(") {
      // The placeholder lets a unary sign pass as a two-operand operation: "( - b )" becomes "(
      // __FWN__ - b )".
      u += " __FWN__ " + k[i] + " ";
    } else if (operators.count(k[i - 1]) == 0 || k[i - 1] == ")") {
      // ")" is itself in the operator set but closes an operand, hence its separate test: the sign
      // in "( a ) - b" is binary.
      u += k[i] + " ";
    } else {
      SCC_UTIL__::_MESSAGE("ERROR malformed expression, use parantheses", "std::string parse_::spc(std::string)");
    }
  }
  return u;
}

std::string parse_::spc(char* expr) { return attach_signs(split(space_operators(expr == nullptr ? "" : expr))); }

// Operators have no precedence: each waits on the stack until a ")" or the end of the text. "( a +
// b ) * c" gives "a b + c *", but "a * b + c" gives "a b c + *", so grouping has to come from
// parentheses.
void parse_::to_postfix(const std::string& spaced) {
  std::stack<std::string> ops;
  std::string out;
  for (const auto& k : split(spaced)) {
    if (operators.count(k) == 0) {
      out += k + " ";
    } else if (k == ")") {
      while (!ops.empty() && ops.top() != "(") {
        out += ops.top() + " ";
        ops.pop();
      }
      if (ops.empty()) {
        // An unmatched ")" is reported and dropped; the rest still converts.
        std::cout << "ERROR: mismatched paran" << std::endl;
      } else {
        ops.pop();
      }
    } else {
      ops.push(k);
    }
  }
  while (!ops.empty()) {
    out += ops.top() + " ";
    ops.pop();
  }
  postfix = out;
}

std::vector<std::string> parse_::get(std::string& postfix_text, const std::string& label) {
  std::vector<std::string> operands;
  std::istringstream in(postfix_text);
  std::string token;
  std::string op;
  while (in >> token) {
    if (operators.count(token) != 0) {
      op = token;
      break;
    }
    operands.push_back(token);
  }
  // Tokens read from the stream are never empty, so an empty op means that no operator was found,
  // as for the lone operand "x".
  if (op.empty()) {
    postfix_text.clear();
    return {};
  }
  std::string rest;
  std::getline(in, rest, '\0');

  std::vector<std::string> result{op};
  const auto found = arity.find(op);
  if (found == arity.end()) {
    SCC_UTIL__::_MESSAGE("ERROR operator without arity: " + op,
                         "std::vector<std::string> parse_::get(std::string&, const std::string&)");
    return {};
  }
  const unsigned n = found->second;
  if (n == 2 && operands.size() < 2) {
    SCC_UTIL__::_MESSAGE("ERROR not enough variables",
                         "std::vector<std::string> parse_::get(std::string&, const std::string&)");
  }
  if (n == 1 && operands.empty()) {
    SCC_UTIL__::_MESSAGE("ERROR not enough variables",
                         "std::vector<std::string> parse_::get(std::string&, const std::string&)");
  }
  // Operands come off the back, so the right one is stored first. The emptiness test also bounds
  // arities above 2, which the checks before do not cover.
  for (unsigned i = 0; i < n && !operands.empty(); ++i) {
    result.push_back(operands.back());
    operands.pop_back();
  }

  if (SCC_UTIL__::trim(rest, " ").empty()) {
    postfix_text.clear();
  } else {
    // The label takes the place of the consumed operands. With label "t", "a b c * +" returns [*,
    // c, b] and leaves "a t +"; the next call returns [+, t, a] and empties the text.
    operands.push_back(label);
    std::string text;
    for (const auto& o : operands) text += o + " ";
    postfix_text = text + rest;
  }
  return result;
}

// Works on a copy, so postfix stays usable for get. Numbers and __FWN__ land in the set as well,
// and repeated calls add to it without clearing.
std::set<std::string>& parse_::varnames() {
  std::string copy = postfix;
  for (const auto& op : operators) SCC_UTIL__::ReplaceStringInPlace(copy, op, " ");
  for (const auto& token : split(copy)) variables.insert(SCC_UTIL__::trim(token, " "));
  return variables;
}

std::ostream& operator<<(std::ostream& out, parse_& p) { return out << p.postfix; }
